/*
 * Checks a text before the clipboard is touched, places it, then reads it back to prove it
 * arrived. The first step that fails decides the error returned.
 */
#include "app/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace ambrel {

Status putOnClipboard(const QString& text) {
    if (const Status fits = checkClipboardText(text); !fits) {
        return fits;
    }
    return placeOnClipboard(text);
}

Status checkClipboardText(const QString& text) {
    if (text.contains(QChar(0))) {
        return Error{"SetClipboardData: text contains a NUL character"};
    }
    return success();
}

Status placeOnClipboard(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) {
        return Error{"OpenClipboard: no clipboard"};
    }
    clipboard->setText(text);
    // The text it gives back shares the one placed, unless the clipboard lost it.
    const QString kept = clipboard->text();
    // Equal data pointers settle the matter without reading the text; the full comparison runs
    // when the clipboard hands back a copy of the same length.
    if (kept.size() != text.size() || (kept.constData() != text.constData() && kept != text)) {
        return Error{"SetClipboardData: the clipboard kept no text"};
    }
    return success();
}

} // namespace ambrel
