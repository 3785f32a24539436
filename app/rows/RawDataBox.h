#pragma once

#include <QDialog>
#include <QString>

class QPlainTextEdit;
class QTimer;

namespace ambrel {

// The box that shows raw frames: titled "原始数据", no icon, an OK button. The text scrolls,
// so the box never grows past the screen however many frames it holds; a long text is laid
// out a piece per turn of the event loop, so the window answers while it fills.
class RawDataBox : public QDialog {
    Q_OBJECT

public:
    // Characters laid out in one turn, at most (cut after a line end).
    static constexpr qsizetype kPiece = 64 * 1024;

    RawDataBox(const QString& text, QWidget* owner);

    QString text() const;

private:
    qsizetype pieceEnd(qsizetype from) const;
    void addPiece();

    const QString m_text;
    qsizetype m_shown = 0; // characters of it in the view
    QPlainTextEdit* m_view;
    QTimer* m_feeder;
};

} // namespace ambrel
