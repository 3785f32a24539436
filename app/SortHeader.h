#pragma once

#include <QHeaderView>

namespace ambrel {

// A column header whose sort mark points up for ascending order and down for descending.
//
// It keeps a selection model of its own, always empty, rather than the table's: to draw each
// title, Qt's header asks whether the columns beside it are wholly selected, which it answers
// row by row, so after Ctrl+A on ten million rows one repaint took seconds. The table draws
// its selection itself, and the header highlights none (setHighlightSections(false)).
class SortHeader : public QHeaderView {
    Q_OBJECT

public:
    explicit SortHeader(QWidget* parent = nullptr) : QHeaderView(Qt::Horizontal, parent) {}

    void setSelectionModel(QItemSelectionModel* selectionModel) override;

protected:
    void initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const override;

private:
    QItemSelectionModel* m_noSelection = nullptr; // over model(), a child of this
};

} // namespace ambrel
