#pragma once

#include "core/Result.h"

#include <QString>

namespace ambrel {

// Puts `text` on the clipboard as Unicode text, or fails saying which step did, leaving the
// clipboard as it was: a text with a NUL cannot be placed there whole.
Status putOnClipboard(const QString& text);
// The two steps of it: the check, on any thread (it reads the whole text), then the placing,
// on the UI thread, in constant time.
Status checkClipboardText(const QString& text);
Status placeOnClipboard(const QString& text);

} // namespace ambrel
