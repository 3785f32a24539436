/*
 * Carries one judging run from its options to an exit status. start() prepares the plan, codec
 * rules and engine, then either a pool thread reads the capture or a receiver listens to the
 * broker. Both ways feed judge(), which gives frames to the runner and payloads with a matching
 * rule to the codecs, whose results return to the runner. Both then meet in finishRun(),
 * conclude() and report(), and stop() gives the status. Work that blocks goes to the pool or the
 * codecs' thread, and its continuation comes back to this object's thread.
 */
#include "tools/check/CheckRun.h"

#include "capture/CaptureFrames.h"
#include "codecs/CodecSet.h"
#include "codecs/DownlinkEncoding.h"
#include "config/ConfigFile.h"
#include "config/PasswordStore.h"
#include "core/Files.h"
#include "plans/FrameJudging.h"
#include "plans/PlanDownlinks.h"
#include "plans/PlanFile.h"
#include "plans/RunFigures.h"
#include "tools/check/CapturedFrames.h"

#include <QSocketNotifier>
#include <QtConcurrent>
#include <cstdio>
#include <sys/signalfd.h>
#include <unistd.h>

namespace ambrel {
namespace {

// Whether a report can be written at `path`, asked before the run rather than after it.
Status checkWritable(const std::string& path) {
    if (const Status replaceable = checkReplaceable(path); !replaceable) {
        return Error{"无法写入报告:" + replaceable.error().message};
    }
    // The slash stays in the folder, so "/r.html" is checked against "/" and not an empty path;
    // "out/r.html" gives "out/", and a bare "r.html" gives ".".
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    if (::access(folder.c_str(), W_OK) != 0) {
        return fileError("无法写入报告", path, errno);
    }
    // A report that does not exist yet is fine once its folder can be written; only one already
    // there must be writable itself.
    if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) {
        return fileError("无法写入报告", path, errno);
    }
    return success();
}

// An empty path means that format was not asked for. The first failure ends the loop, and reports
// written before it stay on disk.
Status writeReports(const CheckOptions& options, const PlanVerdicts& verdicts,
                    const ReportInfo& info) {
    const std::pair<const std::string*, ReportFormat> outputs[] = {
        {&options.junit, ReportFormat::Junit},
        {&options.html, ReportFormat::Html},
        {&options.pdf, ReportFormat::Pdf},
        {&options.json, ReportFormat::Json},
    };
    for (const auto& [path, format] : outputs) {
        if (path->empty()) {
            continue;
        }
        if (const Status written = writeReport(*path, format, verdicts, info); !written) {
            return Error{"无法写入报告 " + *path + ":" + written.error().message};
        }
    }
    return success();
}

// "未通过:0080000000001005.interval、0080000000001006.ports 等 7 项"
std::string failureLine(const PlanVerdicts& verdicts,
                        const std::optional<BaselineComparison>& comparison) {
    // A run without frames has no device worth naming, and report() counts it as failed whatever
    // the verdicts say.
    if (verdicts.frames == 0) {
        return "未通过:运行中没有收到任何帧";
    }
    std::string names;
    std::size_t count = 0;
    if (comparison) {
        for (const DeviceComparison& device : comparison->devices) {
            // The count rises only for a device that failed, and goes on rising past three, so the
            // total stays right while only three are named.
            if (device.failed() && ++count <= 3) {
                names += (names.empty() ? "" : "、") + device.eui + ".regression";
            }
        }
    }
    // Failures named first, then what could not be judged.
    std::size_t named = count;
    // Two passes over the same expectations: the first takes those that failed, the second those
    // in another state than passed or failed. Regressions already used up part of the three names:
    // with 2 regressions, 4 failures and 1 without a verdict, the line names both regressions and
    // the first failure, then says 7 in all.
    for (const bool failedPass : {true, false}) {
        for (const auto& device : verdicts.devices) {
            for (const ExpectationVerdict& expectation : device->expectations) {
                if (expectation.state == VerdictState::Passed ||
                    (expectation.state == VerdictState::Failed) != failedPass) {
                    continue;
                }
                ++count;
                if (++named <= 3) {
                    // Only the second pass adds the state in brackets, so a reader can tell an
                    // expectation that could not be judged from one that failed.
                    names +=
                        (names.empty() ? "" : "、") + device->eui + "." + expectation.key +
                        (failedPass ? "" : "(" + std::string(stateText(expectation.state)) + ")");
                }
            }
        }
    }
    // With exactly three the names are complete and the total is left out.
    return "未通过:" + names + (count > 3 ? " 等 " + std::to_string(count) + " 项" : "");
}

// The figures of the baseline capture, judged with the same plan and codecs, on the calling
// thread (a worker's).
Result<BaselineComparison> compareWithBaseline(const CheckOptions& options,
                                               const std::shared_ptr<const Plan>& plan,
                                               const std::optional<CodecRules>& rules,
                                               const RunFigures& run) {
    // A separate engine, so the baseline's frames never mix with the figures of the run itself.
    PlanEngine baseline(plan, {.keepsFigures = true});
    const Status read = forEachCapturedFrame(
        options.baseline, rules, [&](const JudgedFrame& frame, const DecodedPayload* decoded) {
            baseline.addFrame(frame);
            // A frame without a decoded payload still counts as a frame; the index ties the
            // decoded values to the frame added just before.
            if (decoded != nullptr) {
                baseline.addDecoded({frame.index, frame.devEui, frame.time, decoded});
            }
        });
    if (!read) {
        return Error{"基线 " + read.error().message};
    }
    // A baseline with none of the plan's devices would leave nothing to compare, so it is an error
    // rather than a comparison without regressions.
    if (baseline.figures().devices().empty()) {
        return Error{"基线 " + options.baseline + " 中没有计划中终端的帧"};
    }
    return compareRuns(baseline.figures(), run, *plan, options.baseline);
}

} // namespace

// m_progress reads m_options and not the parameter, which has been moved from by then; this relies
// on m_options being declared first. The notifier is a child and is deleted with this object.
CheckRun::CheckRun(CheckOptions options, int interrupts)
    : m_options(std::move(options)), m_progress(m_options.quiet, ::isatty(STDERR_FILENO) == 1),
      m_interrupts(new QSocketNotifier(interrupts, QSocketNotifier::Read, this)) {
    connect(m_interrupts, &QSocketNotifier::activated, this, &CheckRun::interrupt);
    connect(&m_tick, &QTimer::timeout, this, &CheckRun::tick);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &CheckRun::endLive);
    // Two threads, so that a task such as finishing the record or waiting for the codecs can run
    // while a connection attempt still holds the other.
    m_pool.setMaxThreadCount(2);
}

// Cancelling and disconnecting come before the members are destroyed. m_work is declared last and
// so goes first, while the pool, the runner and the receiver its tasks use still exist; a capture
// still being read is told to end early.
CheckRun::~CheckRun() {
    m_cancel.cancel();
    if (m_receiver) {
        m_receiver->disconnect();
    }
}

// Measured on the steady clock, so a change of the system time does not disturb it. Part seconds
// are dropped: 2.9 s gives 2.
std::chrono::seconds CheckRun::elapsed() const {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                            m_started);
}

// The progress line is closed before the reason is printed, so the two do not share a line. Both
// timers stop before finished() is emitted, so neither starts new work once the status is out. An
// empty reason prints nothing, as for a passed run.
void CheckRun::stop(int status, const std::string& reason) {
    m_progress.end();
    if (!reason.empty()) {
        std::fprintf(stderr, "ambrel-check: %s\n", reason.c_str());
    }
    m_tick.stop();
    m_deadline.stop();
    emit finished(status);
}

// Everything that can fail without reading a frame is tried here: the plan, the codec rules, then
// the report paths. A long run is thus not spent before a wrong path shows. The runner and codecs
// are made last, from the plan and rules loaded above.
Status CheckRun::prepare() {
    auto plan = readPlanFile(m_options.plan);
    if (!plan) {
        return plan.error();
    }
    // Shared and const, since the runner and the baseline comparison on a pool thread read the
    // same plan.
    m_plan = std::make_shared<const Plan>(std::move(plan).value());
    auto rules = readRunCodecRules(m_options);
    if (!rules) {
        return rules.error();
    }
    m_rules = std::move(rules).value();
    for (const std::string* path :
         {&m_options.junit, &m_options.html, &m_options.pdf, &m_options.json}) {
        if (!path->empty()) {
            if (const Status writable = checkWritable(*path); !writable) {
                return writable;
            }
        }
    }
    // Expected values, downlinks and decoding depend on the codec rules. Without rules the run
    // goes on with a warning, since the plan's other expectations can still be judged.
    const bool values =
        std::any_of(m_plan->devices.begin(), m_plan->devices.end(), [](const PlanDevice& entry) {
            return !entry.expect.values.empty() || !entry.expect.downlinks.empty() ||
                   entry.expect.decode.has_value();
        });
    if (values && !m_rules) {
        m_progress.say("警告:计划判定解码值,但没有解码规则(" + m_options.codecs +
                       "):这些期望将无数据");
    }
    m_info.planFile = m_options.plan;
    m_info.version = AMBREL_VERSION;
    const bool live = m_options.capture.empty();
    // Downlinks are sent only in a live run; a capture has no broker to send them to. Figures are
    // kept only when a baseline will be compared.
    auto runner = std::make_shared<PlanRunner>(
        m_plan,
        PlanEngine::Options{.sendsDownlinks = live, .keepsFigures = !m_options.baseline.empty()},
        [this](std::vector<DueDownlink> due) {
            // Due downlinks come on the runner's thread, while the receiver and the ending flag
            // belong to the main one, so they are posted there.
            m_handBack.post(
                [due = std::move(due)](CheckRun& run) mutable { run.sendDue(std::move(due)); });
        });
    m_runner = runner;
    if (m_rules) {
        // Results come on the codecs' thread; the runner takes them there.
        m_codecs = std::make_unique<CodecWorker>(
            [weak = std::weak_ptr<PlanRunner>(runner)](std::vector<DecodedFrame> results) {
                const auto judge = weak.lock();
                if (!judge) {
                    return;
                }
                std::vector<DecodedForPlan> decoded;
                decoded.reserve(results.size());
                for (DecodedFrame& one : results) {
                    // The index given in judge() travels with the payload, which lets the runner
                    // put the result with its frame. The time is cut to whole seconds, the unit
                    // the runner works in.
                    decoded.push_back({one.index, std::move(one.devEui), wholeSeconds(one.received),
                                       std::move(one.decoded)});
                }
                judge->addDecoded(std::move(decoded));
            });
        m_codecs->setRules(*m_rules);
    }
    return success();
}

void CheckRun::start() {
    m_started = std::chrono::steady_clock::now();
    if (const Status prepared = prepare(); !prepared) {
        stop(kCouldNotRun, prepared.error().message);
        return;
    }
    // The ticking starts only after prepare() succeeded, because tick() uses the runner made
    // there.
    m_tick.start(std::chrono::seconds(1));
    if (m_options.capture.empty()) {
        readPassword();
    } else {
        startCapture();
    }
}

// Runs on the pool thread for a capture and on the main thread for a live run, never on both in
// one run, so m_index and m_newest need no lock.
void CheckRun::judge(const FrameBatch& batch) {
    if (batch.rows.empty()) {
        return;
    }
    // The runner gets the frames before the codecs get their payloads, so no decoded result can
    // overtake its frame. The second argument is the number of the batch's first row: with m_index
    // at 10, three rows become 11, 12 and 13, as the loop below counts them.
    m_runner->addBatch(batch, m_index + 1);
    std::vector<CodecFrame> toDecode;
    for (std::size_t i = 0; i < batch.rows.size(); ++i) {
        const Tesk& row = batch.rows[i];
        // The largest time and not the last one, since rows need not be in order of time;
        // captureRead() ends the run at it.
        m_newest = std::max(m_newest, row.Time);
        // Counted before the check for rules, so the numbers keep step with the runner's even when
        // nothing is decoded.
        const std::int64_t index = ++m_index;
        if (!m_rules) {
            continue;
        }
        const TeskTexts texts = batch.texts(i);
        if (m_rules->match(texts.devEui, row.FPort) != nullptr) {
            // The texts are copied into strings, because decoding happens on another thread while
            // the batch may be cleared and refilled.
            toDecode.push_back({0, index, std::string(texts.devEui), row.FPort,
                                std::string(texts.payload), WallTime(row.Time.time_since_epoch())});
        }
    }
    if (!toDecode.empty()) {
        // Waiting before submitting keeps the codecs' queue bounded when frames come faster than
        // they decode.
        m_codecs->waitForRoom(toDecode.size());
        m_codecs->submit(std::move(toDecode));
    }
}

// The capture is read on the run's own thread, which waits for the judge and the codecs when
// they fall behind; the main thread stays free for signals.
void CheckRun::startCapture() {
    m_info.source = "记录 " + m_options.capture;
    const auto read = [this] {
        return readCaptureFrames(
            m_options.capture, {.rawBody = RawBody::Dropped},
            [this](CaptureFramesChunk& chunk) {
                // Slows the reading down to the judge's pace, so a large capture does not pile up
                // in memory.
                m_runner->waitForRoom(chunk.frames.batch.rows.size());
                judge(chunk.frames.batch);
                const std::lock_guard lock(m_unreadableMutex);
                // A torn last line is taken off the total: a chunk of 100 lines with a torn one
                // adds 99.
                m_lines += chunk.summary.lines - (chunk.summary.tornLine != 0 ? 1 : 0);
                // A line that holds no message is a fault of the file; a message that is no
                // uplink was recorded as the broker gave it, as a live run would have heard it.
                m_unreadableCount += chunk.summary.badLines;
                // The failures hold both kinds, so the bad lines are subtracted: 7 failures with 2
                // bad lines leave 5 messages that could not be decoded.
                m_undecodableCount += chunk.frames.failures.size() - chunk.summary.badLines;
                for (const UplinkFailure& failure : chunk.frames.failures) {
                    if (m_unreadable.size() < kNamedUnreadable) {
                        m_unreadable.push_back(failure.reason);
                    }
                }
            },
            m_cancel);
    };
    // The continuation has this object as its context, so captureRead() runs on the main thread,
    // after the last chunk was judged.
    m_work.add(QtConcurrent::run(&m_pool, read).then(this, [this](const Status& done) {
        captureRead(done);
    }));
}

void CheckRun::captureRead(const Status& read) {
    // A cancelled read is no error here: the frames read so far are still judged and reported, and
    // report() then says the run was interrupted.
    if (!read && !read.error().is(ErrorKind::Cancelled)) {
        stop(kCouldNotRun, read.error().message);
        return;
    }
    if (const std::uint64_t failed = m_unreadableCount + m_undecodableCount; failed > 0) {
        std::string note = "记录中 " + std::to_string(m_unreadableCount) + " 行无法读取," +
                           std::to_string(m_undecodableCount) + " 条消息无法解析";
        for (const std::string& one : m_unreadable) {
            note += ";" + one;
        }
        // The dots tell that more failed than are named: with 8 failures, 5 reasons are listed and
        // the dots follow.
        if (failed > m_unreadable.size()) {
            note += ";……";
        }
        m_info.runNotes.push_back(note);
        m_progress.say(note);
    }
    // A capture ends at its newest frame and not at the present time; otherwise an old capture
    // would show a long silence after its last frame.
    finishRun(m_newest);
}

// Checks the settings and the duration before asking for a password, so a run that cannot start
// fails without a connection. Both password sources lead to startLive().
void CheckRun::readPassword() {
    const auto text = readConfigFile(m_options.settings);
    if (!text) {
        stop(kCouldNotRun, m_options.settings + ": " + text.error().message);
        return;
    }
    Config conf;
    if (const Status decoded = decodeConfig(*text, conf); !decoded) {
        stop(kCouldNotRun, m_options.settings + ": " + decoded.error().message);
        return;
    }
    if (!(m_options.duration || m_plan->duration)) {
        stop(kCouldNotRun, "实时运行需要时长:--duration,或计划中的 duration");
        return;
    }
    m_info.source =
        std::string(conf.SSL ? "ssl://" : "mqtt://") + conf.Host + ":" + std::to_string(conf.Port);
    if (!m_options.passwordFile.empty()) {
        auto password = readRegularFile(m_options.passwordFile, 4096);
        if (!password) {
            stop(kCouldNotRun, m_options.passwordFile + ": " + password.error().message);
            return;
        }
        std::string value = std::move(password).value();
        // Line ends that an editor or echo leaves at the end are dropped; other characters, spaces
        // included, belong to the password. "abc\r\n" becomes "abc".
        while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) {
            value.pop_back();
        }
        startLive(value);
        return;
    }
    // The Secret Service, when there is one; without one, or no entry, no password. It answers
    // on this thread.
    PasswordStore().read({conf.Host, conf.Port, conf.Username}, [this](Result<std::string> stored) {
        startLive(stored ? std::move(stored).value() : std::string());
    });
}

// Reads the settings a second time, since only the password is handed over and the Secret Service
// may have answered some time after the first reading.
void CheckRun::startLive(const std::string& password) {
    const auto text = readConfigFile(m_options.settings);
    Config conf;
    if (!text || !decodeConfig(*text, conf)) {
        stop(kCouldNotRun, m_options.settings + ": 无法读取");
        return;
    }
    const Result<FeedSettings> feed = readFeedSettings(m_options.feed);
    if (!feed) {
        stop(kCouldNotRun, feed.error().message);
        return;
    }
    if (!feed->isDefault()) {
        m_info.source +=
            "(" + std::string(feedFormatName(feed->format)) + ",主题 " + feed->topicFilter + ")";
    }
    m_receiver = std::make_unique<LiveReceiver>();
    // The recorder is opened and set before the connection, so the first message already reaches
    // the record and a path that cannot be opened ends the run early.
    if (!m_options.record.empty()) {
        auto opened = CaptureRecorder::open(m_options.record);
        if (!opened) {
            stop(kCouldNotRun, "无法记录:" + opened.error().message);
            return;
        }
        m_recorder = std::move(opened).value();
        m_receiver->setRecorder(m_recorder);
    }
    // Queued, because the receiver emits on the network thread and these slots change the run's
    // state without a lock. They are connected before the client connects, so no early signal is
    // missed.
    connect(m_receiver.get(), &LiveReceiver::arrived, this, &CheckRun::takeArrived,
            Qt::QueuedConnection);
    connect(m_receiver.get(), &LiveReceiver::linkChanged, this, &CheckRun::linkChanged,
            Qt::QueuedConnection);
    // Opening the connection waits for the broker (5 s at most): not on this thread.
    LiveReceiver* receiver = m_receiver.get();
    // Settings, password and feed are captured by value, since this function returns while the
    // connection is still being opened.
    m_work.add(QtConcurrent::run(&m_pool, [receiver, conf, password, settings = *feed] {
                   return receiver->connect(conf, password, settings);
               }).then(this, [this](const Status& connected) { liveConnected(connected); }));
}

void CheckRun::liveConnected(const Status& connected) {
    // An interrupt during the connection attempt has already ended the run through endLive();
    // beginning now would start it again.
    if (m_interrupted) {
        return;
    }
    if (!connected) {
        stop(kCouldNotRun, "连接失败:" + connected.error().message);
        return;
    }
    // The run counts from the connection, so the time spent connecting shortens neither the judged
    // period nor the planned duration.
    m_runner->begin(wholeSeconds(wallNow()));
    m_started = std::chrono::steady_clock::now();
    // A duration from the command line wins over the plan's. One of them is set, as readPassword()
    // checked.
    const auto duration = *(m_options.duration ? m_options.duration : m_plan->duration);
    m_info.plannedDuration = std::chrono::duration_cast<std::chrono::seconds>(duration);
    m_deadline.start(duration);
}

// A signal still queued when the run ends finds m_ending set and does nothing; endLive() takes the
// last batch itself before that.
void CheckRun::takeArrived() {
    if (!m_receiver || m_ending) {
        return;
    }
    m_receiver->take(m_arrived);
    judge(m_arrived);
}

// Only a change counts: a second "down" during an outage, or the "up" of the first connection,
// does nothing. Each outage is cut to whole seconds before it is added, so 3.7 s and 2.9 s make 5
// s in all.
void CheckRun::linkChanged(bool up) {
    const auto now = std::chrono::steady_clock::now();
    if (!up && !m_lostSince) {
        m_lostSince = now;
        ++m_outages;
        m_progress.say("与服务器的连接已断开,正在重新连接…");
    } else if (up && m_lostSince) {
        const auto lost = std::chrono::duration_cast<std::chrono::seconds>(now - *m_lostSince);
        m_offline += lost;
        m_lostSince.reset();
        m_progress.say("已重新连接(断开 " + std::to_string(lost.count()) + " 秒)");
    }
}

// Once a second: time passes for a live run (silences are judged), and the progress is told.
void CheckRun::tick() {
    if (m_receiver && !m_ending) {
        m_runner->advanceTo(wholeSeconds(wallNow()));
    }
    // due() is asked first, so the flag is set only when a question really follows. While it is
    // set no second question is sent, and a slow runner does not gather a queue of them.
    if (!m_progress.due() || std::exchange(m_progressAsked, true)) {
        return;
    }
    m_runner->verdicts(VerdictDetail::Counts).then(this, [this](const PlanVerdicts& verdicts) {
        m_progressAsked = false;
        // The answer may come after the run began to end; showing it then would draw over the
        // final messages.
        if (!m_ending) {
            m_progress.show(elapsed(), verdicts.frames, verdicts.deviceCount, verdicts.counts());
        }
    });
}

void CheckRun::sendDue(std::vector<DueDownlink> due) {
    if (!m_receiver || m_ending) {
        return;
    }
    for (DueDownlink& one : due) {
        const CodecRule* rule = m_rules ? m_rules->scriptRuleFor(one.devEui) : nullptr;
        const auto publish = [this](const BytesDownlink& down) {
            return m_receiver->publish(down);
        };
        if (rule == nullptr) {
            // Even without an encoder the outcome goes to the runner, so the plan's downlink is
            // judged on what happened to it.
            m_runner->addDownlink(one.devEui, sendDueDownlink(one, {.hasEncoder = false}, publish));
            continue;
        }
        // Encoded on the codecs' thread, each call bounded: an encoder that loops holds nothing
        // here.
        m_codecs->run([this, rule = *rule, due = std::move(one)](CodecSet&) {
            CallWatchdog watchdog;
            const DownlinkEncoding encoding = encodeDownlinkWith(rule, due.data, watchdog);
            const EncodedForPlan encoded{true, encoding.encoded.errors, encoding.encoded.bytes,
                                         encoding.encoded.port};
            // Only the encoding happens there; publishing goes back to the main thread, where the
            // receiver is used.
            m_handBack.post([due, encoded](CheckRun& run) { run.sendEncoded(due, encoded); });
        });
    }
}

void CheckRun::sendEncoded(const DueDownlink& due, const EncodedForPlan& encoded) {
    // Asked again, since the run may have ended while the downlink was being encoded.
    if (!m_receiver || m_ending) {
        return;
    }
    m_runner->addDownlink(due.devEui,
                          sendDueDownlink(due, encoded, [this](const BytesDownlink& down) {
                              return m_receiver->publish(down);
                          }));
}

// Reached from the deadline or from interrupt(). The order matters: the outage is closed first so
// its seconds count, then the connection ends, then the last batch is taken while m_ending is
// still false; takeArrived() would otherwise ignore it.
void CheckRun::endLive() {
    if (m_ending) {
        return;
    }
    linkChanged(true); // an outage still going on ends with the run
    m_receiver->disconnect();
    takeArrived();
    if (m_outages > 0) {
        m_info.runNotes.push_back("运行中与服务器断开 " + std::to_string(m_outages) + " 次,共 " +
                                  std::to_string(m_offline.count()) + " 秒");
    }
    if (m_recorder) {
        const auto recorder = m_recorder;
        const std::string record = m_options.record;
        // Finishing the record may block for up to 5 s, so it waits on the pool. Its own shared
        // pointer keeps the recorder alive there. A record not finished in time is only reported;
        // the verdicts do not depend on it.
        m_work.add(QtConcurrent::run(&m_pool, [recorder] {
                       return recorder->finish(std::chrono::seconds(5));
                   }).then(this, [this, record](bool finished) {
            if (!finished) {
                m_progress.say("记录 " + record + " 未能在 5 秒内写完");
            }
            finishRun(wholeSeconds(wallNow()));
        }));
        return;
    }
    finishRun(wholeSeconds(wallNow()));
}

void CheckRun::finishRun(WallSeconds end) {
    // From here no more arrivals, time steps or downlinks are taken, so the verdicts cannot change
    // while they are being collected.
    m_ending = true;
    if (m_receiver && m_receiver->undecodable() > 0) {
        const std::string note = std::to_string(m_receiver->undecodable()) + " 条消息无法解析";
        m_info.runNotes.push_back(note);
        m_progress.say(note);
    }
    // The runner is told the end before the full verdicts are asked for, so they include what the
    // end itself decides.
    const auto judged = [this, end] {
        m_runner->finish(end);
        m_runner->verdicts(VerdictDetail::Full).then(this, [this](PlanVerdicts verdicts) {
            conclude(std::move(verdicts));
        });
    };
    // An interrupted run does not wait for decoding, which could take long with a full queue; what
    // is not decoded yet is left out.
    if (!m_codecs || m_interrupted) {
        judged();
        return;
    }
    // What the codecs still decode is judged before the end.
    CodecWorker* codecs = m_codecs.get();
    m_work.add(
        QtConcurrent::run(&m_pool, [codecs] { codecs->waitUntilDecoded(); }).then(this, judged));
}

// With a baseline, its capture is judged on the run's thread, and compared, before the report.
void CheckRun::conclude(PlanVerdicts verdicts) {
    m_progress.end();
    m_info.interrupted = m_interrupted;
    // An interrupted run is not compared: its partial figures would look like regressions against
    // a whole baseline.
    if (m_options.baseline.empty() || m_interrupted) {
        report(verdicts, std::nullopt);
        return;
    }
    auto judged = std::make_shared<PlanVerdicts>(std::move(verdicts));
    // Figures come from the runner, the baseline is read on the pool, and the report is made back
    // on this thread. The worker gets its own copies of options, plan and rules and touches no
    // member.
    m_work.add(m_runner->figures()
                   .then(&m_pool,
                         [options = m_options, plan = m_plan, rules = m_rules](RunFigures run) {
                             return compareWithBaseline(options, plan, rules, run);
                         })
                   .then(this, [this, judged](Result<BaselineComparison> compared) {
                       if (!compared) {
                           stop(kCouldNotRun, compared.error().message);
                           return;
                       }
                       report(*judged, std::move(compared).value());
                   }));
}

void CheckRun::report(const PlanVerdicts& verdicts,
                      const std::optional<BaselineComparison>& comparison) {
    // Points into the caller's comparison, so it holds only while this call lasts; writeReports()
    // uses it within that time.
    m_info.baseline = comparison ? &*comparison : nullptr;
    // Reports are written before the status is decided, so a failed or interrupted run leaves them
    // too. The checks below go from reasons why the result is no judgement to the judgement
    // itself: a run with an outage gives 2 even if an expectation failed.
    if (const Status written = writeReports(m_options, verdicts, m_info); !written) {
        stop(kCouldNotRun, written.error().message);
        return;
    }
    if (m_interrupted) {
        stop(kCouldNotRun, "运行被中断;报告只含已收到的帧");
        return;
    }
    if (!m_options.quiet) {
        std::fprintf(stderr, "%s\n", summaryText(verdicts.counts()).c_str());
    }
    if (m_outages > 0) {
        stop(kCouldNotRun, "运行中与服务器断开 " + std::to_string(m_outages) + " 次,共 " +
                               std::to_string(m_offline.count()) +
                               " 秒:期间的帧已丢失,结果不能作为判定");
        return;
    }
    // Strictly more than the share: of 200 lines, 2 unreadable ones are accepted and 3 are not.
    // Messages that were no uplink do not count here. A live run has no lines and skips this.
    if (m_lines > 0 && static_cast<double>(m_unreadableCount) >
                           kMaxUnreadableShare * static_cast<double>(m_lines)) {
        stop(kCouldNotRun, "记录中 " + std::to_string(m_unreadableCount) +
                               " 行(超过 1%)无法读取:"
                               "结果不能作为判定");
        return;
    }
    if (verdicts.unjudgedFrames > 0) {
        stop(kCouldNotRun, std::to_string(verdicts.unjudgedFrames) + " 帧未能判定");
        return;
    }
    // A run without frames fails even when no verdict did, and a regression fails a run whose
    // expectations all passed.
    if (!verdicts.passed() || verdicts.frames == 0 || (comparison && comparison->failed())) {
        stop(kFailed, failureLine(verdicts, comparison));
        return;
    }
    stop(kPassed, {});
}

void CheckRun::interrupt() {
    signalfd_siginfo info{};
    // Empties the descriptor, so signals that came together wake the notifier once. It must be
    // non-blocking, or the last read would hold the main thread.
    while (::read(static_cast<int>(m_interrupts->socket()), &info, sizeof info) == sizeof info) {
    }
    // A second signal changes nothing; the ending already under way goes on.
    if (std::exchange(m_interrupted, true)) {
        return;
    }
    m_cancel.cancel(); // a capture's reading stops within a chunk
    // A live run ends as at its deadline, only earlier. For a capture the cancelled read leads to
    // captureRead(), which finishes the run.
    if (m_receiver && !m_ending) {
        m_deadline.stop();
        endLive();
    }
}

} // namespace ambrel
