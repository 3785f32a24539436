/*
 * Draws the decoded numeric fields of one device as lines, chosen by check boxes in a tree.
 * showDevice() takes the device and its fields, rebuilds the tree only when the set of fields may
 * have changed, and then redraws. A click on a check box or a call of check() alters m_checked,
 * which drawChecked() reads to make the series anew and fit the axes. m_checked holds paths rather
 * than tree items, so the choice outlives a rebuild of the tree.
 */
#include "app/statistics/DecodedChart.h"

#include "app/PlainText.h"
#include "app/statistics/ChartLine.h"
#include "codecs/CodecWorker.h"
#include "core/QtText.h"

#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineSeries>
#include <QTreeWidget>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

namespace ambrel {
namespace {

// Holds a field's full path on its tree item. Items that merely group others have none, which is
// how the change handler tells them apart.
constexpr int kPathRole = Qt::UserRole + 1;
// Fields whose sizes differ by more than this share no axis.
constexpr double kAxisSpread = 100;

double msSinceEpoch(WallTime time) {
    return static_cast<double>(time.time_since_epoch().count());
}

// How large a series' values are: its largest magnitude.
double magnitude(const std::vector<DecodedSeries::Point>& points) {
    double largest = 0;
    for (const DecodedSeries::Point& point : points) {
        largest = std::max(largest, std::abs(point.value));
    }
    return largest;
}

} // namespace

DecodedChart::DecodedChart(QWidget* parent)
    : QWidget(parent), m_tree(new QTreeWidget), m_chartView(new QChartView(new QChart)),
      m_timeAxis(new QDateTimeAxis), m_leftAxis(new QValueAxis), m_rightAxis(new QValueAxis) {
    m_tree->setObjectName(QStringLiteral("decodedFields"));
    m_tree->setHeaderLabels({QStringLiteral("解码字段")});
    m_tree->setMaximumWidth(260);
    connect(m_tree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) {
        // Filling the tree sets paths and check states, and each of these emits itemChanged;
        // without this guard every one would touch m_checked and could redraw the chart.
        if (m_filling) {
            return;
        }
        const std::string path = item->data(0, kPathRole).toString().toStdString();
        if (path.empty()) {
            return;
        }
        if (item->checkState(0) == Qt::Checked) {
            m_checked.insert(path);
        } else {
            m_checked.erase(path);
        }
        drawChecked();
    });
    // The view is given its chart when made: a chart set later leaves the default one behind.
    QChart* chart = m_chartView->chart();
    m_timeAxis->setFormat(QStringLiteral("HH:mm:ss"));
    m_timeAxis->setTitleText(QStringLiteral("时间"));
    chart->addAxis(m_timeAxis, Qt::AlignBottom);
    chart->addAxis(m_leftAxis, Qt::AlignLeft);
    chart->addAxis(m_rightAxis, Qt::AlignRight);
    chart->legend()->setAlignment(Qt::AlignRight);
    chart->setMargins(QMargins(4, 4, 4, 4));
    m_chartView->setObjectName(QStringLiteral("decodedChart"));
    m_chartView->setRenderHint(QPainter::Antialiasing);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tree);
    layout->addWidget(m_chartView, 1);
    showDevice({}, nullptr);
}

// The comparisons with m_device and m_fields must come before both are overwritten, since they
// tell a new device from fresh points of the same one.
void DecodedChart::showDevice(const std::string& devEui, const DecodedSeries::Fields* fields) {
    if (devEui != m_device) {
        m_checked.clear();
        m_firstChecked = false;
    }
    // Waits until there is a field to check, so a device shown before anything was decoded still
    // gets its first line later. Once done, a user who unchecks everything is not overruled at the
    // next update.
    if (!m_firstChecked && fields != nullptr && !fields->empty()) {
        m_firstChecked = true;
        m_checked.insert(fields->begin()->first);
    }
    // Same device, same container and same number of fields: only points can have been added as
    // far as the tree is concerned, so it stays as it is, with its scroll position and collapsed
    // branches.
    const bool sameFields =
        devEui == m_device && fields != nullptr && m_fields == fields &&
        fields->size() == static_cast<std::size_t>(m_tree->property("fields").toInt());
    m_device = devEui;
    // Kept as a pointer, not copied: later clicks and check() read through it, so the fields must
    // stay alive until another call replaces them.
    m_fields = fields;
    if (!sameFields) {
        rebuildTree();
    }
    drawChecked();
}

// Walks down the parts of the path and creates the items that are missing, so "latitude" and
// "longitude" of "gps_1" end up under one shared parent.
QTreeWidgetItem* DecodedChart::itemFor(const std::string& path) {
    QTreeWidgetItem* item = m_tree->invisibleRootItem();
    for (const std::string& name : pathParts(path)) {
        const QString part = fromUtf8(name);
        QTreeWidgetItem* found = nullptr;
        for (int i = 0; i < item->childCount() && found == nullptr; ++i) {
            if (item->child(i)->text(0) == part) {
                found = item->child(i);
            }
        }
        item = found != nullptr ? found : new QTreeWidgetItem(item, {part});
    }
    return item;
}

void DecodedChart::rebuildTree() {
    m_filling = true;
    m_tree->clear();
    // Remembered on the tree itself, for showDevice() to compare with the next count.
    m_tree->setProperty("fields", m_fields != nullptr ? static_cast<int>(m_fields->size()) : 0);
    if (m_fields != nullptr) {
        for (const auto& [path, points] : *m_fields) {
            QTreeWidgetItem* item = itemFor(path);
            item->setData(0, kPathRole, fromUtf8(path));
            item->setCheckState(0, m_checked.count(path) ? Qt::Checked : Qt::Unchecked);
        }
    }
    m_tree->expandAll();
    m_filling = false;
}

// The path may name a field the device does not have yet: it stays in m_checked, and drawChecked()
// passes over it until it appears. The rebuild brings the tree's check boxes in line.
void DecodedChart::check(const std::string& path) {
    m_checked.insert(path);
    rebuildTree();
    drawChecked();
}

void DecodedChart::drawChecked() {
    QChart* chart = m_chartView->chart();
    // This also deletes the series, so no pointer to one may be kept between draws.
    chart->removeAllSeries();
    chart->setTitle(
        m_fields == nullptr
            ? QStringLiteral("所选终端没有解码值(请在 工具 → 负载解码器… 中配置)")
            : QStringLiteral("终端 %1 的解码值").arg(escapedForRichText(fromUtf8(m_device))));
    if (m_fields == nullptr) {
        return;
    }
    std::vector<std::pair<const std::string*, const std::vector<DecodedSeries::Point>*>> shown;
    double largest = 0;
    double smallest = HUGE_VAL;
    for (const std::string& path : m_checked) {
        const auto found = m_fields->find(path);
        if (found != m_fields->end()) {
            shown.emplace_back(&found->first, &found->second);
            largest = std::max(largest, magnitude(found->second));
            // The floor keeps a field whose values are all zero from making the ratio below a
            // division by zero.
            smallest = std::min(smallest, std::max(magnitude(found->second), 1e-9));
        }
    }
    const bool twoAxes = shown.size() > 1 && largest / smallest > kAxisSpread;
    // The geometric mean parts large from small fields. Magnitudes 3600 and 4 have a ratio of 900,
    // above 100, and a split of 120, so the first goes left and the second right. With nothing
    // shown this is not a number, but twoAxes is then false and it goes unused.
    const double split = std::sqrt(largest * smallest);
    double first = HUGE_VAL;
    double last = -HUGE_VAL;
    bool leftUsed = false;
    bool rightUsed = false;
    std::pair<double, double> leftRange{HUGE_VAL, -HUGE_VAL};
    std::pair<double, double> rightRange{HUGE_VAL, -HUGE_VAL};
    for (const auto& [path, points] : shown) {
        auto* series = new QLineSeries; // owned by the chart
        series->setName(escapedForRichText(fromUtf8(*path)));
        QList<QPointF> line;
        line.reserve(static_cast<qsizetype>(points->size()));
        for (const DecodedSeries::Point& point : *points) {
            line.append({msSinceEpoch(point.time), point.value});
        }
        // The series gets a copy that may be thinned; `line` itself stays whole for the ranges
        // below.
        showLine(*series, line);
        // The series must belong to the chart before an axis can be attached to it.
        chart->addSeries(series);
        const bool right = twoAxes && magnitude(*points) < split;
        QValueAxis* axis = right ? m_rightAxis : m_leftAxis;
        auto& range = right ? rightRange : leftRange;
        (right ? rightUsed : leftUsed) = true;
        series->attachAxis(m_timeAxis);
        series->attachAxis(axis);
        for (const QPointF& point : line) {
            first = std::min(first, point.x());
            last = std::max(last, point.x());
            range.first = std::min(range.first, point.y());
            range.second = std::max(range.second, point.y());
        }
    }
    const auto fit = [](QValueAxis* axis, bool used, std::pair<double, double> range) {
        axis->setVisible(used);
        if (used) {
            // Five percent of the range, but at least 0.5, so a constant value still gets an axis
            // with height: a steady 20 spans 19.5 to 20.5 before rounding.
            const double pad = std::max((range.second - range.first) * 0.05, 0.5);
            axis->setRange(range.first - pad, range.second + pad);
            axis->applyNiceNumbers();
        }
    };
    fit(m_leftAxis, leftUsed, leftRange);
    fit(m_rightAxis, rightUsed, rightRange);
    // Qt Charts stops drawing an axis whose series were all removed, though it still says it is
    // visible: shown anew, it is drawn with the new series.
    m_timeAxis->setVisible(false);
    m_timeAxis->setVisible(!shown.empty());
    // False when no point was drawn, as first and last then still hold their infinite start
    // values; the time axis keeps its range.
    if (first <= last) {
        // At least a minute, so values of one instant sit mid-axis under distinct labels.
        constexpr double kMinimumSpan = 60'000;
        // A single instant gets 30 seconds on either side, a span of 40 seconds gets 10, and a
        // minute or more gets none.
        const double pad = std::max(0.0, (kMinimumSpan - (last - first)) / 2);
        m_timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(first - pad)),
                             QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(last + pad)));
    }
}

} // namespace ambrel
