#pragma once

#include "messages/DecodedPayload.h"

#include <QString>

namespace ambrel {

// A decoded payload for people: the values, then errors, warnings and the script's console
// lines, one per line.
QString decodedText(const DecodedPayload& decoded);

} // namespace ambrel
