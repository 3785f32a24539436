/*
 * Turns the table's selection into text for the clipboard or a box, and lets Space toggle the
 * current row's check mark. The menu actions go through withText(), which collects the selected
 * rows, takes a snapshot of them and has makeText() build the text, at once or on the worker. The
 * result comes back as a MadeText to a callback, which shows it or places it on the clipboard.
 * m_busy spans one worker job, from its posting to its answer, and keeps a second large one from
 * starting.
 */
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
    // With this policy the table shows its own actions as the context menu, in the order they are
    // added below.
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
    withText(Text::RawData, m_maxShownBytes, [this](const MadeText& made) {
        QString text = made.text;
        // Fewer rows than selected means the text stopped at the byte bound; the note appended
        // here tells the reader that it is cut.
        if (made.rows < made.selected) {
            const QLocale locale;
            text += QStringLiteral("…所选 %1 行的原始数据超过 %2 MB,这里只显示前 %3 行;全部请用"
                                   "“复制原始数据”或 文件 → 导出表格…\n")
                        .arg(locale.toString(made.selected))
                        .arg(megabytes(m_maxShownBytes))
                        .arg(locale.toString(made.rows));
        }
        RawDataBox box(text, m_owner);
        box.exec();
    });
}

void RowActionsController::copyDeviceEuis() {
    copy(Text::DeviceEuis, QStringLiteral("复制终端EUI错误:"));
}

void RowActionsController::copyGatewayEuis() {
    copy(Text::GatewayEuis, QStringLiteral("复制网关EUI错误:"));
}

void RowActionsController::copyRawData() {
    copy(Text::RawData, QStringLiteral("复制原始数据错误:"));
}

QString RowActionsController::megabytes(std::size_t bytes) {
    // Three significant digits, so 4194304 bytes read "4" and 1572864 read "1.5".
    return QString::number(static_cast<double>(bytes) / (1 << 20), 'g', 3);
}

// What the clipboard cannot take is refused whole, the clipboard keeping what it had.
void RowActionsController::copy(Text what, const QString& failurePrefix) {
    // The prefix is captured by value because the callback may run from the worker's answer, long
    // after this call has returned.
    withText(what, m_maxCopiedBytes, [this, failurePrefix](const MadeText& made) {
        // The checks run from the clipboard's own verdict to the row count to the placing. Each
        // step needs the one before to have succeeded, so the box names the first failure and a
        // partial text never reaches the clipboard.
        Status copied = made.fits;
        if (copied && made.rows < made.selected) {
            copied = Error{QStringLiteral("所选 %1 行的原始数据超过 %2 MB,没有复制;请用 文件 → "
                                          "导出表格… 导出它们")
                               .arg(QLocale().toString(made.selected))
                               .arg(megabytes(m_maxCopiedBytes))
                               .toStdString()};
        }
        if (copied) {
            copied = placeOnClipboard(made.text);
        }
        if (!copied) {
            showErrorBox(m_owner, failurePrefix + fromUtf8(copied.error().message));
        }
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
        // The key is consumed here, so the table does not act on the same press as well.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// From the selection's ranges, merged: a million rows selected are a few ranges, not eleven
// million indexes to sort.
std::vector<int> RowActionsController::selectedRows() const {
    std::vector<std::pair<int, int>> ranges;
    for (const QItemSelectionRange& range : m_table->selectionModel()->selection()) {
        ranges.emplace_back(range.top(), range.bottom());
    }
    // Sorted by top row, so that rows.back() is the highest row taken so far and each range adds
    // only what lies beyond it. Ranges 5–9 and 2–6 become 2–6 first, then start at max(5, 7) and
    // add 7–9. A range wholly inside an earlier one adds nothing, so the result is ascending and
    // free of duplicates.
    std::sort(ranges.begin(), ranges.end());
    std::vector<int> rows;
    for (const auto& [top, bottom] : ranges) {
        for (int row = rows.empty() ? top : std::max(top, rows.back() + 1); row <= bottom; ++row) {
            rows.push_back(row);
        }
    }
    return rows;
}

// Static, and working only on the snapshot and its arguments, so it can run on the worker while
// the model changes. Only raw data heeds maxBytes and can report fewer rows than selected; the EUI
// texts cover the whole snapshot.
RowActionsController::MadeText RowActionsController::makeText(const TableSnapshot& rows, Text what,
                                                              std::size_t maxBytes) {
    MadeText made;
    made.selected = rows.size();
    made.rows = rows.size();
    switch (what) {
    case Text::DeviceEuis:
        made.text = fromUtf8(deviceEuiText(rows));
        break;
    case Text::GatewayEuis:
        made.text = fromUtf8(gatewayEuiText(rows));
        break;
    case Text::RawData: {
        RawDataText raw = rawDataText(rows, maxBytes);
        made.rows = raw.rows;
        made.text = fromUtf8(raw.text);
        break;
    }
    }
    made.fits = checkClipboardText(made.text);
    return made;
}

// Calls `use` before returning for an empty or small selection, and later for one the worker
// takes. A large request made while another is under way is dropped with a note, and its `use` is
// never called; small ones still go through.
void RowActionsController::withText(Text what, std::size_t maxBytes, TextUse use) {
    const std::vector<int> rows = selectedRows();
    if (rows.empty()) {
        use(MadeText{}); // not a snapshot of no positions, which is one of every row
        return;
    }
    // At 19999 rows the text is made right here; 20000 is the first count that goes to the worker.
    if (rows.size() < kBackgroundRows) {
        use(makeText(m_model.snapshot(rows), what, maxBytes));
        return;
    }
    if (m_busy) {
        m_status->showNote(QStringLiteral("上一次所选行的数据还在整理中"));
        return;
    }
    m_busy = true;
    m_status->showNote(
        QStringLiteral("正在整理 %1 行的数据…").arg(QLocale().toString(rows.size())));
    // The snapshot is taken here, before the work is posted, so the text reflects the rows as they
    // were when asked for. It is shared because both the job and the fallback below need it.
    auto snapshot = std::make_shared<const TableSnapshot>(m_model.snapshot(rows));
    const bool posted = m_handBack.run(
        m_worker, [snapshot, what, maxBytes] { return makeText(*snapshot, what, maxBytes); },
        [use](RowActionsController& controller, const MadeText& made) {
            // Cleared before `use` runs: that may open a modal box with its own event loop, and
            // until it closed, further large requests would be refused.
            controller.m_busy = false;
            controller.m_status->showNote(QString());
            use(made);
        });
    // The job was not taken, so no answer will come to clear m_busy. It is reset here and the text
    // made on the spot, so the request is still answered.
    if (!posted) {
        m_busy = false;
        use(makeText(*snapshot, what, maxBytes));
    }
}

} // namespace ambrel
