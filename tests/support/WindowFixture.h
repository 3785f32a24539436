#pragma once

#include "app/CaptureController.h"
#include "app/ConnectionController.h"
#include "app/LiveViewController.h"
#include "app/StatisticsController.h"
#include "app/TeskMainWindow.h"
#include "broker/MqttClient.h"
#include "live/FrameFeed.h"

#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QTemporaryDir>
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

    explicit Window(std::string_view file = {}, bool writeFile = false,
                    QSize screen = {1920, 1080}) {
        QLocale::setDefault(QLocale::c());
        if (writeFile) {
            std::ofstream(dir.filePath("Ambrel.json").toStdString()) << file;
        }
        window = std::make_unique<TeskMainWindow>(
            screen, std::make_shared<const PasswordStore>("Ambrel-test"));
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
};

} // namespace ambrel::testing
