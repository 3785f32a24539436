// ambrel-check: a test plan judged without a window, on a capture or live, for test rigs and CI.
#include "tools/check/CheckOptions.h"
#include "tools/check/CheckRun.h"
#include "tools/check/SignalWatch.h"
#include "tools/check/SuggestPlan.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string_view>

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
    using ambrel::CheckRun;
    ambrel::SignalWatch interrupts; // first: every thread started later keeps the signals blocked
    const auto application = makeApplication(argc, argv);
    const auto options = ambrel::parseCheckOptions(QCoreApplication::arguments().mid(1),
                                                   QDir::currentPath().toStdString());
    if (!options) {
        std::fprintf(stderr, "ambrel-check: %s(见 ambrel-check --help)\n",
                     options.error().message.c_str());
        return CheckRun::kCouldNotRun;
    }
    if (options->help || options->version) {
        std::fputs(options->help ? ambrel::checkUsage().c_str()
                                 : "ambrel-check " AMBREL_VERSION "\n",
                   stdout);
        return CheckRun::kPassed;
    }
    if (options->suggestPlan) {
        const auto plan = ambrel::suggestPlan(*options);
        if (!plan) {
            std::fprintf(stderr, "ambrel-check: %s\n", plan.error().message.c_str());
            return CheckRun::kCouldNotRun;
        }
        std::fputs(plan->c_str(), stdout);
        return CheckRun::kPassed;
    }
    CheckRun run(*options, interrupts.fd());
    int status = CheckRun::kCouldNotRun;
    QObject::connect(&run, &CheckRun::finished, application.get(), [&status](int ended) {
        status = ended;
        QCoreApplication::exit(ended);
    });
    QTimer::singleShot(0, &run, &CheckRun::start);
    QCoreApplication::exec();
    return status;
}
