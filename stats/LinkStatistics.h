#pragma once

#include "core/TextIndex.h"
#include "core/Time.h"
#include "stats/IndexSet.h"
#include "stats/RadioUsage.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel {

// One received frame as the statistics see it.
struct FrameFacts {
    std::string_view devEui;
    std::string_view gatewayEui; // empty without a reception record
    WallSeconds time{};
    std::uint32_t counter = 0;
    bool hasReception = false; // RSSI and SNR below are real
    std::int64_t rssi = 0;
    double snr = 0;
    double frequency = 0; // MHz
    FrameRadio radio;
};

// Minimum, mean and maximum of a series, kept as it grows.
struct RunningFigures {
    std::uint64_t count = 0;
    double min = 0;
    double max = 0;
    double sum = 0;

    void add(double value);
    std::optional<double> mean() const;
};

// A point of a device's chart; `lostBefore` frames were missing just before it.
struct LinkPoint {
    WallSeconds time;
    double rssi;
    double snr;
    bool hasReception;
    std::uint32_t lostBefore;
    std::uint8_t spreadingFactor; // 0: not a LoRa rate
};

// What is known of a device, but for its chart.
struct DeviceFigures {
    std::string devEui;
    std::uint64_t frames = 0;
    WallSeconds firstSeen{};
    WallSeconds lastSeen{};
    std::uint32_t firstCounter = 0; // of the current run (since the last reset)
    std::uint32_t lastCounter = 0;
    std::uint64_t lost = 0;
    std::uint64_t duplicates = 0;
    std::uint64_t resets = 0;
    RunningFigures rssi;
    RunningFigures snr;
    IndexSet gateways;            // heard by: indices into LinkStatistics::gateways()
    std::string_view lastGateway; // the gateway's own EUI, in the statistics that hold it
    WallSeconds earliest{};       // of the frames, whatever order they came in
    WallSeconds latest{};
    DeviceRadio radio;

    double lossPercent() const;
    // Mean seconds between frames; none for a single frame.
    std::optional<double> meanInterval() const;
};

struct DeviceLink : DeviceFigures {
    std::vector<LinkPoint> points; // thinned past kMaxPoints
};

struct GatewayLink {
    std::string gatewayEui;
    std::uint64_t frames = 0;
    IndexSet devices; // indices into LinkStatistics::devices()
    RunningFigures rssi;
    RunningFigures snr;
    WallSeconds lastSeen{};
    GatewayRadio radio;
};

// Link quality per device and per gateway, kept frame by frame in arrival order, in constant
// time per frame. Frame counters are 32-bit: a step from near 2^32 to a small value continues
// the run; a step forward of at most kMaxGap frames counts the frames in between as lost; the
// same counter again, or one at most kReplayWindow below the last, is a duplicate; anything else
// (a device that rejoined or restarted) is a reset and starts a new run, without loss.
class LinkStatistics {
public:
    static constexpr std::uint32_t kMaxGap = 16384;
    static constexpr std::uint32_t kReplayWindow = 16;
    static constexpr std::size_t kMaxPoints = 10000;

    LinkStatistics() = default;
    // Its indexes point into its own entries: moved, they stay valid; it is never copied.
    LinkStatistics(LinkStatistics&&) = default;
    LinkStatistics& operator=(LinkStatistics&&) = default;
    LinkStatistics(const LinkStatistics&) = delete;
    LinkStatistics& operator=(const LinkStatistics&) = delete;

    void add(const FrameFacts& frame);
    // A downlink published to a device: its time on air (no payload CRC), at 125 kHz and 4/5.
    void addDownlink(std::string_view devEui, int spreadingFactor, std::size_t payloadBytes);
    void clear();
    // The index in devices() of the device with this EUI; none when it has not been heard.
    std::optional<std::size_t> deviceIndexOf(std::string_view devEui) const;

    // In the order first seen; indices stay valid until clear().
    const std::deque<DeviceLink>& devices() const { return m_devices; }
    const std::deque<GatewayLink>& gateways() const { return m_gateways; }
    // Changes with every frame added and every clear().
    std::uint64_t generation() const { return m_generation; }

private:
    // Indices into m_devices and m_gateways, made the first time the key is seen.
    std::size_t deviceFor(std::string_view devEui);
    std::size_t gatewayFor(std::string_view gatewayEui);
    static void countCounter(DeviceLink& device, std::uint32_t counter, std::uint32_t& lostBefore);
    static void addPoint(DeviceLink& device, const LinkPoint& point);
    void addRadio(DeviceLink& device, const FrameFacts& frame);

    std::deque<DeviceLink> m_devices; // never moved as they grow
    std::deque<GatewayLink> m_gateways;
    // Of the EUIs their entries hold, so a key costs no string.
    TextIndex m_deviceIndex;
    TextIndex m_gatewayIndex;
    std::uint64_t m_generation = 0;
    LocalDays m_days;
};

} // namespace ambrel
