#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace ambrel {

// Plans match EUIs whatever their case, as a device's label or a server prints them: the judge
// keys every device by its EUI in lower case, the way the gateways send it.
class EuiKey {
public:
    // The EUI in lower case; a view into this key's buffer when it had to change, valid until
    // the next call.
    std::string_view of(std::string_view eui) {
        if (std::none_of(eui.begin(), eui.end(), isUpper)) {
            return eui;
        }
        m_buffer.assign(eui);
        std::transform(m_buffer.begin(), m_buffer.end(), m_buffer.begin(), lower);
        return m_buffer;
    }

    static bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
    static char lower(char c) { return isUpper(c) ? char(c - 'A' + 'a') : c; }
    static bool same(std::string_view a, std::string_view b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](char x, char y) { return lower(x) == lower(y); });
    }
    // Sixteen hexadecimal digits.
    static bool isEui(std::string_view text) {
        return text.size() == 16 && std::all_of(text.begin(), text.end(), [](char c) {
                   return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
                          (c >= 'A' && c <= 'F');
               });
    }

private:
    std::string m_buffer;
};

} // namespace ambrel
