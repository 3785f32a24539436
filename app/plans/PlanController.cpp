#include "app/plans/PlanController.h"

#include "app/Boxes.h"
#include "app/StreamStatusBar.h"
#include "app/plans/PlanWindow.h"
#include "codecs/CodecWorker.h"
#include "core/Files.h"
#include "core/QtText.h"
#include "frames/UplinkIntake.h"
#include "live/BrokerConnection.h"
#include "live/FrameFeed.h"
#include "plans/Checks.h"
#include "plans/FrameJudging.h"
#include "plans/PlanFile.h"
#include "plans/PlanRunner.h"
#include "plans/PlanSuggestion.h"
#include "reports/Report.h"

#include <QFileInfo>
#include <QtConcurrent>

namespace ambrel {

namespace {

// The expectations of every entry of the plan, each once, in the order first listed.
std::vector<std::pair<std::string, std::string>> planColumns(const Plan& plan) {
    std::vector<std::pair<std::string, std::string>> columns;
    for (const PlanDevice& entry : plan.devices) {
        for (auto& name : expectationNames(entry.expect)) {
            if (std::find(columns.begin(), columns.end(), name) == columns.end()) {
                columns.push_back(std::move(name));
            }
        }
    }
    return columns;
}

// The line a plan error names ("plan.yaml:12: …"); 0 when it names none.
int errorLine(const std::string& message) {
    std::size_t colon = message.find(':');
    while (colon != std::string::npos) {
        std::size_t end = colon + 1;
        while (end < message.size() && message[end] >= '0' && message[end] <= '9') {
            ++end;
        }
        if (end > colon + 1 && end < message.size() && message[end] == ':') {
            return std::atoi(message.c_str() + colon + 1);
        }
        colon = message.find(':', colon + 1);
    }
    return 0;
}

// A row's body read again for the radio facts the table does not keep; its format told by the
// body's shape, as a capture's line is by its topic.
std::string_view topicOfBody(std::string_view body) {
    if (body.find("\"deviceInfo\"") != std::string_view::npos) {
        return "application/-/device/-/event/up";
    }
    if (body.find("\"end_device_ids\"") != std::string_view::npos) {
        return "v3/-/devices/-/up";
    }
    return {};
}

QString clockText(std::chrono::seconds elapsed) {
    const long long seconds = elapsed.count();
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// Until just after the next multiple of `period` on the wall clock. Frames' times and the
// judge's clock are whole seconds: a tick that follows each second's start finds a silence past
// its limit within milliseconds of the second that exceeds it, not up to a period later.
std::chrono::milliseconds untilNextTick(std::chrono::milliseconds period) {
    constexpr std::chrono::milliseconds kPast{5};
    return period - wallNow().time_since_epoch() % period + kPast;
}

} // namespace

PlanController::PlanController(FrameFeed& feed, const BrokerConnection& broker,
                               StreamStatusBar* statusBar, QWidget* owner)
    : m_feed(feed), m_broker(broker), m_statusBar(statusBar), m_owner(owner) {
    m_pool.setMaxThreadCount(1);
    connect(&feed, &FrameFeed::batchAdded, this, &PlanController::addBatch, Qt::DirectConnection);
    m_refreshTimer.setSingleShot(true); // re-armed by each refresh, in step with the seconds
    m_refreshTimer.setTimerType(Qt::PreciseTimer); // a coarse one may fire before the second
    connect(&m_refreshTimer, &QTimer::timeout, this, &PlanController::refresh);
    connect(statusBar, &StreamStatusBar::planRequested, this, &PlanController::showWindow);
    m_checkTimer.setSingleShot(true);
    m_checkTimer.setInterval(kCheckDelay);
    connect(&m_checkTimer, &QTimer::timeout, this, &PlanController::checkEdited);
}

PlanController::~PlanController() = default;

void PlanController::setFilePickers(FilePicker open, FilePicker save) {
    m_openPicker = std::move(open);
    m_savePicker = std::move(save);
}

void PlanController::showWindow() {
    if (!m_window) {
        m_window = std::make_unique<PlanWindow>(m_owner);
        connect(m_window.get(), &PlanWindow::openRequested, this, &PlanController::chooseAndOpen);
        connect(m_window.get(), &PlanWindow::startRequested, this, &PlanController::start);
        connect(m_window.get(), &PlanWindow::stopRequested, this, &PlanController::stop);
        connect(m_window.get(), &PlanWindow::exportRequested, this,
                &PlanController::chooseAndExport);
        connect(m_window.get(), &PlanWindow::frameChosen, this, &PlanController::frameChosen);
        connect(m_window.get(), &PlanWindow::planEdited, this, &PlanController::planEdited);
        connect(m_window.get(), &PlanWindow::saveRequested, this,
                [this] { chooseAndSave(m_planFile.isEmpty()); });
        connect(m_window.get(), &PlanWindow::saveAsRequested, this,
                [this] { chooseAndSave(true); });
        connect(m_window.get(), &PlanWindow::newRequested, this, &PlanController::proposeRequested);
        m_window->setPlanText(m_planText);
        m_window->setModified(isModified());
        if (m_plan) {
            m_window->setPlan(fromUtf8(m_plan->name), m_planFile, planColumns(*m_plan));
            m_window->setVerdicts(m_verdicts);
        }
        m_window->setRunState(m_running, m_plan != nullptr);
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    askForVerdicts(); // with their texts, now that they are shown
}

void PlanController::chooseAndOpen() {
    const QString path = m_openPicker(
        m_window ? static_cast<QWidget*>(m_window.get()) : m_owner, QStringLiteral("打开测试计划"),
        QStringLiteral("测试计划 (*.yaml *.yml *.json);;所有文件 (*)"));
    if (!path.isEmpty()) {
        openPlan(path);
    }
}

QFuture<bool> PlanController::openPlan(const QString& path) {
    if (m_running) {
        return QtFuture::makeReadyFuture(false);
    }
    struct Read {
        Result<std::string> text;
        Result<Plan> plan;
    };
    QFuture<bool> taken = QtConcurrent::run(&m_pool, [file = path.toStdString()] {
                              Result<std::string> text = readPlanText(file);
                              Result<Plan> plan =
                                  text ? parsePlan(*text, file) : Result<Plan>(text.error());
                              return Read{std::move(text), std::move(plan)};
                          }).then(this, [this, path](Read read) {
        // A plan that does not parse still opens in the editor, to be put right.
        if (read.text) {
            m_planText = m_savedText = fromUtf8(*read.text);
            m_textValid = read.plan.ok();
            showText(m_planText);
        }
        return takePlan(path, std::move(read.plan));
    });
    m_work.add(taken);
    return taken;
}

void PlanController::showText(const QString& text) {
    if (m_window) {
        m_window->setPlanText(text);
        m_window->setModified(isModified());
        m_window->showPlanCheck({}, -1);
    }
}

void PlanController::planEdited(const QString& text) {
    m_planText = text;
    m_textValid = false;
    if (m_window) {
        m_window->setModified(isModified());
    }
    m_checkTimer.start();
}

// The edited text is parsed on the pool; a check that a later edit overtook is dropped.
void PlanController::checkEdited() {
    const std::uint64_t check = ++m_checks;
    const std::string name =
        m_planFile.isEmpty() ? std::string("未保存的计划") : m_planFile.toStdString();
    m_work.add(QtConcurrent::run(&m_pool, [text = m_planText.toStdString(), name] {
                   return parsePlan(text, name);
               }).then(this, [this, check](Result<Plan> plan) {
        if (check != m_checks) {
            return;
        }
        const bool startNow = std::exchange(m_startWhenChecked, false);
        if (!plan) {
            const std::string& message = plan.error().message;
            if (m_window) {
                m_window->showPlanCheck(fromUtf8(message), errorLine(message));
            }
            if (startNow) {
                showErrorBox(m_window ? static_cast<QWidget*>(m_window.get()) : m_owner,
                             QStringLiteral("测试计划有误:") + fromUtf8(message));
            }
            return;
        }
        m_textValid = true;
        if (m_window) {
            m_window->showPlanCheck(
                QStringLiteral("计划有效:%1 个终端条目").arg(plan->devices.size()), -1);
        }
        if (!m_running) {
            adoptPlan(std::move(plan).value());
        }
        if (startNow) {
            start();
        }
    }));
}

QFuture<bool> PlanController::proposePlan(const TableSnapshot& rows,
                                          std::vector<std::string> devices) {
    if (m_running) {
        return QtFuture::makeReadyFuture(false);
    }
    QFuture<bool> proposed =
        QtConcurrent::run(&m_pool, [rows, devices = std::move(devices)] {
            PlanSuggester suggester(devices);
            const DeviceFilter everyDevice;
            UplinkIntake intake(everyDevice, RawBody::Dropped);
            FrameBatch batch;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const Tesk& row = rows.row(i);
                const TeskTexts texts = rows.texts(i);
                batch.clear();
                if (intake.handleUplink(topicOfBody(texts.body), texts.body, row.Time, batch) !=
                    IntakeOutcome::Accepted) {
                    continue;
                }
                suggester.addFrame(judgedFrame(batch, 0, row.Index));
            }
            return suggester.yaml("建议的计划",
                                  "主窗口表格中的 " + std::to_string(rows.size()) + " 帧") +
                   "# values:这里没有解码值;要按解码值提出期望,请用 "
                   "ambrel-check --suggest-plan 从记录提出\n";
        }).then(this, [this](std::string yaml) {
            if (m_running) {
                return false;
            }
            m_planFile.clear();
            m_savedText.clear();
            m_planText = fromUtf8(yaml);
            m_textValid = false;
            showText(m_planText);
            checkEdited();
            return true;
        });
    m_work.add(proposed);
    return proposed;
}

void PlanController::chooseAndSave(bool askForName) {
    QString path = m_planFile;
    if (askForName || path.isEmpty()) {
        path = m_savePicker(m_window ? static_cast<QWidget*>(m_window.get()) : m_owner,
                            QStringLiteral("保存测试计划"),
                            QStringLiteral("测试计划 (*.yaml *.yml);;所有文件 (*)"));
    }
    if (!path.isEmpty()) {
        savePlan(path);
    }
}

QFuture<bool> PlanController::savePlan(const QString& path) {
    const QString text = m_planText;
    QFuture<bool> saved =
        QtConcurrent::run(&m_pool, [file = path.toStdString(), bytes = text.toStdString()] {
            return replaceFile(file, bytes, 0644);
        }).then(this, [this, path, text](const Status& written) {
            if (!written) {
                showErrorBox(m_window ? static_cast<QWidget*>(m_window.get()) : m_owner,
                             QStringLiteral("测试计划未保存:") + fromUtf8(written.error().message));
                return false;
            }
            m_planFile = path;
            m_savedText = text;
            if (m_window) {
                m_window->setModified(isModified());
                if (m_plan) {
                    m_window->setPlan(fromUtf8(m_plan->name), m_planFile, planColumns(*m_plan));
                }
            }
            return true;
        });
    m_work.add(saved);
    return saved;
}

bool PlanController::takePlan(const QString& path, Result<Plan> plan) {
    if (m_running) {
        return false;
    }
    if (!plan) {
        if (m_window) {
            m_window->showPlanCheck(fromUtf8(plan.error().message),
                                    errorLine(plan.error().message));
        }
        showErrorBox(m_window ? static_cast<QWidget*>(m_window.get()) : m_owner,
                     QStringLiteral("测试计划有误:") + fromUtf8(plan.error().message));
        return false;
    }
    m_planFile = path;
    adoptPlan(std::move(plan).value());
    return true;
}

void PlanController::adoptPlan(Plan plan) {
    m_plan = std::make_shared<const Plan>(std::move(plan));
    m_verdicts = {};
    ++m_run; // the last plan's verdicts on their way are not this one's
    m_runner.reset();
    m_statusBar->showPlanSummary({}, false);
    if (m_window) {
        m_window->setPlan(fromUtf8(m_plan->name), m_planFile, planColumns(*m_plan));
        m_window->setRunState(false, true);
    }
}

WallSeconds PlanController::now() const {
    return wholeSeconds(wallNow());
}

void PlanController::start() {
    if (m_running) {
        return;
    }
    // The text as it stands is what runs: a check still to come goes first.
    if (m_checkTimer.isActive()) {
        m_checkTimer.stop();
        m_startWhenChecked = true;
        checkEdited();
        return;
    }
    if (!m_textValid) {
        showErrorBox(m_window ? static_cast<QWidget*>(m_window.get()) : m_owner,
                     QStringLiteral("测试计划有误,请先改正(错误见编辑区下方)"));
        return;
    }
    if (!m_plan) {
        return;
    }
    // Due downlinks come on the runner's thread, and go out from this one.
    m_runner = std::make_unique<PlanRunner>(
        m_plan, PlanEngine::Options{.sendsDownlinks = true}, [this](std::vector<DueDownlink> due) {
            m_handBack.post([due = std::move(due)](PlanController& plans) mutable {
                plans.sendDue(std::move(due));
            });
        });
    m_live = false; // until time passes for it while connected (started before 连接 too)
    m_source = QStringLiteral("打开的记录");
    m_runner->begin(now());
    m_started = std::chrono::steady_clock::now();
    m_running = true;
    ++m_run;
    if (m_window) {
        m_window->setRunState(true, true);
    }
    refresh();
}

void PlanController::stop() {
    if (!m_running) {
        return;
    }
    // A live run ends now; one on frames read from a file ends with its newest frame.
    m_runner->finish(m_live ? now() : WallSeconds{});
    m_running = false;
    m_refreshTimer.stop();
    askForVerdicts();
    if (m_window) {
        m_window->setRunState(false, true);
        m_window->setElapsed(elapsedText() + QStringLiteral("(已停止)"));
    }
}

void PlanController::clear() {
    if (!m_runner) {
        return;
    }
    ++m_run;
    m_runner->restart(now());
    m_started = std::chrono::steady_clock::now();
    m_verdicts = {};
    if (m_running) {
        askForVerdicts();
    }
}

// Rows reach the table at its end in arrival order, whatever its sort.
void PlanController::addBatch(const FrameBatch& batch, std::int64_t firstIndex) {
    if (!m_running || batch.rows.empty()) {
        return;
    }
    m_runner->addBatch(batch, firstIndex);
    m_newestIndex = firstIndex + static_cast<std::int64_t>(batch.rows.size()) - 1;
}

// Downlinks go out only while connected: frames read from a file make none.
void PlanController::sendDue(std::vector<DueDownlink> due) {
    if (!m_running || !m_broker.isConnected()) {
        return;
    }
    for (const DueDownlink& downlink : due) {
        emit downlinkDue(downlink);
    }
}

// Frames that arrived while the downlink was being encoded and sent came before it.
void PlanController::addDownlink(const std::string& devEui, DownlinkOutcome outcome) {
    if (!m_running) {
        return;
    }
    outcome.afterIndex = std::max(outcome.afterIndex, m_newestIndex);
    m_runner->addDownlink(devEui, std::move(outcome));
}

void PlanController::addDecoded(const std::vector<DecodedFrame>& frames) {
    if (!m_running) {
        return;
    }
    std::vector<DecodedForPlan> decoded;
    decoded.reserve(frames.size());
    for (const DecodedFrame& frame : frames) {
        decoded.push_back({frame.index, frame.devEui, wholeSeconds(frame.received), frame.decoded});
    }
    m_runner->addDecoded(std::move(decoded));
}

QString PlanController::elapsedText() const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - m_started);
    QString text = QStringLiteral("已运行 ") + clockText(elapsed);
    if (m_plan && m_plan->duration) {
        text += QStringLiteral(" / ") + clockText(*m_plan->duration);
    }
    return text;
}

// Twice a second while a run goes on: time passes for a live run (silences are judged, and it
// ends by itself after the plan's duration), and the verdicts are brought up to date.
void PlanController::refresh() {
    if (!m_running) {
        return;
    }
    m_refreshTimer.start(untilNextTick(kRefreshInterval));
    if (m_broker.isConnected()) {
        if (!std::exchange(m_live, true)) {
            m_source = fromUtf8(m_broker.serverAddress());
        }
        m_runner->advanceTo(now());
    }
    if (m_window) {
        m_window->setElapsed(elapsedText());
    }
    askForVerdicts();
    if (m_live && m_plan->duration &&
        std::chrono::steady_clock::now() - m_started >= *m_plan->duration) {
        stop();
    }
}

// The status bar needs the counts alone; the texts of every device's verdicts are made only
// for the plan's window while it is shown, and for a report.
VerdictDetail PlanController::wantedDetail() const {
    return m_window && m_window->isVisible() ? VerdictDetail::Full : VerdictDetail::Counts;
}

// One copy on its way at a time; it brings whatever was handed over before it was asked for.
void PlanController::askForVerdicts() {
    if (!m_runner || std::exchange(m_verdictsAsked, true)) {
        return;
    }
    m_runner->verdicts(wantedDetail()).then(this, [this, run = m_run](PlanVerdicts verdicts) {
        showVerdicts(std::move(verdicts), run);
    });
}

void PlanController::showVerdicts(PlanVerdicts verdicts, std::uint64_t run) {
    m_verdictsAsked = false;
    if (run != m_run) {
        askForVerdicts(); // it may hold frames from before 清空数据
        return;
    }
    m_verdicts = std::move(verdicts);
    const PlanVerdicts::Counts counts = m_verdicts.counts();
    m_statusBar->showPlanSummary(fromUtf8(summaryText(counts)), counts.failed > 0);
    if (m_verdicts.detail == VerdictDetail::Full) {
        if (m_window) {
            m_window->setVerdicts(m_verdicts);
        }
    } else if (wantedDetail() == VerdictDetail::Full) {
        askForVerdicts(); // the window was opened meanwhile
    }
}

void PlanController::chooseAndExport() {
    QString path = m_savePicker(m_window ? static_cast<QWidget*>(m_window.get()) : m_owner,
                                QStringLiteral("导出报告"),
                                QStringLiteral("HTML 文件 (*.html);;PDF 文件 (*.pdf)"));
    if (path.isEmpty()) {
        return;
    }
    if (QFileInfo(path).suffix().isEmpty()) {
        path += QStringLiteral(".html");
    }
    exportReport(path);
}

// The report holds the verdicts, with their texts, of every frame handed over before it was
// asked for; the runner's worker makes them, the report's writes the file.
void PlanController::exportReport(const QString& path) {
    if (!m_runner) {
        startReport(path, m_verdicts);
        return;
    }
    m_runner->verdicts(VerdictDetail::Full).then(this, [this, path](PlanVerdicts verdicts) {
        startReport(path, std::move(verdicts));
    });
}

// The report is made and written on a worker; its outcome comes back to this object, or
// nowhere when it is gone.
void PlanController::startReport(const QString& path, PlanVerdicts verdicts) {
    ReportInfo info;
    info.planFile = m_planFile.isEmpty() ? std::string("(未保存)")
                    : isModified()       ? m_planFile.toStdString() + "(含未保存的修改)"
                                         : m_planFile.toStdString();
    info.source = m_source.toStdString();
    info.version = AMBREL_VERSION;
    info.interrupted = m_running;
    if (m_plan && m_plan->duration) {
        info.plannedDuration = *m_plan->duration;
    }
    const std::string file = path.toStdString();
    const ReportFormat format = reportFormatOf(file, ReportFormat::Html);
    m_work.add(
        QtConcurrent::run(&m_pool, [file, format, verdicts = std::move(verdicts), info] {
            return writeReport(file, format, verdicts, info);
        }).then(this, [this, path](const Status& written) { onReportWritten(written, path); }));
}

void PlanController::onReportWritten(const Status& written, const QString& path) {
    if (!written) {
        showErrorBox(m_window ? static_cast<QWidget*>(m_window.get()) : m_owner,
                     QStringLiteral("导出报告失败:") + fromUtf8(written.error().message));
        return;
    }
    const QString note = QStringLiteral("已导出报告到 %1").arg(path);
    m_statusBar->showNote(note);
    emit reportWritten(note);
}

} // namespace ambrel
