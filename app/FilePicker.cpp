#include "app/FilePicker.h"

#include <QFileDialog>

namespace ambrel {

FilePicker systemFilePicker() {
    return [](QWidget* owner, const QString& title, const QString& filter) {
        return QFileDialog::getOpenFileName(owner, title, QString(), filter);
    };
}

FilePicker systemSavePicker() {
    return [](QWidget* owner, const QString& title, const QString& filter) {
        return QFileDialog::getSaveFileName(owner, title, QString(), filter);
    };
}

FilePicker systemAppendPicker() {
    return [](QWidget* owner, const QString& title, const QString& filter) {
        return QFileDialog::getSaveFileName(owner, title, QString(), filter, nullptr,
                                            QFileDialog::DontConfirmOverwrite);
    };
}

} // namespace ambrel
