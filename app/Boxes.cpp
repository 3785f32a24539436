/*
 * Each box lives on the stack and blocks in exec(), so the caller goes on once the user has
 * answered. Texts are set to plain format, which shows any markup in them literally.
 */
#include "app/Boxes.h"

#include <QMessageBox>
#include <QPushButton>

namespace ambrel {

void showErrorBox(QWidget* owner, const QString& text) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("错误"), text, QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText); // the error's text may come from outside
    box.exec();
}

void showNoticeBox(QWidget* owner, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

int askChoice(QWidget* owner, const QString& title, const QString& text,
              const QStringList& answers) {
    QMessageBox ask(QMessageBox::Question, title, text, QMessageBox::NoButton, owner);
    ask.setTextFormat(Qt::PlainText);
    QList<QAbstractButton*> buttons;
    for (const QString& answer : answers) {
        buttons << ask.addButton(answer, QMessageBox::AcceptRole);
    }
    ask.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    if (!buttons.isEmpty()) {
        ask.setDefaultButton(static_cast<QPushButton*>(buttons.front()));
    }
    ask.exec();
    // 取消 was never put into `buttons`, so indexOf gives -1 for it. With two answers, the first
    // gives 0 and the second 1.
    return static_cast<int>(buttons.indexOf(ask.clickedButton()));
}

} // namespace ambrel
