#include "app/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace ambrel {

Status putOnClipboard(const QString& text) {
    if (text.contains(QChar(0))) {
        return Error{"SetClipboardData: text contains a NUL character"};
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) {
        return Error{"OpenClipboard: no clipboard"};
    }
    clipboard->setText(text);
    if (clipboard->text() != text) {
        return Error{"SetClipboardData: the clipboard kept no text"};
    }
    return success();
}

} // namespace ambrel
