#pragma once

#include <QString>

class QWidget;

namespace ambrel {

// How a failure the user must see is shown: a modal box owned by `owner`, titled "错误", with
// the error icon and an OK button.
void showErrorBox(QWidget* owner, const QString& text);

// A note that needs an answer but is no failure (a torn last line skipped, an empty file).
void showNoticeBox(QWidget* owner, const QString& title, const QString& text);

} // namespace ambrel
