#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace ambrel {

// Text from outside the program (a message, a capture, a codec's result or error, a plan, a file
// name) is shown as it is, never as markup: Qt takes a text that looks like HTML for rich text,
// draws its tags and loads its images (<img src=…> reads any file, /dev/zero included). These
// are the ways such text reaches a widget that guesses; rich text is only for texts we wrote.

// A label that never takes its text for rich text.
QLabel* plainLabel(QWidget* parent = nullptr);

// A tooltip, which Qt always guesses about: escaped, its lines kept. Empty stays empty (no tip).
QString plainToolTip(const QString& text);

// For what only takes rich text (a chart's title, the names in its legend): escaped.
QString escapedForRichText(const QString& text);

} // namespace ambrel
