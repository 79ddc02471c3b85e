#pragma once

#include "engine/diagnosis.h"
#include "engine/plantwatch.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

class NX4_Data;

// The window's side of a watch, without widgets: which module each row of
// the table shows, and how the row looks after each watch scan (new, cells
// changed, gone). Rows are only ever appended, and a row keeps its module
// for the board's life, so the table is updated in place: a row's record is
// replaced by the module's newest answer, the row of a module that stopped
// answering keeps its last one. The comparison itself is PlantWatch's; the
// board owns no record, it tells the window which ones no row shows any
// more.
class WatchBoard
{
public:
    // ms a new row or a changed cell stays marked.
    static constexpr qint64 MarkTime = 60000;

    struct Row
    {
        QString key; // the module's identity, told apart by order when repeated
        NX4_Data *record = nullptr; // its newest answer; the last one when missing
        QStringList texts; // the cells of record
        Diagnosis diagnosis; // of record, in its scan
        bool gone = false;
        qint64 lastSeen = 0;
        qint64 appearedAt = -1; // while watching; -1: in the table the watch started from
        QVector<qint64> changedAt; // per column; -1: not changed while watching
    };

    struct Outcome
    {
        QVector<WatchEvent> events;
        QVector<int> updatedRows; // rows whose texts or looks differ now, ascending
        int firstAppended = 0; // rows from here to the end are new
        QList<NX4_Data *> released; // records no row shows any more
    };

    explicit WatchBoard(int misses = PlantWatch::DefaultMisses);

    // The table the watch starts from (a scan's records in table order, each
    // with its row's diagnosis): no events, no marks.
    void start(const QList<NX4_Data *> &records, const QList<Diagnosis> &diagnoses, qint64 time);
    // One watch scan. complete: false when the scan could not tell who is
    // missing (PlantWatch::update).
    Outcome update(const QList<NX4_Data *> &records, const QList<Diagnosis> &diagnoses, qint64 time,
                   bool complete = true);

    const QVector<Row> &rows() const { return table; }
    // The row that shows the record now, or -1.
    int rowOf(const NX4_Data *record) const { return rowsByRecord.value(record, -1); }
    // The records the rows show, in row order.
    QList<NX4_Data *> records() const;

    static bool isNew(const Row &row, qint64 now);
    static bool isChanged(const Row &row, int column, qint64 now);

private:
    // The rows' keys for a scan's modules, in scan order.
    static QStringList keysOf(const QVector<ModuleState> &states);
    void appendRow(const QString &key, NX4_Data *record, const QStringList &texts,
                   const Diagnosis &diagnosis, qint64 time, qint64 appearedAt);
    bool hasLiveMark(const Row &row, qint64 now) const;

    PlantWatch watch;
    QVector<Row> table;
    QHash<QString, int> rowsByKey;
    QHash<const NX4_Data *, int> rowsByRecord;
    // Rows with a mark, so that only they are looked at for its end.
    QSet<int> marked;
};
