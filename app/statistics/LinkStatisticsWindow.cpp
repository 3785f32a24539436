#include "app/statistics/LinkStatisticsWindow.h"

#include "app/Boxes.h"
#include "app/PlainText.h"
#include "app/statistics/DecodedChart.h"
#include "app/statistics/DeviceChart.h"
#include "app/statistics/DeviceLinkTable.h"
#include "app/statistics/FrozenColumnView.h"
#include "app/statistics/GatewayLinkTable.h"
#include "app/statistics/LinkTableModel.h"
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
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

namespace ambrel {
namespace {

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

// "终端" or "网关": what a row of the table is.
QString listedIn(LinkKind kind) {
    return kind == LinkKind::Devices ? QStringLiteral("终端") : QStringLiteral("网关");
}

} // namespace

LinkStatisticsWindow::LinkStatisticsWindow(const DecodedSeries& decoded, QWidget* owner)
    : QDialog(owner), m_decoded(decoded),
      m_deviceModel(new LinkTableModel(DeviceLinkTable::table().titles(), this)),
      m_gatewayModel(new LinkTableModel(GatewayLinkTable::table().titles(), this)),
      m_deviceView(statTable<FrozenColumnView>(m_deviceModel, "deviceLinks")),
      m_gatewayView(statTable(m_gatewayModel, "gatewayLinks")), m_chart(new DeviceChart),
      m_decodedChart(new DecodedChart), m_note(plainLabel()) {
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
            [this] { chooseExport(LinkKind::Devices); });
    auto* exportGateways =
        buttons->addButton(QStringLiteral("导出网关统计…"), QDialogButtonBox::ActionRole);
    exportGateways->setObjectName(QStringLiteral("exportGatewayLinks"));
    connect(exportGateways, &QPushButton::clicked, this,
            [this] { chooseExport(LinkKind::Gateways); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    m_note->setObjectName(QStringLiteral("exportNote"));

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_note, 1);
    bottom->addWidget(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(split);
    layout->addLayout(bottom);
    connect(m_deviceView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &LinkStatisticsWindow::onSelectionChanged);
    // Rows scrolled into view, and another order, come with the next page.
    for (const QTableView* view : {m_deviceView, m_gatewayView}) {
        connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this,
                &LinkStatisticsWindow::pageWanted);
        connect(view->verticalScrollBar(), &QScrollBar::rangeChanged, this,
                &LinkStatisticsWindow::pageWanted);
    }
    for (const LinkTableModel* model : {m_deviceModel, m_gatewayModel}) {
        connect(model, &LinkTableModel::sortAsked, this, &LinkStatisticsWindow::pageWanted);
    }
    fitToScreen();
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

// The rows in view, from the first one partly shown, and the margin around them.
RowRange LinkStatisticsWindow::rowsInView(const QTableView& view) {
    const int top = std::max(0, view.rowAt(0));
    const int rowHeight = std::max(1, view.verticalHeader()->defaultSectionSize());
    const int inView = view.viewport()->height() / rowHeight + 2;
    const int first = std::max(0, top - kMargin);
    return {static_cast<std::size_t>(first),
            static_cast<std::size_t>(top - first + inView + kMargin)};
}

PageRequest LinkStatisticsWindow::pageRequest() const {
    PageRequest request;
    request.devices = rowsInView(*m_deviceView);
    request.gateways = rowsInView(*m_gatewayView);
    request.deviceSort = m_deviceModel->sorting();
    request.gatewaySort = m_gatewayModel->sorting();
    request.chartedDevice = m_chartedDevice.toStdString();
    return request;
}

void LinkStatisticsWindow::showPage(StatisticsPage page) {
    const bool first = m_deviceModel->rowCount() == 0;
    // A new order leaves the selection on its positions; followChartedDevice() moves it.
    m_deviceModel->showPage(std::move(page.devices));
    m_gatewayModel->showPage(std::move(page.gateways));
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
    } else {
        followChartedDevice(page);
    }
    showChart();
}

// The selected row stays on the charted device wherever a new order put it, and a row chosen
// outside the page gets its device once a page holds it.
void LinkStatisticsWindow::followChartedDevice(const StatisticsPage& page) {
    if (m_pendingRow) {
        if (const ShownRow* row = m_deviceModel->shownRow(*m_pendingRow)) {
            m_chartedDevice = row->cells.value(0);
            m_pendingRow.reset();
            emit pageWanted(); // with its points
        }
        return;
    }
    // A page asked for before another device was chosen knows nothing of it.
    if (m_chartedDevice.isEmpty() || fromUtf8(page.chartedFor) != m_chartedDevice) {
        return;
    }
    m_chartedLink = page.charted;
    QItemSelectionModel* selection = m_deviceView->selectionModel();
    const QModelIndexList rows = selection->selectedRows();
    const int selected = rows.isEmpty() ? -1 : rows.front().row();
    const int wanted = page.chartedPosition ? static_cast<int>(*page.chartedPosition) : -1;
    if (selected == wanted) {
        return;
    }
    m_selecting = true;
    if (wanted < 0) {
        selection->clearSelection();
        m_chartedDevice.clear();
        m_chartedLink.reset();
    } else {
        // The keyboard's cursor goes with it (the next arrow key moves from the device), but
        // the view stays where the user scrolled it.
        QTableView* frozen = static_cast<FrozenColumnView*>(m_deviceView)->frozenPart();
        for (QTableView* view : {m_deviceView, frozen}) {
            view->setAutoScroll(false);
        }
        selection->setCurrentIndex(m_deviceModel->index(wanted, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        for (QTableView* view : {m_deviceView, frozen}) {
            view->setAutoScroll(true);
        }
    }
    m_selecting = false;
}

void LinkStatisticsWindow::clear() {
    StatisticsPage empty;
    empty.devices.order = m_deviceModel->page().order + 1;
    empty.gateways.order = m_gatewayModel->page().order + 1;
    m_chartedDevice.clear();
    m_pendingRow.reset();
    showPage(std::move(empty));
}

void LinkStatisticsWindow::decodedChanged() {
    showChart();
}

// The duty cycle's and the day's cells grow marks as a device goes over its limits: room for
// them from the start, so a device flagged later is not cut short.
void LinkStatisticsWindow::widenForMarks() {
    const QFontMetrics metrics(m_deviceView->font());
    const std::pair<const char*, QString> widest[] = {
        {DeviceLinkTable::kDutyCycleTitle, QStringLiteral("100.00% 超限 · 观察不足 1 小时")},
        {DeviceLinkTable::kTodayTitle, QStringLiteral("999.99 秒 / 30.00 秒 超限")},
    };
    for (const auto& [title, text] : widest) {
        const int column = m_deviceModel->columnOf(QString::fromUtf8(title));
        m_deviceView->setColumnWidth(column, std::max(m_deviceView->columnWidth(column),
                                                      metrics.horizontalAdvance(text) + 12));
    }
}

void LinkStatisticsWindow::onSelectionChanged() {
    if (m_selecting) {
        return;
    }
    const QModelIndexList rows = m_deviceView->selectionModel()->selectedRows();
    m_pendingRow.reset();
    if (rows.isEmpty()) {
        m_chartedDevice.clear();
        m_chartedLink.reset();
        showChart();
        return;
    }
    const int position = rows.front().row();
    if (const ShownRow* row = m_deviceModel->shownRow(position)) {
        m_chartedDevice = row->cells.value(0);
        if (!m_chartedLink || fromUtf8(m_chartedLink->devEui) != m_chartedDevice) {
            m_chartedLink.reset(); // its points come with the next page
        }
        showChart();
    } else {
        m_pendingRow = position;
    }
    emit pageWanted();
}

void LinkStatisticsWindow::showChart() {
    const DeviceLink* device = m_chartedLink && fromUtf8(m_chartedLink->devEui) == m_chartedDevice
                                   ? m_chartedLink.get()
                                   : nullptr;
    m_chart->showDevice(device);
    const std::string devEui = m_chartedDevice.toStdString();
    m_decodedChart->showDevice(devEui, devEui.empty() ? nullptr : m_decoded.fieldsOf(devEui));
}

void LinkStatisticsWindow::chooseExport(LinkKind kind) {
    const QString what = listedIn(kind) + QStringLiteral("统计");
    const QString path =
        m_savePicker(this, QStringLiteral("导出%1").arg(what), QStringLiteral("CSV 文件 (*.csv)"));
    if (path.isEmpty()) {
        return;
    }
    m_note->setText(QStringLiteral("正在导出%1…").arg(what));
    emit csvWanted(kind, path); // made where the statistics are, then written here
}

// Written and synced on the file worker; the note or the box comes back when it is done.
void LinkStatisticsWindow::writeCsv(LinkKind kind, const QString& path,
                                    std::shared_ptr<const std::string> csv, std::size_t rows) {
    const auto write = [csv, path] { return replaceFile(path.toStdString(), *csv, 0644); };
    const bool posted =
        m_handBack.run(m_fileWorker, write,
                       [rows, kind, path](LinkStatisticsWindow& window, const Status& written) {
                           window.onExported(written, rows, kind, path);
                       });
    if (!posted) {
        onExported(write(), rows, kind, path);
    }
}

void LinkStatisticsWindow::onExported(const Status& written, std::size_t rows, LinkKind kind,
                                      const QString& path) {
    if (!written) {
        m_note->clear();
        showErrorBox(this, QStringLiteral("导出%1统计失败:").arg(listedIn(kind)) +
                               fromUtf8(written.error().message));
        return;
    }
    m_note->setText(QStringLiteral("已导出 %1 个%2到 %3").arg(rows).arg(listedIn(kind), path));
}

} // namespace ambrel
