#pragma once

#include "core/Time.h"

#include <string_view>

namespace ambrel {

// Something that takes a copy of every message of the uplink subscription as it arrives, before
// decoding (a capture recorder). Called on the network thread: it must never wait for long, and
// the views are only valid during the call.
class MessageTap {
public:
    virtual ~MessageTap() = default;
    virtual void record(WallTime receivedAt, std::string_view topic, std::string_view body) = 0;
};

} // namespace ambrel
