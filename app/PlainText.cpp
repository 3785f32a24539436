#include "app/PlainText.h"

#include <QLabel>

namespace ambrel {

QLabel* plainLabel(QWidget* parent) {
    auto* label = new QLabel(parent); // owned by its parent, or the layout it is put in
    label->setTextFormat(Qt::PlainText);
    return label;
}

QString plainToolTip(const QString& text) {
    if (text.isEmpty()) {
        return text;
    }
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

QString escapedForRichText(const QString& text) {
    return text.toHtmlEscaped();
}

} // namespace ambrel
