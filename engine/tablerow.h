#pragma once

#include "protocol/nx4data.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

// What the device table shows of a record, without the table: the window
// fills its rows from these texts, the command-line tool prints them, and
// both write the same CSV bytes from them.

constexpr int TableColumnCount = 15;
// The "No." column's designed width; wider numbers widen it.
constexpr int NumberColumnWidth = 32;

// The column titles in column order, as the table's header shows them
// ("IP - SB " with its trailing blank).
QStringList tableHeaderTexts();

// The fifteen cell texts of the record's row, in column order. The "No."
// cell is the record's number text as the ordering gave it.
QStringList tableRowTexts(const ModuleSnapshot &device);

// One line of "Export to CSV": every field followed by ";", nothing quoted,
// so a ";" of the text itself becomes "|"; a bare line feed at the end;
// Latin-1 bytes.
QByteArray csvLine(const QStringList &fields);

// A whole export: the header line, then one line per row. No rows gives the
// header line alone.
QByteArray csvFile(const QStringList &header, const QList<QStringList> &rows);
