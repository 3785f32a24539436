/*
 * Shows link statistics per device and per gateway in two sortable tables, with charts for the
 * selected device below. Data flows from the statistics through a model and a sorting proxy to
 * each view; selections and exports work on the proxy, so rows must be mapped back before the
 * model is asked. refresh() may be called often, as it returns at once while neither source's
 * generation has changed. When the statistics object's contents are swapped, statisticsReplaced()
 * must be called instead, since generation numbers alone may not show it.
 */
#include "app/LinkStatisticsWindow.h"

#include "app/Boxes.h"
#include "app/DecodedChart.h"
#include "app/DeviceChart.h"
#include "app/DeviceLinkModel.h"
#include "app/GatewayLinkModel.h"
#include "capture/TableExport.h"
#include "core/Files.h"
#include "core/QtText.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

namespace ambrel {
namespace {

// Both proxies sort by this one role, so the gateway model has to answer it too.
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
    // Column -1 means unsorted: rows keep the model's order until a header is clicked. It has to
    // follow setSortingEnabled, which sorts by a column straight away.
    view->sortByColumn(-1, Qt::AscendingOrder);
    return view;
}

QSortFilterProxyModel* sorted(QAbstractItemModel* model, QObject* parent) {
    auto* proxy = new QSortFilterProxyModel(parent);
    proxy->setSourceModel(model);
    proxy->setSortRole(kSortRole);
    // Rows move to their new places when updated values change the order.
    proxy->setDynamicSortFilter(true);
    return proxy;
}

} // namespace

// Each proxy is made from its model and each view from its proxy, so the members must be declared
// in that order in the class.
LinkStatisticsWindow::LinkStatisticsWindow(const LinkStatistics& statistics,
                                           const DecodedSeries& decoded, QWidget* owner)
    : QDialog(owner), m_statistics(statistics), m_decoded(decoded),
      m_deviceModel(new DeviceLinkModel(statistics, this)),
      m_gatewayModel(new GatewayLinkModel(statistics, this)),
      m_deviceSort(sorted(m_deviceModel, this)), m_gatewaySort(sorted(m_gatewayModel, this)),
      m_deviceView(statTable(m_deviceSort, "deviceLinks")),
      m_gatewayView(statTable(m_gatewaySort, "gatewayLinks")), m_chart(new DeviceChart),
      m_decodedChart(new DecodedChart) {
    setObjectName(QStringLiteral("linkStatistics"));
    setWindowTitle(QStringLiteral("链路统计"));
    setModal(false);
    resize(1100, 760);

    auto* split = new QSplitter(Qt::Vertical);
    split->addWidget(m_deviceView);
    split->addWidget(m_gatewayView);
    auto* charts = new QTabWidget;
    charts->setObjectName(QStringLiteral("charts"));
    charts->addTab(m_chart, QStringLiteral("信号"));
    charts->addTab(m_decodedChart, QStringLiteral("解码值"));
    split->addWidget(charts);
    // The devices get most of the height; the gateways always show three rows at least.
    const int rowHeight = m_gatewayView->verticalHeader()->defaultSectionSize();
    // With a header of 25 pixels, rows of 30 and a frame of 1, this gives 25 + 120 + 2 = 147.
    m_gatewayView->setMinimumHeight(m_gatewayView->horizontalHeader()->sizeHint().height() +
                                    4 * rowHeight + 2 * m_gatewayView->frameWidth());
    // Extra height from enlarging the window is shared 5 : 2 : 3.
    split->setStretchFactor(0, 5);
    split->setStretchFactor(1, 2);
    split->setStretchFactor(2, 3);
    split->setSizes({380, m_gatewayView->minimumHeight() + rowHeight, 300});

    auto* buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("关闭"), QDialogButtonBox::RejectRole);
    auto* exportDevices =
        buttons->addButton(QStringLiteral("导出终端统计…"), QDialogButtonBox::ActionRole);
    exportDevices->setObjectName(QStringLiteral("exportDeviceLinks"));
    connect(exportDevices, &QPushButton::clicked, this,
            [this] { exportCsv(deviceCsv(), QStringLiteral("终端统计")); });
    auto* exportGateways =
        buttons->addButton(QStringLiteral("导出网关统计…"), QDialogButtonBox::ActionRole);
    exportGateways->setObjectName(QStringLiteral("exportGatewayLinks"));
    connect(exportGateways, &QPushButton::clicked, this,
            [this] { exportCsv(gatewayCsv(), QStringLiteral("网关统计")); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(split);
    layout->addWidget(buttons);
    // The selection model exists because statTable has already set the view's model; setting
    // another model would replace it and lose this connection. Connecting before refresh() lets
    // the first row's selection reach the charts.
    connect(m_deviceView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &LinkStatisticsWindow::showChart);
    refresh();
}

void LinkStatisticsWindow::refresh() {
    if (m_statistics.generation() == m_shownGeneration &&
        m_decoded.generation() == m_shownDecoded) {
        return;
    }
    m_shownDecoded = m_decoded.generation();
    m_shownGeneration = m_statistics.generation();
    // Asked before the update, to tell the first arrival of devices from later ones, which must
    // not disturb the user's column widths or selection.
    const bool first = m_deviceModel->rowCount() == 0;
    m_deviceModel->update();
    m_gatewayModel->update();
    if (first && m_deviceModel->rowCount() > 0) {
        // Columns as wide as their first texts (EUIs, times); the first device charted.
        m_deviceView->resizeColumnsToContents();
        m_gatewayView->resizeColumnsToContents();
        m_deviceView->selectRow(0);
    }
    // Needed even if the selection stays put, because the selected device's figures may have
    // changed.
    showChart();
}

void LinkStatisticsWindow::statisticsReplaced() {
    // All bits set, a number no generation is expected to reach, so refresh() cannot return early.
    // Otherwise replaced statistics that also stand at generation 12, say, would be taken for the
    // ones shown.
    m_shownGeneration = ~std::uint64_t{0};
    refresh();
}

// Null when nothing is selected. The pointer leads into the model's data, so use it at once and do
// not keep it across a refresh.
const DeviceLink* LinkStatisticsWindow::selectedDevice() const {
    const QModelIndexList rows = m_deviceView->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        return nullptr;
    }
    // The view's row is a sorted position: the top row on screen may be row 7 of the model.
    return &m_deviceModel->link(m_deviceSort->mapToSource(rows.front()).row());
}

void LinkStatisticsWindow::showChart() {
    const DeviceLink* device = selectedDevice();
    const QString charted = device ? fromUtf8(device->devEui) : QString();
    // The signal is sent when the device changes, not on each refresh; an empty string tells that
    // none is charted. The charts below are redrawn either way.
    if (charted != m_chartedDevice) {
        m_chartedDevice = charted;
        emit chartedDeviceChanged(charted);
    }
    m_chart->showDevice(device);
    m_decodedChart->showDevice(device ? device->devEui : std::string(),
                               device ? m_decoded.fieldsOf(device->devEui) : nullptr);
}

// A statistics table as CSV, in its current order, with the frame table's export rules.
std::string LinkStatisticsWindow::tableCsv(const QAbstractItemModel& table) {
    // The UTF-8 byte order mark, by which spreadsheet programs recognise the encoding.
    std::string csv = "\xEF\xBB\xBF";
    const int columns = table.columnCount();
    // Row -1 stands for the header, so a table of two rows gives three lines and an empty one
    // still gives its titles.
    for (int row = -1; row < table.rowCount(); ++row) {
        for (int column = 0; column < columns; ++column) {
            const QString text = row < 0 ? table.headerData(column, Qt::Horizontal).toString()
                                         : table.index(row, column).data().toString();
            csv += column > 0 ? "," : "";
            csv += csvField(text.toStdString());
        }
        csv += "\r\n";
    }
    return csv;
}

std::string LinkStatisticsWindow::deviceCsv() const {
    // The proxy is passed, not the model, so the file has the order seen on screen.
    return tableCsv(*m_deviceSort);
}

std::string LinkStatisticsWindow::gatewayCsv() const {
    return tableCsv(*m_gatewaySort);
}

// `csv` was built before the dialog opens, so statistics arriving while the user picks a path are
// not in the file.
void LinkStatisticsWindow::exportCsv(const std::string& csv, const QString& what) {
    const QString path =
        m_savePicker(this, QStringLiteral("导出%1").arg(what), QStringLiteral("CSV 文件 (*.csv)"));
    if (path.isEmpty()) {
        return;
    }
    auto file = ReplacingFile::create(path.toStdString(), 0644);
    // A file that could not be created puts its error into `written`, which keeps the commit below
    // from touching a missing file and lets one box report all three steps.
    Status written = file ? (*file)->write(csv) : Status(file.error());
    if (written) {
        // Committed after a complete write; a failed one never gets this far.
        written = (*file)->commit();
    }
    if (!written) {
        showErrorBox(this,
                     QStringLiteral("导出%1失败:").arg(what) + fromUtf8(written.error().message));
    }
}

} // namespace ambrel
