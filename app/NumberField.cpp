#include "app/NumberField.h"

#include <QLineEdit>
#include <limits>

namespace ambrel {
namespace {

// Every int64 port of a settings file fits; so does any sensible frequency or interval.
constexpr double kLimit = 9.2e18;

} // namespace

NumberField::NumberField(int decimals, QWidget* parent) : QDoubleSpinBox(parent) {
    setDecimals(decimals);
    setRange(-kLimit, kLimit);
    setSingleStep(1);
    setGroupSeparatorShown(false);
    setKeyboardTracking(true);
}

QSize NumberField::sizeHint() const {
    const QSize hint = QDoubleSpinBox::sizeHint();
    const int digits = fontMetrics().horizontalAdvance(QStringLiteral("0000000.000"));
    const int chrome = hint.width() - fontMetrics().horizontalAdvance(textFromValue(maximum()));
    return {std::max(digits + chrome, 50), hint.height()};
}

QSize NumberField::minimumSizeHint() const {
    const QSize hint = QDoubleSpinBox::minimumSizeHint();
    return {std::min(hint.width(), sizeHint().width()), hint.height()};
}

} // namespace ambrel
