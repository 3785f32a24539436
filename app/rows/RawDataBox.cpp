/*
 * Shows a long text in a modal, read-only view without laying it all out at once. The constructor
 * puts in the first piece and, if text is left, starts a zero-interval timer; each timeout appends
 * one more piece until m_shown reaches the text's size. Both take their cut from pieceEnd(), and
 * m_shown alone records how far the view has got. text() gives the whole text even while the view
 * is still filling.
 */
#include "app/rows/RawDataBox.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStringTokenizer>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace ambrel {

RawDataBox::RawDataBox(const QString& text, QWidget* owner)
    : QDialog(owner), m_text(text), m_view(new QPlainTextEdit), m_feeder(new QTimer(this)) {
    setObjectName(QStringLiteral("rawData"));
    setWindowTitle(QStringLiteral("原始数据"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    QPlainTextEdit* view = m_view;
    m_shown = pieceEnd(0);
    view->setPlainText(text.left(m_shown));
    connect(m_feeder, &QTimer::timeout, this, &RawDataBox::addPiece);
    if (m_shown < text.size()) {
        m_feeder->start(0);
    }
    view->setObjectName(QStringLiteral("rawText"));
    view->setReadOnly(true);
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(view);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    // As large as the text needs, within two thirds of the screen: the lines that could be in
    // view decide, not all of a long text's.
    constexpr qsizetype kMeasuredLines = 200;
    const QFontMetrics metrics(view->font());
    qsizetype lines = 0;
    int widest = 0;
    for (const QStringView line : QStringTokenizer(text, u'\n')) {
        // Lines past the limit are still counted but no longer measured, which spares a long text
        // the costly width calls.
        if (++lines <= kMeasuredLines) {
            widest = std::max(widest, metrics.horizontalAdvance(line.toString()));
        }
    }
    const QSize available =
        screen() != nullptr ? screen()->availableGeometry().size() * 2 / 3 : QSize(800, 600);
    resize(std::clamp(widest + 60, 320, available.width()),
           std::clamp(static_cast<int>(std::min<qsizetype>(lines, kMeasuredLines)) *
                              metrics.lineSpacing() + 100,
                          160,
                      available.height()));
}

QString RawDataBox::text() const {
    return m_text;
}

// A cut falls just after the first line feed at or beyond from + kPiece, so no line is split
// between two pieces: from 0, with that line feed at 65540, the piece ends at 65541. Without a
// further line feed the rest is one piece.
qsizetype RawDataBox::pieceEnd(qsizetype from) const {
    if (m_text.size() - from <= kPiece) {
        return m_text.size();
    }
    const qsizetype lineEnd = m_text.indexOf(QLatin1Char('\n'), from + kPiece);
    return lineEnd < 0 ? m_text.size() : lineEnd + 1;
}

void RawDataBox::addPiece() {
    const qsizetype end = pieceEnd(m_shown);
    QTextCursor cursor(m_view->document());
    cursor.movePosition(QTextCursor::End);
    // Read-only binds the user, not a cursor on the document, so the text can still grow.
    cursor.insertText(m_text.mid(m_shown, end - m_shown));
    m_shown = end;
    if (m_shown == m_text.size()) {
        m_feeder->stop();
    }
}

} // namespace ambrel
