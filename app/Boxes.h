#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace ambrel {

// How a failure the user must see is shown: a modal box owned by `owner`, titled "错误", with
// the error icon and an OK button.
void showErrorBox(QWidget* owner, const QString& text);

// A note that needs an answer but is no failure (a torn last line skipped, an empty file).
void showNoticeBox(QWidget* owner, const QString& title, const QString& text);

// A question with its answers as buttons, the first the default and a last "取消" added: the
// number of the answer chosen, or -1 for 取消 (or a box closed).
int askChoice(QWidget* owner, const QString& title, const QString& text,
              const QStringList& answers);

} // namespace ambrel
