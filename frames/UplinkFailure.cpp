/*
 * Builds a failure record that owns copies of its texts; a 5000-byte body keeps 4096 bytes while
 * bodySize says 5000.
 */
#include "frames/UplinkFailure.h"

#include <utility>

namespace ambrel {

UplinkFailure failureOf(std::string_view topic, std::string_view body, WallTime receivedAt,
                        std::string reason) {
    return {0,
            receivedAt,
            std::string(topic),
            std::move(reason),
            std::string(body.substr(0, UplinkFailure::kMaxBody)),
            body.size()};
}

} // namespace ambrel
