/*
 * Turns the text of a broker address into host, port and TLS flag, and picks the SOCKS5 proxy for
 * a host from environment variables. Both parsers narrow a string view step by step, cutting off
 * scheme, credentials and brackets, and copy what remains into the result. A malformed broker
 * address yields an error, while an unusable proxy setting yields nullopt, the same answer as no
 * proxy at all. The proxy lookup reaches the environment only through the function it is given.
 */
#include "broker/ServerAddress.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>

namespace ambrel {
namespace {

constexpr std::string_view kNoServers = "No servers defined to connect to";

std::string lower(std::string_view text) {
    std::string out(text);
    // The lambda takes unsigned char because std::tolower is undefined for the negative values
    // that a plain char may hold.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

std::optional<std::int64_t> parsePort(std::string_view text) {
    std::int64_t port = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    // from_chars skips no white space, and the test of `end` refuses leftovers, so "1883x", "
    // 1883" and "" all give nullopt. The range is not looked at here, which is why proxyFor tests
    // it itself.
    if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return port;
}

// NO_PROXY entries: "*", a host, or a domain (with or without a leading dot) that covers its
// subdomains.
bool exempted(std::string_view host, std::string_view noProxy) {
    const std::string name = lower(host);
    while (!noProxy.empty()) {
        const std::size_t comma = noProxy.find(',');
        std::string entry = lower(trim(noProxy.substr(0, comma)));
        // Cutting the list before the entry is tested lets the `continue` below move on; after the
        // last entry the view is empty and the loop ends.
        noProxy = comma == std::string_view::npos ? std::string_view{} : noProxy.substr(comma + 1);
        if (entry == "*") {
            return true;
        }
        if (!entry.empty() && entry.front() == '.') {
            entry.erase(0, 1);
        }
        if (entry.empty()) {
            continue;
        }
        // The dot test stops matches in mid-label: for entry "lab", "mq.lab" has '.' at index
        // 6-3-1=2 and matches, while "mylab" has 'y' at index 1 and does not. The size test comes
        // first so that the index cannot wrap below zero.
        if (name == entry || (name.size() > entry.size() && name.ends_with(entry) &&
                              name[name.size() - entry.size() - 1] == '.')) {
            return true;
        }
    }
    return false;
}

} // namespace

Result<ServerAddress> parseServerAddress(std::string_view address) {
    ServerAddress server;
    if (address.starts_with("ssl://")) {
        server.tls = true;
        address.remove_prefix(6);
    } else if (address.starts_with("tcp://")) {
        address.remove_prefix(6);
    }
    // The last colon is the one before the port, so "[::1]:1883" splits into "[::1]" and "1883". A
    // "://" still present here belongs to a scheme other than the two removed above.
    const std::size_t colon = address.rfind(':');
    if (colon == std::string_view::npos || address.find("://") != std::string_view::npos) {
        return Error{std::string(kNoServers)};
    }
    std::string_view host = address.substr(0, colon);
    const auto port = parsePort(address.substr(colon + 1));
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
        return Error{std::string(kNoServers)}; // an IPv6 address without its brackets
    }
    if (host.empty() || !port || host.find('/') != std::string_view::npos) {
        return Error{std::string(kNoServers)};
    }
    server.host = std::string(host);
    server.port = *port;
    return server;
}

std::optional<Socks5Proxy> proxyFor(std::string_view host,
                                    const std::function<std::string(const char*)>& env) {
    // The upper-case name wins, and a variable set to nothing counts as unset.
    std::string url = env("ALL_PROXY");
    if (url.empty()) {
        url = env("all_proxy");
    }
    if (url.empty()) {
        return std::nullopt;
    }
    std::string noProxy = env("NO_PROXY");
    if (noProxy.empty()) {
        noProxy = env("no_proxy");
    }
    if (exempted(host, noProxy)) {
        return std::nullopt;
    }
    std::string_view rest = trim(url);
    if (const std::size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
        const std::string name = lower(rest.substr(0, scheme));
        if (name != "socks5" && name != "socks5h" && name != "socks") {
            return std::nullopt; // not a SOCKS proxy: connect directly
        }
        rest.remove_prefix(scheme + 3);
    }
    if (!rest.empty() && rest.back() == '/') {
        rest.remove_suffix(1);
    }
    Socks5Proxy proxy;
    // The last '@' ends the credentials and the first ':' splits them, so a password may hold both
    // characters: "u:p@q:r@host" gives user "u" and password "p@q:r".
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
        const std::string_view user = rest.substr(0, at);
        const std::size_t colon = user.find(':');
        proxy.username = std::string(user.substr(0, colon));
        if (colon != std::string_view::npos) {
            proxy.password = std::string(user.substr(colon + 1));
        }
        rest.remove_prefix(at + 1);
    }
    std::string_view hostPart = rest;
    const std::size_t colon = rest.rfind(':');
    // A colon with a ']' after it lies inside an IPv6 address, so "[::1]" keeps the default port,
    // while "[::1]:9050" sets 9050.
    if (colon != std::string_view::npos && rest.find(']', colon) == std::string_view::npos) {
        const auto port = parsePort(rest.substr(colon + 1));
        if (!port || *port <= 0 || *port > 65535) {
            return std::nullopt;
        }
        proxy.port = static_cast<int>(*port);
        hostPart = rest.substr(0, colon);
    }
    if (hostPart.size() >= 2 && hostPart.front() == '[' && hostPart.back() == ']') {
        hostPart = hostPart.substr(1, hostPart.size() - 2);
    }
    if (hostPart.empty()) {
        return std::nullopt;
    }
    proxy.host = std::string(hostPart);
    return proxy;
}

std::string environmentVariable(const char* name) {
    const char* value = std::getenv(name);
    // Constructing a std::string from a null pointer is undefined, so an unset variable becomes
    // "".
    return value == nullptr ? std::string() : std::string(value);
}

} // namespace ambrel
