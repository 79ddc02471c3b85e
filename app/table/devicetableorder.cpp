/*
 * Sorts and filters the device table's rows for the view. Comparisons read each row's cell texts
 * and plan cell straight from DeviceTableModel, and the row filter is given the whole DeviceRow.
 * tableRow() and viewRow() convert between view rows and table rows through column 0.
 */
#include "app/table/devicetableorder.h"

#include "app/table/devicetablemodel.h"

DeviceTableOrder::DeviceTableOrder(DeviceTableModel *rows, QObject *parent)
    : QSortFilterProxyModel(parent)
    , table(rows)
{
    setSourceModel(rows);
}

void DeviceTableOrder::setRowFilter(RowFilter filter)
{
    rowFilter = std::move(filter);
    invalidateFilter();
}

int DeviceTableOrder::tableRow(int viewRow) const
{
    return mapToSource(index(viewRow, 0)).row();
}

int DeviceTableOrder::viewRow(int tableRow) const
{
    return mapFromSource(table->index(tableRow, 0)).row();
}

void DeviceTableOrder::sort(int column, Qt::SortOrder order)
{
    // A column of -1 always sorts ascending, so the table's own order is kept rather than reversed
    // when the header's indicator is descending.
    QSortFilterProxyModel::sort(column, column < 0 ? Qt::AscendingOrder : order);
}

bool DeviceTableOrder::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    // The texts straight from the rows: a sort of a plant's table compares
    // tens of thousands of pairs.
    const DeviceRow &l = table->rowAt(left.row());
    const DeviceRow &r = table->rowAt(right.row());
    const bool lEmpty = l.texts.isEmpty() && l.planText.isEmpty();
    const bool rEmpty = r.texts.isEmpty() && r.planText.isEmpty();
    if (lEmpty || rEmpty) {
        // Descending order asks lessThan(right, left); empty rows stay last.
        if (lEmpty == rEmpty)
            return false;
        // In ascending order an empty row counts as greatest, because lessThan(full, empty) is
        // true. In descending order it counts as least, because lessThan(empty, full) is true.
        // Either way it sorts last.
        return sortOrder() == Qt::AscendingOrder ? rEmpty : lEmpty;
    }
    const int column = left.column();
    const bool plan = column == table->planColumn();
    // A column past the end of a row's texts yields an empty string.
    const QString a = plan ? l.planText : l.texts.value(column);
    const QString b = plan ? r.planText : r.texts.value(column);
    // Compares UTF-16 code units, so "A" sorts before "a" and "10" before "9".
    return a.compare(b, Qt::CaseSensitive) < 0;
}

bool DeviceTableOrder::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    // Only top-level rows are filtered.
    if (sourceParent.isValid() || !rowFilter)
        return true;
    return rowFilter(table->rowAt(sourceRow));
}
