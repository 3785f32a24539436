/*
 * Exercises MqttClient and newTLSConfig against local peers: a test broker, a hand-written socket
 * server that refuses one protocol version, a listener that hangs, and a SOCKS5 proxy. Small
 * helpers turn the client's callbacks into values a test can wait for, with a mutex or a promise
 * carrying results out of the handlers. The tests follow a connection through its life:
 * connecting, refusal, subscription, loss of the broker, reconnection and disconnect. Errors are
 * compared by their text, so a change of wording in the client shows up here.
 */
#include "broker/MqttClient.h"
#include "support/ChildProcess.h"
#include "support/TestBroker.h"
#include "support/Waiting.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <iostream>
#include <mutex>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace ambrel {
namespace {

using namespace std::chrono_literals;
using testing::BrokerOptions;
using testing::TestBroker;
using testing::TestCertificates;

std::string address(int port, bool tls = false) {
    return std::string(tls ? "ssl://" : "") + "127.0.0.1:" + std::to_string(port);
}

ClientOptions options(std::string serverAddr) {
    ClientOptions o;
    o.serverAddr = std::move(serverAddr);
    return o;
}

// Collects the payloads a subscription receives.
struct Inbox {
    // Protects payloads between the handler that fills it and the test that waits on it.
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> payloads;

    // The returned handler writes into this Inbox through its address, so the Inbox must neither
    // move nor go away while a message can still arrive. The topic is dropped; only payloads are
    // kept.
    MqttClient::MessageHandler handler() {
        return [this](std::string_view, std::string_view payload) {
            const std::lock_guard lock(mutex);
            payloads.emplace_back(payload);
            arrived.notify_all();
        };
    }
    // The condition is tested before sleeping, so payloads that came in earlier count and no
    // wake-up is missed. Returns false when the limit passes with fewer than count; more than
    // count is also a success.
    bool waitFor(std::size_t count, std::chrono::milliseconds limit = testing::kWaitLimit) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, limit, [&] { return payloads.size() >= count; });
    }
};

// Turns the asynchronous subscription into a plain return value. An answer given before the future
// is fetched is not lost, because the promise stores it; this matters when the client refuses
// without asking a broker.
Status subscribeAndWait(MqttClient& client, const std::string& filter, Inbox& inbox) {
    std::promise<Status> answer;
    client.subscribe(filter, 0, inbox.handler(),
                     [&answer](Status status) { answer.set_value(std::move(status)); });
    auto future = answer.get_future();
    if (future.wait_for(testing::kWaitLimit) != std::future_status::ready) {
        // A local error for the case that no answer came in time, distinct from a refusal reported
        // by the client.
        return Error{"no SUBACK"};
    }
    return future.get();
}

TEST(MqttClient, ConnectsSubscribesAndReceives) {
    TestBroker broker;
    MqttClient client(options(address(broker.port())));
    ASSERT_TRUE(client.connect());
    EXPECT_TRUE(client.isConnected());
    // Level 4 is the number MQTT 3.1.1 puts into its CONNECT packet.
    EXPECT_EQ(client.protocolLevel(), 4);
    Inbox inbox;
    ASSERT_TRUE(subscribeAndWait(client, "/gateway/+/up", inbox));

    MqttClient publisher(options(address(broker.port())));
    ASSERT_TRUE(publisher.connect());
    ASSERT_TRUE(publisher.publish("/gateway/g1/up", "one", 0, false));
    // Sent between the two matching messages on purpose: once "two" has arrived, a wrongly
    // delivered "not mine" would already stand before it in the inbox.
    ASSERT_TRUE(publisher.publish("/gateway/g2/down", "not mine", 0, false));
    ASSERT_TRUE(publisher.publish("/gateway/g2/up", "two", 0, false));
    ASSERT_TRUE(inbox.waitFor(2));
    EXPECT_EQ(inbox.payloads, (std::vector<std::string>{"one", "two"}));
    client.disconnect();
    EXPECT_FALSE(client.isConnected());
    // After disconnect() a publish must report failure instead of pretending that the message went
    // out.
    EXPECT_FALSE(client.publish("/x", "y", 0, false));
}

TEST(MqttClient, RefusalIsReportedAsTheBrokerGaveItAfterOneConnect) {
    TestBroker broker({.username = "tester", .password = "right"});
    ClientOptions wrong = options(address(broker.port()));
    wrong.username = "tester";
    wrong.password = "wrong";
    MqttClient refused(wrong);
    const Status outcome = refused.connect();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, "Not Authorized");
    // A single CONNACK shows that the client took the refusal as final and did not try the same
    // credentials again.
    EXPECT_EQ(broker.count("Sending CONNACK"), 1);
    EXPECT_FALSE(refused.isConnected());

    ClientOptions right = wrong;
    right.password = "right";
    MqttClient accepted(right);
    EXPECT_TRUE(accepted.connect());
    // The user name turns up once in what the broker recorded, for the accepted client; the
    // refused attempt adds no such entry.
    EXPECT_EQ(broker.count("u'tester'"), 1);

    // MQTT 3.1.1 does not allow a password without a user name, so the client has to leave the
    // password out and connect anonymously, which this broker refuses.
    ClientOptions passwordOnly = options(address(broker.port()));
    passwordOnly.password = "right";
    MqttClient anonymous(passwordOnly);
    const Status anonymousOutcome = anonymous.connect();
    ASSERT_FALSE(anonymousOutcome); // neither the user name nor the password was sent
    EXPECT_EQ(anonymousOutcome.error().message, "Not Authorized");
}

// A peer that answers a 3.1.1 CONNECT with "unacceptable protocol version" and accepts 3.1,
// remembering the protocol name and level of every CONNECT.
class ProtocolPeer {
public:
    // The socket is already listening when the constructor returns, so a client may connect
    // straight away even if the thread has not reached accept() yet. The thread is started last
    // because serve() uses the listener.
    ProtocolPeer() : m_port(testing::freePort()) {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // Bound to the loopback address, so the peer is not reachable from other machines.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(m_port));
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 4);
        m_thread = std::thread([this] { serve(); });
    }
    // The order matters: shutting the listener down wakes a pending accept() on Linux, which lets
    // serve() return and join() finish. The client sockets are closed only after the join, because
    // the thread adds to m_clients without a lock.
    ~ProtocolPeer() {
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_thread.join();
        for (const int fd : m_clients) {
            ::close(fd);
        }
    }
    int port() const { return m_port; }
    // Returns a copy made under the lock, so the caller can compare it while the thread is still
    // running.
    std::vector<std::pair<std::string, int>> connects() {
        const std::lock_guard lock(m_mutex);
        return m_connects;
    }

private:
    // Handles two connections, one for the 3.1.1 attempt and one for the 3.1 attempt that should
    // follow, and then ends. Something other than a CONNECT uses up one of the two without an
    // answer.
    void serve() {
        for (int served = 0; served < 2; ++served) {
            const int fd = ::accept(m_listener, nullptr, nullptr);
            if (fd < 0) {
                return;
            }
            // The socket stays open until the destructor, so the accepted client still has its
            // connection after this loop is over.
            m_clients.push_back(fd);
            unsigned char packet[256];
            const ssize_t size = ::recv(fd, packet, sizeof packet, 0);
            // 0x10 is the first byte of an MQTT CONNECT packet. Twelve bytes reach past the level
            // byte for both names expected here, which stands at index 8 after "MQTT" and at index
            // 10 after "MQIsdp".
            if (size < 12 || packet[0] != 0x10) {
                continue;
            }
            // Bytes 2 and 3 are the name's length, high byte first. This takes the packet's
            // remaining length to fit into the single byte at index 1, which holds for bodies
            // below 128 bytes.
            const int nameLength = packet[2] << 8 | packet[3];
            const std::string name(reinterpret_cast<char*>(packet + 4),
                                   static_cast<std::size_t>(nameLength));
            // The level byte directly follows the name: 4 for 3.1.1 and 3 for 3.1.
            const int level = packet[4 + nameLength];
            {
                const std::lock_guard lock(m_mutex);
                m_connects.emplace_back(name, level);
            }
            // A CONNACK of two further bytes: flags of 0 and a return code. Code 1 means the
            // protocol version is not accepted and is given for level 4; other levels get 0,
            // accepted.
            const unsigned char connack[] = {0x20, 0x02, 0x00,
                                             static_cast<unsigned char>(level == 4 ? 1 : 0)};
            ::send(fd, connack, sizeof connack, MSG_NOSIGNAL);
        }
    }

    int m_port;
    int m_listener;
    // Filled by the serving thread and read by the destructor after joining it, so it needs no
    // lock.
    std::vector<int> m_clients;
    std::thread m_thread;
    // Guards m_connects alone.
    std::mutex m_mutex;
    std::vector<std::pair<std::string, int>> m_connects;
};

TEST(MqttClient, FallsBackToProtocol31WhenTheBrokerRefusesTheVersion) {
    ProtocolPeer peer;
    MqttClient client(options(address(peer.port())));
    ASSERT_TRUE(client.connect());
    EXPECT_EQ(client.protocolLevel(), 3);
    EXPECT_EQ(peer.connects(),
              (std::vector<std::pair<std::string, int>>{{"MQTT", 4}, {"MQIsdp", 3}}));
    client.disconnect();
}

TEST(MqttClient, ReportsNetworkFailures) {
    // A port nobody listens on, so the connection is refused at once.
    const int closedPort = testing::freePort();
    // Port 70000 lies above the maximum of 65535 and is named in the error. The last two addresses
    // hold more colons than a host and a port need, so no server is taken from them and the
    // message has no "Network Error" prefix.
    const struct {
        std::string serverAddr;
        std::string message;
    } cases[] = {
        {address(closedPort), "Network Error : Connection refused"},
        {"127.0.0.1:70000", "Network Error : invalid port 70000"},
        {"::1:1883", "No servers defined to connect to"},
        {"tcp://x:1883:1", "No servers defined to connect to"},
    };
    for (const auto& c : cases) {
        MqttClient client(options(c.serverAddr));
        const Status outcome = client.connect();
        ASSERT_FALSE(outcome) << c.serverAddr;
        EXPECT_EQ(outcome.error().message, c.message);
    }
}

// With the defaults only the broker is verified; giving a certificate and its key adds the
// client's own identity.
Result<SslContext> tlsFrom(const std::string& ca, const std::string& cert = {},
                           const std::string& key = {}) {
    return newTLSConfig(ca, cert, key);
}

TEST(MqttClient, VerifiesTheBrokerAndPresentsTheClientCertificate) {
    const TestCertificates& c = TestCertificates::get();
    TestBroker oneWay({.tls = true});
    TestBroker mutual({.tls = true, .requireClientCertificate = true});
    // Its certificate is issued for a different name, so the chain verifies and just the host name
    // check can fail.
    TestBroker otherName({.tls = true, .useOtherNameCertificate = true});
    // The failure column is a prefix, because the rest of the message comes from the TLS library
    // or the socket. An empty SslContext in the last row leaves the system's authorities, which do
    // not know the test CA.
    const struct {
        const char* label;
        int port;
        std::string host;
        Result<SslContext> tls;
        bool connects;
        std::string failure;
    } cases[] = {
        {"one-way by address", oneWay.port(), "127.0.0.1", tlsFrom(c.caCert), true, ""},
        {"one-way by name", oneWay.port(), "localhost", tlsFrom(c.caCert), true, ""},
        {"mutual, PKCS#8 key", mutual.port(), "localhost",
         tlsFrom(c.caCert, c.clientCert, c.clientKey), true, ""},
        {"mutual, RSA key", mutual.port(), "127.0.0.1",
         tlsFrom(c.caCert, c.clientCert, c.clientRsaKey), true, ""},
        {"mutual without a client certificate", mutual.port(), "127.0.0.1", tlsFrom(c.caCert),
         false, "Network Error : "},
        {"CA file without a certificate", oneWay.port(), "127.0.0.1", tlsFrom(c.notACert), false,
         "Network Error : certificate verify failed: "},
        {"another CA", oneWay.port(), "127.0.0.1", tlsFrom(c.otherCaCert), false,
         "Network Error : certificate verify failed: "},
        {"certificate for another name", otherName.port(), "localhost", tlsFrom(c.caCert), false,
         "Network Error : certificate verify failed: hostname mismatch"},
        {"system authorities only", oneWay.port(), "localhost", Result<SslContext>(SslContext{}),
         false, "Network Error : certificate verify failed:"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.label);
        // Loading must succeed in all rows, also for the CA file that holds no certificate: that
        // row is meant to fail later, in the handshake, with nothing to verify against.
        ASSERT_TRUE(t.tls) << t.tls.error().message;
        ClientOptions o = options("ssl://" + t.host + ":" + std::to_string(t.port));
        o.tls = *t.tls;
        MqttClient client(o);
        const Status outcome = client.connect();
        EXPECT_EQ(outcome.ok(), t.connects) << (outcome ? "" : outcome.error().message);
        // The text is compared only if a failure was expected and did occur. An unexpected success
        // is already reported above and has no error to read.
        if (!t.connects && !outcome) {
            EXPECT_EQ(outcome.error().message.substr(0, t.failure.size()), t.failure);
        }
    }
}

// The caller's TLS settings may serve several clients at once: a connection must neither aim
// the settings' name check at its own broker nor point their verification at itself.
TEST(MqttClient, ConnectionsLeaveTheSharedTlsSettingsUntouched) {
    const TestCertificates& c = TestCertificates::get();
    TestBroker oneWay({.tls = true});
    const auto settings = tlsFrom(c.caCert);
    ASSERT_TRUE(settings);
    for (const std::string& serverAddr :
         {"ssl://localhost:" + std::to_string(oneWay.port()), std::string("ssl://localhost:0")}) {
        // The context is checked after a normal connection and after an attempt on port 0, so the
        // failing path is held to the same rule.
        ClientOptions o = options(serverAddr);
        o.tls = *settings;
        MqttClient client(o);
        (void)client.connect();
        // The client still exists at this point, so something it set for the duration of its
        // connection would be seen too, not just what it forgot to restore.
        SSL_CTX* shared = settings->get();
        EXPECT_EQ(SSL_CTX_get_app_data(shared), nullptr) << serverAddr;
        EXPECT_EQ(X509_VERIFY_PARAM_get0_host(SSL_CTX_get0_param(shared), 0), nullptr)
            << serverAddr;
    }
}

TEST(TlsConfig, LoadFailuresAreErrors) {
    const TestCertificates& c = TestCertificates::get();
    // Three empty paths are not an error: the result is good but holds a null context.
    EXPECT_EQ(*tlsFrom("", "", ""), nullptr);
    EXPECT_TRUE(tlsFrom(c.caCert, c.clientCert, "")); // one path alone: no client certificate
    const auto missing = tlsFrom(c.dir + "/missing.crt");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "open " + c.dir + "/missing.crt: No such file or directory");
    // Both files load by themselves but the key belongs to another certificate, so the pair has to
    // be compared while loading and not first in a handshake.
    const auto mismatch = tlsFrom(c.caCert, c.clientCert, c.strayKey);
    ASSERT_FALSE(mismatch);
    EXPECT_NE(mismatch.error().message.find("client key"), std::string::npos)
        << mismatch.error().message;
    EXPECT_FALSE(tlsFrom(c.caCert, c.dir + "/missing.crt", c.clientKey));
    EXPECT_FALSE(tlsFrom(c.caCert, c.clientCert, c.caCert)); // no key in the file

    // Paths that would crash or stall a reader: refused before anything is read.
    const std::string big = c.dir + "/big.pem";
    // One byte more than kMaxPemFileBytes. The temporary stream closes the file at the end of the
    // statement, so its full size is on disk before it is opened for reading.
    std::ofstream(big) << std::string(kMaxPemFileBytes + 1, '-');
    // Between them the rows put an unsuitable file in each of the three positions, CA, certificate
    // and key, so the check cannot be dropped for one of them unnoticed.
    const struct {
        std::string ca, cert, key, message;
    } refused[] = {
        {c.dir, "", "", "open " + c.dir + ": not a regular file"},
        {"/dev/zero", "", "", "open /dev/zero: not a regular file"},
        {big, "", "", "open " + big + ": larger than 4194304 bytes"},
        {c.caCert, c.dir, c.clientKey, "open " + c.dir + ": not a regular file"},
        {c.caCert, c.clientCert, "/dev/zero", "open /dev/zero: not a regular file"},
    };
    for (const auto& r : refused) {
        const auto tls = tlsFrom(r.ca, r.cert, r.key);
        ASSERT_FALSE(tls) << r.message;
        EXPECT_EQ(tls.error().message, r.message);
    }
}

// A client subscribed to the uplinks of a broker that then stops.
struct BrokerGone : ::testing::Test {
    // Has to come before client, whose initializer reads the broker's port.
    TestBroker broker;
    MqttClient client{options(address(broker.port()))};
    Inbox inbox;

    // Uses SetUp() and not a constructor because the ASSERT macros return from the function; a
    // failure here also keeps the test body from running. The broker is stopped last, when there
    // is a subscription to be renewed.
    void SetUp() override {
        ASSERT_TRUE(client.connect());
        ASSERT_TRUE(subscribeAndWait(client, "/gateway/+/up", inbox));
        broker.stop();
    }
};

TEST_F(BrokerGone, ReconnectsAndSubscribesAgainAfterTheBrokerRestarts) {
    // The client has to notice the loss by itself. A publish in that state is refused and not kept
    // for later, which is why the inbox later expects just "again".
    EXPECT_TRUE(testing::waitUntil([&] { return !client.isConnected(); }));
    EXPECT_FALSE(client.publish("/gateway/g/down", "dropped", 0, false));
    broker.start();
    ASSERT_TRUE(testing::waitUntil([&] { return client.isConnected(); }));
    MqttClient publisher(options(address(broker.port())));
    ASSERT_TRUE(publisher.connect());
    // The subscription is renewed right after the reconnection; publish until it is in place.
    for (int i = 0; i < 100 && inbox.payloads.empty(); ++i) {
        // A QoS 0 message that arrives before the subscription is back is not delivered to the
        // client, so one publish would be a race. Up to 100 rounds of 100 ms allow about ten
        // seconds.
        ASSERT_TRUE(publisher.publish("/gateway/g/up", "again", 0, false));
        inbox.waitFor(1, 100ms);
    }
    EXPECT_TRUE(inbox.waitFor(1));
}

TEST(MqttClient, DisconnectStopsTheReconnectionTries) {
    TestBroker broker;
    MqttClient client(options(address(broker.port())));
    ASSERT_TRUE(client.connect());
    broker.stop();
    std::this_thread::sleep_for(1500ms); // now waiting between tries
    const auto start = std::chrono::steady_clock::now();
    client.disconnect();
    // The bound is the client's own limit plus a margin for a busy machine; waiting out the pause
    // between tries is not allowed to push past it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, MqttClient::kDisconnectLimit + testing::kBusyMargin);
    EXPECT_FALSE(client.isConnected());
}

// A host that stops answering while the client reconnects: libmosquitto's network thread sits
// in a blocking connect() for minutes, and disconnect() must not wait for it.
TEST_F(BrokerGone, DisconnectDoesNotWaitForAReconnectionThatHangs) {
    // Takes over the port of the broker that SetUp() stopped, so the client's next try meets a
    // listener that does not answer.
    const testing::StuckListener stuck(broker.port());
    std::this_thread::sleep_for(2500ms); // the first try, 1 s after the loss, is now stuck
    const auto start = std::chrono::steady_clock::now();
    client.disconnect();
    EXPECT_LT(std::chrono::steady_clock::now() - start, MqttClient::kDisconnectLimit + testing::kBusyMargin);
    EXPECT_FALSE(client.isConnected());
}

TEST(MqttClient, ASecondConnectIsRefusedAndTheFirstGoesOn) {
    TestBroker broker;
    MqttClient client(options(address(broker.port())));
    std::promise<Status> first;
    std::promise<Status> second;
    client.connectAsync([&first](Status s) { first.set_value(std::move(s)); });
    client.connectAsync([&second](Status s) { second.set_value(std::move(s)); });
    auto secondOutcome = second.get_future();
    // A wait of zero seconds demands that the second callback has run before connectAsync()
    // returned.
    ASSERT_EQ(secondOutcome.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(secondOutcome.get().error().message, "connection attempt already started");
    // The refusal must not have disturbed the attempt in progress. The last check goes further:
    // even with the first attempt finished, the same client refuses to connect again.
    auto firstOutcome = first.get_future();
    ASSERT_EQ(firstOutcome.wait_for(testing::kWaitLimit), std::future_status::ready);
    EXPECT_TRUE(firstOutcome.get());
    EXPECT_EQ(client.connect().error().message, "connection attempt already started");
}

// The owner of a handler may go away right after disconnect(): none may run after it. A late
// handler may only show in the ASan run, as a use after free.
TEST(MqttClient, NoHandlerRunsOnceDisconnectHasReturned) {
    TestBroker broker;
    MqttClient client(options(address(broker.port())));
    ASSERT_TRUE(client.connect());
    // Both are atomic because the handler changes them while the test thread reads them.
    std::atomic<int> calls{0};
    std::atomic<bool> inHandler{false};
    std::promise<Status> subscribed;
    client.subscribe(
        "/gateway/+/up", 0,
        [&](std::string_view, std::string_view) {
            inHandler = true;
            ++calls;
            // Makes the handler slow enough that disconnect() is likely to be called while one is
            // running, the case this test is about.
            std::this_thread::sleep_for(200us);
            inHandler = false;
        },
        [&subscribed](Status s) { subscribed.set_value(std::move(s)); });
    ASSERT_TRUE(subscribed.get_future().get());
    MqttClient publisher(options(address(broker.port())));
    ASSERT_TRUE(publisher.connect());
    std::atomic<bool> stop{false};
    // Publishes until told to stop, at most 200000 frames, with a 1 ms rest after every 64 so the
    // messages do not pile up without limit.
    std::thread stream([&] {
        for (int i = 0; i < 200000 && !stop; ++i) {
            (void)publisher.publish("/gateway/g/up", "frame", 0, false);
            if (i % 64 == 0) {
                std::this_thread::sleep_for(1ms);
            }
        }
    });
    // Waits for a steady flow, so that disconnect() lands in the middle of deliveries.
    EXPECT_TRUE(testing::waitUntil([&] { return calls >= 100; }));
    client.disconnect();
    // If a handler was running, disconnect() must have waited for its end before returning.
    EXPECT_FALSE(inHandler);
    const int afterDisconnect = calls;
    // The publisher keeps sending during this pause, so a handler that could still run would raise
    // the count.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(calls, afterDisconnect);
    // Has to be set before the join, or the join would wait for the whole stream.
    stop = true;
    stream.join();
}

TEST(MqttClient, SubscriptionFailsWhenNotConnected) {
    // The client is never connected, so the error must come from the client itself through the
    // callback, and not as the "no SUBACK" of a timeout.
    MqttClient client(options("127.0.0.1:1"));
    Inbox inbox;
    const Status outcome = subscribeAndWait(client, "/gateway/+/up", inbox);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, "Not Connected");
}

TEST(MqttClient, GoesThroughASocks5Proxy) {
    TestBroker broker;
    const int proxyPort = testing::freePort();
    testing::ChildProcess proxy({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(proxyPort)});
    ASSERT_TRUE(proxy.started());
    // A started process need not be listening yet, so the port is probed before the client uses
    // it.
    ASSERT_TRUE(testing::waitForListener(proxyPort));
    ClientOptions o = options(address(broker.port()));
    o.proxy = Socks5Proxy{"127.0.0.1", proxyPort, "", ""};
    MqttClient client(o);
    EXPECT_TRUE(client.connect());
    client.disconnect();
    proxy.stop();
    // The broker saw the proxy's connection, which it opened after our own probe.
    EXPECT_EQ(broker.count("New client connected"), 1);

    ClientOptions dead = options(address(broker.port()));
    // The broker itself is still running, so a successful connection here would mean that the
    // client had gone around its proxy.
    dead.proxy = Socks5Proxy{"127.0.0.1", testing::freePort(), "", ""};
    MqttClient unreachable(dead);
    EXPECT_FALSE(unreachable.connect()); // the proxy is not there
}

} // namespace
} // namespace ambrel
