/*
 * Decodes batches of frames on a background thread and hands on the results, with their numbers
 * listed by path. Asks sit in a queue of their own that is looked at before each frame, so a long
 * batch does not hold them up. Posted tasks share ownership of the State they use, so it lives as
 * long as they do. The waiting count falls frame by frame, but callers that wait are woken once a
 * batch ends.
 */
#include "codecs/CodecWorker.h"

#include "json/JsonTree.h"
#include "json/JsonWriter.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>

namespace ambrel {
namespace {

// ".key", "[2]" for an element, or ["key"] when the key itself holds a dot or a bracket (a
// field such as "pm": {"2.5": …} stays one key).
std::string pathStep(const std::string& key, bool element, bool first) {
    if (element) {
        return key;
    }
    if (key.find_first_of(".[]\"") != std::string::npos || key.empty()) {
        std::string quoted = "[";
        json::appendString(quoted, key);
        return quoted + "]";
    }
    return first ? key : "." + key;
}

// Walks depth first and builds the path on the way down: {"pm": {"2.5": 7}} gives pm["2.5"] with
// 7. Strings, booleans and nulls add nothing, and the walk stops once `limit` numbers are found.
void collectNumbers(const json::TreeNode& node, const std::string& path,
                    std::vector<std::pair<std::string, double>>& out, std::size_t limit) {
    if (out.size() >= limit) {
        return;
    }
    if (node.kind == json::Kind::Number) {
        if (!node.cut) { // a literal cut for showing has no value to chart
            out.emplace_back(path, std::strtod(node.text.c_str(), nullptr));
        }
        return;
    }
    for (const json::TreeNode& child : node.children) {
        collectNumbers(child,
                       path + pathStep(child.key, node.kind == json::Kind::Array, path.empty()),
                       out, limit);
    }
}

} // namespace

std::vector<std::pair<std::string, double>> numericValues(std::string_view json,
                                                          std::size_t limit) {
    std::vector<std::pair<std::string, double>> numbers;
    // Text that does not parse gives an empty list, not an error.
    if (const auto tree = json::parseTree(json, {.text = 64, .nodes = 4 * limit, .depth = 8});
        tree) {
        collectNumbers(*tree, "", numbers, limit);
    }
    return numbers;
}

std::vector<std::string> pathParts(std::string_view path) {
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '.') {
            parts.emplace_back();
        } else if (path.substr(i, 2) == "[\"") {
            // A quoted name at the start, or right after another quoted one, fills the empty part
            // already there; after pm it needs a new one.
            if (!parts.back().empty()) {
                parts.emplace_back();
            }
            for (i += 2; i < path.size() && path[i] != '"'; ++i) {
                // The character after a backslash is taken as it is, so an escaped quote does not
                // end the name.
                if (path[i] == '\\' && i + 1 < path.size()) {
                    ++i;
                }
                parts.back() += path[i];
            }
            ++i; // the closing bracket
            // A dot that follows opens the next part itself, so adding one here as well would
            // leave an empty name between them.
            if (i + 1 < path.size() && path[i + 1] != '.') {
                parts.emplace_back();
            }
        } else {
            parts.back() += path[i];
        }
    }
    return parts;
}

struct CodecWorker::State {
    // Only ever touched on the worker thread.
    std::unique_ptr<CodecSet> codecs = std::make_unique<CodecSet>(CodecRules{});
    ResultsHandler onResults;

    // Batches of frames submitted and done, for the callers that wait.
    std::mutex batchesMutex;
    std::condition_variable batchDone;
    std::uint64_t batchesSubmitted = 0;
    std::uint64_t batchesDone = 0;

    void finishBatch() {
        const std::lock_guard lock(batchesMutex);
        ++batchesDone;
        batchDone.notify_all();
    }

    // What the user asked for: served before the next frame of the live backlog.
    std::mutex asksMutex;
    std::deque<std::function<void(State&)>> asks;
    std::atomic<bool> asked{false};

    void ask(std::function<void(State&)> task) {
        const std::lock_guard lock(asksMutex);
        asks.push_back(std::move(task));
        // Set under the same lock that serveAsks() holds to clear it, so an ask added as the queue
        // runs empty is not lost. Between frames the flag alone is read, without locking.
        asked = true;
    }
    void serveAsks() {
        while (asked.load()) {
            std::function<void(State&)> task;
            {
                const std::lock_guard lock(asksMutex);
                if (asks.empty()) {
                    asked = false;
                    return;
                }
                task = std::move(asks.front());
                asks.pop_front();
            }
            // Runs outside the lock, so other threads can add asks meanwhile, and the task may add
            // one itself.
            task(*this);
        }
    }
};

CodecWorker::CodecWorker(ResultsHandler onResults)
    : m_state(std::make_shared<State>()), m_waiting(std::make_shared<std::atomic<std::size_t>>(0)) {
    m_state->onResults = std::move(onResults);
}

CodecWorker::~CodecWorker() {
    // Qt's script engines go on the thread that made them.
    m_worker.post([state = m_state] {
        {
            const std::lock_guard lock(state->asksMutex);
            // Asks still queued are dropped without running, as the codecs they would use go next.
            state->asks.clear();
        }
        state->codecs.reset();
    });
    m_worker.close();
}

// An ask has two ways to be served: between the frames of a running batch, or by the task posted
// here. Whichever comes second finds the queue empty and does nothing.
void CodecWorker::ask(std::function<void(State&)> task) {
    m_state->ask(std::move(task));
    // When the queue is full, the backlog's next frame serves it.
    m_worker.post([state = m_state] { state->serveAsks(); });
}

void CodecWorker::setRules(CodecRules rules) {
    // As an ask, so that what the user asks next sees the new rules.
    ask([rules = std::move(rules)](State& state) {
        // The new set starts with no compiled scripts and no pauses. Frames already waiting are
        // decoded by the new rules, even the rest of a batch under way.
        state.codecs = std::make_unique<CodecSet>(rules);
    });
}

bool CodecWorker::submit(std::vector<CodecFrame> frames) {
    const std::size_t count = frames.size();
    // A batch is taken whole or not at all: with 49,990 waiting, 10 more fit and 11 are refused.
    if (m_waiting->load() + count > kMaxWaitingFrames) {
        return false;
    }
    *m_waiting += count;
    {
        const std::lock_guard lock(m_state->batchesMutex);
        // Counted before posting, because the worker could otherwise finish the batch before it
        // was counted as submitted.
        ++m_state->batchesSubmitted;
    }
    auto shared = std::make_shared<std::vector<CodecFrame>>(std::move(frames));
    const bool posted = m_worker.post([state = m_state, waiting = m_waiting, shared] {
        std::vector<DecodedFrame> results;
        results.reserve(shared->size());
        for (const CodecFrame& frame : *shared) {
            state->serveAsks();
            auto decoded =
                state->codecs->decode(frame.devEui, frame.port, frame.payload, frame.received);
            // A frame that no rule matches gives no result, but still leaves the waiting count
            // below.
            if (decoded) {
                DecodedFrame result{frame.epoch,    frame.index,         frame.devEui,
                                    frame.received, std::move(*decoded), {}};
                if (result.decoded.ok()) {
                    result.numbers = numericValues(result.decoded.data);
                }
                results.push_back(std::move(result));
            }
            --*waiting;
        }
        if (!results.empty()) {
            state->onResults(std::move(results));
        }
        // Comes after onResults, so waitUntilDecoded() does not return before the results are
        // handed on.
        state->finishBatch();
    });
    if (!posted) {
        *m_waiting -= count;
        // The batch was already counted as submitted; counting it done keeps waitUntilDecoded()
        // from blocking forever.
        m_state->finishBatch();
    }
    return posted;
}

void CodecWorker::waitForRoom(std::size_t frames) {
    std::unique_lock lock(m_state->batchesMutex);
    m_state->batchDone.wait(lock, [&] {
        const std::size_t waiting = m_waiting->load();
        // An empty queue ends the wait even for more than kMaxWaitingFrames frames, which could
        // never fit; submit() still refuses such a batch.
        return waiting == 0 || waiting + frames <= kMaxWaitingFrames;
    });
}

void CodecWorker::waitUntilDecoded() {
    std::unique_lock lock(m_state->batchesMutex);
    // Compares totals for all callers, so batches submitted by another thread during the wait
    // prolong it.
    m_state->batchDone.wait(lock,
                            [&] { return m_state->batchesDone == m_state->batchesSubmitted; });
}

void CodecWorker::run(std::function<void(CodecSet&)> task) {
    // The set is looked up when the task runs, so it is the one from the latest setRules() served.
    // The reference must not be kept, since a later setRules() destroys that set.
    ask([task = std::move(task)](State& state) { task(*state.codecs); });
}

} // namespace ambrel
