#pragma once

#include "plans/Verdict.h"

#include <QWidget>
#include <cstdint>

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTableView;

namespace ambrel {

class PlanEditor;
class PlanVerdictModel;

// "测试计划": the plan, its buttons, how long the run has gone, and its verdicts as a table of
// devices × expectations. The cell chosen shows what was expected and measured and the frames
// that failed it; a click on one of them asks for that frame in the main table.
class PlanWindow : public QWidget {
    Q_OBJECT

public:
    explicit PlanWindow(QWidget* owner);

    void setPlan(const QString& name, const QString& file,
                 std::vector<std::pair<std::string, std::string>> expectations);
    // Whether a run goes on, and whether one can start.
    void setRunState(bool running, bool canStart);
    void setElapsed(const QString& text);
    void setVerdicts(PlanVerdicts verdicts);
    PlanVerdictModel& model() const { return *m_model; }
    // The plan's text in the editor, without telling planEdited().
    void setPlanText(const QString& text);
    QString planText() const;
    // What the editor's text is worth: "计划有效…", or the error with its line (marked).
    void showPlanCheck(const QString& text, int errorLine);
    // Whether the text differs from the file's (shown in the title).
    void setModified(bool modified);
    PlanEditor* editor() const { return m_editor; }
    QTableView* table() const { return m_table; }

signals:
    void openRequested();
    void startRequested();
    void stopRequested();
    void exportRequested();
    void newRequested();
    void saveRequested();
    void saveAsRequested();
    void planEdited(const QString& text);
    void frameChosen(std::int64_t index);

private:
    void showCell();

    PlanVerdictModel* m_model;
    QPushButton* m_openButton;
    QPushButton* m_startButton;
    QPushButton* m_stopButton;
    QPushButton* m_exportButton;
    QPushButton* m_newButton;
    QPushButton* m_saveButton;
    QPushButton* m_saveAsButton;
    PlanEditor* m_editor;
    QLabel* m_checkLabel;
    QCheckBox* m_failuresOnly;
    QLabel* m_planLabel;
    QLabel* m_elapsedLabel;
    QLabel* m_summaryLabel;
    QTableView* m_table;
    QLabel* m_cellLabel;
    QListWidget* m_evidenceList;
    std::uint64_t m_shownEvidence = 0;
};

} // namespace ambrel
