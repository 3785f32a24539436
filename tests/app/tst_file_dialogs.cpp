#include "app/FilePicker.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace ambrel {
namespace {

// Ends the test program when the UI thread does not come back: a hung dialog would otherwise
// hold the test until CTest's time-out.
class Watchdog {
public:
    explicit Watchdog(int seconds) {
        m_thread = std::thread([this, seconds] {
            for (int i = 0; i < seconds * 10 && !m_done; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (!m_done) {
                std::fputs("the file dialog hung the UI thread\n", stderr);
                std::_Exit(1);
            }
        });
    }
    ~Watchdog() {
        m_done = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// Each of the program's file dialogs, shown on a folder with a FIFO nobody writes to, then on
// /proc (whose kmsg never answers a read as root): typing either path and Enter shows the
// folder, and the dialog still answers.
TEST(FileDialogs, NeverReadAFileToShowIt) {
    QTemporaryDir dir;
    ASSERT_EQ(::mkfifo(dir.filePath("fifo").toLocal8Bit().constData(), 0600), 0);
    const QString saved = QDir::currentPath();
    QDir::setCurrent(dir.path());
    for (const FilePicker& pick : {systemFilePicker(), systemSavePicker(), systemAppendPicker()}) {
        const Watchdog watchdog(60);
        bool typed = false;
        QTimer::singleShot(200, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_NE(name, nullptr);
            for (const QString& path :
                 {dir.path() + "/", dir.filePath("fifo"), QString("/proc/")}) {
                name->clear();
                QTest::keyClicks(name, path);
                QTest::keyClick(name, Qt::Key_Return);
                QTest::qWait(300); // the folder's entries come in meanwhile
            }
            typed = true;
            dialog->reject();
        });
        EXPECT_EQ(pick(nullptr, "t", "所有文件 (*)"), QString());
        EXPECT_TRUE(typed);
    }
    QDir::setCurrent(saved);
}

// The type chosen in a save dialog is the file's: a name typed without an extension gets it.
TEST(FileDialogs, TheChosenTypeGivesItsExtension) {
    QTemporaryDir dir;
    const struct {
        const char* typed;
        int filter; // chosen by its position
        QString expected;
    } cases[] = {
        {"table", 0, dir.filePath("table.csv")},
        {"table", 1, dir.filePath("table.jsonl")},
        {"table.txt", 1, dir.filePath("table.txt")},
    };
    for (const auto& c : cases) {
        const Watchdog watchdog(60);
        QTimer::singleShot(200, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            const QString filter = dialog->nameFilters().at(c.filter);
            dialog->selectNameFilter(filter);
            emit dialog->filterSelected(filter);
            dialog->setDirectory(dir.path());
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_NE(name, nullptr);
            name->setText(c.typed);
            QTest::keyClick(name, Qt::Key_Return);
        });
        EXPECT_EQ(systemSavePicker()(nullptr, "t", "CSV 文件 (*.csv);;JSON Lines 文件 (*.jsonl)"),
                  c.expected)
            << c.typed;
    }
}

} // namespace
} // namespace ambrel
