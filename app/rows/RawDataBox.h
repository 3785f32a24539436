#pragma once

#include <QDialog>

namespace ambrel {

// The box that shows raw frames: titled "原始数据", no icon, an OK button. The text scrolls,
// so the box never grows past the screen however many frames it holds.
class RawDataBox : public QDialog {
    Q_OBJECT

public:
    RawDataBox(const QString& text, QWidget* owner);

    QString text() const;
};

} // namespace ambrel
