#pragma once

#include <QTableView>

namespace ambrel {

// A table whose first column stays in place while the others scroll sideways: a second view
// over the same model and selection, showing only that column, laid over it.
class FrozenColumnView : public QTableView {
    Q_OBJECT

public:
    explicit FrozenColumnView(QWidget* parent = nullptr);

    // Call once, after the model is set.
    void freezeFirstColumn();
    // The view that shows the first column.
    QTableView* frozenPart() const { return m_frozen; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

private:
    void placeFrozenPart();

    QTableView* m_frozen;
};

} // namespace ambrel
