/*
 * Overrides two parts of Qt's header: one swaps the sort arrow before it is drawn, the other
 * installs an empty selection model instead of the one handed in.
 */
#include "app/SortHeader.h"

#include <QItemSelectionModel>
#include <QStyleOptionHeader>

namespace ambrel {

void SortHeader::initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const {
    QHeaderView::initStyleOptionForIndex(option, logicalIndex);
    // Qt draws ascending as SortDown; the mark we want is the arrow of the order's direction.
    if (option->sortIndicator == QStyleOptionHeader::SortDown) {
        option->sortIndicator = QStyleOptionHeader::SortUp;
    } else if (option->sortIndicator == QStyleOptionHeader::SortUp) {
        option->sortIndicator = QStyleOptionHeader::SortDown;
    }
}

void SortHeader::setSelectionModel(QItemSelectionModel* selectionModel) {
    // Without a model there is nothing to build the empty selection over, so the argument goes
    // through unchanged.
    if (selectionModel == nullptr || model() == nullptr) {
        QHeaderView::setSelectionModel(selectionModel);
        return;
    }
    // A selection model belongs to one item model, so a new model needs a new one. The base class
    // holds the old one until the call below, hence deleteLater().
    if (m_noSelection == nullptr || m_noSelection->model() != model()) {
        if (m_noSelection != nullptr) {
            m_noSelection->deleteLater();
        }
        m_noSelection = new QItemSelectionModel(model(), this);
    }
    QHeaderView::setSelectionModel(m_noSelection);
}

} // namespace ambrel
