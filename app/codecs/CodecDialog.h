#pragma once

#include "app/FilePicker.h"
#include "codecs/CodecExamples.h"
#include "codecs/CodecPackage.h"
#include "codecs/CodecRules.h"

#include <QDialog>
#include <map>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace ambrel {

class CodecAsks;

// 负载解码器: the rules in order (the first that matches a frame decodes it), each a device
// (or every device), an optional port and a codec: CayenneLPP, or a JavaScript file in the
// payload codec API form. 导入… takes a codec as its maker ships it (a codec YAML or an
// examples.json) as a new rule, or into the selected one when the user says so, and 自检 runs
// the examples that came with it (the results of each rule kept while the dialog is open). 测试
// decodes a payload typed in hex with the selected rule. 确定 refuses rules whose script
// cannot be used, saying why and where.
class CodecDialog : public QDialog {
    Q_OBJECT

public:
    CodecDialog(const CodecRules& rules, CodecAsks& codecs, FilePicker picker, QWidget* owner);

    CodecRules rules() const { return m_rules; }

private:
    void buildRuleTable();
    void showRule(int row);
    void ruleEdited();
    void addRule();
    void removeRule();
    void moveRule(int step);
    void showShadowedRules();
    void testRule();
    void chooseScript();
    void importCodec();
    void selfCheck();
    void takePackage(const CodecPackage& package, const QString& path);
    void showSelfCheck();
    void confirm();
    void refreshTable();
    Result<CodecRule> ruleFromFields() const;

    CodecRules m_rules;
    CodecAsks& m_codecs;
    FilePicker m_picker;
    bool m_showing = false; // the fields are being filled from a rule
    QTableWidget* m_table;
    QLineEdit* m_deviceEdit;
    QLineEdit* m_portEdit;
    QComboBox* m_codecCombo;
    QLineEdit* m_scriptEdit;
    QPushButton* m_browseButton;
    QLineEdit* m_testPayloadEdit;
    QLineEdit* m_testPortEdit;
    QPlainTextEdit* m_testResult;
    QLabel* m_selfCheckSummary;
    QListWidget* m_selfCheckList;
    // The self-check of each imported codec run while the dialog is open, by its file.
    std::map<std::string, Result<std::vector<ExampleOutcome>>> m_selfChecks;
    QLabel* m_shadowNote; // a rule that is never used
    QLabel* m_problem;
    QPushButton* m_okButton;
};

} // namespace ambrel
