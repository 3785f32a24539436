#include "app/rows/RawDataBox.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace ambrel {

RawDataBox::RawDataBox(const QString& text, QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("rawData"));
    setWindowTitle(QStringLiteral("原始数据"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* view = new QPlainTextEdit(text);
    view->setObjectName(QStringLiteral("rawText"));
    view->setReadOnly(true);
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(view);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    // As large as the text needs, within two thirds of the screen.
    const QFontMetrics metrics(view->font());
    const QStringList lines = text.split(QLatin1Char('\n'));
    int widest = 0;
    for (const QString& line : lines) {
        widest = std::max(widest, metrics.horizontalAdvance(line));
    }
    const QSize available =
        screen() != nullptr ? screen()->availableGeometry().size() * 2 / 3 : QSize(800, 600);
    resize(std::clamp(widest + 60, 320, available.width()),
           std::clamp(static_cast<int>(lines.size()) * metrics.lineSpacing() + 100, 160,
                      available.height()));
}

QString RawDataBox::text() const {
    return findChild<QPlainTextEdit*>(QStringLiteral("rawText"))->toPlainText();
}

} // namespace ambrel
