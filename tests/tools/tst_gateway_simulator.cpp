/*
 * Draws seeded runs of uplinks, decodes each body with decodeUplink and checks properties of the
 * run rather than exact texts. Both tests keep the gateway format, which queues no joins or
 * acknowledgements, so each call of next() makes one uplink.
 */
#include "messages/UplinkMessage.h"
#include "tools/GatewaySimulator.h"

#include <gtest/gtest.h>
#include <map>
#include <set>

namespace ambrel {
namespace {

TEST(GatewaySimulator, MakesDecodableUplinksWithRisingCountersAndSomeBrokenOnes) {
    GatewaySimulator simulator({.gateways = 3, .devices = 5, .malformedEvery = 10, .seed = 7});
    std::map<std::string, std::uint32_t> lastCounter;
    int broken = 0;
    int twoGateways = 0;
    // Counting from 1 keeps i equal to the simulator's own uplink count, so the bodies at 10, 20
    // and on to 200 are the broken ones.
    for (int i = 1; i <= 200; ++i) {
        const auto uplink = simulator.next();
        const auto decoded = decodeUplink(uplink.body);
        if (!decoded) {
            ++broken;
            EXPECT_EQ(i % 10, 0) << uplink.body;
            continue;
        }
        const AppUp& app = decoded->App;
        ASSERT_FALSE(app.GwRx.empty());
        EXPECT_EQ(app.GwRx.front().Eui, uplink.gateway);
        EXPECT_GT(app.UserData.Seqno, lastCounter[app.MoteEui]) << app.MoteEui;
        lastCounter[app.MoteEui] = app.UserData.Seqno;
        EXPECT_GE(app.GwRx.front().RSSI, -125);
        EXPECT_LE(app.GwRx.front().RSSI, -40);
        twoGateways += app.GwRx.size() == 2 ? 1 : 0;
    }
    EXPECT_EQ(broken, 20);
    EXPECT_EQ(lastCounter.size(), 5u);
    // Every fourth uplink has two receptions, 50 of 200; the 10 at multiples of 20 are broken,
    // which leaves 40.
    EXPECT_GT(twoGateways, 20);
}

// ADR moves the spreading factors of devices with a good link down; a chatty device stays at
// SF12 with the longest payload.
TEST(GatewaySimulator, MovesDataRatesAndKeepsChattyDevicesSlow) {
    GatewaySimulator simulator({.devices = 3, .malformedEvery = 0, .seed = 3, .chattyDevices = 1});
    std::map<std::string, std::set<std::string>> rates;
    for (int i = 0; i < 600; ++i) {
        const auto decoded = decodeUplink(simulator.next().body);
        ASSERT_TRUE(decoded);
        rates[decoded->App.MoteEui].insert(decoded->App.MoteTx.Datr);
        if (decoded->App.MoteEui == "0080000000001000") {
            EXPECT_EQ(decoded->App.MoteTx.Datr, "SF12BW125");
            EXPECT_EQ(decoded->App.UserData.Payload.size(), 38u);
        }
    }
    EXPECT_EQ(rates["0080000000001000"].size(), 1u);
    // Two devices that each kept one rate would add up to 2, so the sum needs at least one change.
    EXPECT_GT(rates["0080000000001001"].size() + rates["0080000000001002"].size(), 2u);
}

} // namespace
} // namespace ambrel
