#pragma once

#include <QSortFilterProxyModel>

#include <functional>

class DeviceTableModel;
struct DeviceRow;

// The device table's rows in the order the user asked for by a header
// click: by the cell's text, character by character (so "10" comes before
// "9"), ties keeping the order they had; rows without cells last in either
// direction. Optionally only the rows a filter lets through.
class DeviceTableOrder : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    using RowFilter = std::function<bool(const DeviceRow &)>;

    explicit DeviceTableOrder(DeviceTableModel *rows, QObject *parent = nullptr);

    // Shows only the rows the filter accepts; an empty filter shows all.
    void setRowFilter(RowFilter filter);

    // The table's row of a view row, or -1.
    int tableRow(int viewRow) const;
    // The view row of a table row, or -1 where it is filtered out.
    int viewRow(int tableRow) const;

    // No column (-1) keeps the table's own order, in either direction: the
    // header's indicator starts there, descending.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    DeviceTableModel *table;
    RowFilter rowFilter;
};
