#pragma once

#include <QColor>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

class QTableView;
class QWidget;

// The device table ("Table") as a user reads it: rows in the view's order,
// columns as shown. A row that shows no cells has none (hasCell is false,
// its texts are empty).

QTableView *deviceTable(const QWidget *window);

int tableRowCount(const QTableView *table);
bool hasCell(const QTableView *table, int row, int column);
QString cellText(const QTableView *table, int row, int column);
QColor cellColour(const QTableView *table, int row, int column);
QString cellToolTip(const QTableView *table, int row, int column);
// Where the cell is drawn, in viewport coordinates.
QRect cellRect(const QTableView *table, int row, int column);
// The texts of every cell of a row.
QStringList rowCellTexts(const QTableView *table, int row);
// The rows whose cell in that column reads text, top to bottom.
QList<int> rowsWithText(const QTableView *table, int column, const QString &text);

QString headerText(const QTableView *table, int column);
// The header's alignment for that column, 0 where it has none of its own.
int headerAlignment(const QTableView *table, int column);
