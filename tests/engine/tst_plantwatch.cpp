/*
 * Drives PlantWatch through scripted scan sequences and compares the events it returns as one-line
 * texts. Each scan is written as a compact string: scanFrom splits it into modules, moduleFrom
 * turns each "key=value" list into a ModuleState, and watch() feeds the scans to
 * PlantWatch::update in order, with an event count checked against a data table. eventText
 * flattens every event to the same text, so a whole sequence of appeared, gone and changed events
 * compares as one QStringList. The remaining tests call update, summary and moduleCount directly,
 * or build a state from a ModuleSnapshot with moduleState.
 */
#include "engine/diagnosis.h"
#include "engine/plantwatch.h"
#include "protocol/nx4data.h"

#include <QtTest>

// The watch's comparison of scans: a table of scan sequences against the
// events each scan gives. No socket, no clock: scan n happens at n seconds.

namespace {

// Builds a QString from a UTF-8 literal using the literal's own length, so rows can write
// "text"_s.
QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

// One module of a scan, written "key=value,key=value": s (serial), slot,
// mac, ip, name, diag (the row's tool tip), partner (its serial).
ModuleState moduleFrom(const QString &description)
{
    ModuleState state;
    state.slot = 0;
    state.slotText = "0"_s;
    state.setField(ModuleField::Ip, "10.0.0.1"_s);
    for (const QString &pair : description.split(QLatin1Char(','))) {
        // The key is the text before the first '='; section(…, 1) takes everything after it, so a
        // value may itself hold '='. A pair without '=' gives the whole pair as key and an empty
        // value.
        const QString key = pair.section(QLatin1Char('='), 0, 0);
        const QString value = pair.section(QLatin1Char('='), 1);
        if (key == "s"_s) {
            state.serial = value;
        } else if (key == "slot"_s) {
            state.slot = value.toInt();
            state.slotText = value;
        } else if (key == "mac"_s) {
            state.setField(ModuleField::Mac, value);
        } else if (key == "ip"_s) {
            state.setField(ModuleField::Ip, value);
        } else if (key == "name"_s) {
            state.setField(ModuleField::Name, value);
        } else if (key == "diag"_s) {
            state.setField(ModuleField::Diagnosis, value);
        } else if (key == "partner"_s) {
            state.setField(ModuleField::Partner, value);
        } else {
            // An unknown key aborts the run, so a typo in a table row cannot quietly build a
            // different module and still pass.
            qFatal("unknown key %s", qPrintable(key));
        }
    }
    return state;
}

// A scan: modules separated by ";" (empty: nothing answered).
QVector<ModuleState> scanFrom(const QString &description)
{
    QVector<ModuleState> scan;
    // SkipEmptyParts makes an empty description an empty scan and keeps a trailing ';' harmless,
    // which the bare "partial:" row relies on.
    for (const QString &module : description.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        scan.append(moduleFrom(module));
    return scan;
}

// "<scan> <kind> <serial>/<slot>[ <mac>][ <field>:<before>><after>...]", and
// for a gone module " last <scan that last saw it>".
QString eventText(int scan, const WatchEvent &event)
{
    // Indexed by event.kind, so this order is taken to follow the numeric values of WatchEvent's
    // kinds.
    static const char *const kinds[] = {"appeared", "gone", "changed"};
    QString text = QString::number(scan) + QLatin1Char(' ') + QLatin1String(kinds[event.kind])
        + QLatin1Char(' ') + event.module.serial + QLatin1Char('/') + event.module.slotText;
    // The MAC is printed only when the module has one; this is how rows with duplicate serials
    // show which copy an event is about.
    if (!event.module.field(ModuleField::Mac).isEmpty())
        text += QLatin1Char(' ') + event.module.field(ModuleField::Mac);
    for (const FieldChange &change : event.changes)
        text += QLatin1Char(' ') + moduleFieldKey(change.field) + QLatin1Char(':') + change.before
            + QLatin1Char('>') + change.after;
    // lastSeen is in milliseconds and watch() stamps scan i with i * 1000, so dividing by 1000
    // gives back the scan number: a module last answering in scan 0 prints "last 0".
    if (event.kind == WatchEvent::Gone)
        text += " last "_s + QString::number(event.lastSeen / 1000);
    return text;
}

// A scan written "partial:..." is one that could not ask every module.
QStringList watch(const QStringList &scans, int misses)
{
    PlantWatch watch(misses);
    QStringList events;
    for (int i = 0; i < scans.size(); ++i) {
        QString scan = scans.at(i);
        // A "partial:" prefix marks an incomplete scan; removing its 8 characters leaves the
        // module list, and update receives complete as false.
        const bool complete = !scan.startsWith("partial:"_s);
        if (!complete)
            scan.remove(0, 8);
        const QVector<WatchEvent> given = watch.update(scanFrom(scan), i * 1000, complete);
        for (const WatchEvent &event : given) {
            // Each event must carry the time of the scan that produced it; a mismatch aborts
            // rather than yielding a text that might still compare equal.
            if (event.time != i * 1000)
                qFatal("event of scan %d carries time %lld", i, event.time);
            events.append(eventText(i, event));
        }
    }
    return events;
}

} // namespace

class TestPlantWatch : public QObject
{
    Q_OBJECT

private slots:
    void events_data();
    void events();
    void summaryCountsModulesAndEvents();
    void summaryStopsCountingAtItsLimit();
    void floodOfOneIdentityIsPairedByMac();
    void stateOfARecord();
};

void TestPlantWatch::events_data()
{
    QTest::addColumn<QStringList>("scans");
    QTest::addColumn<int>("misses");
    QTest::addColumn<QStringList>("expected");

    // b and c get their own addresses instead of moduleFrom's default 10.0.0.1.
    const QString a = "s=101"_s;
    const QString b = "s=102,ip=10.0.0.2"_s;
    const QString c = "s=103,ip=10.0.0.3"_s;

    QTest::newRow("the first scan is where the watch starts")
        << QStringList {a + ";"_s + b} << 2 << QStringList {};
    QTest::newRow("appear") << QStringList {a, a + ";"_s + b, a + ";"_s + b} << 2
                            << QStringList {"1 appeared 102/0"_s};
    // With misses 2, module 102, last seen in scan 0, misses scans 1 and 2 and is reported gone at
    // scan 2; its absence in scan 3 adds nothing.
    QTest::newRow("gone after two misses, not before")
        << QStringList {a + ";"_s + b, a, a, a} << 2 << QStringList {"2 gone 102/0 last 0"_s};
    QTest::newRow("gone after three misses, not before")
        << QStringList {a + ";"_s + b, a, a, a, a} << 3 << QStringList {"3 gone 102/0 last 0"_s};
    QTest::newRow("gone at the first miss when one is enough")
        << QStringList {a + ";"_s + b, a} << 1 << QStringList {"1 gone 102/0 last 0"_s};
    QTest::newRow("misses apart are no gone")
        << QStringList {a + ";"_s + b, a, a + ";"_s + b, a, a + ";"_s + b} << 2 << QStringList {};
    QTest::newRow("everything silent, then back")
        << QStringList {a + ";"_s + b, ""_s, ""_s, a + ";"_s + b} << 2
        << QStringList {"2 gone 101/0 last 0"_s, "2 gone 102/0 last 0"_s, "3 appeared 101/0"_s,
                        "3 appeared 102/0"_s};
    // Scans 1 and 2 are partial, so 102 gains no miss from them even though the second is empty;
    // its misses are scans 3 and 4, making it gone at 4. 101's name, set in scan 1, is reported
    // emptied in scan 3 because the empty partial scan 2 gave no comparison.
    QTest::newRow("a partial scan tells what answered, counts no miss")
        << QStringList {a + ";"_s + b, "partial:s=101,name=x;"_s + c, "partial:"_s, a + ";"_s + c,
                        a + ";"_s + c}
        << 2
        << QStringList {"1 changed 101/0 deviceName:>x"_s, "1 appeared 103/0"_s,
                        "3 changed 101/0 deviceName:x>"_s, "4 gone 102/0 last 0"_s};
    QTest::newRow("come back") << QStringList {a + ";"_s + b, a, a, a, a + ";"_s + b} << 2
                               << QStringList {"2 gone 102/0 last 0"_s, "4 appeared 102/0"_s};
    QTest::newRow("address change")
        << QStringList {a + ";"_s + b, a + ";s=102,ip=10.0.0.9"_s} << 2
        << QStringList {"1 changed 102/0 ipAddress:10.0.0.2>10.0.0.9"_s};
    // 102 misses scan 1 but is not yet gone, so its answer in scan 2 is compared with scan 0's and
    // reported as a change, not an appearance.
    QTest::newRow("change while missing is compared with the last answer")
        << QStringList {a + ";"_s + b, a, a + ";s=102,ip=10.0.0.9"_s} << 2
        << QStringList {"2 changed 102/0 ipAddress:10.0.0.2>10.0.0.9"_s};
    QTest::newRow("name change") << QStringList {"s=101,name=Hall 1"_s, "s=101,name=Hall 2"_s} << 2
                                 << QStringList {"1 changed 101/0 deviceName:Hall 1>Hall 2"_s};
    QTest::newRow("diagnosis change, and back")
        << QStringList {a, "s=101,diag=Warning!"_s, a} << 2
        << QStringList {"1 changed 101/0 diagnosis:>Warning!"_s,
                        "2 changed 101/0 diagnosis:Warning!>"_s};
    QTest::newRow("several fields at once")
        << QStringList {"s=101,ip=10.0.0.1,name=x"_s, "s=101,ip=10.0.0.2,name=y,diag=W"_s} << 2
        << QStringList {
               "1 changed 101/0 deviceName:x>y ipAddress:10.0.0.1>10.0.0.2 diagnosis:>W"_s};
    // Serial 201 in slots 1 and 2 are two modules: slot 1's emptied partner is a change at once,
    // while slot 2 is gone only after its second miss.
    QTest::newRow("a pair whose partner goes away")
        << QStringList {"s=201,slot=1,partner=201;s=201,slot=2,partner=201"_s, "s=201,slot=1"_s,
                        "s=201,slot=1"_s}
        << 2 << QStringList {"1 changed 201/1 partnerSerialNo:201>"_s, "2 gone 201/2 last 0"_s};
    // With misses 1, scan 1 lists its events in the scan's module order, 102 changed before 104
    // appeared, and the gone 101 after both.
    QTest::newRow("events in scan order, gone ones last")
        << QStringList {a + ";"_s + b + ";"_s + c, "s=102,ip=10.0.0.7;"_s + c + ";s=104"_s,
                        "s=105;s=102,ip=10.0.0.7;"_s + c + ";s=104"_s}
        << 1
        << QStringList {"1 changed 102/0 ipAddress:10.0.0.2>10.0.0.7"_s, "1 appeared 104/0"_s,
                        "1 gone 101/0 last 0"_s, "2 appeared 105/0"_s};
    QTest::newRow("duplicate serials told apart by MAC, in any order")
        << QStringList {"s=301,mac=M1,ip=10.0.0.1;s=301,mac=M2,ip=10.0.0.2"_s,
                        "s=301,mac=M2,ip=10.0.0.2;s=301,mac=M1,ip=10.0.0.1"_s,
                        "s=301,mac=M2,ip=10.0.0.5;s=301,mac=M1,ip=10.0.0.1"_s}
        << 2 << QStringList {"2 changed 301/0 M2 ipAddress:10.0.0.2>10.0.0.5"_s};
    QTest::newRow("duplicate serials: one goes")
        << QStringList {"s=301,mac=M1,ip=10.0.0.1;s=301,mac=M2,ip=10.0.0.2"_s,
                        "s=301,mac=M1,ip=10.0.0.1"_s, "s=301,mac=M1,ip=10.0.0.1"_s}
        << 2 << QStringList {"2 gone 301/0 M2 last 0"_s};
    QTest::newRow("duplicate serials: a second one appears")
        << QStringList {"s=301,mac=M1,ip=10.0.0.1"_s,
                        "s=301,mac=M2,ip=10.0.0.2;s=301,mac=M1,ip=10.0.0.1"_s}
        << 2 << QStringList {"1 appeared 301/0 M2"_s};
    QTest::newRow("duplicate serials and MACs told apart by address")
        << QStringList {"s=301,ip=10.0.0.1,name=a;s=301,ip=10.0.0.2,name=b"_s,
                        "s=301,ip=10.0.0.2,name=b;s=301,ip=10.0.0.1,name=c"_s}
        << 2 << QStringList {"1 changed 301/0 deviceName:a>c"_s};
    QTest::newRow("the same serial in two slots is two modules")
        << QStringList {"s=401,slot=1;s=401,slot=2,ip=10.0.0.2"_s, "s=401,slot=1"_s,
                        "s=401,slot=1"_s}
        << 2 << QStringList {"2 gone 401/2 last 0"_s};
    QTest::newRow("without a serial, known by MAC")
        << QStringList {"s=00000000000,mac=M9,ip=10.0.0.1"_s, "s=00000000000,mac=M9,ip=10.0.0.8"_s}
        << 2 << QStringList {"1 changed 00000000000/0 M9 ipAddress:10.0.0.1>10.0.0.8"_s};
    QTest::newRow("without a serial, two MACs are two modules")
        << QStringList {"s=00000000000,mac=M8;s=00000000000,mac=M9,ip=10.0.0.2"_s,
                        "s=00000000000,mac=M8"_s, "s=00000000000,mac=M8"_s}
        << 2 << QStringList {"2 gone 00000000000/0 M9 last 0"_s};
}

void TestPlantWatch::events()
{
    QFETCH(QStringList, scans);
    QFETCH(int, misses);
    QFETCH(QStringList, expected);
    QCOMPARE(watch(scans, misses), expected);
}

void TestPlantWatch::summaryCountsModulesAndEvents()
{
    PlantWatch watch(1);
    watch.update(scanFrom("s=101;s=102,ip=10.0.0.2"_s), 0);
    // The first scan gives no events, yet its modules already count as seen.
    QCOMPARE(watch.summary().modulesSeen, 2);
    watch.update(scanFrom("s=101,name=x;s=103,ip=10.0.0.3"_s), 1000); // 102 gone, 103 new
    watch.update(scanFrom("s=101,name=y;s=102,ip=10.0.0.2;s=103,ip=10.0.0.3"_s), 2000);
    QCOMPARE(watch.moduleCount(), 3);
    const WatchSummary summary = watch.summary();
    // Worked through: appeared is 103 in scan 1 and 102 back in scan 2; gone is 102 in scan 1;
    // changed is 101's name in scans 1 and 2.
    QCOMPARE(summary.modulesSeen, 3); // 102 came back: the same module
    QCOMPARE(summary.appeared, 2);
    QCOMPARE(summary.gone, 1);
    QCOMPARE(summary.changed, 2);
}

void TestPlantWatch::summaryStopsCountingAtItsLimit()
{
    // The second argument caps the summary: five distinct modules answer over the two scans, but
    // modulesSeen stops at 3.
    PlantWatch watch(1, 3);
    watch.update(scanFrom("s=101;s=102"_s), 0);
    watch.update(scanFrom("s=103;s=104;s=105"_s), 1000);
    QCOMPARE(watch.summary().modulesSeen, 3);
    QCOMPARE(watch.summary().appeared, 3);
}

// Thousands of answers with one serial and slot (a flood, or a plant of
// copied configurations): each keeps its partner by MAC whatever the order,
// so only the one real change is told.
void TestPlantWatch::floodOfOneIdentityIsPairedByMac()
{
    constexpr int Count = 5000;
    QVector<ModuleState> scan;
    for (int i = 0; i < Count; ++i)
        scan.append(moduleFrom(
            QStringLiteral("s=301,mac=M%1,ip=10.%2.%3.1").arg(i).arg(i / 256).arg(i % 256)));
    PlantWatch watch;
    // The first scan only sets the baseline, so it gives no events even for 5000 modules with one
    // serial and slot.
    QVERIFY(watch.update(scan, 0).isEmpty());

    std::reverse(scan.begin(), scan.end());
    scan[10].setField(ModuleField::Ip, "10.200.0.1"_s);
    const QVector<WatchEvent> events = watch.update(scan, 1000);
    QCOMPARE(events.size(), 1);
    QCOMPARE(
        eventText(1, events.first()),
        QStringLiteral("1 changed 301/0 M%1 ipAddress:10.19.125.1>10.200.0.1").arg(Count - 11));
    // Despite the reversed order and the shared serial and slot, no module is counted twice or
    // lost.
    QCOMPARE(watch.moduleCount(), Count);
}

// The fields come from the row the table shows, the partner from the
// module's own answer and the diagnosis from its row.
void TestPlantWatch::stateOfARecord()
{
    ModuleSnapshot record;
    record.address.serialNo = "00131842561"_s;
    record.address.macText = "00-1A-2B-3C-4D-5E"_s;
    record.address.deviceName = "Hall 1"_s;
    record.address.ipAddress = QHostAddress("10.0.0.21"_s);
    record.address.netMask = QHostAddress("255.255.255.0"_s);
    record.address.gateway = QHostAddress("10.0.0.254"_s);
    record.address.dhcp = "Disable"_s;
    record.address.protocolName = "Profinet"_s;
    record.address.ethernetProtocolIp = "10.0.1.21"_s;
    record.address.rs485Text = "7"_s;
    record.address.typeString = "KORVA Remote IO Z1"_s;
    record.address.revision = "Rev A - V2.14"_s;
    record.address.bplSerial = "009123456789012"_s;
    record.slot = 1;
    record.hasRedundantData = true;
    record.redundantData.emplace();
    // As the module sends its own serial: shown as the table shows serials.
    record.redundantData->address.serialNo = "002003004016002"_s;

    const ModuleState state
        = moduleState(record, {Severity::Warning, "Warning! IP Address not unique."_s});
    QCOMPARE(state.serial, "00131842561"_s);
    QCOMPARE(state.slot, 1);
    // slot stays numeric while slotText shows slot 1 as "L".
    QCOMPARE(state.slotText, "L"_s);
    QCOMPARE(state.identityKey(), "serial 00131842561/1"_s);
    const QStringList expected {
        "00-1A-2B-3C-4D-5E"_s,
        "Hall 1"_s,
        "10.0.0.21"_s,
        "255.255.255.0"_s,
        "10.0.0.254"_s,
        "Disable"_s,
        "Profinet"_s,
        "10.0.1.21"_s,
        "7"_s,
        "KORVA Remote IO Z1"_s,
        "Rev A - V2.14"_s,
        "009123456789012"_s,
        "01318444098"_s,
        "Warning! IP Address not unique."_s,
    };
    // fields is compared whole and in order, so adding or reordering a ModuleField changes this
    // expected list.
    QCOMPARE(QStringList(state.fields.toList()), expected);

    // A module without a serial is known by its MAC.
    record.address.serialNo = "00000000000"_s;
    QCOMPARE(moduleState(record, {}).identityKey(), "mac 00-1A-2B-3C-4D-5E"_s);
}

QTEST_APPLESS_MAIN(TestPlantWatch)
#include "tst_plantwatch.moc"
