/*
 * Lays a second table view over the left edge of this one and keeps the two in step. The overlay
 * shares the model and the selection, shows only column 0, and exchanges vertical scrolling and
 * the sort indicator with the main view through signals. It stays hidden until freezeFirstColumn()
 * copies the main view's settings, so these have to be made beforehand. Cursor moves and scrolling
 * are then corrected for the strip it covers.
 */
#include "app/statistics/FrozenColumnView.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QSignalBlocker>

namespace ambrel {

FrozenColumnView::FrozenColumnView(QWidget* parent)
    : QTableView(parent), m_frozen(new QTableView(this)) {
    m_frozen->setObjectName(QStringLiteral("frozenColumn"));
    m_frozen->hide();
}

// Needs a model, since the column count is read from it. A second call would connect all the
// signals again.
void FrozenColumnView::freezeFirstColumn() {
    m_frozen->setModel(model());
    // Must follow setModel(), which gives the view a fresh selection model of its own.
    m_frozen->setSelectionModel(selectionModel());
    m_frozen->setFocusPolicy(Qt::NoFocus);
    m_frozen->setSelectionBehavior(selectionBehavior());
    m_frozen->setSelectionMode(selectionMode());
    m_frozen->setEditTriggers(editTriggers());
    m_frozen->setWordWrap(wordWrap());
    m_frozen->verticalHeader()->hide();
    m_frozen->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_frozen->verticalHeader()->setDefaultSectionSize(verticalHeader()->defaultSectionSize());
    m_frozen->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_frozen->horizontalHeader()->setDefaultAlignment(horizontalHeader()->defaultAlignment());
    m_frozen->horizontalHeader()->setSortIndicatorShown(isSortingEnabled());
    m_frozen->horizontalHeader()->setSortIndicator(horizontalHeader()->sortIndicatorSection(),
                                                   horizontalHeader()->sortIndicatorOrder());
    m_frozen->horizontalHeader()->setSectionsClickable(isSortingEnabled());
    m_frozen->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_frozen->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Both views scroll by pixel and have equal row heights, so one scroll bar value means the
    // same rows in each.
    m_frozen->setVerticalScrollMode(ScrollPerPixel);
    m_frozen->setFrameShape(QFrame::NoFrame);
    for (int column = 1; column < model()->columnCount(); ++column) {
        m_frozen->setColumnHidden(column, true);
    }
    m_frozen->setColumnWidth(0, columnWidth(0));
    setHorizontalScrollMode(ScrollPerPixel);
    setVerticalScrollMode(ScrollPerPixel);
    // Keeps the main viewport beneath the overlay, which would otherwise be covered by the
    // scrolling cells.
    viewport()->stackUnder(m_frozen);

    connect(horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int column, int, int size) {
                if (column == 0) {
                    m_frozen->setColumnWidth(0, size);
                    placeFrozenPart();
                }
            });
    // The two scroll bars drive each other without looping, because setValue() emits nothing when
    // the value is unchanged.
    connect(m_frozen->verticalScrollBar(), &QAbstractSlider::valueChanged, verticalScrollBar(),
            &QAbstractSlider::setValue);
    connect(verticalScrollBar(), &QAbstractSlider::valueChanged, m_frozen->verticalScrollBar(),
            &QAbstractSlider::setValue);
    // A click on the frozen title sorts the table; the table's sort shows on the frozen title.
    connect(m_frozen->horizontalHeader(), &QHeaderView::sortIndicatorChanged, horizontalHeader(),
            &QHeaderView::setSortIndicator);
    connect(horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
            [this](int column, Qt::SortOrder order) {
                // Stops the frozen header from sending this same change back to the main one.
                const QSignalBlocker quiet(m_frozen->horizontalHeader());
                m_frozen->horizontalHeader()->setSortIndicator(column, order);
                m_frozen->horizontalHeader()->viewport()->update();
            });
    m_frozen->show();
    placeFrozenPart();
}

// Covers the title and the rows but not the horizontal scroll bar. With a frame of 1, no vertical
// header, column 0 at 150, a viewport 400 high and titles 25 high, the overlay sits at (1, 1) and
// measures 150×425.
void FrozenColumnView::placeFrozenPart() {
    const int header = verticalHeader()->isVisible() ? verticalHeader()->width() : 0;
    m_frozen->setGeometry(header + frameWidth(), frameWidth(), columnWidth(0),
                          viewport()->height() + horizontalHeader()->height());
}

void FrozenColumnView::resizeEvent(QResizeEvent* event) {
    // The base class goes first, so that the viewport is measured at its new size.
    QTableView::resizeEvent(event);
    placeFrozenPart();
}

// Moving left past the frozen column scrolls the next cell out from under it.
QModelIndex FrozenColumnView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    const QModelIndex current = QTableView::moveCursor(action, modifiers);
    const int frozenWidth = m_frozen->isVisible() ? m_frozen->columnWidth(0) : 0;
    if (action == MoveLeft && current.column() > 0 &&
        visualRect(current).topLeft().x() < frozenWidth) {
        // With a frozen width of 150, a cell whose left edge is at 100 and a scroll value of 300,
        // the new value is 250, which moves the cell right to 150.
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() +
                                        visualRect(current).topLeft().x() - frozenWidth);
    }
    return current;
}

// The first column is always in view: scrolling to one of its cells scrolls only up or down.
void FrozenColumnView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    // The base class may scroll sideways to reach column 0, so the position is kept and put back.
    const int sideways = horizontalScrollBar()->value();
    QTableView::scrollTo(index, hint);
    if (index.column() == 0 && m_frozen->isVisible()) {
        horizontalScrollBar()->setValue(sideways);
    }
}

} // namespace ambrel
