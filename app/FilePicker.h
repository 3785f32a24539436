#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace ambrel {

// Asks for a file: (owner, title, filter) to the chosen path, or "" when cancelled. Tests give
// their own.
using FilePicker = std::function<QString(QWidget*, const QString&, const QString&)>;

// The system's dialogs: one that only lets an existing file be chosen; one for a file to
// write that asks before replacing one; one for a file to append to, which does not.
FilePicker systemFilePicker();
FilePicker systemSavePicker();
FilePicker systemAppendPicker();

} // namespace ambrel
