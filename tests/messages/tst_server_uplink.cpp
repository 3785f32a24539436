/*
 * Checks how messages from ChirpStack and The Things Stack are taken in and answered, with no
 * broker involved. The topic is read first: it settles the format, whether the message is an
 * uplink, and which application and device it names. Uplink bodies then pass through the same
 * intake as the gateway format and end as rows in a batch, or as a diagnostic with no row. What
 * the topics taught about a device is later used to address a downlink to it. The last test covers
 * the settings that choose the format and the topic filter.
 */
#include "config/FeedSettings.h"
#include "downlink/ServerDownlink.h"
#include "frames/DeviceFilter.h"
#include "frames/UplinkIntake.h"
#include "messages/FeedFormat.h"
#include "messages/ServerUplink.h"

#include <gtest/gtest.h>
#include <string>

namespace ambrel {
namespace {

// Our own examples of each server's uplink event, written from the formats' documentation:
// two gateways, the second without an EUI of its own in TTS's.
const std::string kChirpStackUp = R"({
  "deduplicationId": "3ac7e3c4-4401-4b8d-9386-a5c902f9202d",
  "time": "2026-12-15T05:00:00.120Z",
  "deviceInfo": {"tenantId": "t", "applicationId": "a-1", "applicationName": "传感器",
                 "deviceName": "温度 1", "devEui": "0080000000001000", "tags": {}},
  "devAddr": "01020304", "adr": true, "dr": 5, "fCnt": 42, "fPort": 2, "confirmed": false,
  "data": "AQID", "object": {"temperature": 21.5},
  "rxInfo": [
    {"gatewayId": "a840411d00002000", "uplinkId": 1, "time": "2026-12-15T05:00:00.100Z",
     "rssi": -87, "snr": 7.5, "channel": 2, "rfChain": 1, "context": "AAAA"},
    {"gatewayId": "a840411d00002001", "uplinkId": 2, "rssi": -101, "snr": -3.25, "channel": 2}
  ],
  "txInfo": {"frequency": 868500000,
             "modulation": {"lora": {"bandwidth": 125000, "spreadingFactor": 9,
                                     "codeRate": "CR_4_5"}}}
})";

// Differs from the ChirpStack sample in ways the decoder has to level out: the frequency is a
// string of hertz, not a number, and the second reception has only channel_rssi, with a fraction.
const std::string kThingsStackUp = R"({
  "end_device_ids": {"device_id": "temp-1", "application_ids": {"application_id": "sensors"},
                     "dev_eui": "0080000000001001", "dev_addr": "01020305"},
  "correlation_ids": ["as:up:01"],
  "received_at": "2026-12-15T05:00:01.2Z",
  "uplink_message": {
    "session_key_id": "AXA=", "f_port": 3, "f_cnt": 7, "frm_payload": "SGk=",
    "decoded_payload": {"text": "Hi"},
    "rx_metadata": [
      {"gateway_ids": {"gateway_id": "lab-gw", "eui": "B827EBFFFE000001"},
       "time": "2026-12-15T05:00:01.1Z", "rssi": -60, "channel_rssi": -60, "snr": 9.75,
       "channel_index": 4},
      {"gateway_ids": {"gateway_id": "roof"}, "channel_rssi": -112.4, "snr": -8}
    ],
    "settings": {"data_rate": {"lora": {"bandwidth": 125000, "spreading_factor": 7,
                                        "coding_rate": "4/5"}},
                 "frequency": "867100000", "timestamp": 1234},
    "consumed_airtime": "0.056576s"
  }
})";

// The last word of a topic does not decide alone: "v3/sensors/gateways/g/up" ends in "up" but is
// no uplink, as it is not under "devices". Join and ack events still name their application and
// device. A Things Stack application keeps its "@ttn" suffix, which a downlink topic needs again
// later.
TEST(FeedFormat, TellsTheFormatAndTheDeviceByTheTopic) {
    const struct {
        const char* topic;
        FeedFormat format;
        bool uplink;
        const char* application;
        const char* device;
    } cases[] = {
        {"/gateway/a840411d00002000/up", FeedFormat::Gateway, true, "", ""},
        {"application/a-1/device/0080000000001000/event/up", FeedFormat::ChirpStack, true, "a-1",
         "0080000000001000"},
        {"application/a-1/device/0080000000001000/event/join", FeedFormat::ChirpStack, false, "a-1",
         "0080000000001000"},
        {"application/a-1/device/x/command/down", FeedFormat::ChirpStack, false, "", ""},
        {"v3/sensors@ttn/devices/temp-1/up", FeedFormat::ThingsStack, true, "sensors@ttn",
         "temp-1"},
        {"v3/sensors/devices/temp-1/down/ack", FeedFormat::ThingsStack, false, "sensors", "temp-1"},
        {"v3/sensors/gateways/g/up", FeedFormat::ThingsStack, false, "", ""},
    };
    for (const auto& c : cases) {
        const TopicFacts facts = topicFacts(c.topic);
        EXPECT_EQ(facts.format, c.format) << c.topic;
        EXPECT_EQ(facts.uplink, c.uplink) << c.topic;
        EXPECT_EQ(facts.application, c.application) << c.topic;
        EXPECT_EQ(facts.device, c.device) << c.topic;
    }
}

// Each server's uplink fills the row and radio facts the gateway format fills.
TEST(ServerUplink, FillsTheRowOfTheGatewayFormat) {
    const DeviceFilter everyDevice;
    UplinkIntake intake(everyDevice);
    FrameBatch batch;
    const WallSeconds at(std::chrono::seconds(1765774800));
    // Both servers' events go into one batch, so the row, its texts and its radio facts must stay
    // aligned: index 0 is ChirpStack's in all three, index 1 The Things Stack's.
    ASSERT_EQ(intake.handleUplink("application/a-1/device/0080000000001000/event/up", kChirpStackUp,
                                  at, batch),
              IntakeOutcome::Accepted)
        << intake.diagnostic();
    ASSERT_EQ(intake.handleUplink("v3/sensors/devices/temp-1/up", kThingsStackUp, at, batch),
              IntakeOutcome::Accepted)
        << intake.diagnostic();
    ASSERT_EQ(batch.rows.size(), 2u);

    const Tesk& cs = batch.rows[0];
    const TeskTexts csTexts = batch.texts(0);
    EXPECT_EQ(csTexts.devEui, "0080000000001000");
    // Gateway, RSSI and SNR belong together and come from the first entry of rxInfo: -87 and 7.5,
    // not the second gateway's -101 and -3.25.
    EXPECT_EQ(csTexts.gatewayId, "a840411d00002000");
    // "AQID" is base64 for the bytes 1, 2, 3; the row keeps the decoded bytes, not the text.
    EXPECT_EQ(csTexts.payload, std::string("\x01\x02\x03"));
    EXPECT_EQ(cs.FCnt, 42u);
    EXPECT_EQ(cs.FPort, 2);
    EXPECT_EQ(cs.Rssi, -87);
    EXPECT_DOUBLE_EQ(cs.LoRaSNR, 7.5);
    // The server writes hertz and the row holds megahertz: 868500000 becomes 868.5.
    EXPECT_DOUBLE_EQ(cs.Frequency, 868.5);
    EXPECT_EQ(batch.radio[0].spreadingFactor, 9);
    // The row shows one gateway, but the radio facts count both receptions.
    EXPECT_EQ(batch.radio[0].receptions, 2);
    EXPECT_TRUE(batch.radio[0].adr);
    EXPECT_TRUE(batch.radio[0].airtime().ok()) << "coding rate and data rate known";

    const Tesk& tts = batch.rows[1];
    const TeskTexts ttsTexts = batch.texts(1);
    EXPECT_EQ(ttsTexts.devEui, "0080000000001001");
    EXPECT_EQ(ttsTexts.gatewayId, "B827EBFFFE000001");
    EXPECT_EQ(ttsTexts.payload, "Hi");
    EXPECT_EQ(tts.FCnt, 7u);
    EXPECT_EQ(tts.FPort, 3);
    EXPECT_EQ(tts.Rssi, -60);
    // Here the hertz arrive as the string "867100000" and still have to end as a number in
    // megahertz.
    EXPECT_DOUBLE_EQ(tts.Frequency, 867.1);
    EXPECT_EQ(batch.radio[1].spreadingFactor, 7);
    EXPECT_TRUE(batch.radio[1].airtime().ok());

    // A reception without an EUI is named by its gateway id; its RSSI is the channel's.
    UplinkView view;
    // The row carries only one gateway, so the second reception is checked on the decoded view
    // itself.
    ASSERT_TRUE(decodeThingsStackUplink(kThingsStackUp, view));
    ASSERT_EQ(view.App.GwRx.size(), 2u);
    EXPECT_EQ(view.App.GwRx[1].Eui, "roof");
    // This entry has no "rssi", so channel_rssi steps in, and its -112.4 becomes the whole number
    // -112.
    EXPECT_EQ(view.App.GwRx[1].RSSI, -112);
    EXPECT_EQ(view.App.MoteTx.Codr, "4/5");
    ASSERT_TRUE(decodeChirpStackUplink(kChirpStackUp, view));
    // Put together from spreading factor 9 and a bandwidth of 125000 Hz, written as 125 kHz. The
    // view was filled by the other decoder just before, so this also shows that a reused view
    // takes the new values.
    EXPECT_EQ(view.App.MoteTx.Datr, "SF9BW125");
    // ChirpStack's "CR_4_5" is brought to the "4/5" that The Things Stack writes by itself, so
    // later code meets one spelling.
    EXPECT_EQ(view.App.MoteTx.Codr, "4/5");
}

TEST(ServerUplink, RefusesWhatIsNotTheFormatWithAReason) {
    // Makes a bad body from a good sample by a single change, so that the change alone can be the
    // cause of the refusal. The text is taken by value and the shared sample stays intact. If the
    // sample is edited and the searched part disappears, the check names that part, and replace()
    // then throws instead of quietly testing a valid body.
    const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    // The numbers sit just past their limits or far beyond them: 4294967296 is 2^32, one more than
    // a 32-bit counter holds, and port 300 exceeds 255. "A*ID" contains a character outside the
    // base64 alphabet. The reason is a part of the diagnostic, mostly the name of the field at
    // fault.
    const struct {
        const char* what;
        std::string topic;
        std::string body;
        const char* reason;
    } cases[] = {
        {"no device EUI", "application/a/device/x/event/up",
         replaced(kChirpStackUp, R"("devEui": "0080000000001000", )", ""), "没有终端 EUI"},
        {"a payload that is not base64", "application/a/device/x/event/up",
         replaced(kChirpStackUp, R"("data": "AQID")", R"("data": "A*ID")"), "data"},
        {"a frequency as a word", "application/a/device/x/event/up",
         replaced(kChirpStackUp, "868500000", R"("high")"), "frequency"},
        {"a counter beyond 32 bits", "application/a/device/x/event/up",
         replaced(kChirpStackUp, R"("fCnt": 42)", R"("fCnt": 4294967296)"), "fCnt"},
        {"the gateway format on a ChirpStack topic", "application/a/device/x/event/up",
         R"({"app":{"moteeui":"01","userdata":{"seqno":1,"port":2,"payload":"AQ=="}}})",
         "没有终端 EUI"},
        {"no device EUI", "v3/a/devices/d/up",
         replaced(kThingsStackUp, R"("dev_eui": "0080000000001001", )", ""), "没有终端 EUI"},
        {"a frequency as a word", "v3/a/devices/d/up",
         replaced(kThingsStackUp, R"("867100000")", R"("867.1 MHz")"), "frequency"},
        {"a port beyond a byte", "v3/a/devices/d/up",
         replaced(kThingsStackUp, R"("f_port": 3)", R"("f_port": 300)"), "f_port"},
        {"a 5 MB number", "v3/a/devices/d/up",
         replaced(kThingsStackUp, R"("f_cnt": 7)", R"("f_cnt": )" + std::string(5'000'000, '9')),
         "f_cnt"},
        {"nesting 100,000 deep", "v3/a/devices/d/up",
         std::string(100'000, '[') + std::string(100'000, ']'), ""},
        {"truncated", "v3/a/devices/d/up", kThingsStackUp.substr(0, 200), ""},
    };
    const DeviceFilter everyDevice;
    // One intake serves all cases, so each diagnostic must speak of the latest message and not of
    // an earlier one.
    UplinkIntake intake(everyDevice);
    for (const auto& c : cases) {
        FrameBatch batch;
        EXPECT_EQ(intake.handleUplink(c.topic, c.body, WallSeconds{}, batch),
                  IntakeOutcome::Undecodable)
            << c.what;
        // A body refused halfway, say at its port after the device was read, must leave no partial
        // row behind.
        EXPECT_TRUE(batch.empty()) << c.what;
        EXPECT_NE(intake.diagnostic().find(c.reason), std::string::npos)
            << c.what << ": " << intake.diagnostic();
        // A server format's failure has a bracket right after the prefix, where the gateway
        // format's has a comma.
        EXPECT_NE(intake.diagnostic().find("数据包解析失败("), std::string::npos)
            << c.what << ": " << intake.diagnostic();
        // Bytes, not characters. The case with five million nines shows that a refused value is
        // not copied whole into the message.
        EXPECT_LT(intake.diagnostic().size(), 400u) << c.what;
    }
    // Events that are no uplink are left alone, never failures.
    FrameBatch batch;
    // The topic alone decides this. The second body is not even JSON, so reading it before looking
    // at the topic would turn it into a failure.
    EXPECT_EQ(intake.handleUplink("application/a/device/x/event/join", "{}", WallSeconds{}, batch),
              IntakeOutcome::Ignored);
    EXPECT_EQ(intake.handleUplink("v3/a/devices/d/down/ack", "not json", WallSeconds{}, batch),
              IntakeOutcome::Ignored);
}

// A downlink goes in the server's form to the device the uplinks named, or not at all.
TEST(ServerDownlink, TakesTheServersFormAndRefusesWhatItWouldRefuse) {
    DeviceDirectory directory;
    // The Things Stack addresses a device by its id, "temp-1", while a downlink is asked for by
    // EUI. The uplink is where the two are seen together: the id in the topic, the EUI passed
    // beside it.
    directory.learn(topicFacts("v3/sensors@ttn/devices/temp-1/up"), "0080000000001001");
    directory.learn(topicFacts("application/a-1/device/0080000000001000/event/up"),
                    "0080000000001000");
    // A gateway topic names no server application, so learning from it gives no address: the first
    // refused case below asks for this very device and is told that it has had no uplink yet.
    directory.learn(topicFacts("/gateway/a840411d00002000/up"), "0080000000001002");
    const auto tts = buildServerDownlink(
        BytesDownlink{.devEui = "0080000000001001", .bytes = "Hi", .port = 3}, true, directory);
    ASSERT_TRUE(tts) << tts.error().message;
    EXPECT_EQ(tts->topic, "v3/sensors@ttn/devices/temp-1/down/push");
    // "Hi" travels as its base64 form "SGk=", inside a list with one downlink.
    EXPECT_EQ(tts->body, R"({"downlinks":[{"f_port":3,"frm_payload":"SGk=","priority":"NORMAL",)"
                         R"("confirmed":false}]})");
    const auto upper = buildServerDownlink(
        BytesDownlink{.devEui = "0080000000001000", .bytes = "Hi", .port = 3}, true, directory);
    ASSERT_TRUE(upper);
    // ChirpStack's topic is rebuilt from the application id and the EUI, with "command/down" where
    // the uplink had "event/up".
    EXPECT_EQ(upper->topic, "application/a-1/device/0080000000001000/command/down");

    // Ports run from 1 to 223, so 224 is the first one refused at the upper end. The last payload,
    // 223 bytes, is refused for its length.
    const struct {
        BytesDownlink down;
        const char* reason;
    } refused[] = {
        {{.devEui = "0080000000001002", .bytes = "Hi", .port = 3}, "还没有上行"},
        {{.devEui = "0080000000001001", .bytes = "Hi", .port = 224}, "不在 1–223 之内"},
        {{.devEui = "0080000000001001", .bytes = "", .port = 3}, "0 字节"},
        {{.devEui = "0080000000001001", .bytes = std::string(223, 'x'), .port = 3}, "超过"},
    };
    for (const auto& c : refused) {
        const auto down = buildServerDownlink(c.down, true, directory);
        ASSERT_FALSE(down) << c.reason;
        EXPECT_NE(down.error().message.find(c.reason), std::string::npos) << down.error().message;
    }
}

TEST(FeedSettings, ReadsTheFileAndRefusesFiltersNoBrokerTakes) {
    const auto read = [](const std::string& text) { return decodeFeedSettings(text); };
    ASSERT_TRUE(read(R"({"format": "tts"})"));
    // A file that gives only the format gets that format's own filter, here every event of every
    // device in any application.
    EXPECT_EQ(read(R"({"format": "tts"})")->topicFilter, "v3/+/devices/#");
    // A topic written in the file takes precedence over the format's own.
    EXPECT_EQ(read(R"({"format": "chirpstack", "topic": "application/a-1/device/+/event/+"})")
                  ->topicFilter,
              "application/a-1/device/+/event/+");
    EXPECT_TRUE(read("{}")->isDefault());
    // MQTT allows "#" only as the last level and "+" only as a whole level, so "v3/#/devices" and
    // "app+" are refused when the settings are read, before any subscription. A format of the
    // wrong JSON type is reported by its field name.
    const struct {
        const char* text;
        const char* reason;
    } bad[] = {
        {R"({"format": "lorawan"})", "未知的格式"},
        {R"({"format": "tts", "topic": "v3/#/devices"})", "“#”只能是最后一级"},
        {R"({"format": "tts", "topic": "v3/app+/devices/#"})", "单独占一级"},
        {R"({"format": 3})", "format"},
        {"[", ""},
    };
    for (const auto& c : bad) {
        const auto settings = read(c.text);
        ASSERT_FALSE(settings) << c.text;
        EXPECT_NE(settings.error().message.find(c.reason), std::string::npos)
            << settings.error().message;
    }
    const FeedSettings chosen{FeedFormat::ChirpStack, "application/+/device/+/event/up"};
    // What is encoded must decode to equal settings, with a format and a filter that both differ
    // from the Things Stack cases above.
    EXPECT_EQ(*read(encodeFeedSettings(chosen)), chosen);
}

} // namespace
} // namespace ambrel
