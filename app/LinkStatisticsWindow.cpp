#include "app/LinkStatisticsWindow.h"

#include "app/DeviceLinkModel.h"
#include "app/ErrorBox.h"
#include "app/GatewayLinkModel.h"
#include "capture/TableExport.h"
#include "core/Files.h"
#include "core/QtText.h"

#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineSeries>
#include <QPushButton>
#include <QScatterSeries>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>

namespace ambrel {
namespace {

constexpr int kSortRole = LinkTableModel<DeviceLink>::kSortRole;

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

double chartTime(WallSeconds time) {
    return static_cast<double>(time.time_since_epoch().count()) * 1000;
}

} // namespace

LinkStatisticsWindow::LinkStatisticsWindow(const LinkStatistics& statistics, QWidget* owner)
    : QDialog(owner), m_statistics(statistics),
      m_deviceModel(new DeviceLinkModel(statistics, this)),
      m_gatewayModel(new GatewayLinkModel(statistics, this)),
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
    // The devices get most of the height; the gateways always show three rows at least.
    const int rowHeight = m_gatewayView->verticalHeader()->defaultSectionSize();
    m_gatewayView->setMinimumHeight(m_gatewayView->horizontalHeader()->sizeHint().height() +
                                    4 * rowHeight + 2 * m_gatewayView->frameWidth());
    split->setStretchFactor(0, 5);
    split->setStretchFactor(1, 2);
    split->setStretchFactor(2, 3);
    split->setSizes({380, m_gatewayView->minimumHeight() + rowHeight, 300});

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
            const double at = chartTime(point.time);
            if (point.hasReception) {
                rssi.append({at, point.rssi});
                snr.append({at, point.snr});
            }
            if (point.lostBefore > 0) {
                lost.append({at, low + 1});
            }
        }
        m_chartView->chart()->setTitle(QStringLiteral("终端 %1").arg(fromUtf8(link.devEui)));
        // Frames read from a file, or a clock step, arrive out of time order: lines are
        // drawn in time order.
        const auto byTime = [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); };
        for (QList<QPointF>* series : {&rssi, &snr, &lost}) {
            if (!std::is_sorted(series->begin(), series->end(), byTime)) {
                std::stable_sort(series->begin(), series->end(), byTime);
            }
        }
        if (!link.points.empty()) {
            const auto [first, last] = std::minmax_element(
                link.points.begin(), link.points.end(),
                [](const LinkPoint& a, const LinkPoint& b) { return a.time < b.time; });
            const auto seconds = [](WallSeconds t) { return t.time_since_epoch().count(); };
            m_timeAxis->setRange(QDateTime::fromSecsSinceEpoch(seconds(first->time)),
                                 QDateTime::fromSecsSinceEpoch(
                                     std::max(seconds(last->time), seconds(first->time) + 1)));
        }
        m_snrAxis->setRange(link.snr.count ? link.snr.min - 2 : -20,
                            link.snr.count ? link.snr.max + 2 : 15);
    } else {
        m_chartView->chart()->setTitle(QStringLiteral("选择一个终端以显示其 RSSI 与 SNR"));
    }
    m_rssiAxis->setRange(low, high);
    m_rssiAxis->applyNiceNumbers(); // ticks at round values
    m_snrAxis->applyNiceNumbers();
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
    const QString path =
        m_savePicker(this, QStringLiteral("导出终端统计"), QStringLiteral("CSV 文件 (*.csv)"));
    if (path.isEmpty()) {
        return;
    }
    auto file = ReplacingFile::create(path.toStdString(), 0644);
    Status written = file ? (*file)->write(deviceCsv()) : Status(file.error());
    if (written) {
        written = (*file)->commit();
    }
    if (!written) {
        showErrorBox(this, QStringLiteral("导出终端统计失败:") + fromUtf8(written.error().message));
    }
}

} // namespace ambrel
