#include "app/TeskMainWindow.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QScreen>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

namespace {

// While the window is being made, a fatal error of the toolkit (no display, no platform
// plugin) means the window cannot be created.
void startupMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        std::fputs("Ambrel窗口创建失败\n", stderr);
        std::fflush(stderr);
        std::_Exit(2);
    }
    const QString line = qFormatLogMessage(type, context, message);
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
}

std::string workingDirectory() {
    std::error_code error;
    const auto path = std::filesystem::current_path(error);
    return error ? std::string() : path.string();
}

} // namespace

int main(int argc, char** argv) {
    qInstallMessageHandler(startupMessages);
    QApplication app(argc, argv);
    // The interface is Chinese whatever the locale: Qt's own dialogs and buttons too.
    QTranslator qtTexts;
    if (qtTexts.load(QStringLiteral("qtbase_zh_CN"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(&qtTexts);
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        qFatal("no screen");
    }
    ambrel::TeskMainWindow window(screen->geometry().size(),
                                  std::make_shared<const ambrel::PasswordStore>());
    window.show();
    window.setDefaults();
    window.Load(workingDirectory());
    qInstallMessageHandler(nullptr);

    // The window's own shutdown ends the process: a recording written out, an export's
    // temporary file removed. Everything in it that may wait is bounded.
    return app.exec();
}
