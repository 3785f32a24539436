#pragma once

#include <cstdint>
#include <string>

namespace ambrel {

// The connection settings, in memory and in Ambrel.json.
struct Config {
    std::string Host;
    std::int64_t Port = 0;
    std::string Username;
    std::string Password; // kept in the credential store; the file always holds ""
    bool SSL = false;
    std::string CACert;
    std::string TLSCert;
    std::string TLSKey;

    bool operator==(const Config&) const = default;
};

} // namespace ambrel
