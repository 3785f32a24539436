/*
 * Folds frames and downlinks one by one into running figures per device and per gateway. A frame
 * finds or makes its device's entry, has its counter judged against the last one, then feeds the
 * signal figures, the gateway's entry, the airtime and the chart. Devices and gateways refer to
 * each other by index, and the text indexes hold positions too, so entries are only appended until
 * clear() drops them together. Loss, duplicates and resets depend on the order of the calls, not
 * on the frames' times.
 */
#include "stats/LinkStatistics.h"

#include <algorithm>
#include <chrono>

namespace ambrel {

void RunningFigures::add(double value) {
    // The first value sets both bounds; the initial 0 would otherwise stay the maximum of readings
    // such as -100.
    min = count == 0 ? value : std::min(min, value);
    max = count == 0 ? value : std::max(max, value);
    sum += value;
    ++count;
}

std::optional<double> RunningFigures::mean() const {
    if (count == 0) {
        return std::nullopt;
    }
    return sum / static_cast<double>(count);
}

double DeviceFigures::lossPercent() const {
    const double expected = static_cast<double>(frames + lost);
    // `frames` includes duplicates. 97 frames and 3 lost give 3 %; with neither, the result is 0
    // instead of a division by zero.
    return expected > 0 ? 100.0 * static_cast<double>(lost) / expected : 0;
}

// From the span of the frames' times, so frames that came out of time order (read from a file,
// a clock step) never make it negative.
std::optional<double> DeviceFigures::meanInterval() const {
    if (frames < 2) {
        return std::nullopt;
    }
    // There is one gap fewer than frames: 5 frames spanning 40 s give 10 s.
    return std::chrono::duration<double>(latest - earliest).count() /
           static_cast<double>(frames - 1);
}

namespace {

// The index of the entry for `key`, made (with `keyField` set) the first time the key is seen.
template <class Link, class Keyed>
std::size_t entryFor(std::deque<Link>& links, TextIndex& index, std::string_view key,
                     std::string Keyed::*keyField) {
    // The index stores positions only, so the probe is given a way to read an entry's text back
    // from `links`. Its result is passed on to insert() when the key is new.
    const TextIndex::Probe found =
        index.probe(key, [&](std::uint32_t at) { return std::string_view(links[at].*keyField); });
    if (found.position) {
        return *found.position;
    }
    links.emplace_back().*keyField = key;
    index.insert(found, static_cast<std::uint32_t>(links.size() - 1));
    return links.size() - 1;
}

} // namespace

std::size_t LinkStatistics::deviceFor(std::string_view devEui) {
    return entryFor(m_devices, m_deviceIndex, devEui, &DeviceLink::devEui);
}

std::size_t LinkStatistics::gatewayFor(std::string_view gatewayEui) {
    return entryFor(m_gateways, m_gatewayIndex, gatewayEui, &GatewayLink::gatewayEui);
}

void LinkStatistics::countCounter(DeviceLink& device, std::uint32_t counter,
                                  std::uint32_t& lostBefore) {
    // Unsigned arithmetic: a step over 2^32 is a small step forward.
    const std::uint32_t forward = counter - device.lastCounter;
    const std::uint32_t backward = device.lastCounter - counter;
    // With the last counter at 100, 90 is 10 back and a duplicate, while 80 is 20 back and ends as
    // a reset below. A duplicate leaves `lastCounter` alone, so the run goes on from where it was.
    if (forward == 0 || (backward > 0 && backward <= kReplayWindow)) {
        ++device.duplicates;
        return;
    }
    // From 100 to 104 is 4 forward, so 3 were lost; from 4294967295 to 2 is 3 forward, so 2 were.
    if (forward <= kMaxGap) {
        lostBefore = forward - 1;
        device.lost += lostBefore;
    } else {
        ++device.resets;
        device.firstCounter = counter;
    }
    device.lastCounter = counter;
}

// Past kMaxPoints, every other point goes: the chart keeps the whole span, less densely. Lost
// frames stay marked on the point that follows them.
void LinkStatistics::addPoint(DeviceLink& device, const LinkPoint& point) {
    // Thinned just before the push, 10000 points become 5000, so the limit is never passed and the
    // next thinning is 5000 points away.
    if (device.points.size() == kMaxPoints) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < device.points.size(); i += 2) {
            LinkPoint merged = device.points[i];
            if (i + 1 < device.points.size()) {
                merged.lostBefore += device.points[i + 1].lostBefore;
            }
            device.points[kept++] = merged;
        }
        device.points.resize(kept);
    }
    device.points.push_back(point);
}

void LinkStatistics::add(const FrameFacts& frame) {
    ++m_generation;
    const std::size_t deviceIndex = deviceFor(frame.devEui);
    DeviceLink& device = m_devices[deviceIndex];
    std::uint32_t lostBefore = 0;
    // A downlink may have made the entry already, so `frames`, not a new entry, marks the first
    // frame, which has no earlier counter to compare with.
    if (device.frames == 0) {
        device.firstSeen = frame.time;
        device.firstCounter = frame.counter;
        device.lastCounter = frame.counter;
        device.earliest = device.latest = frame.time;
    } else {
        countCounter(device, frame.counter, lostBefore);
        device.earliest = std::min(device.earliest, frame.time);
        device.latest = std::max(device.latest, frame.time);
    }
    ++device.frames;
    device.lastSeen = frame.time;
    if (frame.hasReception) {
        device.rssi.add(static_cast<double>(frame.rssi));
        device.snr.add(frame.snr);
        const std::size_t gatewayIndex = gatewayFor(frame.gatewayEui);
        // A view of the gateway's own string, not of the caller's text: a deque growing at its end
        // leaves its elements in place, so the view holds until clear().
        device.lastGateway = m_gateways[gatewayIndex].gatewayEui;
        device.gateways.insert(gatewayIndex);
        GatewayLink& gateway = m_gateways[gatewayIndex];
        ++gateway.frames;
        gateway.devices.insert(deviceIndex);
        gateway.rssi.add(static_cast<double>(frame.rssi));
        gateway.snr.add(frame.snr);
        gateway.lastSeen = frame.time;
        // The spreading factor is the array index itself, so it must be below 13.
        ++gateway.radio.framesPerSpreadingFactor[frame.radio.spreadingFactor];
        if (frame.radio.hasChannel) {
            ++gateway.radio.framesPerChannel[frame.radio.channel];
        }
    }
    addRadio(device, frame);
    addPoint(device, {frame.time, static_cast<double>(frame.rssi), frame.snr, frame.hasReception,
                      lostBefore, frame.radio.spreadingFactor});
}

void LinkStatistics::addRadio(DeviceLink& device, const FrameFacts& frame) {
    DeviceRadio& radio = device.radio;
    ++radio.framesPerSpreadingFactor[frame.radio.spreadingFactor];
    if (const auto key = frequencyKey(frame.frequency); key) {
        ++radio.framesPerFrequency[*key];
    }
    const Result<AirtimeFigures> airtime = frame.radio.airtime();
    // Such a frame still counts by spreading factor and frequency, but leaves the hour and the day
    // alone.
    if (!airtime) {
        ++radio.framesWithoutAirtime;
        return;
    }
    radio.airtime += airtime->total;
    radio.lastHour.add(frame.time, airtime->total);
    const std::int64_t day = m_days.dayOf(frame.time);
    // A later day, or a sum still at zero, starts the day anew. Otherwise a frame from an earlier
    // day adds to `airtime` but not to today's sum.
    if (day > radio.today || radio.airtimeToday.count() == 0) {
        radio.today = day;
        radio.airtimeToday = {};
    }
    if (day == radio.today) {
        radio.airtimeToday += airtime->total;
    }
}

void LinkStatistics::addDownlink(std::string_view devEui, int spreadingFactor,
                                 std::size_t payloadBytes) {
    ++m_generation;
    DeviceRadio& radio = m_devices[deviceFor(devEui)].radio;
    ++radio.downlinks;
    const std::size_t phy = payloadBytes + kLoRaWanOverhead;
    // Outside these ranges the downlink is counted but adds no airtime.
    if (spreadingFactor >= 5 && spreadingFactor <= 12 && phy <= kMaxPhyPayload) {
        radio.downlinkAirtime += timeOnAir({spreadingFactor, 125}, 1, phy, false).total;
    }
}

std::optional<std::size_t> LinkStatistics::deviceIndexOf(std::string_view devEui) const {
    return m_deviceIndex.find(
        devEui, [this](std::uint32_t at) { return std::string_view(m_devices[at].devEui); });
}

// Every container starts anew: cleared, a deque keeps a block.
void LinkStatistics::clear() {
    // Counts on instead of returning to 0, so a reader holding an earlier generation notices the
    // change.
    ++m_generation;
    m_devices = {};
    m_gateways = {};
    m_deviceIndex.clear();
    m_gatewayIndex.clear();
}

} // namespace ambrel
