#pragma once

#include "engine/diagnosis.h"
#include "engine/plantwatch.h"
#include "protocol/devicecommands.h"
#include "protocol/nx4data.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

// The window's side of a watch, without widgets: which module each row of
// the table shows, and how the row looks after each watch scan (new, cells
// changed, gone). Rows are only ever appended, and a row keeps its module
// for the board's life, so the table is updated in place: a row's module is
// replaced by its newest answer, the row of a module that stopped answering
// keeps its last one. The board holds the modules (modules(), in row order):
// while it watches, they are the window's. The comparison itself is
// PlantWatch's.
class WatchBoard
{
public:
    // ms a new row or a changed cell stays marked.
    static constexpr qint64 MarkTime = 60000;

    struct Row
    {
        QString key; // the module's identity, told apart by order when repeated
        QStringList texts; // the cells of its module as the scan gave it
        Diagnosis diagnosis; // of its module, in its scan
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
        // Rows whose module answered under a new key (it restarted): the
        // key before and the key now.
        QVector<QPair<ModuleKey, ModuleKey>> rekeyed;
        // What the rows held before the scan replaced it: the last answers
        // and their cells. Freeing a plant's worth of strings takes a
        // while; the caller does it where it likes.
        QVector<ModuleSnapshot> replacedModules;
        QVector<QStringList> replacedTexts;
    };

    // A watch scan made ready for update(): the comparison's events, each
    // module's row key and cell texts. Made away from the window's thread.
    struct Scan
    {
        QVector<ModuleSnapshot> modules;
        QList<Diagnosis> diagnoses;
        QStringList keys;
        QVector<QStringList> texts;
        QVector<WatchEvent> events;
        qint64 time = 0;
    };

    explicit WatchBoard(int misses = PlantWatch::DefaultMisses);

    // The table the watch starts from (a scan's modules in table order, each
    // with its row's diagnosis): no events, no marks.
    void start(const QVector<ModuleSnapshot> &modules, const QList<Diagnosis> &diagnoses,
               qint64 time);
    // One watch scan. complete: false when the scan could not tell who is
    // missing (PlantWatch::update).
    Outcome update(const QVector<ModuleSnapshot> &modules, const QList<Diagnosis> &diagnoses,
                   qint64 time, bool complete = true);
    // The same in two steps: prepare() on any thread, with the board's
    // comparison, one scan at a time; update() then on the board's.
    static Scan prepare(const std::shared_ptr<PlantWatch> &comparison,
                        const QVector<ModuleSnapshot> &modules, const QList<Diagnosis> &diagnoses,
                        qint64 time, bool complete);
    Outcome update(const Scan &scan);
    std::shared_ptr<PlantWatch> comparison() const { return watch; }

    const QVector<Row> &rows() const { return table; }
    // The row that shows the module now, or -1.
    int rowOf(const ModuleKey &module) const { return rowsByModule.value(module, -1); }
    // The modules the rows show, in row order: each one's newest answer, the
    // last one for a module that stopped answering.
    const QVector<ModuleSnapshot> &modules() const { return values; }
    // What a dialog's command to the module learned: the row showing it
    // takes it into its value; its cells stay as the last scan gave them,
    // so the next scan marks what the change made differ.
    void takeResult(const ModuleKey &module, const CommandResult &result);

    static bool isNew(const Row &row, qint64 now);
    static bool isChanged(const Row &row, int column, qint64 now);

private:
    // The rows' keys for a scan's modules, in scan order.
    static QStringList keysOf(const QVector<ModuleState> &states);
    void appendRow(const QString &key, const ModuleSnapshot &module, const QStringList &texts,
                   const Diagnosis &diagnosis, qint64 time, qint64 appearedAt);
    bool hasLiveMark(const Row &row, qint64 now) const;

    // Shared with a scan being prepared, which may outlive the board.
    std::shared_ptr<PlantWatch> watch;
    QVector<Row> table;
    QVector<ModuleSnapshot> values; // row by row
    QHash<QString, int> rowsByKey;
    QHash<ModuleKey, int> rowsByModule;
    // Rows with a mark, so that only they are looked at for its end.
    QSet<int> marked;
};
