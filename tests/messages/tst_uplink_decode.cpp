/*
 * Checks decodeUplink from JSON text to record, both in the form that returns an owning result or
 * an error and in the form that fills an UplinkView given by the caller. Tables pair a body with
 * the fields it must yield or with the complete fault text, so a changed wording breaks the tests
 * as surely as a changed rule. The last two tests are about state: what a reused view keeps
 * between messages, and which of its texts lie in the body, which therefore has to outlive them.
 */
#include "messages/UplinkMessage.h"

#include <gtest/gtest.h>
#include <string>

namespace ambrel {
namespace {

// The adjacent raw literals join into one body without line breaks. One gateway record is full and
// the other has just eui and rssi; the reuse test below needs a rich message like this, whose
// leftovers a sparser one would reveal.
constexpr std::string_view kSample =
    R"({"app":{"moteeui":"0102030405060708","dir":"up","userdata":{"seqno":42,"port":10,)"
    R"("payload":"SGVsbG8="},"motetx":{"freq":471.9,"modu":"LORA","datr":"SF12BW125",)"
    R"("codr":"4/5","adr":true},"gwrx":[{"eui":"1112131415161718","time":"2024-03-05T14:07:09Z",)"
    R"("timefromgateway":true,"chan":3,"rfch":1,"rssi":-105,"lsnr":-7.5},{"eui":"2122","rssi":-90}]}})";

// An accepted body gives an empty string, which equals none of the expected faults, so a body
// wrongly accepted shows up as a plain mismatch.
std::string faultOf(std::string_view body) {
    const auto result = decodeUplink(body);
    return result ? std::string() : result.error().message;
}

TEST(UplinkDecode, FillsEveryFieldOfARealisticUplink) {
    const auto result = decodeUplink(kSample);
    ASSERT_TRUE(result) << result.error().message;
    const AppUp& app = result->App;
    EXPECT_EQ(app.MoteEui, "0102030405060708");
    EXPECT_EQ(app.Dir, "up");
    EXPECT_EQ(app.UserData.Seqno, 42u);
    EXPECT_EQ(app.UserData.Port, 10);
    // Stored after base64 decoding: SGVs gives Hel and bG8= gives lo, the padding sign standing
    // for a missing third byte.
    EXPECT_EQ(app.UserData.Payload, "Hello");
    EXPECT_DOUBLE_EQ(app.MoteTx.Freq, 471.9);
    EXPECT_EQ(app.MoteTx.Modu, "LORA");
    EXPECT_EQ(app.MoteTx.Datr, "SF12BW125");
    EXPECT_EQ(app.MoteTx.Codr, "4/5");
    EXPECT_TRUE(app.MoteTx.Adr);
    ASSERT_EQ(app.GwRx.size(), 2u);
    EXPECT_EQ(app.GwRx[0].Eui, "1112131415161718");
    EXPECT_EQ(app.GwRx[0].Time, "2024-03-05T14:07:09Z");
    EXPECT_TRUE(app.GwRx[0].TimeFromGateway);
    EXPECT_EQ(app.GwRx[0].Chan, 3);
    EXPECT_EQ(app.GwRx[0].RfCh, 1);
    EXPECT_EQ(app.GwRx[0].RSSI, -105);
    EXPECT_DOUBLE_EQ(app.GwRx[0].LSNR, -7.5);
    EXPECT_EQ(app.GwRx[1].Eui, "2122");
    EXPECT_EQ(app.GwRx[1].RSSI, -90);
}

TEST(UplinkDecode, AcceptsWhatTheRulesAllow) {
    // A row gives the values compared below, so the rows on integer limits and reals show that the
    // body is accepted, not which number is stored. Null acts by type: a text keeps what it had,
    // while payload and gateway list are emptied.
    const struct {
        std::string_view label;
        std::string_view body;
        std::string_view devEui;
        std::string_view payload;
        std::size_t gateways;
    } cases[] = {
        {"null body", "null", "", "", 0},
        {"null app", R"({"app":null})", "", "", 0},
        {"blanks and final line feed", " \t{\"app\":{\"moteeui\":\"A\"}}\r\n", "A", "", 0},
        {"unknown keys skipped with their value",
         R"({"x":[1,{"y":null}],"app":{"zzz":{"moteeui":"no"},"moteeui":"A"},"z":"q"})", "A", "",
         0},
        {"capital keys", R"({"APP":{"MOTEEUI":"A","GWRX":[{"EUI":"G"}]}})", "A", "", 1},
        {"later duplicate wins, whatever its case", R"({"app":{"moteeui":"y","MoteEUI":"x"}})", "x",
         "", 0},
        {"escaped key", R"({"app":{"mote\u0065ui":"A"}})", "A", "", 0},
        {"null leaves a text as it was", R"({"app":{"moteeui":"A","moteeui":null}})", "A", "", 0},
        {"null empties the gateway list", R"({"app":{"gwrx":[{"eui":"G"}],"gwrx":null}})", "", "",
         0},
        {"null element is an empty record", R"({"app":{"gwrx":[null,{"eui":"G"}]}})", "", "", 2},
        {"empty gateway list", R"({"app":{"gwrx":[]}})", "", "", 0},
        {"null empties the payload", R"({"app":{"userdata":{"payload":"QQ==","payload":null}}})",
         "", "", 0},
        {"payload as byte array", R"({"app":{"userdata":{"payload":[72,105]}}})", "", "Hi", 0},
        {"payload with line breaks", R"({"app":{"userdata":{"payload":"SGVs\r\nbG8="}}})", "",
         "Hello", 0},
        {"payload with leftover bits", R"({"app":{"userdata":{"payload":"QR=="}}})", "", "A", 0},
        {"empty payload", R"({"app":{"userdata":{"payload":""}}})", "", "", 0},
        {"limits of integer fields",
         R"({"app":{"userdata":{"port":255,"seqno":4294967295},)"
         R"("gwrx":[{"chan":0,"rssi":-9223372036854775808}]}})",
         "", "", 1},
        {"reals with fraction, exponent and underflow",
         R"({"app":{"motetx":{"freq":4.719E2},"gwrx":[{"lsnr":1e-400}]}})", "", "", 1},
    };
    // Two rows worth tracing: QR== holds the six-bit values 16 and 17, that is 010000 010001,
    // whose first eight bits 01000001 are the letter A; the four bits left over are dropped
    // although they are not zero. 1e-400 is too small for a double and is accepted, while 1e400 in
    // the fault table is refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label));
        const auto result = decodeUplink(c.body);
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(result->App.MoteEui, c.devEui);
        EXPECT_EQ(result->App.UserData.Payload, c.payload);
        EXPECT_EQ(result->App.GwRx.size(), c.gateways);
    }
}

TEST(UplinkDecode, MergesARepeatedRecordIntoTheSameFields) {
    // The second app object has a userdata with just seqno. Port and frequency survive from the
    // first, so a repeated object is filled further, not started afresh; a repeated gateway list
    // is replaced instead, as the next test but one shows.
    const auto result = decodeUplink(
        R"({"app":{"userdata":{"port":1},"motetx":{"freq":4.5}},"app":{"userdata":{"seqno":2}}})");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->App.UserData.Port, 1);
    EXPECT_EQ(result->App.UserData.Seqno, 2u);
    EXPECT_DOUBLE_EQ(result->App.MoteTx.Freq, 4.5);
}

TEST(UplinkDecode, RejectsTheWholeMessageWithTheFirstFault) {
    // An integer field judges the spelling as well as the value: -0, 1.0 and 1e2 are refused for
    // port though all lie within 0 to 255.
    const struct {
        std::string_view body;
        // Compared whole. Base64 offsets count from 0 in the payload text: SGVs bG8= fails at 4,
        // the blank, and SGVsbG8 at 7, its length, where a fourth character is missing from the
        // last group.
        std::string_view fault;
    } cases[] = {
        {"", "unexpected end of JSON input"},
        {"\xEF\xBB\xBF{}", "invalid character 0xEF looking for beginning of value"},
        {"{}{}", "invalid character '{' after top-level value"},
        {"[]", "cannot decode array into value of type DataUpPayload"},
        {R"({"app":[]})", "cannot decode array into DataUpPayload.app of type AppUp"},
        {R"({"app":{"userdata":"x"}})",
         "cannot decode string into AppUp.userdata of type UserData"},
        {R"({"app":{"gwrx":{}}})", "cannot decode object into AppUp.gwrx of type []GwRx"},
        {R"({"app":{"gwrx":[1]}})", "cannot decode number into AppUp.gwrx of type GwRx"},
        {R"({"app":{"moteeui":5}})", "cannot decode number into AppUp.moteeui of type string"},
        {R"({"app":{"userdata":{"port":256}}})",
         "cannot decode number 256 into UserData.port of type uint8"},
        {R"({"app":{"userdata":{"port":-1}}})",
         "cannot decode number -1 into UserData.port of type uint8"},
        {R"({"app":{"userdata":{"port":-0}}})",
         "cannot decode number -0 into UserData.port of type uint8"},
        {R"({"app":{"userdata":{"port":1.0}}})",
         "cannot decode number 1.0 into UserData.port of type uint8"},
        {R"({"app":{"userdata":{"port":1e2}}})",
         "cannot decode number 1e2 into UserData.port of type uint8"},
        {R"({"app":{"userdata":{"port":"1"}}})",
         "cannot decode string into UserData.port of type uint8"},
        {R"({"app":{"userdata":{"seqno":4294967296}}})",
         "cannot decode number 4294967296 into UserData.seqno of type uint32"},
        {R"({"app":{"gwrx":[{"rssi":-57.0}]}})",
         "cannot decode number -57.0 into GwRx.rssi of type int64"},
        {R"({"app":{"gwrx":[{"rssi":9223372036854775808}]}})",
         "cannot decode number 9223372036854775808 into GwRx.rssi of type int64"},
        {R"({"app":{"gwrx":[{"chan":1},{"chan":300}]}})",
         "cannot decode number 300 into GwRx.chan of type uint8"},
        {R"({"app":{"motetx":{"freq":"471.9"}}})",
         "cannot decode string into MoteTx.freq of type float64"},
        {R"({"app":{"motetx":{"freq":1e400}}})",
         "cannot decode number 1e400 into MoteTx.freq of type float64"},
        {R"({"app":{"motetx":{"datr":7}}})",
         "cannot decode number into MoteTx.datr of type string"},
        {R"({"app":{"motetx":{"adr":1}}})", "cannot decode number into MoteTx.adr of type bool"},
        {R"({"app":{"gwrx":[{"timefromgateway":"true"}]}})",
         "cannot decode string into GwRx.timefromgateway of type bool"},
        {R"({"app":{"userdata":{"payload":"SGVsbG8"}}})",
         "illegal base64 data at input byte 7 in UserData.payload"},
        {R"({"app":{"userdata":{"payload":"SGVs bG8="}}})",
         "illegal base64 data at input byte 4 in UserData.payload"},
        {R"({"app":{"userdata":{"payload":"SGVsbG8-"}}})",
         "illegal base64 data at input byte 7 in UserData.payload"},
        {R"({"app":{"userdata":{"payload":"SGVsbA=x"}}})",
         "illegal base64 data at input byte 7 in UserData.payload"},
        {R"({"app":{"userdata":{"payload":[1,256]}}})",
         "cannot decode number 256 into UserData.payload of type uint8"},
        {R"({"app":{"userdata":{"payload":true}}})",
         "cannot decode bool into UserData.payload of type []byte"},
        {R"({"app":{"userdata":{"port":256,"seqno":-1}}})",
         "cannot decode number 256 into UserData.port of type uint8"},
        {R"({"app":{"userdata":{"port":256}}},)", "invalid character ',' after top-level value"},
        {"{\"app\":{\"moteeui\":\"a\tb\"}}", "invalid character 0x09 in string literal"},
    };
    // Order matters in the rows with two faults. With port 256 before seqno -1 the earlier one is
    // reported, but a comma after the closed top-level value beats the port fault in front of it:
    // a syntax fault outranks a type fault met earlier in the text.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.body));
        EXPECT_EQ(faultOf(c.body), c.fault);
    }
}

TEST(UplinkDecode, ReusedRecordStartsEmptyForEveryMessage) {
    UplinkView reused;
    ASSERT_TRUE(decodeUplink(kSample, reused));
    // Names dir alone. The four fields checked next were set by the sample, so a value other than
    // the default would be a leftover.
    ASSERT_TRUE(decodeUplink(R"({"app":{"dir":"up"}})", reused));
    EXPECT_EQ(reused.App.MoteEui, "");
    EXPECT_EQ(reused.App.UserData.Payload, "");
    EXPECT_TRUE(reused.App.GwRx.empty());
    EXPECT_EQ(reused.App.MoteTx.Freq, 0);
    // Gateway records of the message before leave nothing behind in fewer, sparser ones.
    ASSERT_TRUE(decodeUplink(kSample, reused));
    ASSERT_TRUE(decodeUplink(R"({"app":{"gwrx":[{"chan":1}]}})", reused));
    ASSERT_EQ(reused.App.GwRx.size(), 1u);
    // Refers into the reused list, so it must not be read after the next decode into the same
    // record.
    const BasicGwRx<std::string_view>& only = reused.App.GwRx.front();
    EXPECT_EQ(only.Eui, "");
    EXPECT_EQ(only.Time, "");
    EXPECT_FALSE(only.TimeFromGateway);
    EXPECT_EQ(only.Chan, 1);
    EXPECT_EQ(only.RfCh, 0);
    EXPECT_EQ(only.RSSI, 0);
    EXPECT_EQ(only.LSNR, 0);
    // A repeated key replaces the list before, and null empties it.
    ASSERT_TRUE(decodeUplink(R"({"app":{"gwrx":[{},{}],"gwrx":[{"rssi":-1}]}})", reused));
    // One record, not three: the second list takes the place of the two empty records.
    ASSERT_EQ(reused.App.GwRx.size(), 1u);
    EXPECT_EQ(reused.App.GwRx.front().RSSI, -1);
    ASSERT_TRUE(decodeUplink(R"({"app":{"gwrx":[{}],"gwrx":null}})", reused));
    EXPECT_TRUE(reused.App.GwRx.empty());
}

// Read in place, plain texts are views into the body; texts with escapes or non-ASCII bytes
// are decoded into the record's storage and stay where they are while more are decoded (here
// more than one block of that storage, and gateway records enough to move their list).
TEST(UplinkDecode, InPlaceTextsOutsideTheBodyKeepTheirPlace) {
    std::string body =
        R"({"app":{"moteeui":"00112233","dir":"\u0075p","motetx":{"datr":"SF7\/125"},"gwrx":[)";
    constexpr int kGateways = 600;
    for (int i = 0; i < kGateways; ++i) {
        // A comma goes before every record but the first. The escaped letter in eui becomes two
        // UTF-8 bytes, which forces that text into the record's storage, while the plain time
        // beside it stays in the body.
        body += (i ? "," : "") + std::string(R"({"eui":"g\u00e9)") + std::to_string(i) +
                R"(","time":"plain"})";
    }
    body += "]}}";
    UplinkView view;
    // The body is complete before this call: appending to it later could move its buffer and leave
    // the views dangling.
    ASSERT_TRUE(decodeUplink(body, view));
    const auto inBody = [&](std::string_view text) {
        return text.data() >= body.data() && text.data() + text.size() <= body.data() + body.size();
    };
    EXPECT_EQ(view.App.MoteEui, "00112233");
    EXPECT_TRUE(inBody(view.App.MoteEui));
    EXPECT_EQ(view.App.Dir, "up");
    EXPECT_FALSE(inBody(view.App.Dir));
    EXPECT_EQ(view.App.MoteTx.Datr, "SF7/125");
    ASSERT_EQ(view.App.GwRx.size(), std::size_t(kGateways));
    for (int i = 0; i < kGateways; ++i) {
        // Runs after all 600 were decoded, so the first texts have lived through the growth of
        // storage and list: record 7 must still read g, the bytes C3 A9, then 7.
        EXPECT_EQ(view.App.GwRx[i].Eui, "g\xc3\xa9" + std::to_string(i));
        EXPECT_TRUE(inBody(view.App.GwRx[i].Time));
    }
    // The same record and the owning one agree.
    const auto owned = decodeUplink(body);
    ASSERT_TRUE(owned);
    EXPECT_EQ(owned->App.Dir, view.App.Dir);
    EXPECT_EQ(owned->App.GwRx.back().Eui, view.App.GwRx.back().Eui);
}

} // namespace
} // namespace ambrel
