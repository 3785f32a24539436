/*
 * Judges a plan's frames one by one and reads captures as batches of such frames. Each row goes to
 * the judge, then to the codecs, and what they decode is judged next; in a live run the downlinks
 * the frame made due are sent last. A capture is read in chunks, which worker threads turn into
 * batches while the calling thread hands finished ones on in file order. The judging itself takes
 * no lock, so it relies on one thread at a time calling it.
 */
#include "tools/check/PlanCheck.h"

#include "core/Cores.h"
#include "core/OrderedWork.h"
#include "frames/DeviceFilter.h"
#include "frames/UplinkIntake.h"
#include "plans/FrameJudging.h"

#include <optional>
#include <thread>
#include <variant>

namespace ambrel {

PlanCheck::PlanCheck(std::shared_ptr<const Plan> plan, std::unique_ptr<CodecSet> codecs,
                     bool figures)
    : m_plan(plan), m_judge(plan), m_figures(plan), m_keepFigures(figures),
      m_codecs(std::move(codecs)) {}

// The schedule is made together with the sender, so addFrames can use it whenever `m_send` is set.
// A second call starts a fresh schedule.
void PlanCheck::setDownlinkSender(DownlinkSender send) {
    m_send = std::move(send);
    m_schedule = std::make_unique<DownlinkSchedule>(m_plan);
}

void PlanCheck::addFrames(const FrameBatch& batch) {
    for (std::size_t i = 0; i < batch.rows.size(); ++i) {
        // The number runs on across batches: after a first batch of 3 rows, the next batch starts
        // at 4.
        const JudgedFrame frame = judgedFrame(batch, i, ++m_index);
        m_lastTime = frame.time;
        m_judge.addFrame(frame);
        if (m_keepFigures) {
            m_figures.addFrame(frame);
        }
        const TeskTexts texts = batch.texts(i);
        const std::optional<DecodedPayload> decoded =
            m_codecs ? m_codecs->decode(texts.devEui, frame.port, texts.payload,
                                        WallTime(frame.time.time_since_epoch()))
                     : std::nullopt;
        if (decoded) {
            // Points into `decoded`, which lives only until the end of this row's turn.
            const JudgedDecode judged{frame.index, frame.devEui, frame.time, &*decoded};
            m_judge.addDecoded(judged);
            if (m_keepFigures) {
                m_figures.addDecoded(judged);
            }
        }
        if (m_send) {
            for (const DueDownlink& due : m_schedule->addFrame(frame)) {
                m_judge.addDownlink(due.devEui, m_send(due));
            }
        }
    }
}

namespace {

struct DecodedChunk {
    FrameBatch batch;
    CaptureReadSummary summary;
    std::uint64_t bytesRead = 0;
    std::uint64_t fileSize = 0;
};

// Runs on a worker thread, so the intake and the batch are its own; the filter is shared between
// chunks and only read.
DecodedChunk decodeChunk(const CaptureChunk& chunk, WallTime now, const DeviceFilter& filter) {
    UplinkIntake intake(filter, RawBody::Dropped);
    DecodedChunk decoded;
    decoded.bytesRead = chunk.bytesRead;
    decoded.fileSize = chunk.fileSize;
    // A row without its body keeps its EUIs and payload: well under the line's length.
    decoded.batch.reserve(chunk.lineFeeds + 1, chunk.bytes.size() / 2);
    CaptureLineHandlers handlers;
    handlers.onMessage = [&](const CapturedMessageView& message, std::size_t) {
        if (message.timed) {
            intake.handleUplink(message.body, wholeSeconds(message.receivedAt), decoded.batch);
        } else {
            bool fromBody = false;
            intake.handleUntimedUplink(message.body, wholeSeconds(message.receivedAt),
                                       decoded.batch, fromBody);
        }
    };
    handlers.onBadLine = [](std::string_view, std::size_t, const Error&) {};
    decoded.summary = decodeCaptureChunk(chunk, now, handlers);
    return decoded;
}

} // namespace

Result<CaptureReadSummary> readCaptureFrames(const std::string& path,
                                             const std::function<void(const FrameBatch&)>& onBatch,
                                             const CaptureProgress& progress,
                                             const Cancellation& cancel) {
    // Taken once, so every chunk is decoded against the same time whichever thread gets it.
    const WallTime now = wallNow();
    const DeviceFilter everyDevice;
    CaptureReadSummary summary;
    OrderedWork<CaptureChunk, DecodedChunk, std::monostate> decoding(
        availableCores(), 4, [] { return std::monostate(); },
        [&](CaptureChunk& chunk, std::monostate&) { return decodeChunk(chunk, now, everyDevice); });
    const auto handOn = [&](const DecodedChunk& decoded) {
        summary.add(decoded.summary);
        onBatch(decoded.batch);
        if (progress) {
            progress(decoded.bytesRead, decoded.fileSize);
        }
    };
    const Status read = readCaptureChunks(
        path,
        [&](CaptureChunk&& chunk) {
            if (std::optional<DecodedChunk> done = decoding.push(std::move(chunk))) {
                handOn(*done);
            }
        },
        cancel);
    // Reading ends before decoding does: the chunks still in the works are drained here. This
    // happens after a read error too, so `onBatch` may have seen frames although the call returns
    // an error.
    while (!cancel.cancelled()) {
        std::optional<DecodedChunk> done = decoding.next();
        if (!done) {
            break;
        }
        handOn(*done);
    }
    if (!read) {
        return read.error();
    }
    if (cancel.cancelled()) {
        return cancelledError();
    }
    return summary;
}

} // namespace ambrel
