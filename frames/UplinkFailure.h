#pragma once

#include "core/Time.h"
#include "frames/Tesk.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel {

// An uplink that did not decode, as kept for the operator to look at.
struct UplinkFailure {
    // How much of a body is kept: enough to see what it was, never a whole flood's worth.
    static constexpr std::size_t kMaxBody = 4096;

    std::uint64_t number = 0; // counts every failure since the feed started, from 1
    WallTime receivedAt;
    std::string topic;
    std::string reason;       // the line written to standard output, without its line feed
    std::string body;         // at most kMaxBody bytes of it
    std::size_t bodySize = 0; // of the whole body
};

// The kept form of an undecodable body: its first kMaxBody bytes and its size.
UplinkFailure failureOf(std::string_view topic, std::string_view body, WallTime receivedAt,
                        std::string reason);

// What a file's reader makes of a piece of it in one go: rows made by its own intake, and what
// failed.
struct ReadFrames {
    FrameBatch batch;
    std::vector<UplinkFailure> failures;
    std::uint64_t filtered = 0;
    std::uint64_t otherEvents = 0; // a network server's events that are no uplink
};

} // namespace ambrel
