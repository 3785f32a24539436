#pragma once

#include <cstdint>
#include <string_view>

namespace ambrel {

// Something that takes a copy of every message of the uplink subscription as it arrives, before
// decoding (a capture recorder). Called on the network thread: it must never wait for long.
class MessageTap {
public:
    virtual ~MessageTap() = default;
    virtual void record(std::int64_t receivedAtMs, std::string_view topic,
                        std::string_view body) = 0;
};

} // namespace ambrel
