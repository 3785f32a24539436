/*
 * Turns raw bytes into text for display, either as an unchanged view of the input or as a copy
 * with escapes.
 */
#include "frames/CellText.h"

#include "core/Hex.h"
#include "core/Utf8.h"

namespace ambrel {

std::string_view asciiText(std::string_view bytes) {
    return bytes.find('\0') == std::string_view::npos ? bytes : std::string_view{};
}

std::string printableText(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        const auto byte = static_cast<unsigned char>(bytes.front());
        std::size_t taken = 1;
        if (byte == '\n') {
            text += "\\n";
        } else if (byte == '\r') {
            text += "\\r";
        } else if (byte == '\t') {
            text += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            text += "\\x";
            appendHexByte(text, byte);
        } else if (byte < 0x80) {
            text += static_cast<char>(byte);
        } else if (const int length = utf8SequenceLength(bytes); length > 0) {
            taken = static_cast<std::size_t>(length);
            const auto second = static_cast<unsigned char>(bytes[1]);
            if (byte == 0xC2 && second < 0xA0) { // U+0080 to U+009F, the C1 controls
                text += "\\u00";
                appendHexByte(text, second);
            } else {
                text.append(bytes.substr(0, taken));
            }
        } else {
            // Only this byte is taken, so reading resumes at the next one: 80 41 gives \x80 and
            // then A.
            text += "\\x";
            appendHexByte(text, byte);
        }
        bytes.remove_prefix(taken);
    }
    return text;
}

} // namespace ambrel
