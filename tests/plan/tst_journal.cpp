/*
 * Exercises the append-only journal of module changes and the recorder that turns a sent change
 * into a journal entry. A Journal is built from a file path. append adds one newline-terminated
 * line per entry and can report failure through an error string. read fills a list with the
 * entries, optionally only those at or after a time, and counts lines it could not parse.
 * JournalRecorder writes through a journal at a given path and calls a failure callback. It
 * records an announced intent and completes it later with changeSent or settle. Each test writes
 * under its own subpath of one temporary directory, so the tests' files never mix.
 */
#include "plan/journal.h"
#include "plan/journalrecorder.h"
#include "plan/planreport.h"
#include "protocol/nx4data.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

namespace {

// Builds a QString from a UTF-8 literal, taking the length the compiler passes rather than
// searching for a terminator.
QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

// Returns a complete, successful address-change entry for the given serial and time. now() fills
// the fields left unset here, such as user and host, which appendsWithoutTouchingEarlierLines
// checks after a round trip.
JournalEntry entry(const QString &serial, const QDateTime &time)
{
    JournalEntry e = JournalEntry::now();
    e.time = time;
    e.interfaceName = "pc0"_s;
    e.serial = serial;
    e.mac = "02-4B-52-11-04-DD"_s;
    e.change = "address"_s;
    e.from = {{"ip"_s, "10.0.0.21"_s}, {"mask"_s, "255.255.255.0"_s}};
    e.to = {{"ip"_s, "10.0.0.41"_s}, {"mask"_s, "255.255.255.0"_s}};
    e.result = 0;
    e.resultText = "IP changed successfully"_s;
    return e;
}

// Parses an ISO 8601 text. A text Qt cannot parse gives an invalid QDateTime rather than an error.
QDateTime at(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
}

} // namespace

class TestJournal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void appendsWithoutTouchingEarlierLines();
    void readsSince();
    void skipsBrokenLines();
    void unwritableJournalIsReported();
    void defaultPathIsTheApplicationsDataLocation();
    void recorderWritesWhatTheCommandReports();
    void recorderReportsAFailureOnce();
    void recorderJudgesADhcpSwitchByItsLease_data();
    void recorderJudgesADhcpSwitchByItsLease();
    void lastLineWithoutLineEnd();
    void intentWithoutResultIsOutcomeUnknown();
    void dhcpWithoutServerIsRecordedAsFailed();
    void userWithoutEnvironment();

private:
    // Lives as long as the test object and is shared by every test. Each test picks a distinct
    // subpath, so no test reads another's file.
    QTemporaryDir dir;
};

void TestJournal::initTestCase()
{
    // Redirects QStandardPaths to its test locations, so defaultPath points away from the real
    // user's data folder. It runs before any test asks for a path.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(dir.isValid());
}

void TestJournal::appendsWithoutTouchingEarlierLines()
{
    const Journal journal(dir.filePath("append/journal.jsonl"_s));
    const JournalEntry first = entry("01355551245"_s, at("2026-12-01T08:00:00.250Z"));
    QString error;
    // QVERIFY2 prints the journal's own error text if the append fails.
    QVERIFY2(journal.append(first, &error), qPrintable(error));
    QFile file(journal.path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    // One entry must be exactly one line with its line end, so the next append starts on a fresh
    // line.
    QVERIFY(before.endsWith('\n'));
    QCOMPARE(before.count('\n'), 1);

    JournalEntry second = entry("01355551246"_s, at("2026-12-01T08:00:01Z"));
    second.change = "name"_s;
    second.result = 7;
    QVERIFY2(journal.append(second, &error), qPrintable(error));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray after = file.readAll();
    // The first line's bytes must be unchanged: append only adds at the end and never rewrites
    // what is there.
    QVERIFY(after.startsWith(before));
    QCOMPARE(after.count('\n'), 2);

    QList<JournalEntry> entries;
    QVERIFY(journal.read(&entries));
    QCOMPARE(entries.size(), 2);
    // Comparing toJson checks the whole round trip. The time is also compared as a QDateTime,
    // including the first entry's quarter second.
    QCOMPARE(entries.at(0).toJson(), first.toJson());
    QCOMPARE(entries.at(0).time, first.time);
    QCOMPARE(entries.at(1).toJson(), second.toJson());
    // The user is taken from the environment when USER is set. If USER is empty, this check
    // accepts any value.
    QVERIFY(!entries.at(0).user.isEmpty() || qEnvironmentVariableIsEmpty("USER"));
    QCOMPARE(entries.at(0).host, QSysInfo::machineHostName());
}

void TestJournal::readsSince()
{
    const Journal journal(dir.filePath("since/journal.jsonl"_s));
    // The serial doubles as a label, so each entry read back shows which time it was written with.
    for (const char *time :
         {"2026-11-30T23:59:59Z", "2026-12-01T00:00:00Z", "2026-12-02T10:00:00Z"})
        QVERIFY(journal.append(entry(QString::fromLatin1(time), at(time))));

    QList<JournalEntry> entries;
    // The lower bound is inclusive. The entry exactly at the bound is kept and the one a second
    // earlier is dropped, which gives 2 of 3 entries.
    QVERIFY(journal.read(&entries, at("2026-12-01T00:00:00Z")));
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.first().serial, "2026-12-01T00:00:00Z"_s);
    // read replaces the list rather than adding to it. Reading without a bound gives 3 entries,
    // not 2 + 3 = 5.
    QVERIFY(journal.read(&entries));
    QCOMPARE(entries.size(), 3);
}

void TestJournal::skipsBrokenLines()
{
    const Journal journal(dir.filePath("broken/journal.jsonl"_s));
    QVERIFY(journal.append(entry("a"_s, at("2026-12-01T08:00:00Z"))));
    {
        // A line cut short, as a full disk leaves it, then a later entry.
        QFile file(journal.path());
        QVERIFY(file.open(QIODevice::Append));
        // The fragment ends with a line end, so it forms one broken line of its own between two
        // valid ones.
        file.write("{\"time\":\"2026-12-01T08:00:01Z\",\"ser\n");
    }
    QVERIFY(journal.append(entry("b"_s, at("2026-12-01T08:00:02Z"))));

    QList<JournalEntry> entries;
    int skipped = 0;
    // An empty QDateTime means no lower bound. skipped receives the number of lines that could not
    // be parsed, here only the fragment.
    QVERIFY(journal.read(&entries, {}, &skipped));
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.last().serial, "b"_s);
    QCOMPARE(skipped, 1);
}

void TestJournal::unwritableJournalIsReported()
{
    // A plain file where the folder should be.
    QFile blocker(dir.filePath("blocker"_s));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The parent path is a plain file, so the journal cannot create its folder. The error text
    // must name that path.
    const Journal journal(dir.filePath("blocker/journal.jsonl"_s));
    QString error;
    QVERIFY(!journal.append(entry("a"_s, at("2026-12-01T08:00:00Z")), &error));
    QVERIFY2(error.contains(dir.filePath("blocker"_s)), qPrintable(error));

    // A journal not written yet reads as empty.
    QList<JournalEntry> entries;
    // A journal whose file does not exist yet is not an error: read succeeds and leaves the list
    // empty.
    QVERIFY(Journal(dir.filePath("none/journal.jsonl"_s)).read(&entries));
    QVERIFY(entries.isEmpty());
}

void TestJournal::defaultPathIsTheApplicationsDataLocation()
{
    // Must run before defaultPath, so that the application's identity becomes part of the data
    // location checked below.
    setApplicationIdentity();
    const QString path = Journal::defaultPath();
    QVERIFY2(path.endsWith("/Korva Automation GmbH/NX4+ Voriza/journal.jsonl"_s), qPrintable(path));
    // Test mode is on, so this also proves the path comes from QStandardPaths and not from a fixed
    // folder.
    QVERIFY(path.startsWith(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)));
}

void TestJournal::recorderWritesWhatTheCommandReports()
{
    ModuleSnapshot module;
    // The serial stored in the journal is the form ModuleSnapshot derives from this answer, not
    // the raw text, as the expected value below shows.
    module.readAnswer("Serial No: 002018050001101\nMAC: 02-4B-52-50-01-11\n"
                      "IP-Addr: 10.0.0.11\nRAND: 7\n",
                      nullptr);
    module.interfaceName = "pc0"_s;
    SentChange change;
    change.kind = SentChange::Name;
    change.from = {{"name"_s, "old"_s}};
    change.to = {{"name"_s, "new"_s}};
    change.result = 17;
    // The device's answer has a leading blank and a line break. The stored resultText must come
    // back trimmed, on one line.
    change.deviceText = " Name\nrefused";

    QStringList failures;
    JournalRecorder recorder([&failures](const QString &m) { failures.append(m); },
                             dir.filePath("recorder/journal.jsonl"_s));
    recorder.changeSent(module, change);
    // The recorder and snapshot are reused and only the change differs. The stop-update entry gets
    // its own fixed text with result 0.
    change.kind = SentChange::StopUpdate;
    change.from = {};
    change.to = {};
    change.result = 0;
    recorder.changeSent(module, change);
    // An empty failure list means both entries were written.
    QVERIFY(failures.isEmpty());

    QList<JournalEntry> entries;
    QVERIFY(Journal(dir.filePath("recorder/journal.jsonl"_s)).read(&entries));
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.at(0).serial, "01357300357"_s);
    QCOMPARE(entries.at(0).mac, "02-4B-52-50-01-11"_s);
    QCOMPARE(entries.at(0).interfaceName, "pc0"_s);
    QCOMPARE(entries.at(0).change, "name"_s);
    QCOMPARE(entries.at(0).resultText, "Name refused"_s);
    QCOMPARE(entries.at(1).change, "stop update"_s);
    QCOMPARE(entries.at(1).resultText, "Device tries to boot to the Application Linux."_s);
}

// Each row gives the address the module answers with after the switch, and the result and text the
// recorder must store. A real lease is success, while a link-local address or the unchanged old
// address gives result 3.
void TestJournal::recorderJudgesADhcpSwitchByItsLease_data()
{
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("text");

    QTest::newRow("a lease") << "10.0.0.200"_s << 0 << "IP changed successfully"_s;
    QTest::newRow("link-local") << "169.254.1.1"_s << 3
                                << "Warning! The CPU can't connect to a DHCP Server!"_s;
    QTest::newRow("still the old address")
        << "10.0.0.11"_s << 3
        << "No address from DHCP yet: the module still answers with its old one"_s;
}

void TestJournal::recorderJudgesADhcpSwitchByItsLease()
{
    QFETCH(QString, after);
    QFETCH(int, result);
    QFETCH(QString, text);
    ModuleSnapshot module;
    module.readAnswer("Serial No: 002018050001101\nIP-Addr: 10.0.0.11\nRAND: 7\n", nullptr);
    SentChange change;
    change.kind = SentChange::Dhcp;
    change.from = {{"ip"_s, "10.0.0.11"_s}, {"dhcp"_s, "Disable"_s}};
    // The address after the switch travels in the to object. The recorder judges the outcome from
    // it, since change.result is 0 in every row.
    change.to = {{"dhcp"_s, "Enable"_s}, {"ip"_s, after}};
    change.result = 0;

    // Each row writes its own file named after its data tag, so the single entry read back belongs
    // to this row.
    const QString path
        = dir.filePath("dhcp/%1.jsonl"_s.arg(QString::fromLatin1(QTest::currentDataTag())));
    JournalRecorder recorder([](const QString &) {}, path);
    recorder.changeSent(module, change);

    QList<JournalEntry> entries;
    QVERIFY(Journal(path).read(&entries));
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().result, result);
    QCOMPARE(entries.first().resultText, text);
}

void TestJournal::recorderReportsAFailureOnce()
{
    QFile blocker(dir.filePath("blocked"_s));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ModuleSnapshot module;
    SentChange change;
    change.kind = SentChange::Reboot;
    QStringList failures;
    JournalRecorder recorder([&failures](const QString &m) { failures.append(m); },
                             dir.filePath("blocked/journal.jsonl"_s));
    // Both writes fail because the parent path is a file, yet the callback must fire only once for
    // the recorder's lifetime.
    recorder.changeSent(module, change);
    recorder.changeSent(module, change);
    QCOMPARE(failures.size(), 1);
    // The message starts with a fixed sentence, and the journal's own error follows it.
    QVERIFY2(failures.first().startsWith("The journal of changes could not be written: "_s),
             qPrintable(failures.first()));
}

void TestJournal::lastLineWithoutLineEnd()
{
    const Journal journal(dir.filePath("cut/journal.jsonl"_s));
    QVERIFY(journal.append(entry("a"_s, at("2026-12-01T08:00:00Z"))));
    {
        // A program ended in the middle of its line: no line end.
        QFile file(journal.path());
        QVERIFY(file.open(QIODevice::Append));
        // Unlike skipsBrokenLines, the fragment has no line end. The next append must therefore
        // start a new line instead of continuing this one.
        file.write("{\"time\":\"2026-12-01T08:00:01Z\",\"ser");
    }
    QVERIFY(journal.append(entry("b"_s, at("2026-12-01T08:00:02Z"))));
    QList<JournalEntry> entries;
    int skipped = 0;
    QVERIFY(journal.read(&entries, {}, &skipped));
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.last().serial, "b"_s);
    // Only the fragment is lost; the entry appended after it reads back whole.
    QCOMPARE(skipped, 1);

    // A complete last entry without line end is read, and the next one
    // does not glue onto it.
    {
        QFile file(journal.path());
        QVERIFY(file.open(QIODevice::Append));
        // A whole entry written without a final line end. read must still parse it as the last
        // line.
        file.write(QJsonDocument(entry("c"_s, at("2026-12-01T08:00:03Z")).toJson())
                       .toJson(QJsonDocument::Compact));
    }
    QVERIFY(journal.read(&entries));
    QCOMPARE(entries.last().serial, "c"_s);
    // append must first end the unterminated line. Otherwise c and d would share one line and read
    // would give 2 entries with 2 skipped, instead of 4 with 1.
    QVERIFY(journal.append(entry("d"_s, at("2026-12-01T08:00:04Z"))));
    QVERIFY(journal.read(&entries, {}, &skipped));
    QCOMPARE(entries.size(), 4);
    QCOMPARE(entries.last().serial, "d"_s);
    QCOMPARE(skipped, 1);
}

void TestJournal::intentWithoutResultIsOutcomeUnknown()
{
    ModuleSnapshot module;
    module.readAnswer("Serial No: 002018050001101\nMAC: 02-4B-52-50-01-11\n"
                      "IP-Addr: 10.0.0.11\nRAND: 7\n",
                      nullptr);
    ModuleSnapshot other;
    other.readAnswer("Serial No: 002018050001102\nMAC: 02-4B-52-50-01-12\n"
                     "IP-Addr: 10.0.0.12\nRAND: 8\n",
                     nullptr);
    const QString path = dir.filePath("intent/journal.jsonl"_s);
    const Journal journal(path);
    // An empty callback is accepted; this test expects no write failures.
    JournalRecorder recorder({}, path);
    const QJsonObject from {{"ip"_s, "10.0.0.11"_s}};
    const QJsonObject to {{"ip"_s, "10.0.0.21"_s}};

    // Completed: the result stands for the intent.
    QVERIFY(recorder.announce(module, SentChange::Address, from, to));
    SentChange change;
    change.kind = SentChange::Address;
    change.from = from;
    change.to = to;
    // The command reports the change with its own copy of the module.
    const ModuleSnapshot copy = module;
    // The intent is completed even though changeSent gets a different snapshot object.
    recorder.changeSent(copy, change);
    // Ended before the result: only the intent, as kill -9 leaves it.
    QVERIFY(recorder.announce(other, SentChange::Name, {{"name"_s, "a"_s}}, {{"name"_s, "b"_s}}));

    QList<JournalEntry> entries;
    QVERIFY(journal.read(&entries));
    // Three writes give two entries: the completed intent and its result read back as one entry
    // carrying an id, and the open intent as the other.
    QCOMPARE(entries.size(), 2);
    QVERIFY(!entries.at(0).intent);
    QCOMPARE(entries.at(0).resultText, "IP changed successfully"_s);
    QVERIFY(!entries.at(0).id.isEmpty());
    QVERIFY(entries.at(1).intent);
    QCOMPARE(entries.at(1).serial, "01357300358"_s);
    // journalReport marks an open intent as outcome unknown in the table. In JSON it adds an
    // outcome field only to such entries.
    QVERIFY2(journalReport(entries, ReportFormat::Table).contains("outcome unknown"),
             journalReport(entries, ReportFormat::Table).constData());
    const QJsonArray json
        = QJsonDocument::fromJson(journalReport(entries, ReportFormat::Json)).array();
    QCOMPARE(json.at(1).toObject().value("outcome"_s).toString(), "unknown"_s);
    QVERIFY(!json.at(0).toObject().contains("outcome"_s));

    // A command its own checks stopped completes its intent as told.
    recorder.settle(other, 5, "Another NX4 Device found with this IP!"_s);
    // settle stores the given result and text for the open intent. The count stays 2, so it
    // completes that intent rather than adding a line that reads as new.
    QVERIFY(journal.read(&entries));
    QCOMPARE(entries.size(), 2);
    QVERIFY(!entries.at(1).intent);
    QCOMPARE(entries.at(1).result, 5);
}

void TestJournal::dhcpWithoutServerIsRecordedAsFailed()
{
    ModuleSnapshot module;
    SentChange change;
    change.kind = SentChange::Dhcp;
    change.from = {{"ip"_s, "10.0.0.11"_s}, {"dhcp"_s, "Disable"_s}};
    change.to = {{"dhcp"_s, "Enable"_s}, {"ip"_s, "169.254.1.1"_s}};
    // entryOf is static and builds the entry without writing it. A snapshot with no answer read is
    // enough to judge a DHCP switch.
    const JournalEntry fallback = JournalRecorder::entryOf(module, change);
    QVERIFY(fallback.result != 0);
    QCOMPARE(fallback.resultText, "Warning! The CPU can't connect to a DHCP Server!"_s);
    // Only the address in to changes, so a real lease alone turns the result into success.
    change.to.insert("ip"_s, "10.0.0.200"_s);
    QCOMPARE(JournalRecorder::entryOf(module, change).result, 0);
}

void TestJournal::userWithoutEnvironment()
{
    // All three variables are saved and cleared so the user cannot come from the environment. Only
    // those that were set are restored, since qgetenv returns a null array for an unset variable.
    QByteArray saved[3];
    const char *variables[] = {"USER", "LOGNAME", "USERNAME"};
    for (int i = 0; i < 3; ++i) {
        saved[i] = qgetenv(variables[i]);
        qunsetenv(variables[i]);
    }
    // Read before restoring, while none of the variables exists.
    const QString user = JournalEntry::now().user;
    for (int i = 0; i < 3; ++i) {
        if (!saved[i].isNull())
            qputenv(variables[i], saved[i]);
    }
    QVERIFY(!user.isEmpty());
}

// Creates a QCoreApplication and no GUI, which is all these tests need.
QTEST_GUILESS_MAIN(TestJournal)
#include "tst_journal.moc"
