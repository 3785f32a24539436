/*
 * Edits a private copy of the codec rules, one table row per rule in matching order, and lets a
 * rule be tried or self-checked before the caller reads the copy back through rules(). Buttons and
 * fields change m_rules first; refreshTable then rebuilds the rows and the shadow note, and a
 * change of the current cell makes showRule fill the fields. Testing, importing and checking are
 * asked of CodecAsks and answered through callbacks, which look at a QPointer first because the
 * dialog may be gone by then. OK closes the dialog only once the whole set has passed its check.
 */
#include "app/codecs/CodecDialog.h"

#include "app/Boxes.h"
#include "app/DecodedText.h"
#include "app/NamedWidgets.h"
#include "app/PlainText.h"
#include "app/codecs/CodecAsks.h"
#include "core/Hex.h"
#include "core/QtText.h"

#include <QColor>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace ambrel {
namespace {

// The order here must match the header labels in buildRuleTable. ColumnCount comes last, so it
// equals the number of columns and sizes the table.
enum RuleColumn { DeviceColumn, PortColumn, CodecColumn, ColumnCount };

// The codec as the table shows it: an imported one by its file's name (the path in the tip).
QString codecText(const CodecRule& rule) {
    if (rule.codec == CodecRule::Codec::CayenneLpp) {
        return QStringLiteral("CayenneLPP");
    }
    // A filled packagePath is what marks a rule as imported; without it the rule is a script the
    // user named directly.
    const std::string& path = rule.packagePath.empty() ? rule.scriptPath : rule.packagePath;
    return QStringLiteral("%1:%2").arg(rule.packagePath.empty() ? QStringLiteral("JavaScript")
                                                                : QStringLiteral("导入"),
                                       QFileInfo(fromUtf8(path)).fileName());
}

QString selfCheckSummary(const std::vector<ExampleOutcome>& outcomes) {
    // Counted as a signed number, which is why the size is cast before the subtraction below: 5
    // outcomes with 2 failures read as 5 examples, 3 passed, 2 failed.
    const auto failed = std::count_if(outcomes.begin(), outcomes.end(),
                                      [](const ExampleOutcome& o) { return !o.passed; });
    if (outcomes.empty()) {
        return QStringLiteral("自检:该解码器没有附带例子。");
    }
    QString text = QStringLiteral("自检:%1 个例子,%2 个通过,%3 个失败")
                       .arg(outcomes.size())
                       .arg(static_cast<qsizetype>(outcomes.size()) - failed)
                       .arg(failed);
    if (failed > 0) {
        text += QStringLiteral("。规则仍可使用(例子本身也可能有误)。");
    }
    return text;
}

// One example's line: its verdict, kind and description, then each difference and note.
QString exampleText(const ExampleOutcome& outcome) {
    // The three texts go in with a single arg() call, so a "%1" inside a description is shown as
    // it stands and is not taken for a placeholder.
    QString text =
        QStringLiteral("%1  %2  %3")
            .arg(outcome.passed ? QStringLiteral("通过") : QStringLiteral("失败"),
                 QString::fromUtf8(exampleKindText(outcome.kind)), fromUtf8(outcome.description));
    for (const std::string& difference : outcome.differences) {
        text += QStringLiteral("\n    ") + fromUtf8(difference);
    }
    for (const std::string& note : outcome.notes) {
        text += QStringLiteral("\n    ") + fromUtf8(note);
    }
    return text;
}

// Where a new rule goes: before the first rule that would decode every frame it would.
std::size_t placeFor(const std::vector<CodecRule>& rules, const CodecRule& rule) {
    // If rules[2] is the first that would hide the new rule, 2 is returned; inserting there pushes
    // the old rule to 3, behind the new one. With no such rule the size is returned, which
    // appends.
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (shadows(rules[i], rule)) {
            return i;
        }
    }
    return rules.size();
}

} // namespace

// The rules are copied, so cancelling leaves the caller's set as it was. `codecs` is kept by
// reference and must outlive the dialog. The widgets start without a parent and get one when the
// layouts and the button box take them.
CodecDialog::CodecDialog(const CodecRules& rules, CodecAsks& codecs, FilePicker picker,
                         QWidget* owner)
    : QDialog(owner), m_rules(rules), m_codecs(codecs), m_picker(std::move(picker)),
      m_table(new QTableWidget(0, ColumnCount)), m_deviceEdit(new QLineEdit),
      m_portEdit(new QLineEdit), m_codecCombo(new QComboBox), m_scriptEdit(new QLineEdit),
      m_browseButton(namedButton("浏览…", "browseScript")), m_testPayloadEdit(new QLineEdit),
      m_testPortEdit(new QLineEdit), m_testResult(new QPlainTextEdit),
      m_selfCheckSummary(plainLabel()), m_selfCheckList(new QListWidget),
      m_shadowNote(plainLabel()), m_problem(plainLabel()), m_okButton(namedButton("确定", "ok")) {
    setObjectName(QStringLiteral("codecDialog"));
    setWindowTitle(QStringLiteral("负载解码器"));
    setModal(true);
    resize(760, 560);
    buildRuleTable();

    m_deviceEdit->setObjectName(QStringLiteral("ruleDevice"));
    m_deviceEdit->setPlaceholderText(QStringLiteral("空:所有终端"));
    m_portEdit->setObjectName(QStringLiteral("rulePort"));
    m_portEdit->setPlaceholderText(QStringLiteral("空:所有端口"));
    m_codecCombo->setObjectName(QStringLiteral("ruleCodec"));
    m_codecCombo->addItems({QStringLiteral("CayenneLPP"), QStringLiteral("JavaScript 文件")});
    m_scriptEdit->setObjectName(QStringLiteral("ruleScript"));
    auto* script = new QHBoxLayout;
    script->addWidget(m_scriptEdit);
    script->addWidget(m_browseButton);
    auto* fields = new QFormLayout;
    fields->addRow(QStringLiteral("终端EUI"), m_deviceEdit);
    fields->addRow(QStringLiteral("端口"), m_portEdit);
    fields->addRow(QStringLiteral("解码器"), m_codecCombo);
    fields->addRow(QStringLiteral("脚本文件"), script);

    auto* ruleButtons = new QHBoxLayout;
    QPushButton* add = namedButton("添加", "addRule");
    QPushButton* remove = namedButton("删除", "removeRule");
    QPushButton* up = namedButton("上移", "moveRuleUp");
    QPushButton* down = namedButton("下移", "moveRuleDown");
    QPushButton* importButton = namedButton("导入…", "importCodec");
    importButton->setToolTip(
        QStringLiteral("导入终端厂商提供的解码器:*-codec.yaml 或 examples.json"));
    QPushButton* check = namedButton("自检", "selfCheck");
    check->setToolTip(QStringLiteral("运行导入的解码器自带的全部例子"));
    ruleButtons->addWidget(add);
    ruleButtons->addWidget(remove);
    ruleButtons->addWidget(up);
    ruleButtons->addWidget(down);
    ruleButtons->addWidget(importButton);
    ruleButtons->addWidget(check);
    ruleButtons->addStretch();

    m_testPayloadEdit->setObjectName(QStringLiteral("testPayload"));
    m_testPayloadEdit->setPlaceholderText(QStringLiteral("十六进制负载,如 0367011003680a"));
    m_testPortEdit->setObjectName(QStringLiteral("testPort"));
    m_testPortEdit->setText(QStringLiteral("1"));
    m_testPortEdit->setMaximumWidth(60);
    m_testResult->setObjectName(QStringLiteral("testResult"));
    m_testResult->setReadOnly(true);
    QPushButton* test = namedButton("测试", "testRule");
    auto* testRow = new QHBoxLayout;
    testRow->addWidget(new QLabel(QStringLiteral("负载(hex)")));
    testRow->addWidget(m_testPayloadEdit);
    testRow->addWidget(new QLabel(QStringLiteral("端口")));
    testRow->addWidget(m_testPortEdit);
    testRow->addWidget(test);

    m_selfCheckSummary->setObjectName(QStringLiteral("selfCheckSummary"));
    m_selfCheckSummary->setWordWrap(true);
    m_selfCheckList->setObjectName(QStringLiteral("selfCheckList"));
    m_selfCheckList->setWordWrap(true);
    m_shadowNote->setObjectName(QStringLiteral("shadowNote"));
    m_shadowNote->setStyleSheet(QStringLiteral("color: #b35c00"));
    m_shadowNote->setWordWrap(true);
    m_problem->setObjectName(QStringLiteral("ruleProblem"));
    m_problem->setStyleSheet(QStringLiteral("color: red"));
    m_problem->setWordWrap(true);
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(m_okButton, QDialogButtonBox::AcceptRole);
    QPushButton* cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("规则按顺序匹配,第一条匹配的规则解码该帧。")));
    layout->addWidget(m_table);
    layout->addLayout(ruleButtons);
    layout->addLayout(fields);
    layout->addLayout(testRow);
    // The stretch factors give the self-check list (2) twice the share of spare height that the
    // test result (1) gets.
    layout->addWidget(m_testResult, 1);
    layout->addWidget(m_selfCheckSummary);
    layout->addWidget(m_selfCheckList, 2);
    layout->addWidget(m_shadowNote);
    layout->addWidget(m_problem);
    layout->addWidget(buttons);

    connect(add, &QPushButton::clicked, this, &CodecDialog::addRule);
    connect(remove, &QPushButton::clicked, this, &CodecDialog::removeRule);
    connect(test, &QPushButton::clicked, this, &CodecDialog::testRule);
    connect(importButton, &QPushButton::clicked, this, &CodecDialog::importCodec);
    connect(up, &QPushButton::clicked, this, [this] { moveRule(-1); });
    connect(down, &QPushButton::clicked, this, [this] { moveRule(1); });
    connect(check, &QPushButton::clicked, this, &CodecDialog::selfCheck);
    connect(m_browseButton, &QPushButton::clicked, this, &CodecDialog::chooseScript);
    // OK runs confirm() and not accept(): the button box's own accepted signal is left
    // unconnected, so a click alone can't close the dialog before the check has answered.
    connect(m_okButton, &QPushButton::clicked, this, &CodecDialog::confirm);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // textEdited fires for typing only, not for setText(), so filling these fields in showRule
    // does not come back as an edit. The reverse also holds: code that sets a field on the user's
    // behalf must call ruleEdited itself, as chooseScript does.
    for (QLineEdit* edit : {m_deviceEdit, m_portEdit, m_scriptEdit}) {
        connect(edit, &QLineEdit::textEdited, this, &CodecDialog::ruleEdited);
    }
    // Unlike textEdited, this signal also fires when code changes the index; m_showing is what
    // tells the two apart.
    connect(m_codecCombo, &QComboBox::currentIndexChanged, this, &CodecDialog::ruleEdited);
    connect(m_table, &QTableWidget::currentCellChanged, this, [this](int row) { showRule(row); });
    refreshTable();
    m_table->setCurrentCell(m_rules.rules.empty() ? -1 : 0, 0);
    // Called directly because an empty rule list leaves the current row at -1, where it already
    // was: no signal comes, and the fields would stay enabled with no rule behind them.
    showRule(m_table->currentRow());
}

void CodecDialog::buildRuleTable() {
    m_table->setObjectName(QStringLiteral("codecRules"));
    m_table->setHorizontalHeaderLabels(
        {QStringLiteral("终端EUI"), QStringLiteral("端口"), QStringLiteral("解码器")});
    // Whole-row, single selection means that currentRow() names the one rule the buttons act on.
    // Cells can't be edited in place, so changes to a rule go through the fields and their checks.
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setColumnWidth(DeviceColumn, 180);
}

// Rebuilds the rows from m_rules, keeping table row i equal to rules[i]; the other methods index
// the vector by currentRow() and rely on this. Call it after each change to the rules. It leaves
// the fields alone: those follow the current cell.
void CodecDialog::refreshTable() {
    showShadowedRules();
    m_table->setRowCount(static_cast<int>(m_rules.rules.size()));
    for (std::size_t i = 0; i < m_rules.rules.size(); ++i) {
        const CodecRule& rule = m_rules.rules[i];
        const int row = static_cast<int>(i);
        m_table->setItem(row, DeviceColumn,
                         new QTableWidgetItem(rule.devEui.empty() ? QStringLiteral("(所有终端)")
                                                                  : fromUtf8(rule.devEui)));
        m_table->setItem(row, PortColumn,
                         new QTableWidgetItem(rule.port ? QString::number(*rule.port)
                                                        : QStringLiteral("(所有)")));
        auto* codec = new QTableWidgetItem(codecText(rule)); // owned by the table
        codec->setToolTip(
            plainToolTip(fromUtf8(rule.packagePath.empty() ? rule.scriptPath : rule.packagePath)));
        m_table->setItem(row, CodecColumn, codec);
    }
}

// Fills the fields from the rule at `row`, or blanks and disables them when there is no such rule,
// then shows that rule's self-check. It runs when the current cell changes, and is called by hand
// where the rule changes but the cell may not.
void CodecDialog::showRule(int row) {
    const bool valid = row >= 0 && row < static_cast<int>(m_rules.rules.size());
    for (QWidget* field : std::initializer_list<QWidget*>{m_deviceEdit, m_portEdit, m_codecCombo,
                                                          m_scriptEdit, m_browseButton}) {
        field->setEnabled(valid);
    }
    // Setting the combo box below fires ruleEdited while the script field still holds the previous
    // rule's path. Without this flag that path would be written into the rule just selected.
    m_showing = true;
    const CodecRule rule = valid ? m_rules.rules[static_cast<std::size_t>(row)] : CodecRule{};
    m_deviceEdit->setText(fromUtf8(rule.devEui));
    m_portEdit->setText(rule.port ? QString::number(*rule.port) : QString());
    m_codecCombo->setCurrentIndex(rule.codec == CodecRule::Codec::Script ? 1 : 0);
    m_scriptEdit->setText(fromUtf8(rule.scriptPath));
    // Narrows the enabling done in the loop above: a path and its browse button only matter for a
    // script rule.
    m_scriptEdit->setEnabled(valid && rule.codec == CodecRule::Codec::Script);
    m_browseButton->setEnabled(valid && rule.codec == CodecRule::Codec::Script);
    m_showing = false;
    showSelfCheck();
}

// Builds a rule from what the fields hold now, or gives the error to show. Both ruleEdited and
// testRule use it, so they accept the same input. packagePath has no field and is left unset here;
// ruleEdited puts it back where it still applies.
Result<CodecRule> CodecDialog::ruleFromFields() const {
    CodecRule rule;
    rule.devEui = m_deviceEdit->text().toStdString();
    const QString port = m_portEdit->text().trimmed();
    // An empty port leaves rule.port unset, meaning every port, which is not the same as port 0.
    // So "0" and "255" are taken, while "256", "-1" and "abc" are refused.
    if (!port.isEmpty()) {
        bool ok = false;
        const int value = port.toInt(&ok);
        if (!ok || value < 0 || value > 255) {
            return Error{"端口需为 0 到 255 之间的整数,或留空表示所有端口"};
        }
        rule.port = value;
    }
    if (m_codecCombo->currentIndex() == 1) {
        rule.codec = CodecRule::Codec::Script;
        rule.scriptPath = m_scriptEdit->text().toStdString();
        if (rule.scriptPath.empty()) {
            return Error{"请选择 JavaScript 解码器文件"};
        }
    }
    return rule;
}

// Each edit goes straight into the selected rule; a field that cannot be used says why.
void CodecDialog::ruleEdited() {
    const int row = m_table->currentRow();
    // Stops here while showRule is filling the fields, and when no rule is selected to take the
    // edit.
    if (m_showing || row < 0) {
        return;
    }
    const bool script = m_codecCombo->currentIndex() == 1;
    // Done before the fields are checked: a rule just switched to JavaScript has no path yet and
    // fails the check, and the user needs these two enabled to supply one.
    m_scriptEdit->setEnabled(script);
    m_browseButton->setEnabled(script);
    const Result<CodecRule> rule = ruleFromFields();
    m_problem->setText(rule ? QString() : fromUtf8(rule.error().message));
    // The stored rule keeps its last usable values. Typing 300 as the port shows the problem, but
    // the rule in m_rules and its table row stay as they were.
    if (!rule) {
        return;
    }
    CodecRule& current = m_rules.rules[static_cast<std::size_t>(row)];
    CodecRule edited = *rule;
    // The fields know nothing of the package, so it is carried over by hand. Changing only the
    // port of an imported rule keeps its package and its examples; naming another script drops the
    // link and leaves a plain JavaScript rule.
    if (edited.codec == CodecRule::Codec::Script && edited.scriptPath == current.scriptPath) {
        edited.packagePath = current.packagePath; // still the imported codec's script
    }
    current = std::move(edited);
    refreshTable();
    m_table->setCurrentCell(row, 0);
}

// Appends a blank rule and selects it. The new row always differs from the current one, so
// showRule runs and enables the fields before the focus moves to the device; a disabled field
// could not take it.
void CodecDialog::addRule() {
    m_rules.rules.push_back(CodecRule{});
    refreshTable();
    m_table->setCurrentCell(static_cast<int>(m_rules.rules.size()) - 1, 0);
    m_deviceEdit->setFocus();
}

void CodecDialog::removeRule() {
    const int row = m_table->currentRow();
    if (row < 0) {
        return;
    }
    m_rules.rules.erase(m_rules.rules.begin() + row);
    refreshTable();
    // Selects the rule that moved up into the gap, or the new last one: removing row 2 of 3 gives
    // min(2, 1) = 1. Removing the only rule gives min(0, -1) = -1, no selection.
    m_table->setCurrentCell(std::min(row, static_cast<int>(m_rules.rules.size()) - 1), 0);
    // Removing row 0 of 3 leaves the current cell at row 0, so no signal need come although
    // another rule now stands there; the fields are refilled by hand.
    showRule(m_table->currentRow());
}

// The first matching rule decodes a frame: the order is the user's to set.
void CodecDialog::moveRule(int step) {
    const int row = m_table->currentRow();
    const int to = row + step;
    // Row -1 needs its own test: with a step of 1 it would give 0, which looks like a valid
    // target. The first rule can't go up, nor the last one down.
    if (row < 0 || to < 0 || to >= static_cast<int>(m_rules.rules.size())) {
        return;
    }
    std::swap(m_rules.rules[static_cast<std::size_t>(row)],
              m_rules.rules[static_cast<std::size_t>(to)]);
    refreshTable();
    // The selection follows the moved rule, so repeated clicks keep moving the same one.
    m_table->setCurrentCell(to, 0);
}

// A rule after one that matches every frame it would is never used: said, not refused, and
// said again after every change of the rules.
void CodecDialog::showShadowedRules() {
    const auto& rules = m_rules.rules;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        // Only earlier rules can hide rule i. The first pair found is reported and the search
        // ends, with numbers counted from 1: i = 2 and j = 0 reads as rule 3 hidden by rule 1.
        for (std::size_t j = 0; j < i; ++j) {
            if (shadows(rules[j], rules[i])) {
                m_shadowNote->setText(
                    QStringLiteral("规则 %1 不会被使用:它匹配的帧都先由规则 %2 解码")
                        .arg(i + 1)
                        .arg(j + 1));
                return;
            }
        }
    }
    m_shadowNote->clear();
}

void CodecDialog::chooseScript() {
    const QString path = m_picker(this, QStringLiteral("选择 JavaScript 解码器"),
                                  QStringLiteral("JavaScript 文件 (*.js);;所有文件 (*)"));
    if (path.isEmpty()) {
        return;
    }
    m_scriptEdit->setText(path);
    // setText() does not fire textEdited, so without this call the chosen path would show in the
    // field but never reach the rule.
    ruleEdited();
}

void CodecDialog::importCodec() {
    const QString path =
        m_picker(this, QStringLiteral("导入解码器"),
                 QStringLiteral("解码器描述 (*-codec.yaml *.yaml *.yml examples.json *.json);;"
                                "所有文件 (*)"));
    if (path.isEmpty()) {
        return;
    }
    m_problem->setText(QStringLiteral("正在读取 %1…").arg(path));
    // The package is read while the dialog stays usable, and it may be destroyed before the answer
    // comes. `this` is only touched after the QPointer has shown that it still exists.
    m_codecs.importPackage(path.toStdString(), [this, path, dialog = QPointer<CodecDialog>(this)](
                                                   const Result<CodecPackage>& package) {
        if (!dialog) {
            return;
        }
        if (!package) {
            m_problem->setText(QStringLiteral("无法导入:") + fromUtf8(package.error().message));
            return;
        }
        m_problem->clear();
        takePackage(*package, path);
    });
}

// The imported codec becomes a new rule, placed before any rule that would hide it, or, when
// the user says so, the selected rule's codec; its examples run at once.
void CodecDialog::takePackage(const CodecPackage& package, const QString& path) {
    CodecRule imported;
    imported.codec = CodecRule::Codec::Script;
    // A package that only brings a downlink encoder still makes a rule, with the encoder's file as
    // its script.
    imported.scriptPath =
        package.uplinkDecoder.empty() ? package.downlinkEncoder : package.uplinkDecoder;
    imported.packagePath = path.toStdString();
    int row = m_table->currentRow();
    // With no rule selected the question is not asked. Only answer 1, the second choice, replaces;
    // any other result adds a new rule.
    const bool replace =
        row >= 0 &&
        askChoice(this, QStringLiteral("导入解码器"),
                  QStringLiteral("把导入的解码器用于所选的规则 %1,还是添加为新规则?").arg(row + 1),
                  {QStringLiteral("添加为新规则"), QStringLiteral("替换")}) == 1;
    if (replace) {
        // Only the codec and its two paths are copied, so the rule keeps its device, port and
        // place in the order.
        CodecRule& rule = m_rules.rules[static_cast<std::size_t>(row)];
        rule.codec = imported.codec;
        rule.scriptPath = imported.scriptPath;
        rule.packagePath = imported.packagePath;
    } else {
        // The imported rule has no device or port set here. Appended after a rule that matches
        // every frame it would never be used, hence the search for a place.
        const std::size_t at = placeFor(m_rules.rules, imported);
        m_rules.rules.insert(m_rules.rules.begin() + static_cast<std::ptrdiff_t>(at), imported);
        row = static_cast<int>(at);
    }
    refreshTable();
    m_table->setCurrentCell(row, 0);
    // Replacing leaves the same cell current, so no signal would refill the fields. This must come
    // before selfCheck, because showRule also resets the self-check area and would wipe its
    // progress text.
    showRule(row);
    selfCheck();
}

// The results shown are the selected rule's, or none.
void CodecDialog::showSelfCheck() {
    m_selfCheckList->clear();
    m_selfCheckSummary->clear();
    const int row = m_table->currentRow();
    if (row < 0 || row >= static_cast<int>(m_rules.rules.size())) {
        return;
    }
    // Results are kept by package file, not by row, so they survive reordering, and rules from the
    // same package share them. A rule that was not imported looks up an empty path, which
    // selfCheck never stores.
    const auto found = m_selfChecks.find(m_rules.rules[static_cast<std::size_t>(row)].packagePath);
    if (found == m_selfChecks.end()) {
        return;
    }
    if (!found->second) {
        m_selfCheckSummary->setText(QStringLiteral("无法自检:") +
                                    fromUtf8(found->second.error().message));
        return;
    }
    const std::vector<ExampleOutcome>& outcomes = *found->second;
    m_selfCheckSummary->setText(selfCheckSummary(outcomes));
    // Two passes put the failures on top, each group in its original order: passed, failed, passed
    // is listed as failed, passed, passed.
    for (const bool failed : {true, false}) {
        for (const ExampleOutcome& outcome : outcomes) {
            if (outcome.passed == failed) {
                continue;
            }
            auto* item = new QListWidgetItem(exampleText(outcome), m_selfCheckList);
            if (failed) {
                item->setForeground(QColor(Qt::red));
            }
        }
    }
}

void CodecDialog::selfCheck() {
    const int row = m_table->currentRow();
    if (row < 0 || m_rules.rules[static_cast<std::size_t>(row)].packagePath.empty()) {
        m_selfCheckList->clear();
        m_selfCheckSummary->setText(
            QStringLiteral("自检运行导入的解码器自带的例子;此规则不是导入的,没有例子。"));
        return;
    }
    // Copied, because the rules may be edited, moved or removed before the answer arrives, and it
    // has to be filed under the package that was checked.
    const std::string package = m_rules.rules[static_cast<std::size_t>(row)].packagePath;
    m_selfCheckList->clear();
    m_selfCheckSummary->setText(QStringLiteral("正在自检…"));
    m_codecs.checkPackage(package, [this, package, dialog = QPointer<CodecDialog>(this)](
                                       const Result<std::vector<ExampleOutcome>>& outcomes) {
        if (!dialog) {
            return;
        }
        // A second run replaces the earlier result, and an error is stored like any other answer.
        // showSelfCheck then reads the row selected now, so a late answer does not appear under a
        // different package's rule.
        m_selfChecks.insert_or_assign(package, outcomes);
        showSelfCheck();
    });
}

void CodecDialog::testRule() {
    const Result<CodecRule> rule = ruleFromFields();
    // The rule under test comes from the fields, but a row must be selected as well; without one
    // the fields are only blanks.
    if (m_table->currentRow() < 0 || !rule) {
        m_testResult->setPlainText(rule ? QStringLiteral("请先添加或选择一条规则")
                                        : fromUtf8(rule.error().message));
        return;
    }
    const auto payload =
        decodeHex(m_testPayloadEdit->text().remove(QLatin1Char(' ')).toStdString());
    bool portOk = false;
    const int port = m_testPortEdit->text().toInt(&portOk);
    // A test frame has exactly one port, so an empty port is refused here, though in a rule it
    // means every port. When both inputs are bad, the payload's problem is the one shown.
    if (!payload || !portOk || port < 0 || port > 255) {
        m_testResult->setPlainText(payload ? QStringLiteral("端口需为 0 到 255 之间的整数")
                                           : QStringLiteral("负载不是十六进制:") +
                                                 fromUtf8(payload.error().message));
        return;
    }
    m_testResult->setPlainText(QStringLiteral("正在解码…"));
    m_codecs.testRule(*rule, *payload, port,
                      [this, dialog = QPointer<CodecDialog>(this)](const DecodedPayload& decoded) {
                          if (dialog) {
                              m_testResult->setPlainText(decodedText(decoded));
                          }
                      });
}

// Scripts are compiled on the codec worker; the dialog waits for the answer, not the UI.
void CodecDialog::confirm() {
    // What could not be read back at the next start is not saved.
    if (const Status fits = checkCodecRulesFit(m_rules); !fits) {
        m_problem->setText(fromUtf8(fits.error().message));
        showErrorBox(this, QStringLiteral("无法保存解码规则:") + fromUtf8(fits.error().message));
        return;
    }
    // Disabled until the answer comes, so that a second click can't start another check. The
    // callback enables it again whatever the result, letting the user correct a rule and retry.
    m_okButton->setEnabled(false);
    m_problem->setText(QStringLiteral("正在检查解码器…"));
    m_codecs.checkRules(m_rules, [this, dialog = QPointer<CodecDialog>(this)](Status checked) {
        if (!dialog) {
            return;
        }
        m_okButton->setEnabled(true);
        m_problem->clear();
        if (!checked) {
            m_problem->setText(QStringLiteral("解码器无法使用:") +
                               fromUtf8(checked.error().message));
            showErrorBox(this,
                         QStringLiteral("解码器无法使用:") + fromUtf8(checked.error().message));
            return;
        }
        // Closes the dialog with the accepted result; the caller then takes the edited set through
        // rules().
        accept();
    });
}

} // namespace ambrel
