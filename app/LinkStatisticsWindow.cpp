#include "app/LinkStatisticsWindow.h"

#include "capture/TableExport.h"
#include "core/Files.h"
#include "core/QtText.h"
#include "frames/CellText.h"

#include <QAbstractTableModel>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineSeries>
#include <QMessageBox>
#include <QPushButton>
#include <QScatterSeries>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <array>
#include <fstream>
#include <functional>

namespace ambrel {
namespace {

QString timeText(std::int64_t seconds) {
    return fromUtf8(localTimeText(seconds));
}

QString figure(std::optional<double> value, int decimals = 1) {
    return value ? QString::number(*value, 'f', decimals) : QString();
}

// A column: its title, its text and the value it sorts by.
template <class Link> struct StatColumn {
    const char* title;
    std::function<QString(const Link&)> text;
    std::function<double(const Link&)> key; // none: sorts by the text
};

const std::vector<StatColumn<DeviceLink>>& deviceColumns() {
    using D = DeviceLink;
    static const std::vector<StatColumn<D>> columns{
        {"终端EUI", [](const D& d) { return fromUtf8(d.devEui); }, {}},
        {"帧数", [](const D& d) { return QString::number(d.frames); },
         [](const D& d) { return static_cast<double>(d.frames); }},
        {"首次", [](const D& d) { return timeText(d.firstSeen); },
         [](const D& d) { return static_cast<double>(d.firstSeen); }},
        {"最近", [](const D& d) { return timeText(d.lastSeen); },
         [](const D& d) { return static_cast<double>(d.lastSeen); }},
        {"计数范围",
         [](const D& d) { return QStringLiteral("%1–%2").arg(d.firstCounter).arg(d.lastCounter); },
         [](const D& d) { return static_cast<double>(d.lastCounter); }},
        {"丢失", [](const D& d) { return QString::number(d.lost); },
         [](const D& d) { return static_cast<double>(d.lost); }},
        {"丢失率%", [](const D& d) { return QString::number(d.lossPercent(), 'f', 2); },
         [](const D& d) { return d.lossPercent(); }},
        {"重复", [](const D& d) { return QString::number(d.duplicates); },
         [](const D& d) { return static_cast<double>(d.duplicates); }},
        {"计数重置", [](const D& d) { return QString::number(d.resets); },
         [](const D& d) { return static_cast<double>(d.resets); }},
        {"RSSI最小", [](const D& d) { return d.rssi.count ? figure(d.rssi.min, 0) : QString(); },
         [](const D& d) { return d.rssi.count ? d.rssi.min : -1e9; }},
        {"RSSI平均", [](const D& d) { return figure(d.rssi.mean()); },
         [](const D& d) { return d.rssi.mean().value_or(-1e9); }},
        {"RSSI最大", [](const D& d) { return d.rssi.count ? figure(d.rssi.max, 0) : QString(); },
         [](const D& d) { return d.rssi.count ? d.rssi.max : -1e9; }},
        {"SNR最小", [](const D& d) { return d.snr.count ? figure(d.snr.min) : QString(); },
         [](const D& d) { return d.snr.count ? d.snr.min : -1e9; }},
        {"SNR平均", [](const D& d) { return figure(d.snr.mean()); },
         [](const D& d) { return d.snr.mean().value_or(-1e9); }},
        {"SNR最大", [](const D& d) { return d.snr.count ? figure(d.snr.max) : QString(); },
         [](const D& d) { return d.snr.count ? d.snr.max : -1e9; }},
        {"网关数", [](const D& d) { return QString::number(d.gateways.size()); },
         [](const D& d) { return static_cast<double>(d.gateways.size()); }},
        {"最近网关", [](const D& d) { return fromUtf8(d.lastGateway); }, {}},
        {"平均间隔(秒)", [](const D& d) { return figure(d.meanInterval()); },
         [](const D& d) { return d.meanInterval().value_or(-1); }},
    };
    return columns;
}

const std::vector<StatColumn<GatewayLink>>& gatewayColumns() {
    using G = GatewayLink;
    static const std::vector<StatColumn<G>> columns{
        {"网关EUI", [](const G& g) { return fromUtf8(g.gatewayEui); }, {}},
        {"帧数", [](const G& g) { return QString::number(g.frames); },
         [](const G& g) { return static_cast<double>(g.frames); }},
        {"终端数", [](const G& g) { return QString::number(g.devices.size()); },
         [](const G& g) { return static_cast<double>(g.devices.size()); }},
        {"RSSI平均", [](const G& g) { return figure(g.rssi.mean()); },
         [](const G& g) { return g.rssi.mean().value_or(-1e9); }},
        {"SNR平均", [](const G& g) { return figure(g.snr.mean()); },
         [](const G& g) { return g.snr.mean().value_or(-1e9); }},
        {"最近", [](const G& g) { return timeText(g.lastSeen); },
         [](const G& g) { return static_cast<double>(g.lastSeen); }},
    };
    return columns;
}

constexpr int kSortRole = Qt::UserRole + 1;

// A table over one of the statistics' lists, which only grows until it is cleared.
template <class Link> class LinkModel : public QAbstractTableModel {
public:
    LinkModel(const std::vector<Link>& links, const std::vector<StatColumn<Link>>& columns,
              QObject* parent)
        : QAbstractTableModel(parent), m_links(links), m_columns(columns) {}

    // New rows are inserted and the others told they changed, so selections stay.
    void update() {
        const int count = static_cast<int>(m_links.size());
        if (count < m_rows) {
            beginResetModel();
            m_rows = count;
            endResetModel();
            return;
        }
        if (count > m_rows) {
            beginInsertRows({}, m_rows, count - 1);
            m_rows = count;
            endInsertRows();
        }
        if (m_rows > 0) {
            emit dataChanged(index(0, 0), index(m_rows - 1, columnCount() - 1));
        }
    }
    const Link& link(int row) const { return m_links[static_cast<std::size_t>(row)]; }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : m_rows;
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= m_rows) {
            return {};
        }
        const auto& column = m_columns[static_cast<std::size_t>(index.column())];
        const Link& item = link(index.row());
        if (role == Qt::DisplayRole) {
            return column.text(item);
        }
        if (role == kSortRole) {
            return column.key ? QVariant(column.key(item)) : QVariant(column.text(item));
        }
        if (role == Qt::ToolTipRole) {
            return toolTip(item);
        }
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
            section < columnCount()) {
            return QString::fromUtf8(m_columns[static_cast<std::size_t>(section)].title);
        }
        return QAbstractTableModel::headerData(section, orientation, role);
    }

private:
    static QVariant toolTip(const Link& item) {
        if constexpr (std::is_same_v<Link, DeviceLink>) {
            QStringList gateways;
            for (const std::string& gateway : item.gateways) {
                gateways << fromUtf8(gateway);
            }
            return gateways.join(QLatin1Char('\n'));
        } else {
            return QVariant();
        }
    }

    const std::vector<Link>& m_links;
    const std::vector<StatColumn<Link>>& m_columns;
    int m_rows = 0;
};

QTableView* statTable(QAbstractItemModel* model, const char* name) {
    auto* view = new QTableView;
    view->setObjectName(QString::fromLatin1(name));
    view->setModel(model);
    view->setSortingEnabled(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setWordWrap(false);
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    view->sortByColumn(-1, Qt::AscendingOrder);
    return view;
}

QSortFilterProxyModel* sorted(QAbstractItemModel* model, QObject* parent) {
    auto* proxy = new QSortFilterProxyModel(parent);
    proxy->setSourceModel(model);
    proxy->setSortRole(kSortRole);
    proxy->setDynamicSortFilter(true);
    return proxy;
}

} // namespace

class DeviceLinkModel : public LinkModel<DeviceLink> {
    using LinkModel::LinkModel;
};
class GatewayLinkModel : public LinkModel<GatewayLink> {
    using LinkModel::LinkModel;
};

LinkStatisticsWindow::LinkStatisticsWindow(const LinkStatistics& statistics, QWidget* owner)
    : QDialog(owner), m_statistics(statistics),
      m_deviceModel(new DeviceLinkModel(statistics.devices(), deviceColumns(), this)),
      m_gatewayModel(new GatewayLinkModel(statistics.gateways(), gatewayColumns(), this)),
      m_deviceSort(sorted(m_deviceModel, this)), m_gatewaySort(sorted(m_gatewayModel, this)),
      m_deviceView(statTable(m_deviceSort, "deviceLinks")),
      m_gatewayView(statTable(m_gatewaySort, "gatewayLinks")), m_chartView(new QChartView),
      m_rssiSeries(new QLineSeries), m_snrSeries(new QLineSeries), m_lostSeries(new QScatterSeries),
      m_timeAxis(new QDateTimeAxis), m_rssiAxis(new QValueAxis), m_snrAxis(new QValueAxis) {
    setObjectName(QStringLiteral("linkStatistics"));
    setWindowTitle(QStringLiteral("链路统计"));
    setModal(false);
    resize(1100, 760);

    m_rssiSeries->setName(QStringLiteral("RSSI"));
    m_snrSeries->setName(QStringLiteral("SNR"));
    m_lostSeries->setName(QStringLiteral("丢失"));
    m_lostSeries->setMarkerSize(9);
    auto* chart = new QChart; // owned by the view
    chart->addSeries(m_rssiSeries);
    chart->addSeries(m_snrSeries);
    chart->addSeries(m_lostSeries);
    m_timeAxis->setFormat(QStringLiteral("HH:mm:ss"));
    m_rssiAxis->setTitleText(QStringLiteral("RSSI (dBm)"));
    m_snrAxis->setTitleText(QStringLiteral("SNR (dB)"));
    chart->addAxis(m_timeAxis, Qt::AlignBottom);
    chart->addAxis(m_rssiAxis, Qt::AlignLeft);
    chart->addAxis(m_snrAxis, Qt::AlignRight);
    for (QAbstractSeries* series : {static_cast<QAbstractSeries*>(m_rssiSeries),
                                    static_cast<QAbstractSeries*>(m_lostSeries)}) {
        series->attachAxis(m_timeAxis);
        series->attachAxis(m_rssiAxis);
    }
    m_snrSeries->attachAxis(m_timeAxis);
    m_snrSeries->attachAxis(m_snrAxis);
    m_chartView->setObjectName(QStringLiteral("linkChart"));
    m_chartView->setChart(chart);
    m_chartView->setRenderHint(QPainter::Antialiasing);

    auto* split = new QSplitter(Qt::Vertical);
    split->addWidget(m_deviceView);
    split->addWidget(m_gatewayView);
    split->addWidget(m_chartView);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    split->setStretchFactor(2, 3);

    auto* buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("关闭"), QDialogButtonBox::RejectRole);
    auto* exportButton =
        buttons->addButton(QStringLiteral("导出终端统计…"), QDialogButtonBox::ActionRole);
    exportButton->setObjectName(QStringLiteral("exportDeviceLinks"));
    connect(exportButton, &QPushButton::clicked, this, &LinkStatisticsWindow::exportDevices);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(split);
    layout->addWidget(buttons);
    connect(m_deviceView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &LinkStatisticsWindow::showChart);
    refresh();
}

void LinkStatisticsWindow::refresh() {
    if (m_statistics.generation() == m_shownGeneration) {
        return;
    }
    m_shownGeneration = m_statistics.generation();
    const bool first = m_deviceModel->rowCount() == 0;
    m_deviceModel->update();
    m_gatewayModel->update();
    if (first && m_deviceModel->rowCount() > 0) {
        // Columns as wide as their first texts (EUIs, times); the first device charted.
        m_deviceView->resizeColumnsToContents();
        m_gatewayView->resizeColumnsToContents();
        m_deviceView->selectRow(0);
    }
    showChart();
}

const DeviceLink* LinkStatisticsWindow::selectedDevice() const {
    const QModelIndexList rows = m_deviceView->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        return nullptr;
    }
    return &m_deviceModel->link(m_deviceSort->mapToSource(rows.front()).row());
}

void LinkStatisticsWindow::showChart() {
    const DeviceLink* selected = selectedDevice();
    QList<QPointF> rssi;
    QList<QPointF> snr;
    QList<QPointF> lost;
    double low = -140;
    double high = 0;
    if (selected != nullptr) {
        const DeviceLink& link = *selected;
        low = link.rssi.count ? link.rssi.min - 5 : low;
        high = link.rssi.count ? link.rssi.max + 5 : high;
        for (const LinkPoint& point : link.points) {
            const double at = static_cast<double>(point.time) * 1000;
            if (point.hasReception) {
                rssi.append({at, point.rssi});
                snr.append({at, point.snr});
            }
            if (point.lostBefore > 0) {
                lost.append({at, low + 1});
            }
        }
        m_chartView->chart()->setTitle(QStringLiteral("终端 %1").arg(fromUtf8(link.devEui)));
        if (!link.points.empty()) {
            m_timeAxis->setRange(QDateTime::fromSecsSinceEpoch(link.points.front().time),
                                 QDateTime::fromSecsSinceEpoch(std::max(
                                     link.points.back().time, link.points.front().time + 1)));
        }
        m_snrAxis->setRange(link.snr.count ? link.snr.min - 2 : -20,
                            link.snr.count ? link.snr.max + 2 : 15);
    } else {
        m_chartView->chart()->setTitle(QStringLiteral("选择一个终端以显示其 RSSI 与 SNR"));
    }
    m_rssiAxis->setRange(low, high);
    m_rssiSeries->replace(rssi);
    m_snrSeries->replace(snr);
    m_lostSeries->replace(lost);
}

std::string LinkStatisticsWindow::deviceCsv() const {
    std::string csv = "\xEF\xBB\xBF";
    const int columns = m_deviceSort->columnCount();
    for (int row = -1; row < m_deviceSort->rowCount(); ++row) {
        for (int column = 0; column < columns; ++column) {
            const QString text = row < 0
                                     ? m_deviceSort->headerData(column, Qt::Horizontal).toString()
                                     : m_deviceSort->index(row, column).data().toString();
            csv += column > 0 ? "," : "";
            csv += csvField(text.toStdString());
        }
        csv += "\r\n";
    }
    return csv;
}

void LinkStatisticsWindow::exportDevices() {
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("导出终端统计"), QString(), QStringLiteral("CSV 文件 (*.csv)"));
    if (path.isEmpty()) {
        return;
    }
    auto file = ReplacingFile::create(path.toStdString(), 0644);
    Status written = file ? (*file)->write(deviceCsv()) : Status(file.error());
    if (written) {
        written = (*file)->commit();
    }
    if (!written) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("错误"),
                        QStringLiteral("导出终端统计失败:") + fromUtf8(written.error().message),
                        QMessageBox::Ok, this);
        box.exec();
    }
}

} // namespace ambrel
