#pragma once

#include "live/FrameFeed.h"

#include <QDialog>
#include <vector>

class QPlainTextEdit;
class QTableView;

namespace ambrel {

class FailureListModel;

// A window of its own, beside the main one, listing the latest uplinks that did not decode:
// time, topic, reason and body, all made safe to show, with the current one's reason and body
// whole below. A copy button puts the selected entries, or all of them, on the clipboard.
class FailureLogWindow : public QDialog {
    Q_OBJECT

public:
    explicit FailureLogWindow(QWidget* owner);

    void showFailures(std::vector<UplinkFailure> failures);
    // The selected entries, or every entry, one per line, fields separated by tabs.
    QString copyText() const;

private:
    void copy();
    void showDetails();

    FailureListModel* m_model;
    QTableView* m_tableView;
    QPlainTextEdit* m_details;
};

} // namespace ambrel
