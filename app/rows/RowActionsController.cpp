#include "app/rows/RowActionsController.h"

#include "app/Boxes.h"
#include "app/Clipboard.h"
#include "app/StreamStatusBar.h"
#include "app/rows/RawDataBox.h"
#include "core/QtText.h"
#include "frames/RowTexts.h"
#include "frames/TeskModel.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLocale>
#include <QTableView>
#include <algorithm>
#include <chrono>
#include <memory>

namespace ambrel {

RowActionsController::RowActionsController(QTableView* table, TeskModel& model,
                                           StreamStatusBar* status, QWidget* owner)
    : m_table(table), m_model(model), m_status(status), m_owner(owner) {
    const auto addMenuEntry = [this](const char* text, void (RowActionsController::*action)()) {
        auto* entry = new QAction(QString::fromUtf8(text), m_table); // the table's child
        connect(entry, &QAction::triggered, this, action);
        m_table->addAction(entry);
    };
    m_table->setContextMenuPolicy(Qt::ActionsContextMenu);
    addMenuEntry("复制终端EUI", &RowActionsController::copyDeviceEuis);
    addMenuEntry("复制网关EUI", &RowActionsController::copyGatewayEuis);
    addMenuEntry("查看原始数据", &RowActionsController::viewRawData);
    addMenuEntry("复制原始数据", &RowActionsController::copyRawData);
    m_table->installEventFilter(this);
}

RowActionsController::~RowActionsController() {
    m_table->removeEventFilter(this);
    // Raw data on its way owns its snapshot and ends on its own; its answer finds no one.
    m_handBack.sever();
    m_worker.close(std::chrono::milliseconds(0));
}

void RowActionsController::viewRawData() {
    withRawData([this](const std::string& text) {
        RawDataBox box(fromUtf8(text), m_owner);
        box.exec();
    });
}

void RowActionsController::copyDeviceEuis() {
    copyToClipboard(deviceEuiText(m_model, selectedRows()), QStringLiteral("复制终端EUI错误:"));
}

void RowActionsController::copyGatewayEuis() {
    copyToClipboard(gatewayEuiText(m_model, selectedRows()), QStringLiteral("复制网关EUI错误:"));
}

void RowActionsController::copyRawData() {
    withRawData([this](const std::string& text) {
        copyToClipboard(text, QStringLiteral("复制原始数据错误:"));
    });
}

// Space toggles the check box of the current row, whichever of its cells is current.
bool RowActionsController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_table && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space &&
        m_table->currentIndex().isValid()) {
        const int row = m_table->currentIndex().row();
        const QModelIndex box = m_model.index(row, TeskModel::IndexColumn);
        m_model.setData(box, m_model.Checked(row) ? Qt::Unchecked : Qt::Checked,
                        Qt::CheckStateRole);
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// From the selection's ranges: a million rows selected are a few ranges, not eleven million
// indexes.
std::vector<int> RowActionsController::selectedRows() const {
    std::vector<int> rows;
    for (const QItemSelectionRange& range : m_table->selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            rows.push_back(row);
        }
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void RowActionsController::withRawData(std::function<void(const std::string&)> use) {
    const std::vector<int> rows = selectedRows();
    if (rows.size() < kBackgroundRows) {
        use(rawDataText(m_model, rows));
        return;
    }
    if (m_busy) {
        m_status->showNote(QStringLiteral("上一次的原始数据还在整理中"));
        return;
    }
    m_busy = true;
    m_status->showNote(
        QStringLiteral("正在整理 %1 行原始数据…").arg(QLocale().toString(rows.size())));
    auto snapshot = std::make_shared<const TableSnapshot>(m_model.snapshot(rows));
    auto user = std::make_shared<std::function<void(const std::string&)>>(std::move(use));
    const bool posted = m_handBack.run(
        m_worker, [snapshot] { return rawDataText(*snapshot); },
        [user](RowActionsController& controller, const std::string& text) {
            controller.m_busy = false;
            controller.m_status->showNote(QString());
            (*user)(text);
        });
    if (!posted) {
        m_busy = false;
        (*user)(rawDataText(m_model, rows));
    }
}

void RowActionsController::copyToClipboard(const std::string& text, const QString& failurePrefix) {
    // A NUL cannot be part of a clipboard text; refuse it rather than cut the text there.
    if (const Status copied = putOnClipboard(fromUtf8(text)); !copied) {
        showErrorBox(m_owner, failurePrefix + fromUtf8(copied.error().message));
    }
}

} // namespace ambrel
