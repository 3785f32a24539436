// Any body read as a network server's uplink event (ChirpStack v4's, or The Things Stack v3's
// when built with AMBREL_FUZZ_THINGS_STACK) must never crash or hang; a record that read another
// body before reads it as a fresh one does, field by field and on the fault.
#include "fuzz/Check.h"
#include "messages/ServerUplink.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

using ambrel::fuzz::check;

#if defined(AMBREL_FUZZ_THINGS_STACK)
ambrel::Status decode(std::string_view body, ambrel::UplinkView& view) {
    return ambrel::decodeThingsStackUplink(body, view);
}
constexpr std::string_view kEarlier =
    R"({"end_device_ids":{"dev_eui":"\u0041"},"uplink_message":{"rx_metadata":[{},{}]}})";
#else
ambrel::Status decode(std::string_view body, ambrel::UplinkView& view) {
    return ambrel::decodeChirpStackUplink(body, view);
}
constexpr std::string_view kEarlier =
    R"({"deviceInfo":{"devEui":"\u0041"},"rxInfo":[{"gatewayId":"x"},{},{}]})";
#endif

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    ambrel::UplinkView fresh;
    const ambrel::Status first = decode(body, fresh);
    ambrel::UplinkView reused;
    static_cast<void>(decode(kEarlier, reused));
    const ambrel::Status again = decode(body, reused);
    check(first.ok() == again.ok());
    if (!first) {
        check(first.error().message == again.error().message);
        check(first.error().message.size() < 4096);
        return 0;
    }
    check(!fresh.App.MoteEui.empty());
    check(fresh.App.MoteEui == reused.App.MoteEui);
    check(fresh.App.UserData.Seqno == reused.App.UserData.Seqno);
    check(fresh.App.UserData.Port == reused.App.UserData.Port);
    check(fresh.App.UserData.Payload == reused.App.UserData.Payload);
    check(fresh.App.MoteTx.Datr == reused.App.MoteTx.Datr);
    check(fresh.App.MoteTx.Codr == reused.App.MoteTx.Codr);
    check(fresh.App.GwRx.size() == reused.App.GwRx.size());
    for (std::size_t i = 0; i < fresh.App.GwRx.size(); ++i) {
        check(fresh.App.GwRx[i].Eui == reused.App.GwRx[i].Eui);
        check(fresh.App.GwRx[i].RSSI == reused.App.GwRx[i].RSSI);
    }
    return 0;
}
