#pragma once

#include "app/statistics/LinkTable.h"

#include <QAbstractTableModel>
#include <QStringList>

namespace ambrel {

// A statistics table as a view sees it: as many rows as the table has, the texts of those
// around the view's (a page made on the statistics worker), nothing for the others until a
// page brings them. Sorting is asked of the worker: the view's sort only says which.
class LinkTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    LinkTableModel(QStringList titles, QObject* parent);

    // Takes a newer page: rows that came are inserted, a table that shrank was cleared (a
    // reset), a new order moves every row (a layout change).
    void showPage(LinkPage page);
    const LinkPage& page() const { return m_page; }
    // The shown row at `position`; none outside the page.
    const ShownRow* shownRow(int position) const;
    TableSort sorting() const { return m_sort; }
    int columnOf(const QString& title) const { return static_cast<int>(m_titles.indexOf(title)); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

signals:
    // The view asks for another order; the rows keep theirs until a page brings it.
    void sortAsked();

private:
    const QStringList m_titles;
    LinkPage m_page;
    int m_rows = 0;
    TableSort m_sort;
};

} // namespace ambrel
