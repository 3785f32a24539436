#pragma once

#include "app/TeskMainWindow.h"
#include "app/capture/CaptureController.h"
#include "app/connection/ConnectionController.h"
#include "app/live/LiveViewController.h"
#include "app/statistics/StatisticsController.h"
#include "broker/MqttClient.h"
#include "live/FrameFeed.h"

#include <QAccessible>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string_view>

namespace ambrel::testing {

// The real window, started as the program starts it, in a working directory of its own that
// may hold a settings file.
struct Window {
    QTemporaryDir dir;
    std::unique_ptr<TeskMainWindow> window;

    explicit Window(std::string_view file = {}, bool writeFile = false, QSize screen = {1920, 1080},
                    std::shared_ptr<const PasswordStore> passwords = nullptr) {
        QLocale::setDefault(QLocale::c());
        if (writeFile) {
            std::ofstream(dir.filePath("Ambrel.json").toStdString()) << file;
        }
        if (!passwords) {
            passwords = std::make_shared<const PasswordStore>("Ambrel-test");
        }
        window = std::make_unique<TeskMainWindow>(screen, std::move(passwords));
        window->show();
        window->setDefaults();
        window->Load(dir.path().toStdString());
    }

    template <class W> W* get(const char* name) const {
        auto* widget = window->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QString text(const char* name) const { return get<QLineEdit>(name)->text(); }
    double number(const char* name) const { return get<QDoubleSpinBox>(name)->value(); }
    // Waits for the settings file of the saves made so far (written on a worker).
    void waitForSaves() const {
        EXPECT_TRUE(window->connection()->waitForSaves(std::chrono::seconds(10)));
    }
    // The status bar's note as a screen reader is told it.
    QString statusNote() const {
        QAccessibleInterface* note =
            QAccessible::queryAccessibleInterface(get<QLabel>("statusNote"));
        return note != nullptr ? note->text(QAccessible::Name) : QString();
    }
};

// A credential store that takes its time to answer, as one starting on a fresh desktop does,
// and keeps nothing.
class SlowPasswordStore : public PasswordStore {
public:
    SlowPasswordStore(std::string password, int delayMs)
        : m_password(std::move(password)), m_delayMs(delayMs) {}
    void read(const Account&, Answer answer, std::chrono::milliseconds) const override {
        QTimer::singleShot(m_delayMs, [answer, password = m_password, answers = m_answers] {
            answer(password);
            ++*answers;
        });
    }
    // How many reads it answered.
    int answers() const { return *m_answers; }
    void write(const Account&, const std::string&, Done) const override {}
    void remove(const Account&, Done) const override {}

private:
    std::string m_password;
    int m_delayMs;
    std::shared_ptr<int> m_answers = std::make_shared<int>(0);
};

} // namespace ambrel::testing
