// ambrel-check: a test plan judged without a window, on a capture or live, for test rigs and CI.
#include "codecs/CodecPackage.h"
#include "codecs/CodecRules.h"
#include "codecs/DownlinkEncoding.h"
#include "config/ConfigFile.h"
#include "config/PasswordStore.h"
#include "core/Files.h"
#include "core/Hex.h"
#include "plans/PlanFile.h"
#include "plans/RunFigures.h"
#include "reports/Report.h"
#include "tools/check/CheckOptions.h"
#include "tools/check/LiveReceiver.h"
#include "tools/check/PlanCheck.h"
#include "tools/check/SignalWatch.h"

#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string_view>
#include <unistd.h>

namespace ambrel {
namespace {

enum ExitStatus { kPassed = 0, kFailed = 1, kCouldNotRun = 2 };

int couldNotRun(const std::string& reason) {
    std::fprintf(stderr, "ambrel-check: %s\n", reason.c_str());
    return kCouldNotRun;
}

// One line a second on a terminal, rewritten in place.
class ProgressLine {
public:
    explicit ProgressLine(bool quiet) : m_shown(!quiet && ::isatty(STDERR_FILENO) == 1) {}
    ~ProgressLine() { end(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void show(PlanJudge& judge, std::chrono::seconds elapsed, bool force = false) {
        const auto now = std::chrono::steady_clock::now();
        if (!m_shown || (!force && now - m_last < std::chrono::seconds(1))) {
            return;
        }
        m_last = now;
        const PlanVerdicts verdicts = judge.verdicts(VerdictDetail::Counts);
        const long seconds = static_cast<long>(elapsed.count());
        std::fprintf(stderr, "\r%02ld:%02ld:%02ld · 帧 %llu · 终端 %zu · %s   ", seconds / 3600,
                     seconds / 60 % 60, seconds % 60,
                     static_cast<unsigned long long>(judge.frames()), judge.devices(),
                     summaryText(verdicts.counts()).c_str());
        std::fflush(stderr);
        m_printed = true;
    }
    void end() {
        if (std::exchange(m_printed, false)) {
            std::fputc('\n', stderr);
        }
    }

private:
    bool m_shown;
    bool m_printed = false;
    std::chrono::steady_clock::time_point m_last;
};

// The codec rules for encoding downlinks: none when they cannot be read (loadCodecs says why).
CodecRules codecRules(const CheckOptions& options) {
    auto rules = readCodecRulesFile(options.codecs);
    return rules ? std::move(rules).value() : CodecRules{};
}

Result<std::unique_ptr<CodecSet>> loadCodecs(const CheckOptions& options) {
    auto rules = readCodecRulesFile(options.codecs);
    if (!rules) {
        if (rules.error().is(ErrorKind::NotFound) && !options.codecsGiven) {
            return std::unique_ptr<CodecSet>(); // no codecs: values and decode have no data
        }
        return Error{options.codecs + ": " + rules.error().message};
    }
    return std::make_unique<CodecSet>(std::move(rules).value());
}

// Judges a capture. True when it was read to its end, false when interrupted.
Result<bool> judgeCapture(const CheckOptions& options, PlanCheck& check, SignalWatch& interrupts,
                          ProgressLine& progress) {
    const Cancellation cancel;
    const auto started = std::chrono::steady_clock::now();
    const auto read = readCaptureFrames(
        options.capture, [&](const FrameBatch& batch) { check.addFrames(batch); },
        [&](std::uint64_t, std::uint64_t) {
            if (interrupts.received()) {
                cancel.cancel();
            }
            progress.show(check.judge(), std::chrono::duration_cast<std::chrono::seconds>(
                                             std::chrono::steady_clock::now() - started));
        },
        cancel);
    if (!read && !read.error().is(ErrorKind::Cancelled)) {
        return read.error();
    }
    check.judge().finish(check.lastTime());
    return read.ok();
}

Result<std::string> readPassword(const CheckOptions& options, const Config& conf) {
    if (!options.passwordFile.empty()) {
        auto text = readRegularFile(options.passwordFile, 4096);
        if (!text) {
            return Error{options.passwordFile + ": " + text.error().message};
        }
        std::string password = std::move(text).value();
        while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) {
            password.pop_back();
        }
        return password;
    }
    // The Secret Service, when there is one; without one, or no entry, no password.
    Result<std::string> stored = Error{"", ErrorKind::NotFound};
    QEventLoop loop;
    PasswordStore().read({conf.Host, conf.Port, conf.Username}, [&](Result<std::string> answer) {
        stored = std::move(answer);
        loop.quit();
    });
    loop.exec();
    return stored ? std::move(stored).value() : std::string();
}

// Judges the live uplinks for the run's duration. True when it ran to its end.
Result<bool> judgeLive(const CheckOptions& options, const Plan& plan, PlanCheck& check,
                       SignalWatch& interrupts, ProgressLine& progress, std::string& source) {
    const auto duration = options.duration ? options.duration : plan.duration;
    if (!duration) {
        return Error{"实时运行需要时长:--duration,或计划中的 duration"};
    }
    const auto text = readConfigFile(options.settings);
    if (!text) {
        return Error{options.settings + ": " + text.error().message};
    }
    Config conf;
    if (const Status decoded = decodeConfig(*text, conf); !decoded) {
        return Error{options.settings + ": " + decoded.error().message};
    }
    const auto password = readPassword(options, conf);
    if (!password) {
        return password.error();
    }
    source =
        std::string(conf.SSL ? "ssl://" : "mqtt://") + conf.Host + ":" + std::to_string(conf.Port);
    LiveReceiver receiver;
    std::shared_ptr<CaptureRecorder> recorder;
    if (!options.record.empty()) {
        auto opened = CaptureRecorder::open(options.record);
        if (!opened) {
            return Error{"无法记录:" + opened.error().message};
        }
        recorder = std::move(opened).value();
        receiver.setRecorder(recorder);
    }
    if (const Status connected = receiver.connect(conf, *password); !connected) {
        return Error{"连接失败:" + connected.error().message};
    }
    check.setDownlinkSender([&receiver, rules = codecRules(options)](const DueDownlink& due) {
        DownlinkOutcome outcome{due.number, false, due.afterIndex, due.time, "", 0, ""};
        const CodecRule* rule = rules.scriptRuleFor(due.devEui);
        if (rule == nullptr) {
            outcome.reason = "终端没有脚本解码器,无法编码";
            return outcome;
        }
        CallWatchdog watchdog;
        const DownlinkEncoding encoding = encodeDownlinkWith(*rule, due.data, watchdog);
        if (!encoding.encoded.ok()) {
            outcome.reason = "编码失败:" + encoding.encoded.errors.front();
            return outcome;
        }
        const Status sent =
            receiver.sendDownlink(due, encoding.encoded.bytes, encoding.encoded.port);
        outcome.sent = sent.ok();
        outcome.reason = sent ? std::string() : sent.error().message;
        outcome.bytesHex = hexText(encoding.encoded.bytes);
        outcome.port = encoding.encoded.port;
        return outcome;
    });
    check.judge().begin(wholeSeconds(wallNow()));
    const auto started = std::chrono::steady_clock::now();
    bool complete = true;
    QEventLoop loop;
    QTimer turn;
    FrameBatch arrived;
    QObject::connect(&turn, &QTimer::timeout, [&] {
        receiver.take(arrived);
        check.addFrames(arrived);
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::steady_clock::now() - started);
        check.judge().advanceTo(wholeSeconds(wallNow()));
        progress.show(check.judge(), elapsed);
        if (interrupts.received()) {
            complete = false;
            loop.quit();
        } else if (elapsed >= *duration) {
            loop.quit();
        }
    });
    turn.start(100);
    loop.exec();
    receiver.disconnect();
    receiver.take(arrived);
    check.addFrames(arrived);
    if (recorder && !recorder->finish(std::chrono::seconds(5))) {
        std::fprintf(stderr, "ambrel-check: 记录 %s 未能在 5 秒内写完\n", options.record.c_str());
    }
    check.judge().finish(wholeSeconds(wallNow()));
    return complete;
}

// The figures of the baseline run, judged with the same plan and codecs.
Result<BaselineComparison> compareWithBaseline(const CheckOptions& options,
                                               const std::shared_ptr<const Plan>& plan,
                                               const PlanCheck& run) {
    auto codecs = loadCodecs(options);
    if (!codecs) {
        return codecs.error();
    }
    PlanCheck baseline(plan, std::move(codecs).value(), true);
    const auto read = readCaptureFrames(
        options.baseline, [&](const FrameBatch& batch) { baseline.addFrames(batch); }, {}, {});
    if (!read) {
        return Error{"基线 " + read.error().message};
    }
    if (baseline.figures().devices().empty()) {
        return Error{"基线 " + options.baseline + " 中没有计划中终端的帧"};
    }
    return compareRuns(baseline.figures(), run.figures(), *plan, options.baseline);
}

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
    std::string names;
    std::size_t count = 0;
    if (comparison) {
        for (const DeviceComparison& device : comparison->devices) {
            if (device.failed() && ++count <= 3) {
                names += (names.empty() ? "" : "、") + device.eui + ".regression";
            }
        }
    }
    for (const auto& device : verdicts.devices) {
        for (const ExpectationVerdict& expectation : device->expectations) {
            if (expectation.state == VerdictState::Passed) {
                continue;
            }
            if (++count <= 3) {
                names += (names.empty() ? "" : "、") + device->eui + "." + expectation.key;
            }
        }
    }
    return "未通过:" + names + (count > 3 ? " 等 " + std::to_string(count) + " 项" : "");
}

int runCheck(const QStringList& arguments, SignalWatch& interrupts) {
    const auto options = parseCheckOptions(arguments, QDir::currentPath().toStdString());
    if (!options) {
        return couldNotRun(options.error().message + "(见 ambrel-check --help)");
    }
    if (options->help || options->version) {
        std::fputs(options->help ? checkUsage().c_str() : "ambrel-check " AMBREL_VERSION "\n",
                   stdout);
        return kPassed;
    }
    auto plan = readPlanFile(options->plan);
    if (!plan) {
        return couldNotRun(plan.error().message);
    }
    auto codecs = loadCodecs(*options);
    if (!codecs) {
        return couldNotRun(codecs.error().message);
    }
    const auto shared = std::make_shared<const Plan>(std::move(plan).value());
    PlanCheck check(shared, std::move(codecs).value(), !options->baseline.empty());
    ProgressLine progress(options->quiet);
    ReportInfo info;
    info.planFile = options->plan;
    info.version = AMBREL_VERSION;
    info.source = "记录 " + options->capture;
    const Result<bool> complete =
        options->capture.empty()
            ? judgeLive(*options, *shared, check, interrupts, progress, info.source)
            : judgeCapture(*options, check, interrupts, progress);
    progress.end();
    if (!complete) {
        return couldNotRun(complete.error().message);
    }
    info.interrupted = !*complete;
    std::optional<BaselineComparison> comparison;
    if (!options->baseline.empty()) {
        auto compared = compareWithBaseline(*options, shared, check);
        if (!compared) {
            return couldNotRun(compared.error().message);
        }
        comparison = std::move(compared).value();
        info.baseline = &*comparison;
    }
    const PlanVerdicts verdicts = check.judge().verdicts();
    if (const Status written = writeReports(*options, verdicts, info); !written) {
        return couldNotRun(written.error().message);
    }
    if (info.interrupted) {
        return couldNotRun("运行被中断;报告只含已收到的帧");
    }
    if (!options->quiet) {
        std::fprintf(stderr, "%s\n", summaryText(verdicts.counts()).c_str());
    }
    if (!verdicts.passed() || (comparison && comparison->failed())) {
        std::fprintf(stderr, "ambrel-check: %s\n", failureLine(verdicts, comparison).c_str());
        return kFailed;
    }
    return kPassed;
}

} // namespace
} // namespace ambrel

namespace {

// Qt's remarks while it sets up its platform (no runtime directory, and the like) are not for
// the user of a command-line program.
void quiet(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        std::fprintf(stderr, "ambrel-check: %s\n", message.toLocal8Bit().constData());
    }
}

// Fonts, and so a QGuiApplication on the offscreen platform, are needed for a PDF report only.
std::unique_ptr<QCoreApplication> makeApplication(int& argc, char** argv) {
    const bool pdf = std::any_of(argv + 1, argv + argc, [](const char* argument) {
        return std::string_view(argument).starts_with("--pdf");
    });
    if (!pdf) {
        return std::make_unique<QCoreApplication>(argc, argv);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    const QtMessageHandler previous = qInstallMessageHandler(quiet);
    auto application = std::make_unique<QGuiApplication>(argc, argv);
    qInstallMessageHandler(previous);
    return application;
}

} // namespace

int main(int argc, char** argv) {
    ambrel::SignalWatch interrupts; // first: every thread started later keeps the signals blocked
    const auto application = makeApplication(argc, argv);
    return ambrel::runCheck(QCoreApplication::arguments().mid(1), interrupts);
}
