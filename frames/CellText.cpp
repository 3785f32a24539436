#include "frames/CellText.h"

#include <ctime>

namespace ambrel {

std::string_view asciiText(std::string_view bytes) {
    return bytes.find('\0') == std::string_view::npos ? bytes : std::string_view{};
}

std::string localTimeText(std::int64_t secondsSinceEpoch) {
    const auto seconds = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) {
        return {};
    }
    char text[32];
    const std::size_t size = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return {text, size};
}

} // namespace ambrel
