/*
 * Holds the device list and decides, frame by frame, whether a device's rows are let through.
 * Setting a list parses the text outside the lock and publishes the result as a new shared set. A
 * lookup copies the pointer under the lock and searches after releasing it, so a replaced set
 * lives until its last reader is done.
 */
#include "frames/DeviceFilter.h"

namespace ambrel {
namespace {

constexpr std::string_view kFullWidthComma = "\xEF\xBC\x8C"; // U+FF0C

} // namespace

Result<DeviceSet> parseDeviceList(std::string_view text) {
    if (text.find(kFullWidthComma) != std::string_view::npos) {
        return Error{"请用英文逗号"};
    }
    DeviceSet devices;
    while (true) {
        // At the last piece comma is npos and substr takes the rest, so "a,,b" gives "a", an empty
        // piece and "b".
        const std::size_t comma = text.find(',');
        devices.emplace(text.substr(0, comma));
        if (comma == std::string_view::npos) {
            return devices;
        }
        text.remove_prefix(comma + 1);
    }
}

DeviceFilter::DeviceFilter()
    : m_white(std::make_shared<const DeviceSet>()), m_black(std::make_shared<const DeviceSet>()) {}

Status DeviceFilter::setDeviceList(std::string_view text, bool watchOnly) {
    const auto empty = std::make_shared<const DeviceSet>();
    {
        const std::lock_guard lock(m_mutex);
        m_white = empty;
        m_black = empty;
        m_listed.store(false, std::memory_order_release);
    }
    auto devices = parseDeviceList(text);
    if (!devices) {
        return devices.error();
    }
    auto set = std::make_shared<const DeviceSet>(std::move(devices).value());
    const std::lock_guard lock(m_mutex);
    m_listed.store(!set->empty(), std::memory_order_release);
    (watchOnly ? m_white : m_black) = std::move(set);
    return success();
}

bool DeviceFilter::passes(std::string_view devEui) const {
    const bool watching = watchOnly();
    if (!m_listed.load(std::memory_order_acquire)) {
        return !watching;
    }
    std::shared_ptr<const DeviceSet> set;
    {
        const std::lock_guard lock(m_mutex);
        // Only one mode's set is ever filled, so after a change of mode the other, empty one gives
        // the same answer as no list.
        set = watching ? m_white : m_black;
    }
    const bool listed = !set->empty() && set->find(devEui) != set->end();
    return watching ? listed : !listed;
}

std::shared_ptr<const DeviceSet> DeviceFilter::white() const {
    const std::lock_guard lock(m_mutex);
    return m_white;
}

std::shared_ptr<const DeviceSet> DeviceFilter::black() const {
    const std::lock_guard lock(m_mutex);
    return m_black;
}

} // namespace ambrel
