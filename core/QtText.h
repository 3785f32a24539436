#pragma once

#include <QString>
#include <string_view>

namespace ambrel {

// A UTF-8 text of ours as a QString. For the folders that use Qt; the core itself does not.
inline QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace ambrel
