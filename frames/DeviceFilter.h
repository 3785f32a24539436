#pragma once

#include "core/Result.h"
#include "core/TextHash.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace ambrel {

// Device EUIs compared exactly: byte for byte, case-sensitive, untrimmed.
using DeviceSet = TextSet;

// The device list as typed: pieces between ASCII commas, unchanged, empty ones included.
// A full-width comma is refused with "请用英文逗号".
Result<DeviceSet> parseDeviceList(std::string_view text);

// Watch only the devices of `white`, or hide those of `black`. The UI thread changes it; the
// network thread asks it about every frame. Each set is published as an immutable snapshot, so
// a lookup never meets a set being rebuilt.
class DeviceFilter {
public:
    DeviceFilter();

    // Mirrors the "只看" radio button.
    void setWatchOnly(bool watchOnly) { m_watchOnly.store(watchOnly, std::memory_order_relaxed); }
    bool watchOnly() const { return m_watchOnly.load(std::memory_order_relaxed); }

    // Empties both sets, then fills the one of the given mode from the list. On a refused list
    // both sets stay empty.
    Status setDeviceList(std::string_view text, bool watchOnly);

    bool passes(std::string_view devEui) const;

    std::shared_ptr<const DeviceSet> white() const;
    std::shared_ptr<const DeviceSet> black() const;

private:
    std::atomic<bool> m_watchOnly{false};
    // Whether a set holds anything: with no list, a frame is decided without the lock, which
    // the decoding threads of a file would otherwise all take for every frame.
    std::atomic<bool> m_listed{false};
    mutable std::mutex m_mutex;
    std::shared_ptr<const DeviceSet> m_white;
    std::shared_ptr<const DeviceSet> m_black;
};

} // namespace ambrel
