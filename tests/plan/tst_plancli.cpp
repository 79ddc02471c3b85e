#include "plan/journal.h"
#include "plan/planfile.h"
#include "tests/support/net/netnsguard.h"
#include "tests/support/net/simplant.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Commissioning from a plan, end to end: voriza-cli as a child process in the
// PC namespace, voriza-sim with the 20-module plant of sim/fleets/plant20.json
// in the plant namespace, its request log the witness of what went out, and
// the journal the tool writes into a data folder of the test's own.
//
// The plan tests/plan/plant20.csv names 19 of the 20 modules (the spare one is
// unexpected) and two that are not there; it renames three, moves two in a
// chain (packer to a free address, palletizer to packer's), swaps wrapper and
// conveyor, changes mixer's gateway, moves dosing, switches cip to DHCP and
// moves boiler, which is in data exchange.

namespace {

QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

struct CliRun
{
    int status = -1;
    QByteArray out;
    QByteArray err;
    QString errText() const { return QString::fromLocal8Bit(err); }
};

#define VERIFY_RUN(run, expected)                                                                  \
    QVERIFY2((run).status == (expected),                                                           \
             qPrintable(QStringLiteral("exit %1, expected %2; stderr: %3")                         \
                            .arg((run).status)                                                     \
                            .arg(expected)                                                         \
                            .arg((run).errText())))

// The statuses of a JSON check report, "<mac> <status>" each.
QStringList statusesOf(const QByteArray &json)
{
    QStringList lines;
    const QJsonArray modules = QJsonDocument::fromJson(json).object().value("modules"_s).toArray();
    for (const QJsonValue &value : modules) {
        const QJsonObject module = value.toObject();
        lines.append(module.value("mac"_s).toString().right(2) + QLatin1Char(' ')
                     + module.value("status"_s).toString());
    }
    return lines;
}

int countOf(const QStringList &statuses, const QString &status)
{
    int count = 0;
    for (const QString &line : statuses)
        count += line.endsWith(QLatin1Char(' ') + status) ? 1 : 0;
    return count;
}

} // namespace

class TestPlanCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void badPlansSendNothing_data();
    void badPlansSendNothing();
    void checkListsEveryModule();
    void dryRunSendsNothing();
    void swapWithoutAFreeAddressIsRefused();
    void applyInOrderAndJournalEachChange();
    void applyLeavesCheckAllAsPlanned();
    void withoutConfirmationNothingIsSent();

private:
    CliRun runCli(const QStringList &arguments);
    QString writeFile(const QString &name, const QByteArray &content);
    QList<QJsonObject> sentCommands(); // every request but discovery
    QList<JournalEntry> journal();

    SimPlant plant;
    QTemporaryDir dir;
    QString dataHome; // the child's XDG_DATA_HOME, fresh for each test
    QString plan = QStringLiteral(PLANT20_PLAN);
};

void TestPlanCli::initTestCase()
{
    REQUIRE_TEST_NAMESPACE();
    QVERIFY(dir.isValid());
}

void TestPlanCli::init()
{
    static int run = 0;
    dataHome = dir.filePath(QStringLiteral("data-%1").arg(++run));
    QVERIFY2(plant.startWithFile(QStringLiteral(PLANT20_FLEET)), qPrintable(plant.errorString()));
}

void TestPlanCli::cleanup()
{
    plant.stop();
}

CliRun TestPlanCli::runCli(const QStringList &arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("QT_LOGGING_RULES"_s);
    environment.insert("XDG_DATA_HOME"_s, dataHome);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VORIZA_CLI), arguments);
    CliRun run;
    if (!process.waitForStarted()) {
        run.err = process.errorString().toLocal8Bit();
        return run;
    }
    process.closeWriteChannel(); // no terminal, no answers
    if (!process.waitForFinished(300000)) {
        process.kill();
        process.waitForFinished();
        run.err = "did not end";
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

QString TestPlanCli::writeFile(const QString &name, const QByteArray &content)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QList<QJsonObject> TestPlanCli::sentCommands()
{
    QList<QJsonObject> commands;
    const QList<QJsonObject> requests = plant.requests();
    for (const QJsonObject &request : requests) {
        if (request.value("kind"_s).toString() != "discovery"_s)
            commands.append(request);
    }
    return commands;
}

QList<JournalEntry> TestPlanCli::journal()
{
    QList<JournalEntry> entries;
    const Journal file(dataHome + "/Korva Automation GmbH/NX4+ Voriza/journal.jsonl"_s);
    if (!file.read(&entries))
        qWarning("journal unreadable");
    return entries;
}

void TestPlanCli::badPlansSendNothing_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("messages"); // on standard error, each with its line

    QFile good(QStringLiteral(PLANT20_PLAN));
    if (!good.open(QIODevice::ReadOnly))
        qFatal("no %s", PLANT20_PLAN);
    const QByteArray plant20 = good.readAll();
    QByteArray broken = plant20;
    // Line 7: checker's name, line 10: wrapper's address; line 23 repeats line 2's MAC.
    broken.replace("checker-1a", "checker_1a");
    broken.replace(";wrapper-01;10.0.0.20;", ";wrapper-01;10.0.0.256;");
    broken += ";02-4B-52-50-01-11;;;;;\n";

    QTest::newRow("three faults in the plant's plan")
        << broken
        << QStringList {"line 7: name \"checker_1a\""_s, "line 10: ip \"10.0.0.256\""_s,
                        "line 23: MAC 02-4B-52-50-01-11 is already planned on line 2"_s};
    QTest::newRow("an unknown column")
        << QByteArray("serial;name;station\n01357300357;intake-01;A1\n")
        << QStringList {"line 1: unknown column \"station\""_s};
    QTest::newRow("an IP twice")
        << QByteArray("serial,ip\n01357300357,10.0.0.50\n01357300358,10.0.0.50\n")
        << QStringList {"line 3: ip 10.0.0.50 is already planned on line 2"_s};
    QTest::newRow("a row that names no module")
        << QByteArray("serial;mac;ip\n;;10.0.0.50\n") << QStringList {"line 2: no serial or MAC"_s};
    QTest::newRow("a mask the module refuses")
        << QByteArray("serial;mask\n01357300357;255.255.255.255\n")
        << QStringList {"line 2: mask 255.255.255.255: Error in Subnet Mask"_s};
}

void TestPlanCli::badPlansSendNothing()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, messages);

    const QString path = writeFile("bad.csv"_s, content);
    for (const QStringList &arguments : {QStringList {"plan"_s, "check"_s, path},
                                         QStringList {"plan"_s, "apply"_s, path, "--yes"_s}}) {
        const CliRun run = runCli(arguments);
        VERIFY_RUN(run, 2);
        for (const QString &message : messages)
            QVERIFY2(run.errText().contains(path + ": "_s + message), qPrintable(run.errText()));
        QVERIFY2(run.errText().contains("nothing sent"_s), qPrintable(run.errText()));
    }
    // Not even a scan: the plan is refused before the plant is asked.
    plant.control({{"cmd"_s, "mark"_s}, {"text"_s, "end"_s}});
    QVERIFY(plant.waitFor([this] { return !plant.events("mark"_s).isEmpty(); }));
    QCOMPARE(plant.requests().size(), 0);
    QVERIFY(journal().isEmpty());
}

void TestPlanCli::checkListsEveryModule()
{
    const CliRun run = runCli({"plan"_s, "check"_s, plan, "--format"_s, "json"_s});
    VERIFY_RUN(run, 6);
    const QStringList statuses = statusesOf(run.out);
    QCOMPARE(statuses.size(), 22);
    QCOMPARE(countOf(statuses, "as planned"_s), 9);
    QCOMPARE(countOf(statuses, "differs"_s), 10);
    QCOMPARE(countOf(statuses, "missing"_s), 2);
    QCOMPARE(countOf(statuses, "unexpected"_s), 1);
    QCOMPARE(statuses.last(), "24 unexpected"_s);
    QVERIFY2(statuses.contains("19 differs"_s) && statuses.contains("1A differs"_s),
             qPrintable(statuses.join(", "_s)));

    const QJsonArray modules
        = QJsonDocument::fromJson(run.out).object().value("modules"_s).toArray();
    const QJsonObject packer = modules.at(6).toObject();
    QCOMPARE(packer.value("line"_s).toInt(), 8);
    QCOMPARE(packer.value("differences"_s).toArray().first().toObject(),
             (QJsonObject {
                 {"field"_s, "ip"_s}, {"planned"_s, "10.0.0.41"_s}, {"found"_s, "10.0.0.17"_s}}));
    QCOMPARE(sentCommands().size(), 0);

    // A table for people, with the tally on standard error.
    const CliRun table = runCli({"plan"_s, "check"_s, plan, "--format"_s, "table"_s});
    VERIFY_RUN(table, 6);
    QVERIFY2(table.out.startsWith("STATUS"), table.out.constData());
    QVERIFY2(table.errText().contains("21 planned, 20 found: 9 as planned, 10 differ, 2 missing, "
                                      "1 unexpected, 0 in conflict"_s),
             qPrintable(table.errText()));
}

void TestPlanCli::dryRunSendsNothing()
{
    const CliRun run
        = runCli({"plan"_s, "apply"_s, plan, "--dry-run"_s, "--park"_s, "10.0.0.250"_s});
    VERIFY_RUN(run, 0);
    const QStringList lines
        = QString::fromUtf8(run.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList expected = {
        "1. serial 01357300361 (labeler-01): name \"labeler-01\" -> \"labeler-1a\""_s,
        "2. serial 01357300362 (checker-01): name \"checker-01\" -> \"checker-1a\""_s,
        "3. serial 01357300368 (dosing-01): name \"dosing-01\" -> \"dosing-1a\""_s,
        "4. serial 01357300363 (packer-01): ip 10.0.0.17 -> 10.0.0.41"_s,
        "5. serial 01357300364 (palletizer-01): ip 10.0.0.18 -> 10.0.0.17"_s,
        "6. serial 01357300367 (mixer-01): gateway 10.0.0.254 -> 10.0.0.1"_s,
        "7. serial 01357300368 (dosing-01): ip 10.0.0.22 -> 10.0.0.42"_s,
        "8. serial 01357300369 (boiler-01): ip 10.0.0.23 -> 10.0.0.43"_s,
        "9. serial 01357300371 (cip-01): dhcp Disable -> Enable (ip 10.0.0.25 from the DHCP server)"_s,
        // The swap last: nothing else waits for it, and the free address is
        // held for the shortest time.
        "10. serial 01357300365 (wrapper-01): ip 10.0.0.19 -> 10.0.0.250"_s,
        "11. serial 01357300366 (conveyor-01): ip 10.0.0.20 -> 10.0.0.19"_s,
        "12. serial 01357300365 (wrapper-01): ip 10.0.0.250 -> 10.0.0.20"_s,
    };
    QCOMPARE(lines.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(lines.at(i).startsWith(expected.at(i)), qPrintable(lines.at(i)));
    // The witness: only discovery reached the plant.
    QCOMPARE(sentCommands().size(), 0);
    QVERIFY(plant.requestsOfKind("discovery"_s).size() > 0);
    QVERIFY(journal().isEmpty());
}

void TestPlanCli::swapWithoutAFreeAddressIsRefused()
{
    const CliRun run = runCli({"plan"_s, "apply"_s, plan, "--dry-run"_s});
    VERIFY_RUN(run, 1);
    const QString out = QString::fromUtf8(run.out);
    QVERIFY2(out.contains("refused: serial 01357300365: serial 01357300365 (10.0.0.19 -> "
                          "10.0.0.20), serial 01357300366 (10.0.0.20 -> 10.0.0.19) hold each "
                          "other's planned addresses"_s),
             qPrintable(out));
    QVERIFY(out.contains("refused: serial 01357300366: "_s));
    QVERIFY(!out.contains("10.0.0.250"_s));
    QCOMPARE(sentCommands().size(), 0);
}

void TestPlanCli::applyInOrderAndJournalEachChange()
{
    const CliRun run = runCli({"plan"_s, "apply"_s, plan, "--yes"_s, "--keep-going"_s, "--park"_s,
                               "10.0.0.250"_s, "--format"_s, "json"_s});
    // Boiler is in data exchange: refused, reported, the others go on.
    VERIFY_RUN(run, 1);
    QVERIFY2(run.errText().contains("[8/12] serial 01357300369 (boiler-01): ip 10.0.0.23 -> "
                                    "10.0.0.43: refused (CPU is in data exchange mode! No "
                                    "modifications are allowed!)"_s),
             qPrintable(run.errText()));

    // The final report is the rescan's: everything found is as planned but
    // boiler; the missing and the unexpected stay.
    const QStringList statuses = statusesOf(run.out);
    QCOMPARE(countOf(statuses, "as planned"_s), 18);
    QCOMPARE(countOf(statuses, "differs"_s), 1);
    QVERIFY(statuses.contains("1D differs"_s));
    QCOMPARE(countOf(statuses, "missing"_s), 2);
    QCOMPARE(countOf(statuses, "unexpected"_s), 1);

    // The plant saw the changes in the planned order: the swap through the
    // free address, palletizer only after packer left its address.
    QStringList changes;
    for (const QJsonObject &event : plant.events("change"_s))
        changes.append(event.value("module"_s).toString() + QLatin1Char(' ')
                       + event.value("what"_s).toString() + QLatin1Char(' ')
                       + event.value("to"_s).toVariant().toString());
    QCOMPARE(changes.join(", "_s),
             (QStringList {"m05 name labeler-1a"_s, "m06 name checker-1a"_s, "m12 name dosing-1a"_s,
                           "m07 ip 10.0.0.41"_s, "m08 ip 10.0.0.17"_s, "m11 ip 10.0.0.21"_s,
                           "m12 ip 10.0.0.42"_s, "m15 dhcp Enable"_s, "m15 ip 10.0.0.200"_s,
                           "m09 ip 10.0.0.250"_s, "m10 ip 10.0.0.19"_s, "m09 ip 10.0.0.20"_s})
                 .join(", "_s));
    // Boiler was asked, never told.
    for (const QJsonObject &request : sentCommands()) {
        if (request.value("module"_s).toString() == "m13"_s)
            QCOMPARE(request.value("kind"_s).toString(), "checkDataExchange"_s);
    }

    // One journal line per change sent, with what it was and what it became.
    const QList<JournalEntry> entries = journal();
    QCOMPARE(entries.size(), 11);
    const JournalEntry &packer = entries.at(3);
    QCOMPARE(packer.change, "address"_s);
    QCOMPARE(packer.serial, "01357300363"_s);
    QCOMPARE(packer.mac, "02-4B-52-50-01-17"_s);
    QCOMPARE(packer.from.value("ip"_s).toString(), "10.0.0.17"_s);
    QCOMPARE(packer.to.value("ip"_s).toString(), "10.0.0.41"_s);
    QCOMPARE(packer.result, 0);
    QCOMPARE(packer.resultText, "IP changed successfully"_s);
    QVERIFY(!packer.interfaceName.isEmpty());
    QCOMPARE(entries.first().change, "name"_s);
    QCOMPARE(entries.first().to.value("name"_s).toString(), "labeler-1a"_s);
    QCOMPARE(entries.at(7).change, "dhcp"_s);
    QCOMPARE(entries.last().from.value("ip"_s).toString(), "10.0.0.250"_s);

    // voriza-cli journal shows them, since a time or all.
    const CliRun shown = runCli({"journal"_s, "--format"_s, "json"_s});
    VERIFY_RUN(shown, 0);
    QCOMPARE(QJsonDocument::fromJson(shown.out).array().size(), 11);
    const CliRun later = runCli({"journal"_s, "--format"_s, "json"_s, "--since"_s,
                                 entries.last().time.addSecs(1).toString(Qt::ISODate)});
    VERIFY_RUN(later, 0);
    QCOMPARE(QJsonDocument::fromJson(later.out).array().size(), 0);
    const CliRun table = runCli({"journal"_s, "--format"_s, "table"_s});
    VERIFY_RUN(table, 0);
    QVERIFY2(table.out.contains("ip 10.0.0.17 -> 10.0.0.41"), table.out.constData());
}

void TestPlanCli::applyLeavesCheckAllAsPlanned()
{
    // The as-built list is all as planned, as it is.
    const QString asBuilt = dir.filePath("as-built.csv"_s);
    VERIFY_RUN(runCli({"plan"_s, "export"_s, "--output"_s, asBuilt}), 0);
    VERIFY_RUN(runCli({"plan"_s, "check"_s, asBuilt}), 0);

    // The same list with a swap, a move, a rename and a new gateway.
    QFile file(asBuilt);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray content = file.readAll();
    file.close();
    content.replace(";10.0.0.11;", ";10.0.0.x;")
        .replace(";10.0.0.12;", ";10.0.0.11;")
        .replace(";10.0.0.x;", ";10.0.0.12;")
        .replace(";10.0.0.30;", ";10.0.0.60;")
        .replace(";sorter-01;", ";sorter-02;")
        .replace(";10.0.0.27;255.255.255.0;10.0.0.254;", ";10.0.0.27;255.255.255.0;10.0.0.1;");
    const QString changed = writeFile("changed.csv"_s, content);
    const Plan planned = readPlanFile(changed);
    QVERIFY(planned.isValid());

    const CliRun apply = runCli({"plan"_s, "apply"_s, changed, "--yes"_s, "--park"_s,
                                 "10.0.0.250"_s, "--format"_s, "json"_s});
    VERIFY_RUN(apply, 0);
    QCOMPARE(countOf(statusesOf(apply.out), "as planned"_s), 20);
    const CliRun check = runCli({"plan"_s, "check"_s, changed});
    VERIFY_RUN(check, 0);
    QCOMPARE(journal().size(), 6); // two steps of the swap's first module, one each other
}

void TestPlanCli::withoutConfirmationNothingIsSent()
{
    // No terminal to ask on and no --yes: the list is shown, nothing sent.
    const CliRun run = runCli({"plan"_s, "apply"_s, plan, "--park"_s, "10.0.0.250"_s});
    VERIFY_RUN(run, 1);
    QVERIFY2(run.errText().contains("Not confirmed (--yes): nothing sent."_s),
             qPrintable(run.errText()));
    QVERIFY(
        run.errText().contains("4. serial 01357300363 (packer-01): ip 10.0.0.17 -> 10.0.0.41"_s));
    QCOMPARE(sentCommands().size(), 0);
}

QTEST_GUILESS_MAIN(TestPlanCli)
#include "tst_plancli.moc"
