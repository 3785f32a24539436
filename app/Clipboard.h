#pragma once

#include "core/Result.h"

#include <QString>

namespace ambrel {

// Puts `text` on the clipboard as Unicode text, or fails saying which step did, leaving the
// clipboard as it was: a text with a NUL cannot be placed there whole.
Status putOnClipboard(const QString& text);

} // namespace ambrel
