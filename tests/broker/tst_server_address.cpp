/*
 * Checks how a broker address is split into host, port and TLS flag, and how a SOCKS proxy is
 * chosen from environment-style variables. The proxy lookup reads its variables through a function
 * passed in, here backed by a map, so the real environment plays no part.
 */
#include "broker/ServerAddress.h"

#include <gtest/gtest.h>
#include <map>

namespace ambrel {
namespace {

TEST(ServerAddress, ReadsTheFormsAddress) {
    const struct {
        std::string_view text;
        std::string host;
        // Wide enough for 70000, which the parser returns as it stands: it does not check the
        // port's range.
        std::int64_t port;
        bool tls;
    } accepted[] = {
        {"broker:1883", "broker", 1883, false}, {"ssl://10.0.0.1:8883", "10.0.0.1", 8883, true},
        {"[::1]:1883", "::1", 1883, false},     {"   :1883", "   ", 1883, false},
        {"h:70000", "h", 70000, false},
    };
    for (const auto& c : accepted) {
        const auto parsed = parseServerAddress(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(parsed->host, c.host);
        EXPECT_EQ(parsed->port, c.port);
        EXPECT_EQ(parsed->tls, c.tls);
    }
    for (const std::string_view bad : {"::1:1883", "http://h:1", ":1883", "a/b:1", "h:x"}) {
        const auto parsed = parseServerAddress(bad);
        ASSERT_FALSE(parsed) << bad;
        EXPECT_EQ(parsed.error().message, "No servers defined to connect to");
    }
}

TEST(Proxy, AllProxyNamesTheSocksProxyUnlessNoProxyExemptsTheHost) {
    // An unset variable reads as an empty string. The map is captured by copy, so the returned
    // function does not depend on the argument's lifetime.
    const auto from = [](std::map<std::string, std::string> vars) {
        return [vars](const char* name) {
            const auto found = vars.find(name);
            return found == vars.end() ? std::string() : found->second;
        };
    };
    const auto proxy = proxyFor("broker.lab", from({{"ALL_PROXY", "socks5://u:p@127.0.0.1:1081"}}));
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->host, "127.0.0.1");
    EXPECT_EQ(proxy->port, 1081);
    EXPECT_EQ(proxy->username, "u");
    EXPECT_EQ(proxy->password, "p");
    EXPECT_EQ(proxyFor("h", from({{"all_proxy", "proxy.lab"}}))->port, 1080);
    EXPECT_EQ(proxyFor("h", from({{"ALL_PROXY", "socks5h://[::1]:9050/"}}))->host, "::1");
    EXPECT_FALSE(proxyFor("h", from({})));
    EXPECT_FALSE(proxyFor("h", from({{"ALL_PROXY", "http://proxy:3128"}})));
    // An entry matches the whole host or a parent domain, with or without the leading dot,
    // whatever its case.
    for (const char* noProxy : {"*", "broker.lab", "lab", ".lab", "x, BROKER.LAB"}) {
        EXPECT_FALSE(proxyFor("broker.lab", from({{"ALL_PROXY", "p:1"}, {"NO_PROXY", noProxy}})))
            << noProxy;
    }
    EXPECT_TRUE(proxyFor("broker.lab", from({{"ALL_PROXY", "p:1"}, {"no_proxy", "otherlab"}})));
}

} // namespace
} // namespace ambrel
