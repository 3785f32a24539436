#pragma once

#include "codecs/CodecSet.h"
#include "core/BackgroundWorker.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ambrel {

// A frame to decode, copied off the table.
struct CodecFrame {
    std::uint64_t epoch = 0; // of the table: its arrival numbers start again after 清空数据
    std::int64_t index = 0;  // the row's arrival number
    std::string devEui;
    int port = 0;
    std::string payload;
    WallTime received;
};

// What came of it: the codec's result, and its numeric values by path ("temperature_3",
// "gps_1.latitude", "values[2]") for charting.
struct DecodedFrame {
    std::uint64_t epoch = 0;
    std::int64_t index = 0;
    std::string devEui;
    WallTime received;
    DecodedPayload decoded;
    std::vector<std::pair<std::string, double>> numbers;
};

// The numeric values of a decoded JSON object, by path; at most `limit` of them.
std::vector<std::pair<std::string, double>> numericValues(std::string_view json,
                                                          std::size_t limit = 64);

// A path of numericValues as the names a tree shows: "gps_1.latitude" gives gps_1 and
// latitude, pm["2.5"] gives pm and 2.5, "values[2]" stays one.
std::vector<std::string> pathParts(std::string_view path);

// Runs the payload codecs on a worker of its own, never on the UI or network thread. Frames
// wait in a bounded queue; when too many wait, new ones are refused (and counted) rather than
// slowing anything else: they are decoded on demand when someone looks at them. Results are
// handed to `onResults` on the worker thread, a batch at a time.
class CodecWorker {
public:
    static constexpr std::size_t kMaxWaitingFrames = 50000;
    using ResultsHandler = std::function<void(std::vector<DecodedFrame>)>;

    explicit CodecWorker(ResultsHandler onResults);
    // Lets go of the codecs on the worker, then closes it within BackgroundWorker::kCloseLimit.
    ~CodecWorker();
    CodecWorker(const CodecWorker&) = delete;
    CodecWorker& operator=(const CodecWorker&) = delete;

    void setRules(CodecRules rules);
    // False when the frames were refused because the worker is too far behind.
    bool submit(std::vector<CodecFrame> frames);
    // Runs `task` with the worker's codecs before the frames that wait: what the user asks for
    // (a frame's details, a check of the rules) never waits behind the live backlog, only
    // behind the frame being decoded.
    void run(std::function<void(CodecSet&)> task);
    // Frames submitted and not yet decoded.
    std::size_t waiting() const { return m_waiting->load(); }
    // For a caller that may wait (a file's reader), never the UI thread: blocks until `frames`
    // more would be taken.
    void waitForRoom(std::size_t frames);
    // Blocks until every frame submitted has been decoded and its results handed on.
    void waitUntilDecoded();

private:
    struct State;
    void ask(std::function<void(State&)> task);
    std::shared_ptr<State> m_state; // the worker's only
    std::shared_ptr<std::atomic<std::size_t>> m_waiting;
    BackgroundWorker m_worker;
};

} // namespace ambrel
