/*
 * Reads the device table through its model rather than what is painted. Each helper builds the
 * model index for a row and column and asks it for one role (display text, background brush, tool
 * tip), or asks the model for horizontal header data. The values are those the model gives the
 * view.
 */
#include "tests/support/gui/tablecells.h"

#include <QAbstractItemModel>
#include <QBrush>
#include <QTableView>

namespace {

QModelIndex cellIndex(const QTableView *table, int row, int column)
{
    // A row or column outside the model gives an invalid index, whose data() is an invalid
    // QVariant; hasCell relies on that.
    return table->model()->index(row, column);
}

} // namespace

QTableView *deviceTable(const QWidget *window)
{
    return window->findChild<QTableView *>(QStringLiteral("Table"));
}

int tableRowCount(const QTableView *table)
{
    return table->model()->rowCount();
}

bool hasCell(const QTableView *table, int row, int column)
{
    // A cell counts as present when its display data is valid, so an empty string still counts but
    // a null variant does not.
    return cellIndex(table, row, column).data().isValid();
}

QString cellText(const QTableView *table, int row, int column)
{
    return cellIndex(table, row, column).data().toString();
}

QColor cellColour(const QTableView *table, int row, int column)
{
    // A cell with no background brush gives a default QBrush, whose colour is black.
    return cellIndex(table, row, column).data(Qt::BackgroundRole).value<QBrush>().color();
}

QString cellToolTip(const QTableView *table, int row, int column)
{
    return cellIndex(table, row, column).data(Qt::ToolTipRole).toString();
}

QRect cellRect(const QTableView *table, int row, int column)
{
    return table->visualRect(cellIndex(table, row, column));
}

QStringList rowCellTexts(const QTableView *table, int row)
{
    QStringList texts;
    for (int column = 0; column < table->model()->columnCount(); ++column)
        texts.append(cellText(table, row, column));
    return texts;
}

QList<int> rowsWithText(const QTableView *table, int column, const QString &text)
{
    QList<int> rows;
    for (int row = 0; row < tableRowCount(table); ++row) {
        // hasCell is checked first, so a row without that cell never matches an empty text.
        if (hasCell(table, row, column) && cellText(table, row, column) == text)
            rows.append(row);
    }
    return rows;
}

QString headerText(const QTableView *table, int column)
{
    return table->model()->headerData(column, Qt::Horizontal).toString();
}

int headerAlignment(const QTableView *table, int column)
{
    return table->model()->headerData(column, Qt::Horizontal, Qt::TextAlignmentRole).toInt();
}
