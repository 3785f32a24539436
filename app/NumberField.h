#pragma once

#include <QDoubleSpinBox>

namespace ambrel {

// A number field without a practical range: it holds any value a settings file or the user
// gives it, shows a fixed number of decimals in the user's locale and steps by 1. Its size hint
// is that of a modest number, not of the widest value it could hold.
class NumberField : public QDoubleSpinBox {
    Q_OBJECT

public:
    NumberField(int decimals, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};

} // namespace ambrel
