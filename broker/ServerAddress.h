#pragma once

#include "core/Result.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ambrel {

struct ServerAddress {
    std::string host; // without the brackets of an IPv6 address
    std::int64_t port = 0;
    bool tls = false;
};

// Reads "host:port" (TCP) or "ssl://host:port" (TLS); an IPv6 address needs its brackets.
Result<ServerAddress> parseServerAddress(std::string_view address);

struct Socks5Proxy {
    std::string host;
    int port = 1080;
    std::string username;
    std::string password;
};

// The SOCKS5 proxy that ALL_PROXY (or all_proxy) names for `host`, unless NO_PROXY (or
// no_proxy) lists the host or one of its parent domains. `env` reads a variable ("" if unset).
std::optional<Socks5Proxy> proxyFor(std::string_view host,
                                    const std::function<std::string(const char*)>& env);

// Reads the process environment.
std::string environmentVariable(const char* name);

} // namespace ambrel
