#pragma once

#include <QPushButton>
#include <QString>

namespace ambrel {

// A button with its text and the object name tests and the accessibility tree find it by.
inline QPushButton* namedButton(const char* text, const char* name) {
    auto* made = new QPushButton(QString::fromUtf8(text));
    made->setObjectName(QString::fromLatin1(name));
    return made;
}

} // namespace ambrel
