/*
 * Drives a WatchBoard through timed scans written as short text and checks what it reports. Each
 * case builds a Scans helper and a board, calls start once with the first scan and a time, then
 * update for each later scan with a time that grows by Interval. update returns an Outcome holding
 * events, updatedRows and firstAppended. The rest is read back through rows(), modules(), rowOf()
 * and the static isNew and isChanged, which take the current time, so whether a mark shows depends
 * on the time passed in. eventLines also turns one event into cells with watchEventCells and
 * checks them against watchEventHeader.
 */
#include "app/watchboard.h"
#include "app/watchevents.h"
#include "engine/tablerow.h"
#include "protocol/devicecommands.h"
#include "protocol/nx4data.h"

#include <QtTest>

// The window's rows while watching, without a window: scans are written as
// "id=ip/name ...", the board is fed them in turn, and the rows it keeps,
// their looks and the module values they hold are checked. No socket.

namespace {

// Lets "text"_s give a QString decoded from UTF-8; size is the literal's length without its
// terminating null.
QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

// Every case steps its time by this between updates, so marksEndAfterAWhile can place times
// exactly relative to WatchBoard::MarkTime.
constexpr qint64 Interval = 5000; // ms between the scans
// Indexes into a row's texts and into isChanged; the IP checks read the fifth cell.
constexpr int NameColumn = 3;
constexpr int IpColumn = 4;

// Makes the scans, numbered: each module's value tells the scan it came
// from by its interface name ("scan 2"), which no row shows.
class Scans
{
public:
    // "a=10.0.0.11/alpha b=10.0.0.12/bravo#2": one module each, its serial
    // made from the id, its RAND 1 unless "#" gives another (a restart).
    QVector<ModuleSnapshot> scan(const QString &description)
    {
        // Counted before building, so the first call's modules are "scan 1" and every module
        // records the call that made it.
        ++count;
        QVector<ModuleSnapshot> modules;
        for (const QString &text : description.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            ModuleSnapshot module;
            const QString id = text.section(QLatin1Char('='), 0, 0);
            const QString rest = text.section(QLatin1Char('='), 1).section(QLatin1Char('#'), 0, 0);
            const QString rand = text.section(QLatin1Char('#'), 1);
            // The serial ends in the id's first character code padded to four digits: "a" (97)
            // gives "01355550097", so each single-letter id has its own serial.
            module.address.serialNo
                = QStringLiteral("0135555%1").arg(id.at(0).unicode(), 4, 10, QLatin1Char('0'));
            // A rand other than 1 fakes a restart: the serial stays, but rowsHoldTheNewestAnswer
            // shows the key changes with it.
            module.rand = rand.isEmpty() ? 1 : rand.toInt();
            module.slot = 0;
            module.address.ipAddress = QHostAddress(rest.section(QLatin1Char('/'), 0, 0));
            module.address.deviceName = rest.section(QLatin1Char('/'), 1);
            module.address.dhcp = "Disable"_s;
            // The 1-based position in this scan, so listing a module earlier changes its number.
            module.numberText = QString::number(modules.size() + 1);
            module.interfaceName = QStringLiteral("scan %1").arg(count);
            modules.append(module);
        }
        return modules;
    }

    // What a scan's rows show, each with its diagnosis (none here).
    static QList<Diagnosis> diagnoses(const QVector<ModuleSnapshot> &modules)
    {
        // One default Diagnosis per module, so both lists line up index for index.
        return QVector<Diagnosis>(modules.size()).toList();
    }

private:
    int count = 0;
};

// The scans the rows' values came from, in row order.
QStringList scansOf(const QVector<ModuleSnapshot> &modules)
{
    QStringList scans;
    for (const ModuleSnapshot &module : modules)
        scans.append(module.interfaceName);
    return scans;
}

QString nameOf(const WatchBoard::Row &row)
{
    return row.texts.at(NameColumn);
}

} // namespace

class TestWatchBoard : public QObject
{
    Q_OBJECT

private slots:
    void rowsAfterScans_data();
    void rowsAfterScans();
    void changedCellsAreMarkedInPlace();
    void marksEndAfterAWhile();
    void rowsHoldTheNewestAnswer();
    void goneRowKeepsItsLastAnswer();
    void dialogResultGoesIntoItsRow();
    void eventLines_data();
    void eventLines();
};

// Each scan after the start; the rows as "name" (gone: "name-", new:
// "name+", changed cells: "name*"), in row order.
void TestWatchBoard::rowsAfterScans_data()
{
    // Each row's start scan goes to start, each listed scan to update one Interval later; marks
    // are read at the last update's time.
    QTest::addColumn<QString>("start");
    QTest::addColumn<QStringList>("scans");
    QTest::addColumn<QString>("rows");

    const QString abc = "a=10.0.0.11/alpha b=10.0.0.12/bravo c=10.0.0.13/charlie"_s;
    QTest::newRow("nothing changes") << abc << QStringList {abc, abc} << "alpha bravo charlie"_s;
    QTest::newRow("one miss is not gone")
        << abc << QStringList {"a=10.0.0.11/alpha c=10.0.0.13/charlie"_s}
        << "alpha bravo charlie"_s;
    // Two misses in a row make bravo gone; the row before shows one miss does not.
    QTest::newRow("gone after two misses")
        << abc
        << QStringList {"a=10.0.0.11/alpha c=10.0.0.13/charlie"_s,
                        "a=10.0.0.11/alpha c=10.0.0.13/charlie"_s}
        << "alpha bravo- charlie"_s;
    QTest::newRow("a miss, then back")
        << abc << QStringList {"a=10.0.0.11/alpha c=10.0.0.13/charlie"_s, abc}
        << "alpha bravo charlie"_s;
    // A gone module that answers again is marked new, not just no longer gone.
    QTest::newRow("gone, then back is new again")
        << abc
        << QStringList {"a=10.0.0.11/alpha c=10.0.0.13/charlie"_s,
                        "a=10.0.0.11/alpha c=10.0.0.13/charlie"_s, abc}
        << "alpha bravo+ charlie"_s;
    // delta's address would sort first and it leads the scan, yet its row comes after the existing
    // ones.
    QTest::newRow("appears at the end, whatever its address")
        << abc << QStringList {"d=10.0.0.1/delta "_s + abc} << "alpha bravo charlie delta+"_s;
    QTest::newRow("renamed in its row")
        << abc << QStringList {"a=10.0.0.11/alpha b=10.0.0.12/bravo2 c=10.0.0.13/charlie"_s}
        << "alpha bravo2* charlie"_s;
    QTest::newRow("moved in its row")
        << abc << QStringList {"a=10.0.0.11/alpha b=10.0.0.42/bravo c=10.0.0.13/charlie"_s}
        << "alpha bravo* charlie"_s;
    // An empty start gives an empty first scan, so every module of the next one is new.
    QTest::newRow("empty table: everything is new")
        << QString() << QStringList {abc} << "alpha+ bravo+ charlie+"_s;
}

void TestWatchBoard::rowsAfterScans()
{
    QFETCH(QString, start);
    QFETCH(QStringList, scans);
    QFETCH(QString, rows);

    Scans plant;
    WatchBoard board;
    // Starts away from zero so no update's time is zero.
    qint64 time = 1000000;
    const QVector<ModuleSnapshot> first = plant.scan(start);
    board.start(first, Scans::diagnoses(first), time);
    for (const QString &description : qAsConst(scans)) {
        time += Interval;
        const QVector<ModuleSnapshot> records = plant.scan(description);
        board.update(records, Scans::diagnoses(records), time);
    }
    QStringList shown;
    for (const WatchBoard::Row &row : board.rows()) {
        QString text = nameOf(row);
        if (row.gone)
            text += QLatin1Char('-');
        if (WatchBoard::isNew(row, time))
            text += QLatin1Char('+');
        // At most one '*' per row: the first changed column ends the search.
        for (int column = 0; column < TableColumnCount; ++column) {
            if (WatchBoard::isChanged(row, column, time)) {
                text += QLatin1Char('*');
                break;
            }
        }
        shown << text;
    }
    QCOMPARE(shown.join(QLatin1Char(' ')), rows);
}

void TestWatchBoard::changedCellsAreMarkedInPlace()
{
    Scans plant;
    WatchBoard board;
    const QVector<ModuleSnapshot> first
        = plant.scan("a=10.0.0.11/alpha b=10.0.0.12/bravo c=10.0.0.13/charlie"_s);
    board.start(first, Scans::diagnoses(first), 0);
    // b moves before a: its number changes too, which is no mark.
    const QVector<ModuleSnapshot> second
        = plant.scan("b=10.0.0.10/bravo a=10.0.0.11/alpha c=10.0.0.13/charlie"_s);
    const WatchBoard::Outcome outcome = board.update(second, Scans::diagnoses(second), Interval);

    // Only b's move is an event; no module is new, and firstAppended equals the three rows already
    // there.
    QCOMPARE(outcome.events.size(), 1);
    QCOMPARE(outcome.events.first().kind, WatchEvent::Changed);
    QCOMPARE(outcome.firstAppended, 3);
    // Rows a and b show new numbers; c shows what it showed.
    QCOMPARE(outcome.updatedRows, (QVector<int> {0, 1}));
    const WatchBoard::Row &b = board.rows().at(1);
    // The row at index 1 holds b's snapshot, which came first in the new scan: rows keep their
    // order and follow the key.
    QCOMPARE(board.modules().at(1).address.ipAddress, second.at(0).address.ipAddress);
    QCOMPARE(board.modules().at(1).interfaceName, "scan 2"_s);
    QCOMPARE(b.texts.at(IpColumn), "10.0.0.10"_s);
    // Only the IP cell is marked, though b's number cell changed as well.
    for (int column = 0; column < TableColumnCount; ++column)
        QCOMPARE(WatchBoard::isChanged(b, column, Interval), column == IpColumn);
    for (int column = 0; column < TableColumnCount; ++column)
        QVERIFY(!WatchBoard::isChanged(board.rows().at(0), column, Interval));
}

void TestWatchBoard::marksEndAfterAWhile()
{
    Scans plant;
    WatchBoard board;
    const QString ab = "a=10.0.0.11/alpha b=10.0.0.12/bravo"_s;
    const QVector<ModuleSnapshot> first = plant.scan("a=10.0.0.11/alpha"_s);
    board.start(first, Scans::diagnoses(first), 0);
    QVector<ModuleSnapshot> scan = plant.scan(ab);
    board.update(scan, Scans::diagnoses(scan), Interval);
    // b is new at the time of the scan that found it.
    QVERIFY(WatchBoard::isNew(board.rows().at(1), Interval));

    // Still marked just before its time is up: the row needs no redraw.
    qint64 time = Interval + WatchBoard::MarkTime - 1;
    scan = plant.scan(ab);
    WatchBoard::Outcome outcome = board.update(scan, Scans::diagnoses(scan), time);
    QVERIFY(outcome.updatedRows.isEmpty());
    QVERIFY(WatchBoard::isNew(board.rows().at(1), time));

    // The first scan after it: the row is redrawn without the mark.
    time = Interval + WatchBoard::MarkTime;
    scan = plant.scan(ab);
    outcome = board.update(scan, Scans::diagnoses(scan), time);
    // At exactly Interval + MarkTime the mark has ended, so row 1 alone is redrawn.
    QCOMPARE(outcome.updatedRows, QVector<int> {1});
    QVERIFY(!WatchBoard::isNew(board.rows().at(1), time));
    scan = plant.scan(ab);
    // With the mark gone, an unchanged scan redraws nothing.
    QVERIFY(board.update(scan, Scans::diagnoses(scan), time + Interval).updatedRows.isEmpty());
}

void TestWatchBoard::rowsHoldTheNewestAnswer()
{
    Scans plant;
    WatchBoard board;
    const QVector<ModuleSnapshot> first = plant.scan("a=10.0.0.11/alpha b=10.0.0.12/bravo"_s);
    board.start(first, Scans::diagnoses(first), 0);
    const QVector<ModuleSnapshot> second = plant.scan("a=10.0.0.11/alpha b=10.0.0.12/bravo"_s);
    WatchBoard::Outcome outcome = board.update(second, Scans::diagnoses(second), Interval);
    QVERIFY(outcome.events.isEmpty());
    QVERIFY(outcome.updatedRows.isEmpty());
    // Both rows take the second scan's snapshots although nothing in them changed.
    QCOMPARE(scansOf(board.modules()), QStringList({"scan 2"_s, "scan 2"_s}));
    QCOMPARE(board.rowOf(second.at(1).key()), 1);

    // b restarted: a new RAND, the same row, found by its new key.
    const QVector<ModuleSnapshot> third = plant.scan("a=10.0.0.11/alpha b=10.0.0.12/bravo#2"_s);
    outcome = board.update(third, Scans::diagnoses(third), 2 * Interval);
    QVERIFY(outcome.events.isEmpty());
    QCOMPARE(board.rows().size(), 2);
    QCOMPARE(board.rowOf(third.at(1).key()), 1);
    // The old key finds no row once the restart has replaced it.
    QCOMPARE(board.rowOf(second.at(1).key()), -1);
    QCOMPARE(board.modules().at(1).rand, 2);
}

void TestWatchBoard::goneRowKeepsItsLastAnswer()
{
    Scans plant;
    WatchBoard board;
    const QVector<ModuleSnapshot> first = plant.scan("a=10.0.0.11/alpha b=10.0.0.12/bravo"_s);
    board.start(first, Scans::diagnoses(first), 0);
    // Three scans miss b, more than the two that make it gone.
    for (int i = 1; i <= 3; ++i) {
        const QVector<ModuleSnapshot> scan = plant.scan("a=10.0.0.11/alpha"_s);
        board.update(scan, Scans::diagnoses(scan), i * Interval);
    }
    const WatchBoard::Row &b = board.rows().at(1);
    QVERIFY(b.gone);
    // lastSeen stays at the start time 0, and b's snapshot stays the one from scan 1 while a's is
    // from scan 4.
    QCOMPARE(b.lastSeen, qint64(0));
    QCOMPARE(scansOf(board.modules()), QStringList({"scan 4"_s, "scan 1"_s}));
    // A gone row is still found by the key it last had.
    QCOMPARE(board.rowOf(first.at(1).key()), 1);
}

// What an open dialog's command learned goes into its module's row; the
// cells stay as the last scan gave them until a scan sees the change.
void TestWatchBoard::dialogResultGoesIntoItsRow()
{
    Scans plant;
    WatchBoard board;
    const QVector<ModuleSnapshot> first = plant.scan("a=10.0.0.11/alpha b=10.0.0.12/bravo"_s);
    board.start(first, Scans::diagnoses(first), 0);
    CommandResult renamed;
    renamed.deviceName = "beta"_s;
    board.takeResult(first.at(1).key(), renamed);
    QCOMPARE(board.modules().at(1).address.deviceName, "beta"_s);
    QCOMPARE(board.modules().at(0).address.deviceName, "alpha"_s);
    QCOMPARE(nameOf(board.rows().at(1)), "bravo"_s);

    const QVector<ModuleSnapshot> second = plant.scan("a=10.0.0.11/alpha b=10.0.0.12/beta"_s);
    board.update(second, Scans::diagnoses(second), Interval);
    QCOMPARE(nameOf(board.rows().at(1)), "beta"_s);
    // The scan that then reports beta marks the name cell changed, though the module value already
    // held beta.
    QVERIFY(WatchBoard::isChanged(board.rows().at(1), NameColumn, Interval));
}

// The list's (and its CSV file's) cells of an event.
void TestWatchBoard::eventLines_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("details");

    const QString b = "a=10.0.0.11/alpha b=10.0.0.12/bravo"_s;
    // An appearance carries no details.
    QTest::newRow("appeared") << "a=10.0.0.11/alpha"_s << b << "appeared"_s << QString();
    // Details list each changed cell as "label: old -> new", joined by ", ".
    QTest::newRow("renamed and moved")
        << b << "a=10.0.0.11/alpha b=10.0.0.14/beta"_s
        << "changed"_s
        << "Device Name: bravo -> beta, IP - SB: 10.0.0.12 -> 10.0.0.14"_s;
    QTest::newRow("name lost") << b << "a=10.0.0.11/alpha b=10.0.0.12/"_s
                               << "changed"_s
                               << "Device Name: bravo -> (none)"_s;
}

void TestWatchBoard::eventLines()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QString, kind);
    QFETCH(QString, details);

    Scans plant;
    WatchBoard board;
    const QVector<ModuleSnapshot> first = plant.scan(before);
    board.start(first, Scans::diagnoses(first), 0);
    const QVector<ModuleSnapshot> second = plant.scan(after);
    const QVector<WatchEvent> events
        = board.update(second, Scans::diagnoses(second), Interval).events;
    QCOMPARE(events.size(), 1);
    // Cell 0 is the time, 1 the kind, 6 the device name and 7 the details; the name compared is
    // the newer scan's.
    const QStringList cells = watchEventCells(events.first());
    QCOMPARE(cells.size(), watchEventHeader().size());
    QCOMPARE(cells.at(1), kind);
    QCOMPARE(cells.at(6), second.at(1).address.deviceName);
    QCOMPARE(cells.at(7), details);
    // The time is the update's millisecond value, here 5000 ms after the epoch, shown in local
    // time.
    QCOMPARE(cells.at(0),
             QDateTime::fromMSecsSinceEpoch(Interval).toString("yyyy-MM-dd HH:mm:ss"_s));
}

// Runs without a GUI, as the board needs no widgets.
QTEST_GUILESS_MAIN(TestWatchBoard)
#include "tst_watchboard.moc"
