#include "app/statistics/LinkStatisticsWindow.h"

#include "app/Boxes.h"
#include "app/statistics/DecodedChart.h"
#include "app/statistics/DeviceChart.h"
#include "app/statistics/DeviceLinkModel.h"
#include "app/statistics/FrozenColumnView.h"
#include "app/statistics/GatewayLinkModel.h"
#include "capture/TableExport.h"
#include "core/Files.h"
#include "core/QtText.h"

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

namespace ambrel {
namespace {

constexpr int kSortRole = LinkTableModel<DeviceLink>::kSortRole;
constexpr int kCsvRole = LinkTableModel<DeviceLink>::kCsvRole;

template <class View = QTableView> View* statTable(QAbstractItemModel* model, const char* name) {
    auto* view = new View;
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

LinkStatisticsWindow::LinkStatisticsWindow(const LinkStatistics& statistics,
                                           const DecodedSeries& decoded, QWidget* owner)
    : QDialog(owner), m_statistics(statistics), m_decoded(decoded),
      m_deviceModel(new DeviceLinkModel(statistics, this)),
      m_gatewayModel(new GatewayLinkModel(statistics, this)),
      m_deviceSort(sorted(m_deviceModel, this)), m_gatewaySort(sorted(m_gatewayModel, this)),
      m_deviceView(statTable<FrozenColumnView>(m_deviceSort, "deviceLinks")),
      m_gatewayView(statTable(m_gatewaySort, "gatewayLinks")), m_chart(new DeviceChart),
      m_decodedChart(new DecodedChart), m_note(new QLabel) {
    setObjectName(QStringLiteral("linkStatistics"));
    setWindowTitle(QStringLiteral("链路统计"));
    setModal(false);
    // The device's EUI stays in view while the table scrolls sideways.
    static_cast<FrozenColumnView*>(m_deviceView)->freezeFirstColumn();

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
    m_gatewayView->setMinimumHeight(m_gatewayView->horizontalHeader()->sizeHint().height() +
                                    4 * rowHeight + 2 * m_gatewayView->frameWidth());
    // The chart keeps the height its axes and their labels need on a small screen.
    charts->setMinimumHeight(300);
    split->setStretchFactor(0, 5);
    split->setStretchFactor(1, 2);
    split->setStretchFactor(2, 3);
    split->setSizes({380, m_gatewayView->minimumHeight() + rowHeight, 320});

    auto* buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("关闭"), QDialogButtonBox::RejectRole);
    auto* exportDevices =
        buttons->addButton(QStringLiteral("导出终端统计…"), QDialogButtonBox::ActionRole);
    exportDevices->setObjectName(QStringLiteral("exportDeviceLinks"));
    connect(exportDevices, &QPushButton::clicked, this,
            [this] { exportCsv(deviceCsv(), m_deviceSort->rowCount(), QStringLiteral("终端")); });
    auto* exportGateways =
        buttons->addButton(QStringLiteral("导出网关统计…"), QDialogButtonBox::ActionRole);
    exportGateways->setObjectName(QStringLiteral("exportGatewayLinks"));
    connect(exportGateways, &QPushButton::clicked, this,
            [this] { exportCsv(gatewayCsv(), m_gatewaySort->rowCount(), QStringLiteral("网关")); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    m_note->setObjectName(QStringLiteral("exportNote"));

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_note, 1);
    bottom->addWidget(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(split);
    layout->addLayout(bottom);
    connect(m_deviceView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &LinkStatisticsWindow::showChart);
    fitToScreen();
    refresh();
}

LinkStatisticsWindow::~LinkStatisticsWindow() {
    m_handBack.sever();
    m_fileWorker.close();
}

// As wide as the device table's columns, as the screen at hand allows (a laptop's 1366×768
// included); the columns read first are at the table's left, so they show at any width.
void LinkStatisticsWindow::fitToScreen() {
    const QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : this->screen();
    const QRect available = screen->availableGeometry();
    const QHeaderView* header = m_deviceView->horizontalHeader();
    const int content = header->length() + m_deviceView->verticalScrollBar()->sizeHint().width() +
                        2 * m_deviceView->frameWidth() + 2 * layout()->contentsMargins().left();
    // Room for the window's frame and title bar, which the geometry does not include.
    constexpr int kFrame = 16;
    constexpr int kTitleBar = 48;
    const int width =
        std::clamp(content, std::min(900, available.width() - kFrame), available.width() - kFrame);
    const int height = std::min(760, available.height() - kTitleBar);
    resize(width, height);
}

void LinkStatisticsWindow::refresh() {
    if (m_statistics.generation() == m_shownGeneration &&
        m_decoded.generation() == m_shownDecoded) {
        return;
    }
    m_shownDecoded = m_decoded.generation();
    m_shownGeneration = m_statistics.generation();
    const bool first = m_deviceModel->rowCount() == 0;
    m_deviceModel->update();
    m_gatewayModel->update();
    if (first && m_deviceModel->rowCount() > 0) {
        // Columns as wide as their first texts (EUIs, times); the first device charted.
        m_deviceView->resizeColumnsToContents();
        m_gatewayView->resizeColumnsToContents();
        widenForMarks();
        m_deviceView->selectRow(0);
        if (!m_fitted) {
            m_fitted = true;
            fitToScreen();
        }
    }
    showChart();
}

// The duty cycle's and the day's cells grow marks as a device goes over its limits: room for
// them from the start, so a device flagged later is not cut short.
void LinkStatisticsWindow::widenForMarks() {
    const QFontMetrics metrics(m_deviceView->font());
    const std::pair<const char*, QString> widest[] = {
        {DeviceLinkModel::kDutyCycleTitle, QStringLiteral("100.00% 超限 · 观察不足 1 小时")},
        {DeviceLinkModel::kTodayTitle, QStringLiteral("999.99 秒 / 30.00 秒 超限")},
    };
    for (const auto& [title, text] : widest) {
        const int column = m_deviceModel->columnOf(title);
        m_deviceView->setColumnWidth(column, std::max(m_deviceView->columnWidth(column),
                                                      metrics.horizontalAdvance(text) + 12));
    }
}

void LinkStatisticsWindow::statisticsReplaced() {
    m_shownGeneration = ~std::uint64_t{0};
    refresh();
}

const DeviceLink* LinkStatisticsWindow::selectedDevice() const {
    const QModelIndexList rows = m_deviceView->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        return nullptr;
    }
    return &m_deviceModel->link(m_deviceSort->mapToSource(rows.front()).row());
}

void LinkStatisticsWindow::showChart() {
    const DeviceLink* device = selectedDevice();
    const QString charted = device ? fromUtf8(device->devEui) : QString();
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
    std::string csv = "\xEF\xBB\xBF";
    const int columns = table.columnCount();
    for (int row = -1; row < table.rowCount(); ++row) {
        for (int column = 0; column < columns; ++column) {
            const QString text = row < 0
                                     ? table.headerData(column, Qt::Horizontal, kCsvRole).toString()
                                     : table.index(row, column).data(kCsvRole).toString();
            csv += column > 0 ? "," : "";
            csv += csvField(text.toStdString());
        }
        csv += "\r\n";
    }
    return csv;
}

std::string LinkStatisticsWindow::deviceCsv() const {
    return tableCsv(*m_deviceSort);
}

std::string LinkStatisticsWindow::gatewayCsv() const {
    return tableCsv(*m_gatewaySort);
}

// `listed` names what a row is: "终端" or "网关".
void LinkStatisticsWindow::exportCsv(const std::string& csv, int rows, const QString& listed) {
    const QString what = listed + QStringLiteral("统计");
    const QString path =
        m_savePicker(this, QStringLiteral("导出%1").arg(what), QStringLiteral("CSV 文件 (*.csv)"));
    if (path.isEmpty()) {
        return;
    }
    m_note->setText(QStringLiteral("正在导出%1…").arg(what));
    // Written and synced on the worker; the note or the box comes back when it is done.
    const bool posted = m_handBack.run(
        m_fileWorker, [csv, path] { return replaceFile(path.toStdString(), csv, 0644); },
        [rows, listed, path](LinkStatisticsWindow& window, const Status& written) {
            window.onExported(written, rows, listed, path);
        });
    if (!posted) {
        onExported(replaceFile(path.toStdString(), csv, 0644), rows, listed, path);
    }
}

void LinkStatisticsWindow::onExported(const Status& written, int rows, const QString& listed,
                                      const QString& path) {
    if (!written) {
        m_note->clear();
        showErrorBox(this, QStringLiteral("导出%1统计失败:").arg(listed) +
                               fromUtf8(written.error().message));
        return;
    }
    m_note->setText(QStringLiteral("已导出 %1 个%2到 %3").arg(rows).arg(listed, path));
}

} // namespace ambrel
