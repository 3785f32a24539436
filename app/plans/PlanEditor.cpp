/*
 * Shows editable text beside a painted strip of line numbers and tints one marked line. The strip
 * is a child widget lying in the space the viewport margin keeps free, and it passes its paint
 * events back to the editor, which knows where the text blocks lie. The editor's block count
 * signal resets the width of that space, resizing places the strip in it, and update requests
 * scroll or repaint it.
 */
#include "app/plans/PlanEditor.h"

#include <QFontDatabase>
#include <QPaintEvent>
#include <QPainter>
#include <QTextBlock>

namespace ambrel {

class PlanEditor::LineNumbers : public QWidget {
public:
    explicit LineNumbers(PlanEditor* editor) : QWidget(editor), m_editor(editor) {}
    QSize sizeHint() const override { return {m_editor->marginWidth(), 0}; }

protected:
    void paintEvent(QPaintEvent* event) override { m_editor->paintMargin(event); }

private:
    PlanEditor* m_editor;
};

PlanEditor::PlanEditor(QWidget* parent) : QPlainTextEdit(parent), m_margin(new LineNumbers(this)) {
    setObjectName(QStringLiteral("planEditor"));
    setAccessibleName(QStringLiteral("计划内容"));
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setTabChangesFocus(false);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Set before marginWidth() is first called below, because the width is measured with this
    // font.
    setFont(font);
    connect(this, &QPlainTextEdit::blockCountChanged, this,
            [this] { setViewportMargins(marginWidth(), 0, 0, 0); });
    connect(this, &QPlainTextEdit::updateRequest, this, &PlanEditor::updateMargin);
    setViewportMargins(marginWidth(), 0, 0, 0);
}

void PlanEditor::markLine(int line) {
    if (line == m_markedLine) {
        return;
    }
    m_markedLine = line;
    QList<QTextEdit::ExtraSelection> marks;
    const QTextBlock block = document()->findBlockByNumber(line - 1);
    if (line > 0 && block.isValid()) {
        QTextEdit::ExtraSelection mark;
        mark.format.setBackground(QColor(0xfd, 0xe2, 0xe2));
        mark.format.setProperty(QTextFormat::FullWidthSelection, true);
        mark.cursor = QTextCursor(block);
        marks.append(mark);
    }
    setExtraSelections(marks);
    m_margin->update();
}

int PlanEditor::marginWidth() const {
    // At least three digits are allowed for: with digits 8 pixels wide, 99 lines give 12 + 8 * 3 =
    // 36 and 1000 lines give 12 + 8 * 4 = 44.
    const int digits = QString::number(std::max(1, blockCount())).size();
    return 12 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * std::max(3, digits);
}

void PlanEditor::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    const QRect area = contentsRect();
    m_margin->setGeometry(QRect(area.left(), area.top(), marginWidth(), area.height()));
}

void PlanEditor::updateMargin(const QRect& rect, int dy) {
    if (dy != 0) {
        m_margin->scroll(0, dy);
    } else {
        m_margin->update(0, rect.y(), m_margin->width(), rect.height());
    }
}

void PlanEditor::paintMargin(QPaintEvent* event) {
    QPainter painter(m_margin);
    painter.fillRect(event->rect(), palette().color(QPalette::AlternateBase));
    QTextBlock block = firstVisibleBlock();
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    while (block.isValid() && top <= event->rect().bottom()) {
        const int height = qRound(blockBoundingRect(block).height());
        // Blocks above the area to repaint only move top on: with rows of 16 from 0 and an area
        // starting at 40, the rows at 0 and 16 are passed over and the one at 32 is drawn.
        if (block.isVisible() && top + height >= event->rect().top()) {
            const int number = block.blockNumber() + 1;
            painter.setPen(number == m_markedLine ? QColor(0xc6, 0x28, 0x28)
                                                  : palette().color(QPalette::PlaceholderText));
            painter.drawText(0, top, m_margin->width() - 6, height, Qt::AlignRight,
                             QString::number(number));
        }
        top += height;
        block = block.next();
    }
}

} // namespace ambrel
