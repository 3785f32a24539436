#include "broker/MqttClient.h"
#include "support/TestBroker.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <future>
#include <iostream>
#include <thread>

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
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> payloads;

    MqttClient::MessageHandler handler() {
        return [this](std::string_view, std::string_view payload) {
            const std::lock_guard lock(mutex);
            payloads.emplace_back(payload);
            arrived.notify_all();
        };
    }
    bool waitFor(std::size_t count, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, limit, [&] { return payloads.size() >= count; });
    }
};

Status subscribeAndWait(MqttClient& client, const std::string& filter, Inbox& inbox) {
    std::promise<Status> answer;
    client.subscribe(filter, 0, inbox.handler(),
                     [&answer](Status status) { answer.set_value(std::move(status)); });
    auto future = answer.get_future();
    if (future.wait_for(10s) != std::future_status::ready) {
        return Error{"no SUBACK"};
    }
    return future.get();
}

TEST(MqttClient, ConnectsSubscribesAndReceives) {
    TestBroker broker;
    MqttClient client(options(address(broker.port())));
    ASSERT_TRUE(client.connect());
    EXPECT_TRUE(client.isConnected());
    EXPECT_EQ(client.protocolLevel(), 4);
    Inbox inbox;
    ASSERT_TRUE(subscribeAndWait(client, "/gateway/+/up", inbox));

    MqttClient publisher(options(address(broker.port())));
    ASSERT_TRUE(publisher.connect());
    ASSERT_TRUE(publisher.publish("/gateway/g1/up", "one", 0, false));
    ASSERT_TRUE(publisher.publish("/gateway/g2/down", "not mine", 0, false));
    ASSERT_TRUE(publisher.publish("/gateway/g2/up", "two", 0, false));
    ASSERT_TRUE(inbox.waitFor(2));
    EXPECT_EQ(inbox.payloads, (std::vector<std::string>{"one", "two"}));
    client.disconnect();
    EXPECT_FALSE(client.isConnected());
    EXPECT_FALSE(client.publish("/x", "y", 0, false));
}

} // namespace
} // namespace ambrel
