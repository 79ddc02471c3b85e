#pragma once

#include "plan/journal.h"
#include "plan/plancheck.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// The written forms of a plan check and of the journal, for the
// command-line tool (and whoever else shows them).

enum class ReportFormat { Table, Csv, Json };

// One line per status, in the check's order: a table with a header line and
// aligned columns; CSV (';', UTF-8, RFC 4180 quotes where needed); or one
// JSON object {"modules": [...], "asPlanned": bool, "counts": {...}}.
QByteArray checkReport(const QList<ModuleStatus> &statuses, const QList<PlannedModule> &plan,
                       const QVector<ModuleSnapshot> &found, ReportFormat format);

// The tally under a table: "20 planned, 17 found: 15 as planned, 2 differ,
// 2 missing, 1 unexpected, 0 in conflict".
QString checkSummary(const QList<ModuleStatus> &statuses, int foundCount);

// The journal as a table (times in local time) or as a JSON array. A change
// whose intent has no result shows "outcome unknown" (JSON: "outcome":
// "unknown"): the program ended before it knew.
QByteArray journalReport(const QList<JournalEntry> &entries, ReportFormat format);

// "ip 10.0.0.5 -> 10.0.0.6, name a -> b" from an entry's from/to.
QString journalChangeText(const JournalEntry &entry);
