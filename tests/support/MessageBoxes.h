#pragma once

#include "support/ShownText.h"
#include "support/Waiting.h"

#include <QAbstractButton>
#include <QFuture>
#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <functional>
#include <optional>
#include <vector>

namespace ambrel::testing {

struct SeenBox {
    QString title;
    QString text; // as shown: a text taken for rich text loses its markup
    QMessageBox::Icon icon;
    QWidget* parent;
};

// Answers with OK every modal message box that appears while it lives, remembering each.
class BoxAnswerer {
public:
    BoxAnswerer() {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr || !modal->isVisible()) {
                return;
            }
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                boxes.push_back({box->windowTitle(), shownText(box->text(), box->textFormat()),
                                 box->icon(), box->parentWidget()});
                if (box->icon() == QMessageBox::Question && !answer.isEmpty()) {
                    answerWith(box);
                    return;
                }
                box->accept();
            } else if (auto* raw = modal->findChild<QPlainTextEdit*>("rawText")) {
                boxes.push_back({modal->windowTitle(), raw->toPlainText(), QMessageBox::NoIcon,
                                 modal->parentWidget()});
                static_cast<QDialog*>(modal)->accept();
            } else if (onDialog) {
                onDialog(modal);
            }
        });
        m_timer.start();
    }

    // Runs the event loop until `done` holds or `limitMs` has passed.
    static bool waitFor(const std::function<bool()>& done,
                        int limitMs = static_cast<int>(testing::kWaitLimit.count())) {
        return QTest::qWaitFor(done, limitMs);
    }

    // The result of a future whose continuation runs on this thread, the loop turning meanwhile.
    template <class T> static T resultOf(QFuture<T> future) {
        waitFor([&] { return future.isFinished(); });
        return future.result();
    }

    std::vector<SeenBox> boxes;
    // Gets any other modal dialog, which it must close.
    std::function<void(QWidget*)> onDialog;
    // The button a question is answered with (its text); none: the box is just accepted.
    QString answer;

private:
    void answerWith(QMessageBox* box) const {
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == answer) {
                button->click();
                return;
            }
        }
        box->reject();
    }

    QTimer m_timer;
};

} // namespace ambrel::testing
