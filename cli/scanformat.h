#pragma once

#include "engine/diagnosis.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QStringList>

struct ModuleSnapshot;

// One row of a scan as the window's table shows it: the module, its
// fifteen cell texts and its diagnosis (colour and tool tip), and its
// partner in the same scan (null: none).
struct ScanRow
{
    const ModuleSnapshot *module = nullptr;
    QStringList cells;
    Diagnosis diagnosis;
    const ModuleSnapshot *partner = nullptr;
};

// The name a severity has in the tool's output ("none", "error",
// "warning", "outside-subnet"), and back (false for an unknown name).
QString severityName(Severity severity);
bool severityFromName(const QString &name, Severity *severity);

// "Export to CSV", byte for byte: the header line and the rows, Latin-1.
QByteArray scanCsv(const QList<ScanRow> &rows);

// A readable table: the fifteen columns aligned and each row's severity,
// then each finding's text under the row's number. With colour, a row is
// drawn in its severity's colour (ANSI escapes). Local 8-bit text.
QByteArray scanTable(const QList<ScanRow> &rows, bool colour);

// Every field of the modules, their number text, partner, diagnosis and
// the interface the answer came in on, as an indented JSON document
// {"modules": [...]}; when the scan listed no more than moduleCapReached
// modules of more that answered, "moduleCapReached" says so.
QByteArray scanJson(const QList<ScanRow> &rows, int moduleCapReached = 0);

// One module of the JSON document, and the module's fields read back from
// it (its partner is not restored).
QJsonObject moduleJson(const ScanRow &row);
void readModuleJson(const QJsonObject &module, ModuleSnapshot *record);
