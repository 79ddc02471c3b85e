#include "app/watchboard.h"
#include "engine/tablerow.h"
#include "protocol/nx4data.h"

#include <QtTest>

#include <memory>
#include <vector>

// The window's rows while watching, without a window: scans are written as
// "id=ip/name ...", the board is fed them in turn, and the rows it keeps,
// their looks and the records it hands back are checked. No socket.

namespace {

QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

constexpr qint64 Interval = 5000; // ms between the scans
constexpr int NameColumn = 3;
constexpr int IpColumn = 4;

// Owns the records of every scan; the board owns none.
class Scans
{
public:
    // "a=10.0.0.11/alpha b=10.0.0.12/bravo": one record per module, its
    // serial made from the id.
    QList<NX4_Data *> scan(const QString &description)
    {
        QList<NX4_Data *> records;
        for (const QString &module : description.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            auto record = std::make_unique<NX4_Data>();
            const QString id = module.section(QLatin1Char('='), 0, 0);
            const QString rest = module.section(QLatin1Char('='), 1);
            record->address.serialNo
                = QStringLiteral("0135555%1").arg(id.at(0).unicode(), 4, 10, QLatin1Char('0'));
            record->slot = 0;
            record->address.ipAddress = QHostAddress(rest.section(QLatin1Char('/'), 0, 0));
            record->address.deviceName = rest.section(QLatin1Char('/'), 1);
            record->address.dhcp = "Disable"_s;
            record->numberText = QString::number(records.size() + 1);
            records.append(record.get());
            owned.push_back(std::move(record));
        }
        return records;
    }

    // What a scan's rows show, each with its diagnosis (none here).
    static QList<Diagnosis> diagnoses(const QList<NX4_Data *> &records)
    {
        return QVector<Diagnosis>(records.size()).toList();
    }

private:
    std::vector<std::unique_ptr<NX4_Data>> owned;
};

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
    void replacedRecordsAreHandedBack();
    void goneRowKeepsItsLastRecord();
};

// Each scan after the start; the rows as "name" (gone: "name-", new:
// "name+", changed cells: "name*"), in row order.
void TestWatchBoard::rowsAfterScans_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QStringList>("scans");
    QTest::addColumn<QString>("rows");

    const QString abc = "a=10.0.0.11/alpha b=10.0.0.12/bravo c=10.0.0.13/charlie"_s;
    QTest::newRow("nothing changes") << abc << QStringList {abc, abc} << "alpha bravo charlie"_s;
    QTest::newRow("one miss is not gone")
        << abc << QStringList {"a=10.0.0.11/alpha c=10.0.0.13/charlie"_s}
        << "alpha bravo charlie"_s;
    QTest::newRow("gone after two misses")
        << abc
        << QStringList {"a=10.0.0.11/alpha c=10.0.0.13/charlie"_s,
                        "a=10.0.0.11/alpha c=10.0.0.13/charlie"_s}
        << "alpha bravo- charlie"_s;
    QTest::newRow("a miss, then back")
        << abc << QStringList {"a=10.0.0.11/alpha c=10.0.0.13/charlie"_s, abc}
        << "alpha bravo charlie"_s;
    QTest::newRow("gone, then back is new again")
        << abc
        << QStringList {"a=10.0.0.11/alpha c=10.0.0.13/charlie"_s,
                        "a=10.0.0.11/alpha c=10.0.0.13/charlie"_s, abc}
        << "alpha bravo+ charlie"_s;
    QTest::newRow("appears at the end, whatever its address")
        << abc << QStringList {"d=10.0.0.1/delta "_s + abc} << "alpha bravo charlie delta+"_s;
    QTest::newRow("renamed in its row")
        << abc << QStringList {"a=10.0.0.11/alpha b=10.0.0.12/bravo2 c=10.0.0.13/charlie"_s}
        << "alpha bravo2* charlie"_s;
    QTest::newRow("moved in its row")
        << abc << QStringList {"a=10.0.0.11/alpha b=10.0.0.42/bravo c=10.0.0.13/charlie"_s}
        << "alpha bravo* charlie"_s;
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
    qint64 time = 1000000;
    const QList<NX4_Data *> first = plant.scan(start);
    board.start(first, Scans::diagnoses(first), time);
    for (const QString &description : qAsConst(scans)) {
        time += Interval;
        const QList<NX4_Data *> records = plant.scan(description);
        board.update(records, Scans::diagnoses(records), time);
    }
    QStringList shown;
    for (const WatchBoard::Row &row : board.rows()) {
        QString text = nameOf(row);
        if (row.gone)
            text += QLatin1Char('-');
        if (WatchBoard::isNew(row, time))
            text += QLatin1Char('+');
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
    const QList<NX4_Data *> first
        = plant.scan("a=10.0.0.11/alpha b=10.0.0.12/bravo c=10.0.0.13/charlie"_s);
    board.start(first, Scans::diagnoses(first), 0);
    // b moves before a: its number changes too, which is no mark.
    const QList<NX4_Data *> second
        = plant.scan("b=10.0.0.10/bravo a=10.0.0.11/alpha c=10.0.0.13/charlie"_s);
    const WatchBoard::Outcome outcome = board.update(second, Scans::diagnoses(second), Interval);

    QCOMPARE(outcome.events.size(), 1);
    QCOMPARE(outcome.events.first().kind, WatchEvent::Changed);
    QCOMPARE(outcome.firstAppended, 3);
    // Rows a and b show new numbers; c shows what it showed.
    QCOMPARE(outcome.updatedRows, (QVector<int> {0, 1}));
    const WatchBoard::Row &b = board.rows().at(1);
    QCOMPARE(b.record, second.at(0));
    QCOMPARE(b.texts.at(IpColumn), "10.0.0.10"_s);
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
    const QList<NX4_Data *> first = plant.scan("a=10.0.0.11/alpha"_s);
    board.start(first, Scans::diagnoses(first), 0);
    QList<NX4_Data *> scan = plant.scan(ab);
    board.update(scan, Scans::diagnoses(scan), Interval);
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
    QCOMPARE(outcome.updatedRows, QVector<int> {1});
    QVERIFY(!WatchBoard::isNew(board.rows().at(1), time));
    scan = plant.scan(ab);
    QVERIFY(board.update(scan, Scans::diagnoses(scan), time + Interval).updatedRows.isEmpty());
}

void TestWatchBoard::replacedRecordsAreHandedBack()
{
    Scans plant;
    WatchBoard board;
    const QList<NX4_Data *> first = plant.scan("a=10.0.0.11/alpha b=10.0.0.12/bravo"_s);
    board.start(first, Scans::diagnoses(first), 0);
    const QList<NX4_Data *> second = plant.scan("a=10.0.0.11/alpha b=10.0.0.12/bravo"_s);
    const WatchBoard::Outcome outcome = board.update(second, Scans::diagnoses(second), Interval);
    QVERIFY(outcome.events.isEmpty());
    QVERIFY(outcome.updatedRows.isEmpty());
    QCOMPARE(outcome.released, first);
    QCOMPARE(board.records(), second);
    QCOMPARE(board.rowOf(second.at(1)), 1);
    QCOMPARE(board.rowOf(first.at(1)), -1);
}

void TestWatchBoard::goneRowKeepsItsLastRecord()
{
    Scans plant;
    WatchBoard board;
    const QList<NX4_Data *> first = plant.scan("a=10.0.0.11/alpha b=10.0.0.12/bravo"_s);
    board.start(first, Scans::diagnoses(first), 0);
    QList<NX4_Data *> released;
    for (int i = 1; i <= 3; ++i) {
        const QList<NX4_Data *> scan = plant.scan("a=10.0.0.11/alpha"_s);
        released += board.update(scan, Scans::diagnoses(scan), i * Interval).released;
    }
    const WatchBoard::Row &b = board.rows().at(1);
    QVERIFY(b.gone);
    QCOMPARE(b.record, first.at(1));
    QCOMPARE(b.lastSeen, qint64(0));
    QVERIFY(!released.contains(first.at(1)));
    QCOMPARE(released.size(), 3); // a's records of the start and two scans
}

QTEST_GUILESS_MAIN(TestWatchBoard)
#include "tst_watchboard.moc"
