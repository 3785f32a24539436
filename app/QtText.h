#pragma once

#include <QString>
#include <string>

namespace ambrel {

// A UTF-8 text of ours as a QString.
inline QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace ambrel
