/*
 * Answers the two help actions, one with a window that is kept and reused, the other with a
 * message box.
 */
#include "app/help/HelpController.h"

#include "app/help/HelpWindow.h"

#include <QAction>
#include <QMessageBox>

namespace ambrel {

HelpController::HelpController(QAction* manual, QAction* about, QWidget* owner) : m_owner(owner) {
    connect(manual, &QAction::triggered, this, &HelpController::showManual);
    connect(about, &QAction::triggered, this, &HelpController::showAbout);
}

void HelpController::showManual() {
    if (m_window == nullptr) {
        m_window = new HelpWindow(m_owner); // a child: deleted with the owner
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void HelpController::showAbout() {
    // AMBREL_VERSION has to expand to a string literal, since QStringLiteral accepts nothing else.
    QMessageBox::about(
        m_owner, QStringLiteral("关于 Ambrel"),
        QStringLiteral("Ambrel %1\n\n通过 MQTT 代理查看 LoRa 上行数据并发送下行数据。")
            .arg(QStringLiteral(AMBREL_VERSION)));
}

} // namespace ambrel
