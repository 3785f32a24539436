#include "app/FilePicker.h"

#include <QFileDialog>
#include <QFileIconProvider>
#include <QRegularExpression>

namespace ambrel {
namespace {

// Icons and type names from a file's name and kind alone. Qt's own provider looks into files to
// tell their types, on the UI thread: a file that never answers a read (/proc/kmsg, a device)
// would hang the whole program as soon as its folder is shown.
class NameOnlyIconProvider : public QFileIconProvider {
public:
    QIcon icon(IconType type) const override { return QFileIconProvider::icon(type); }
    QIcon icon(const QFileInfo& info) const override {
        return QFileIconProvider::icon(info.isDir() ? Folder : File);
    }
    QString type(const QFileInfo& info) const override {
        if (info.isDir()) {
            return QStringLiteral("文件夹");
        }
        const QString suffix = info.suffix();
        return suffix.isEmpty() ? QStringLiteral("文件")
                                : QStringLiteral("%1 文件").arg(suffix.toUpper());
    }
};

// The extension of a name filter's first pattern: "jsonl" of "JSON Lines 文件 (*.jsonl)", none
// of "所有文件 (*)".
QString suffixOf(const QString& nameFilter) {
    static const QRegularExpression pattern(QStringLiteral(R"(\(\*\.([A-Za-z0-9]+))"));
    const QRegularExpressionMatch match = pattern.match(nameFilter);
    return match.hasMatch() ? match.captured(1) : QString();
}

QString ask(QWidget* owner, const QString& title, const QString& filter,
            QFileDialog::AcceptMode mode, QFileDialog::Options options = {}) {
    NameOnlyIconProvider icons;
    QFileDialog dialog(owner, title, QString(), filter);
    dialog.setAcceptMode(mode);
    if (mode == QFileDialog::AcceptSave) {
        // A name typed without an extension gets the chosen type's, before the dialog asks
        // about replacing a file: the type chosen is the file's format.
        dialog.setDefaultSuffix(suffixOf(dialog.selectedNameFilter()));
        QObject::connect(
            &dialog, &QFileDialog::filterSelected, &dialog,
            [&dialog](const QString& chosen) { dialog.setDefaultSuffix(suffixOf(chosen)); });
    }
    dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                       : QFileDialog::AnyFile);
    dialog.setOptions(options);
    dialog.setIconProvider(&icons);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().front();
}

} // namespace

FilePicker systemFilePicker() {
    return [](QWidget* owner, const QString& title, const QString& filter) {
        return ask(owner, title, filter, QFileDialog::AcceptOpen);
    };
}

FilePicker systemSavePicker() {
    return [](QWidget* owner, const QString& title, const QString& filter) {
        return ask(owner, title, filter, QFileDialog::AcceptSave);
    };
}

FilePicker systemAppendPicker() {
    return [](QWidget* owner, const QString& title, const QString& filter) {
        return ask(owner, title, filter, QFileDialog::AcceptSave,
                   QFileDialog::DontConfirmOverwrite);
    };
}

} // namespace ambrel
