/*
 * Decodes the payloads of incoming frames by the user's rules, keeps those rules in a file, and
 * answers the one-off requests of the windows that use codecs. Frames go from the feed through
 * submit to m_worker, and come back through m_handBack to onDecoded, which emits them. m_inTransit
 * counts results between the two threads and m_epoch marks which clear() a frame belongs to, so a
 * flood is bounded and stale results are dropped. Saving runs apart from decoding, on
 * m_fileWorker. load should come before applyRules, since it sets the file that rules are saved
 * to.
 */
#include "app/codecs/CodecController.h"

#include "app/Boxes.h"
#include "app/StreamStatusBar.h"
#include "app/codecs/CodecDialog.h"
#include "config/ConfigFile.h"
#include "core/Files.h"
#include "core/QtText.h"
#include "json/JsonWriter.h"
#include "live/FrameFeed.h"

#include <QLocale>
#include <cstdio>

namespace ambrel {
namespace {

// The status text is rebuilt on this timer and not for each batch, so a fast stream costs the
// status bar four updates a second.
constexpr std::chrono::milliseconds kStateInterval{250};
// Frames waiting to be decoded past which the status bar says decoding is behind.
constexpr std::size_t kBehind = 2048;
// Decoded frames on their way to the UI thread past which new frames are left undecoded.
constexpr std::size_t kMaxResultsWaiting = 10000;
// How long a paused decoder stays said after the last frame it was paused for.
constexpr std::chrono::seconds kPauseNoteShown{5};

} // namespace

CodecController::CodecController(FrameFeed& feed, StreamStatusBar* status, QWidget* owner)
    : m_status(status), m_owner(owner),
      m_worker(
          [back = m_handBack.handle(), inTransit = m_inTransit](std::vector<DecodedFrame> frames) {
              *inTransit += frames.size();
              // Counted before posting: the other way round, onDecoded could subtract these frames
              // before they were added. The lambda is mutable so that the frames can be moved out
              // of it instead of copied.
              back.post([frames = std::move(frames)](CodecController& controller) mutable {
                  controller.onDecoded(std::move(frames));
              });
          }) {
    // Direct, so submit runs inside the feed's emit, while the batch it is given by reference
    // still exists.
    connect(&feed, &FrameFeed::batchAdded, this, &CodecController::submit, Qt::DirectConnection);
    m_stateTimer.setInterval(kStateInterval);
    connect(&m_stateTimer, &QTimer::timeout, this, &CodecController::showState);
    m_stateTimer.start();
}

CodecController::~CodecController() {
    // Severed before the file worker is closed, so a save that fails during the close doesn't open
    // a box on a controller that is going away.
    m_handBack.sever();
    m_fileWorker.close(); // the rules given last reach their file, within the worker's bound
}

void CodecController::load(const std::string& workingDirectory) {
    m_rulesFile = codecRulesFileName(workingDirectory);
    auto read = readCodecRulesFile(m_rulesFile);
    if (!read) {
        // No file is the normal state before rules have been saved, so it passes silently and the
        // rule set stays empty.
        if (!read.error().is(ErrorKind::NotFound)) {
            // Makes applyRules ask before it replaces a file that exists but couldn't be read.
            m_rulesFileUnusable = !read.error().is(ErrorKind::NotRegularFile);
            std::fprintf(stderr, "Ambrel: the payload codec rules were not read: %s: %s\n",
                         m_rulesFile.c_str(), read.error().message.c_str());
            // Said in the window too, once it shows.
            QTimer::singleShot(0, this, [this, why = read.error().message] {
                // The controller is the timer's context object, so this is dropped if the
                // controller is destroyed before the event loop gets here.
                showErrorBox(m_owner, QStringLiteral("解码规则文件 %1 无法使用:%2\n其中的规则"
                                                     "未被使用;文件保持原样。")
                                          .arg(fromUtf8(m_rulesFile), fromUtf8(why)));
            });
        }
        return;
    }
    m_rules = std::move(read).value();
    m_worker.setRules(m_rules);
}

// The new rules take effect in memory on every path through here, even when an error is returned:
// the status speaks of saving alone. Success with a file means that the write was queued, not that
// it is on disk.
Status CodecController::applyRules(const CodecRules& rules) {
    if (m_rulesFileUnusable) {
        // Its content is not ours to destroy: set aside only when the user says so.
        const int answer = askChoice(
            m_owner, QStringLiteral("负载解码器"),
            QStringLiteral("解码规则文件 %1 无法读取。保存新规则时,把它改名为 %1.bad 保留吗?")
                .arg(fromUtf8(m_rulesFile)),
            {QStringLiteral("改名保留并保存")});
        // Declined or closed: the rules serve this run, and the flag stays set, so the next change
        // asks again.
        if (answer != 0) {
            m_rules = rules;
            m_worker.setRules(m_rules);
            return Error{"未保存:原文件保持原样,规则只在本次运行中使用"};
        }
        m_rulesFileUnusable = false;
        if (::rename(m_rulesFile.c_str(), (m_rulesFile + ".bad").c_str()) == 0) {
            std::fprintf(stderr,
                         "Ambrel: the codec rules that could not be used were kept as %s.bad\n",
                         m_rulesFile.c_str());
        }
    }
    m_rules = rules;
    m_worker.setRules(m_rules);
    // Without a file name there is nowhere to save, and using the rules in memory counts as
    // success.
    if (m_rulesFile.empty()) {
        return success();
    }
    // Checked here, before the write is queued, so that the caller hears of it directly and the
    // existing file isn't touched.
    if (const Status fits = checkCodecRulesFit(m_rules); !fits) {
        return fits;
    }
    // Written and synced on a worker, in the order given; a failure is said when it comes back.
    const auto write = [path = m_rulesFile, rules = m_rules] {
        return writeCodecRulesFile(path, rules);
    };
    const bool posted =
        m_handBack.run(m_fileWorker, write, [](CodecController& controller, const Status& written) {
            if (!written) {
                showErrorBox(controller.m_owner, QStringLiteral("保存解码规则失败:") +
                                                     fromUtf8(written.error().message));
            }
        });
    // If the worker didn't take the job, the write happens here on the calling thread, and its own
    // result is returned.
    return posted ? success() : write();
}

// For callers that need the saves queued by applyRules to be done; it blocks the calling thread
// for up to the limit.
bool CodecController::waitForSaves(std::chrono::milliseconds limit) {
    return m_fileWorker.drain(limit);
}

void CodecController::showDialog() {
    CodecDialog dialog(m_rules, *this, m_picker, m_owner);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    if (const Status saved = applyRules(dialog.rules()); !saved) {
        showErrorBox(m_owner,
                     QStringLiteral("保存解码规则失败:") + fromUtf8(saved.error().message));
    }
}

// Picks the frames that have a matching rule and queues them as one batch. With no rules it
// returns before building anything.
void CodecController::submit(const FrameBatch& batch, std::int64_t firstIndex) {
    if (m_rules.rules.empty()) {
        return;
    }
    std::vector<CodecFrame> frames;
    frames.reserve(batch.rows.size());
    for (std::size_t i = 0; i < batch.rows.size(); ++i) {
        const Tesk& row = batch.rows[i];
        const TeskTexts texts = batch.texts(i);
        // Frames without a rule are left out here, so they take no room in the queue and never
        // count as skipped.
        if (m_rules.match(texts.devEui, row.FPort) == nullptr) {
            continue;
        }
        // The texts are copied into strings of their own because the frame outlives the batch on
        // the worker. The index ties the result to its row: with firstIndex 1000, the fourth row
        // of the batch gets 1003.
        frames.push_back({m_epoch, firstIndex + static_cast<std::int64_t>(i),
                          std::string(texts.devEui), row.FPort, std::string(texts.payload),
                          WallTime(row.Time)});
    }
    // Taken before the frames are moved into the worker's queue, after which the vector can't be
    // relied on for its size.
    const std::size_t count = frames.size();
    // Results the UI thread has not taken yet count against the bound too: they hold their
    // decoded JSON.
    if (count > 0 &&
        (m_inTransit->load() > kMaxResultsWaiting || !m_worker.submit(std::move(frames)))) {
        // A batch is refused as a whole: with 10001 results in transit, 40 matching frames add 40
        // here without being queued. At exactly 10000 the worker is still asked.
        m_skipped += count;
    }
}

void CodecController::onDecoded(std::vector<DecodedFrame> frames) {
    *m_inTransit -= frames.size();
    // Results from before the last clear() carry an older epoch, and their indexes were counted
    // for rows since cleared. They are dropped after the whole batch has left m_inTransit;
    // subtracting the remainder alone would leave the count too high for good.
    std::erase_if(frames, [this](const DecodedFrame& frame) { return frame.epoch != m_epoch; });
    for (const DecodedFrame& frame : frames) {
        // Recognises a paused decoder by the wording of its first error, so this text must change
        // together with the decoder's message. It relies on a failed payload carrying at least one
        // error.
        if (!frame.decoded.ok() &&
            frame.decoded.errors.front().find("连续超时") != std::string::npos) {
            m_pauseNote = fromUtf8(frame.decoded.errors.front());
            m_pauseNoted = std::chrono::steady_clock::now();
        }
    }
    if (!frames.empty()) {
        emit decoded(frames);
    }
}

// Frames queued or decoded under the old epoch still come back and are dropped in onDecoded.
// m_inTransit is therefore not reset: those frames have yet to be subtracted.
void CodecController::clear() {
    ++m_epoch;
    m_skipped = 0;
}

void CodecController::showState() {
    const std::size_t waiting = m_worker.waiting();
    QString state;
    // Skipped frames go first because they stay undecoded until clear(), whereas a backlog can
    // still be worked off. With none skipped, 2048 waiting frames say nothing and 2049 show the
    // backlog.
    if (m_skipped > 0) {
        state = QStringLiteral("解码跟不上:%1 帧未解码")
                    .arg(QLocale().toString(static_cast<qulonglong>(m_skipped)));
    } else if (waiting > kBehind) {
        state = QStringLiteral("解码落后 %1 帧")
                    .arg(QLocale().toString(static_cast<qulonglong>(waiting)));
    }
    // Joined to the state above rather than replacing it. The time is renewed by each paused
    // batch, so the note goes five seconds after the last one.
    if (!m_pauseNote.isEmpty() &&
        std::chrono::steady_clock::now() - m_pauseNoted < kPauseNoteShown) {
        state = state.isEmpty() ? m_pauseNote : state + QStringLiteral(";") + m_pauseNote;
    }
    m_status->showCodecState(state);
}

void CodecController::onWorker(std::function<void(CodecSet&)> task) {
    m_worker.run(std::move(task));
}

void CodecController::decodeNow(CodecFrame frame,
                                std::function<void(std::optional<DecodedPayload>)> done) {
    askWorker<std::optional<DecodedPayload>>(
        [frame = std::move(frame)](CodecSet& codecs) {
            return codecs.decode(frame.devEui, frame.port, frame.payload, frame.received);
        },
        std::move(done));
}

void CodecController::checkRules(const CodecRules& rules, std::function<void(Status)> done) {
    // The rules are copied into the task, which runs after this returns. Scripts are checked on
    // their own, without touching the worker's codecs, and the first failure ends the check with
    // its path in front of the message.
    askWorker<Status>(
        [rules](CodecSet&) -> Status {
            for (const CodecRule& rule : rules.rules) {
                if (rule.codec != CodecRule::Codec::Script) {
                    continue;
                }
                if (const Status checked = CodecSet::checkScript(rule.scriptPath); !checked) {
                    return Error{rule.scriptPath + ":" + checked.error().message};
                }
            }
            return success();
        },
        std::move(done));
}

void CodecController::testRule(const CodecRule& rule, std::string payload, int port,
                               std::function<void(DecodedPayload)> done) {
    askWorker<DecodedPayload>(
        [rule, payload = std::move(payload), port](CodecSet&) {
            CodecRule any = rule;
            // With its device and port conditions removed, the rule applies to whatever payload is
            // typed into the test. It goes into a set of its own, so the live codecs keep their
            // rules and state.
            any.devEui.clear();
            any.port.reset();
            CodecSet alone(CodecRules{{any}});
            return alone.decode("", port, payload, wallNow())
                .value_or(DecodedPayload::failure("没有解码器"));
        },
        std::move(done));
}

void CodecController::importPackage(std::string path,
                                    std::function<void(Result<CodecPackage>)> done) {
    askWorker<Result<CodecPackage>>(
        [path = std::move(path)](CodecSet&) { return readCodecPackage(path); }, std::move(done));
}

void CodecController::checkPackage(std::string path,
                                   std::function<void(Result<std::vector<ExampleOutcome>>)> done) {
    askWorker<Result<std::vector<ExampleOutcome>>>(
        [path = std::move(path)](CodecSet&) -> Result<std::vector<ExampleOutcome>> {
            // Reads the package again from its path, so the examples checked are those in the file
            // now, not those of an earlier import.
            const auto package = readCodecPackage(path);
            if (!package) {
                return package.error();
            }
            CallWatchdog watchdog;
            return checkExamples(*package, watchdog);
        },
        std::move(done));
}

void CodecController::encodeDownlink(CodecRule rule, std::string data,
                                     std::function<void(DownlinkEncoding)> done) {
    askWorker<DownlinkEncoding>(
        [rule = std::move(rule), data = std::move(data)](CodecSet&) {
            CallWatchdog watchdog;
            return encodeDownlinkWith(rule, data, watchdog);
        },
        std::move(done));
}

// Copies the rules, so a change made during an export doesn't alter it halfway. Without rules the
// maker is empty and nothing is added.
ExtraMembersMaker CodecController::exportMembers() const {
    if (m_rules.rules.empty()) {
        return {};
    }
    // Codecs of their own for each thread of the export: a script engine belongs to the
    // thread that made it.
    return [rules = m_rules] {
        // Shared by pointer, so copies of the returned function use one set, which lives as long
        // as the last of them.
        auto codecs = std::make_shared<CodecSet>(rules);
        return [codecs](const Tesk& row, const TeskTexts& texts) -> std::string {
            const auto decoded =
                codecs->decode(texts.devEui, row.FPort, texts.payload, WallTime(row.Time));
            // A row that no rule matches adds nothing to its line.
            return decoded ? decodedMembers(*decoded) : std::string();
        };
    };
}

} // namespace ambrel
