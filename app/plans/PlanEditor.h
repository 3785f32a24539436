#pragma once

#include <QPlainTextEdit>

namespace ambrel {

// A plan's YAML with line numbers in a margin, and the line of an error marked: plan errors
// name their line, and the reader finds it at a glance.
class PlanEditor : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit PlanEditor(QWidget* parent = nullptr);

    // Marks a line (1-based) as the one an error names; 0 marks none.
    void markLine(int line);
    int markedLine() const { return m_markedLine; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    class LineNumbers;
    int marginWidth() const;
    void paintMargin(QPaintEvent* event);
    void updateMargin(const QRect& rect, int dy);

    LineNumbers* m_margin;
    int m_markedLine = 0;
};

} // namespace ambrel
