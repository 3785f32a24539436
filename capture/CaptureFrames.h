#pragma once

#include "capture/CaptureReader.h"
#include "core/Cancellation.h"
#include "frames/DeviceFilter.h"
#include "frames/UplinkFailure.h"
#include "frames/UplinkIntake.h"

#include <cstdint>
#include <functional>
#include <string>

namespace ambrel {

// A piece of a capture as decoded, in file order: the rows of the frames it held, what failed
// (each with its line number), and how far the reading got.
struct CaptureFramesChunk {
    ReadFrames frames;
    CaptureReadSummary summary;
    std::uint64_t bytesRead = 0;
    std::uint64_t fileSize = 0;
    std::uint64_t gatewayTimes = 0; // bare bodies timed by their first gateway record's time
    std::uint64_t readTimes = 0;    // bare bodies without one, timed when the file was read
};

struct CaptureFramesOptions {
    const DeviceFilter* filter = nullptr; // every device when none; it must outlive the reading
    RawBody rawBody = RawBody::Kept;      // the table keeps the bodies; a judge needs none
    std::size_t rowLimit = 0;             // of a chunk's batch's first reservation; 0: its lines
};

// Reads a capture (or a file of one uplink body per line) into rows, as live frames become
// rows: the same decoding and device filter, with the recorded times (a bare body takes its
// first gateway record's time, or the time the reading started). The file is read on the
// calling thread and its chunks decoded on every core; `onChunk` gets each on the calling
// thread, in file order, and may wait there (for room, say). A line that holds no frame is a
// failure naming its line. The window's capture loader and ambrel-check both read this way.
Status readCaptureFrames(const std::string& path, const CaptureFramesOptions& options,
                         const std::function<void(CaptureFramesChunk&)>& onChunk,
                         const Cancellation& cancel);

} // namespace ambrel
