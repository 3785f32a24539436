#pragma once

#include <QString>
#include <QTextDocument>

namespace ambrel::testing {

// The text a user sees of `text` in a widget of the given format: Qt draws a text it takes for
// rich text as markup (its tags gone, an image in place of <img>), any other as it is.
inline QString shownText(const QString& text, Qt::TextFormat format) {
    const bool rich =
        format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
    if (!rich) {
        return text;
    }
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

} // namespace ambrel::testing
