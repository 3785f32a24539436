/*
 * Each box is built on the stack and blocks until dismissed; the error box fixes its title, the
 * notice takes the caller's.
 */
#include "app/ErrorBox.h"

#include <QMessageBox>

namespace ambrel {

void showErrorBox(QWidget* owner, const QString& text) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("错误"), text, QMessageBox::Ok, owner);
    box.exec();
}

void showNoticeBox(QWidget* owner, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, owner);
    box.exec();
}

} // namespace ambrel
