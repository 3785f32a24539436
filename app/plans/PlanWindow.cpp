/*
 * Lays out the plan's window, with the editor and its check result on one side and the verdict
 * table above the chosen cell's details on the other. Buttons, typing and clicks on evidence leave
 * as signals, and the set and show methods bring the answers back; only the failures box acts
 * directly on the model. The verdicts live in the model, so setVerdicts fills it first and then
 * has showCell read the current cell again. setPlan empties the model, and setRunState looks into
 * it to decide on the export button, so a new plan is set before the run state.
 */
#include "app/plans/PlanWindow.h"

#include "app/NamedWidgets.h"
#include "app/PlainText.h"
#include "app/plans/PlanEditor.h"
#include "app/plans/PlanVerdictModel.h"
#include "core/QtText.h"
#include "reports/ReportText.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

namespace ambrel {

namespace {

QLabel* namedLabel(const char* name) {
    QLabel* made = plainLabel();
    made->setObjectName(QString::fromLatin1(name));
    // Lets the reader select the text with the mouse to copy it.
    made->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return made;
}

} // namespace

// The child widgets are made without a parent. The layouts and splitters below take them in, and
// once those hang on this window it owns them all and deletes them with itself.
PlanWindow::PlanWindow(QWidget* owner)
    : QWidget(owner, Qt::Window), m_model(new PlanVerdictModel(this)),
      m_openButton(namedButton("打开计划…", "openPlanButton")),
      m_startButton(namedButton("开始", "startPlanButton")),
      m_stopButton(namedButton("停止", "stopPlanButton")),
      m_exportButton(namedButton("导出报告…", "exportReportButton")),
      m_newButton(namedButton("新建计划…", "newPlanButton")),
      m_saveButton(namedButton("保存", "savePlanButton")),
      m_saveAsButton(namedButton("另存为…", "saveAsPlanButton")), m_editor(new PlanEditor),
      m_checkLabel(namedLabel("planCheck")),
      m_failuresOnly(new QCheckBox(QStringLiteral("只看失败"))),
      m_planLabel(namedLabel("planName")), m_elapsedLabel(namedLabel("planElapsed")),
      m_summaryLabel(namedLabel("planSummary")), m_table(new QTableView),
      m_cellLabel(namedLabel("verdictDetails")), m_evidenceList(new QListWidget) {
    setWindowTitle(QStringLiteral("测试计划"));
    setObjectName(QStringLiteral("planWindow"));
    m_failuresOnly->setObjectName(QStringLiteral("failuresOnly"));
    m_table->setObjectName(QStringLiteral("verdictTable"));
    m_evidenceList->setObjectName(QStringLiteral("evidenceList"));
    m_evidenceList->setAccessibleName(QStringLiteral("证据帧"));

    auto* buttons = new QHBoxLayout;
    // The casts give the braced list a single element type; its order is the order of the buttons
    // on screen.
    for (QWidget* widget :
         {static_cast<QWidget*>(m_newButton), static_cast<QWidget*>(m_openButton),
          static_cast<QWidget*>(m_saveButton), static_cast<QWidget*>(m_saveAsButton),
          static_cast<QWidget*>(m_startButton), static_cast<QWidget*>(m_stopButton),
          static_cast<QWidget*>(m_exportButton)}) {
        buttons->addWidget(widget);
    }
    buttons->addStretch();
    buttons->addWidget(m_failuresOnly);

    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectItems);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    // Rows keep one fixed height, set below from the font plus 8 pixels, so the view need not
    // measure contents as devices are added.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->horizontalHeader()->setDefaultSectionSize(80);
    m_table->setWordWrap(false);
    // An EUI shows whole: its column starts wide enough for 16 hexadecimal digits.
    m_table->horizontalHeader()->resizeSection(
        PlanVerdictModel::DevEuiColumn,
        QFontMetrics(m_table->font()).horizontalAdvance(QString(16, QLatin1Char('0'))) + 24);
    m_table->verticalHeader()->setDefaultSectionSize(QFontMetrics(m_table->font()).height() + 8);

    auto* cell = new QWidget;
    auto* cellLayout = new QVBoxLayout(cell);
    cellLayout->setContentsMargins(0, 0, 0, 0);
    m_cellLabel->setWordWrap(true);
    cellLayout->addWidget(m_cellLabel);
    cellLayout->addWidget(m_evidenceList);
    auto* split = new QSplitter(Qt::Vertical);
    split->addWidget(m_table);
    split->addWidget(cell);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);

    // The plan's text beside its verdicts: edited, checked as typed, started as it stands.
    auto* editing = new QWidget;
    auto* editingLayout = new QVBoxLayout(editing);
    editingLayout->setContentsMargins(0, 0, 0, 0);
    editingLayout->addWidget(m_editor);
    m_checkLabel->setWordWrap(true);
    editingLayout->addWidget(m_checkLabel);
    auto* sides = new QSplitter(Qt::Horizontal);
    sides->addWidget(editing);
    sides->addWidget(split);
    sides->setStretchFactor(0, 2);
    sides->setStretchFactor(1, 3);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(m_planLabel);
    auto* status = new QHBoxLayout;
    status->addWidget(m_elapsedLabel);
    status->addStretch();
    status->addWidget(m_summaryLabel);
    layout->addLayout(status);
    // The stretch of 1 gives spare height to the splitter, while the buttons and labels above stay
    // as tall as they need.
    layout->addWidget(sides, 1);
    resize(1280, 700);

    connect(m_openButton, &QPushButton::clicked, this, &PlanWindow::openRequested);
    connect(m_startButton, &QPushButton::clicked, this, &PlanWindow::startRequested);
    connect(m_stopButton, &QPushButton::clicked, this, &PlanWindow::stopRequested);
    connect(m_exportButton, &QPushButton::clicked, this, &PlanWindow::exportRequested);
    connect(m_newButton, &QPushButton::clicked, this, &PlanWindow::newRequested);
    connect(m_saveButton, &QPushButton::clicked, this, &PlanWindow::saveRequested);
    connect(m_saveAsButton, &QPushButton::clicked, this, &PlanWindow::saveAsRequested);
    connect(m_editor, &QPlainTextEdit::textChanged, this,
            [this] { emit planEdited(m_editor->toPlainText()); });
    connect(m_failuresOnly, &QCheckBox::toggled, m_model, &PlanVerdictModel::setFailuresOnly);
    // This selection model exists only since setModel() above, and giving the table another model
    // would replace it and leave this connection behind.
    connect(m_table->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &PlanWindow::showCell);
    connect(m_evidenceList, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        // An item without stored data, such as the closing total that showCell() adds, reads as 0
        // and is not passed on as a frame.
        const qint64 index = item->data(Qt::UserRole).toLongLong();
        if (index > 0) {
            emit frameChosen(index);
        }
    });
    // The window starts through the same setters that later change it, as if no plan were open:
    // placeholder texts, and start, stop and export disabled.
    setPlan({}, {}, {});
    setRunState(false, false);
}

void PlanWindow::setPlanText(const QString& text) {
    // Text set by the program must not come back out as planEdited, which is meant for the user's
    // typing, so the editor's textChanged is held back here.
    const QSignalBlocker quiet(m_editor);
    m_editor->setPlainText(text);
    // A mark left from the previous text would name a line that has nothing to do with this one.
    m_editor->markLine(0);
}

QString PlanWindow::planText() const {
    return m_editor->toPlainText();
}

void PlanWindow::showPlanCheck(const QString& text, int errorLine) {
    m_checkLabel->setText(text);
    QPalette palette = m_checkLabel->palette();
    palette.setColor(QPalette::WindowText,
                     errorLine >= 0 ? QColor(0xc6, 0x28, 0x28) : QColor(0x1a, 0x7f, 0x37));
    m_checkLabel->setPalette(palette);
    m_editor->markLine(std::max(0, errorLine));
}

void PlanWindow::setModified(bool modified) {
    setWindowTitle(modified ? QStringLiteral("测试计划 *") : QStringLiteral("测试计划"));
}

void PlanWindow::setPlan(const QString& name, const QString& file,
                         std::vector<std::pair<std::string, std::string>> expectations) {
    if (name.isEmpty() && file.isEmpty() && expectations.empty()) {
        m_planLabel->setText(QStringLiteral("未打开计划"));
    } else {
        // Both values go in with one arg() call, so a plan name that itself contains %2 is shown
        // as it is and not filled with the file name.
        m_planLabel->setText(QStringLiteral("计划:%1(%2)")
                                 .arg(name, file.isEmpty() ? QStringLiteral("未保存") : file));
    }
    m_model->setExpectations(std::move(expectations));
    m_summaryLabel->clear();
    m_elapsedLabel->setText(QStringLiteral("未开始"));
    // Resetting the model leaves the table without a current cell, and the selection model does
    // not signal that, so the details are brought back to their placeholder by hand.
    showCell();
}

// Opening or proposing another plan is barred during a run, while editing and saving stay
// possible. Export is offered during a run even before the first verdicts arrive, and after it for
// as long as the model holds devices.
void PlanWindow::setRunState(bool running, bool canStart) {
    m_startButton->setEnabled(!running && canStart);
    m_stopButton->setEnabled(running);
    m_openButton->setEnabled(!running);
    m_newButton->setEnabled(!running);
    m_exportButton->setEnabled(m_model->verdicts().devices.size() > 0 || running);
}

void PlanWindow::setElapsed(const QString& text) {
    m_elapsedLabel->setText(text);
}

void PlanWindow::setVerdicts(PlanVerdicts verdicts) {
    // The counts are read first, because the next line moves the verdicts into the model.
    m_summaryLabel->setText(fromUtf8(summaryText(verdicts.counts())));
    m_model->setVerdicts(std::move(verdicts));
    m_exportButton->setEnabled(true);
    // The current cell has not changed, so no signal would refresh its details, yet its verdict
    // may be a new one.
    showCell();
}

// What was expected and measured of the chosen cell, and its evidence.
// The list is made again only when the cell's verdict changed, so a click on it is not lost to
// a refresh.
void PlanWindow::showCell() {
    // Null when no cell is current, when the cell lies in a fixed column, or when the device has
    // no such expectation. The pointer leads into the model's copy of the verdicts and is used
    // only within this call.
    const ExpectationVerdict* verdict = m_model->expectation(m_table->currentIndex());
    const QString text =
        verdict == nullptr
            ? QStringLiteral("选择一个期望,查看要求、实测和证据帧。")
            : fromUtf8(verdict->title + ":" + std::string(stateText(verdict->state)) +
                       "\n要求:" + verdict->expected + "\n实测:" + verdict->measured +
                       (verdict->reason.empty() ? "" : "\n" + verdict->reason));
    const std::uint64_t evidence = verdict == nullptr ? 0 : verdict->evidenceCount;
    if (text == m_cellLabel->text() && evidence == m_shownEvidence) {
        return;
    }
    m_cellLabel->setText(text);
    m_shownEvidence = evidence;
    m_evidenceList->clear();
    if (verdict == nullptr) {
        return;
    }
    for (const EvidenceFrame& frame : verdict->evidence) {
        auto* item = new QListWidgetItem(fromUtf8(evidenceText(frame)), m_evidenceList);
        // The arrival number travels with the item, so the click handler can name the frame
        // without looking at the verdicts again.
        item->setData(Qt::UserRole, static_cast<qint64>(frame.index));
    }
    // More occurrences may have been counted than frames kept as evidence: with 250 counted and 20
    // kept, the list shows 20 frames and a last row giving the total of 250. The list owns its
    // items, and clear() above deletes them.
    if (verdict->evidenceCount > verdict->evidence.size()) {
        new QListWidgetItem(QStringLiteral("共 %1 次").arg(verdict->evidenceCount), m_evidenceList);
    }
}

} // namespace ambrel
