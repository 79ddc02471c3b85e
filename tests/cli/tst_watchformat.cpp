/*
 * Checks the text line and the JSON object that watchformat gives to each kind of watch event and
 * to the start and summary records. eventOf builds the same module event for each kind. The text
 * lines are compared as whole expected lines, with and without colour. The JSON objects are
 * compared with objects built here, with the module object checked on its own. initTestCase sets
 * TZ to UTC so that the clock times in the text lines match the UTC times in the JSON.
 */
#include "cli/watchformat.h"

#include <QJsonObject>
#include <QtTest>

// The lines of voriza-cli watch for each kind of event: what a script reads
// from the JSON object and what a technician reads on the terminal.

namespace {

QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

// 2026-12-13 13:50:26.500 and 13:50:22 UTC.
constexpr qint64 Time = 1797169826500;
// LastSeen is 4.5 s before Time.
constexpr qint64 LastSeen = 1797169822000;

// Only a Gone event gets the earlier lastSeen, and only a Changed event gets changes: an IP that
// moved and a two-line diagnosis that was cleared.
WatchEvent eventOf(WatchEvent::Kind kind)
{
    WatchEvent e;
    e.kind = kind;
    e.time = Time;
    e.lastSeen = kind == WatchEvent::Gone ? LastSeen : Time;
    e.module.serial = "01356830016"_s;
    e.module.slot = 2;
    e.module.slotText = "R"_s;
    e.module.setField(ModuleField::Mac, "02-4B-52-03-00-10"_s);
    e.module.setField(ModuleField::Ip, "10.0.0.32"_s);
    e.module.setField(ModuleField::Name, "press-line-1-r"_s);
    if (kind == WatchEvent::Changed)
        e.changes = {{ModuleField::Ip, "10.0.0.31"_s, "10.0.0.32"_s},
                     {ModuleField::Diagnosis, "Warning! IP Address\nnot unique."_s, QString()}};
    return e;
}

} // namespace

class TestWatchFormat : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qputenv("TZ", "UTC"); }
    void eventLines_data();
    void eventLines();
    void eventJson_data();
    void eventJson();
    void startAndSummary();
    void moduleTextsShownNotObeyed();
};

void TestWatchFormat::eventLines_data()
{
    // The kind is stored as an int so that the column needs no registered enum type; the tests
    // cast it back.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("details");
    // The escape the coloured line begins with: green, bright black and yellow for the three
    // kinds.
    QTest::addColumn<QString>("colour");

    QTest::newRow("appeared") << int(WatchEvent::Appeared) << QString() << "\x1b[32m"_s;
    // Only a gone line adds the clock time of lastSeen.
    QTest::newRow("gone") << int(WatchEvent::Gone) << "  (last seen 13:50:22)"_s
                          << "\x1b[90m"_s;
    // A value that went away reads "(none)"; a text of several lines stays
    // on the event's one line.
    QTest::newRow("changed") << int(WatchEvent::Changed)
                             << "  IP - SB: 10.0.0.31 -> 10.0.0.32; Diagnosis: Warning! IP "
                                "Address not unique. -> (none)"_s
                             << "\x1b[33m"_s;
}

void TestWatchFormat::eventLines()
{
    QFETCH(int, kind);
    QFETCH(QString, details);
    QFETCH(QString, colour);
    const WatchEvent e = eventOf(WatchEvent::Kind(kind));
    // names is indexed by kind, which holds only while Appeared, Gone and Changed are 0, 1 and 2
    // in that order.
    static const char *const names[] = {"appeared", "gone", "changed"};
    // Fixed columns: the time, the kind padded to 8, the serial, the slot text, the MAC, the IP in
    // a padded column and the name, then the details.
    const QString line = "13:50:26  "_s + QString::fromLatin1(names[kind]).leftJustified(8)
        + "  01356830016 R  02-4B-52-03-00-10  10.0.0.32        press-line-1-r"_s + details;

    QCOMPARE(QString::fromLocal8Bit(watchEventLine(e, false)), line + QLatin1Char('\n'));
    // The coloured form is the same line between the colour escape and a reset, with the newline
    // after the reset.
    QCOMPARE(QString::fromLocal8Bit(watchEventLine(e, true)), colour + line + "\x1b[0m\n"_s);
}

void TestWatchFormat::eventJson_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QJsonObject>("extra");

    QTest::newRow("appeared") << int(WatchEvent::Appeared) << QJsonObject();
    QTest::newRow("gone") << int(WatchEvent::Gone)
                          << QJsonObject {{"lastSeen"_s, "2026-12-13T13:50:22.000Z"_s}};
    // changes maps each changed field's JSON name to its before and after values; a cleared value
    // is an empty string, and the two-line text stays as it is, unlike in the text line.
    QTest::newRow("changed")
        << int(WatchEvent::Changed)
        << QJsonObject {
               {"changes"_s,
                QJsonObject {
                    {"ipAddress"_s,
                     QJsonObject {{"before"_s, "10.0.0.31"_s}, {"after"_s, "10.0.0.32"_s}}},
                    {"diagnosis"_s,
                     QJsonObject {{"before"_s, "Warning! IP Address\nnot unique."_s},
                                  {"after"_s, QString()}}},
                }}};
}

void TestWatchFormat::eventJson()
{
    QFETCH(int, kind);
    QFETCH(QJsonObject, extra);
    static const char *const names[] = {"appeared", "gone", "changed"};
    const QJsonObject object = watchEventJson(eventOf(WatchEvent::Kind(kind)));

    QJsonObject expected {
        {"time"_s, "2026-12-13T13:50:26.500Z"_s}, {"kind"_s, QString::fromLatin1(names[kind])},
        {"serialNo"_s, "01356830016"_s},          {"slot"_s, 2},
        {"macText"_s, "02-4B-52-03-00-10"_s},
    };
    // The extras add keys that are not in the base object.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        expected.insert(it.key(), it.value());
    // The module is taken out and checked on its own.
    QJsonObject withoutModule = object;
    withoutModule.remove("module"_s);
    QCOMPARE(withoutModule, expected);

    // Every field of the module, by the scan's JSON names.
    const QJsonObject module = object.value("module"_s).toObject();
    // The module object has a key for every field, even for fields never set, which come out as
    // empty strings, such as partnerSerialNo.
    QCOMPARE(module.size(), ModuleFieldCount);
    QCOMPARE(module.value("ipAddress"_s).toString(), "10.0.0.32"_s);
    QCOMPARE(module.value("deviceName"_s).toString(), "press-line-1-r"_s);
    QCOMPARE(module.value("partnerSerialNo"_s).toString(), QString());

    // One line each.
    const QByteArray line = jsonLine(object);
    QVERIFY(line.endsWith('\n'));
    QCOMPARE(line.count('\n'), 1);
}

void TestWatchFormat::startAndSummary()
{
    // In order: the time, the module count, the interval in seconds and the misses, as the
    // expected line shows.
    const WatchStart start {Time, 16, 2.5, 2};
    QCOMPARE(watchStartLine(start),
             QByteArray("13:50:26  watching 16 modules, a scan every 2.5 s, gone after 2 missed "
                        "scans\n"));
    QCOMPARE(watchStartJson(start),
             (QJsonObject {{"time"_s, "2026-12-13T13:50:26.500Z"_s},
                           {"kind"_s, "start"_s},
                           {"modules"_s, 16},
                           {"interval"_s, 2.5},
                           {"misses"_s, 2}}));

    WatchSummary summary;
    summary.modulesSeen = 17;
    summary.appeared = 1;
    summary.gone = 1;
    summary.changed = 3;
    // The summary's time is passed as a separate argument, not taken from the summary.
    QCOMPARE(watchSummaryLine(summary, Time),
             QByteArray("13:50:26  17 modules seen, 1 appeared, 1 gone, 3 changed\n"));
    QCOMPARE(watchSummaryJson(summary, Time),
             (QJsonObject {{"time"_s, "2026-12-13T13:50:26.500Z"_s},
                           {"kind"_s, "summary"_s},
                           {"modulesSeen"_s, 17},
                           {"appeared"_s, 1},
                           {"gone"_s, 1},
                           {"changed"_s, 3}}));
}

// A forged name clears the screen and sets the window title when printed
// raw; the line shows it as text, and the only escapes left are the colour.
void TestWatchFormat::moduleTextsShownNotObeyed()
{
    WatchEvent e = eventOf(WatchEvent::Changed);
    const QString forged = "x\x1b[2J\x1b]0;owned\x07"_s;
    e.module.setField(ModuleField::Name, forged);
    // The before value carries a one-byte CSI, 0x9B; the after value is the forged name with ESC
    // and BEL.
    e.changes = {{ModuleField::Name, "press"_s + QChar(0x9b) + "31m"_s, forged}};
    const QByteArray line = watchEventLine(e, true);
    QVERIFY2(line.startsWith("\x1b[33m"), line.constData());
    QVERIFY2(line.endsWith("\x1b[0m\n"), line.constData());
    // Two ESCs remain, the colour at the start and the reset at the end; every other ESC was
    // written out as text.
    QCOMPARE(line.count('\x1b'), 2);
    QVERIFY(!line.contains('\x07'));
    // The C1 character is checked after decoding, since its bytes depend on the local 8-bit
    // encoding.
    QVERIFY(!QString::fromLocal8Bit(line).contains(QChar(0x9b)));
    // The forged name appears escaped both in the module's name column and as the change's after
    // value.
    QVERIFY2(line.contains("  x\\x1b[2J\\x1b]0;owned\\x07  Device Name: press\\x9b31m -> "
                           "x\\x1b[2J\\x1b]0;owned\\x07\x1b[0m\n"),
             line.constData());
}

QTEST_APPLESS_MAIN(TestWatchFormat)
#include "tst_watchformat.moc"
