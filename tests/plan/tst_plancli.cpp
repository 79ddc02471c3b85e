/*
 * Runs the command-line tool as a child process against a simulated plant, for each plan
 * subcommand and the journal command. The tests judge a run by its exit code, its standard output
 * and error, the plant's request and event log, and the journal and undo files it leaves. `init`
 * gives each test a fresh data folder and the default plant, `startPlant` replaces that plant for
 * a test, and `startCli` and `finish` start and collect a run. The tests expect exit code 0 for a
 * clean run, 1 for refused, failed or unconfirmed changes, 2 for bad input, 3 when no module
 * answers and 6 when a check finds differences.
 */
#include "plan/journal.h"
#include "plan/planfile.h"
#include "tests/support/net/netnsguard.h"
#include "tests/support/net/simplant.h"
#include "tests/support/testpath.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#endif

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

// Makes `"..."_s` a QString decoded from UTF-8, for short expected texts.
QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

// One run's outcome. `status` stays -1 when the process did not start or did not end in time, and
// is -2 when it crashed or was killed.
struct CliRun
{
    int status = -1;
    QByteArray out;
    QByteArray err;
    QString errText() const { return QString::fromLocal8Bit(err); }
};

// On failure, prints the exit code, the expected code and the child's standard error.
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
    // Matches on " " plus the status at the end of each line, so the MAC part never counts.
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
    void interruptFinishesTheChangeInFlight_data();
    void interruptFinishesTheChangeInFlight();
    void killLeavesTheIntentInTheJournal();
    void aReaderThatGoesAwayDoesNotStopTheRun();
    void conflictingModuleGetsNothing();
    void swapWithAPartnerInDataExchangeParksNothing();
    void dhcpWithoutALeaseFails();
    void failureStopsTheRunAndTheUndoFileGoesBack();
    void exportChecksBackAndApplyIgnoresUnplannedModules();
    void noModuleAnsweringIsNotFound_data();
    void noModuleAnsweringIsNotFound();
    void invalidParkIsAUsageError_data();
    void invalidParkIsAUsageError();
    void hugePlansAreRefused();
    void doubtfulGatewayNeedsYes();

private:
    // Starts the tool, waits for it to end and returns its outcome.
    CliRun runCli(const QStringList &arguments);
    // Starts a child without waiting, so a test can act on it while it runs. `finish` must be
    // called to collect and delete it.
    QProcess *startCli(const QStringList &arguments,
                       const QString &program = testPath("VORIZA_CLI"));
    CliRun finish(QProcess *process);
    QString journalPath() const;
    QStringList undoFiles() const;
    bool startPlant(const QJsonArray &modules, const QJsonObject &more = {});
    QString writeFile(const QString &name, const QByteArray &content);
    // The plant's log without discovery requests: what the tool sent to change or question
    // modules.
    QList<QJsonObject> sentCommands(); // every request but discovery
    QList<JournalEntry> journal();

    // One simulated plant at a time. `init` starts it from the fleet file, and `startPlant`
    // restarts it with other modules.
    SimPlant plant;
    // Holds plan files, the error file and every test's data folder, and is removed with the test
    // object.
    QTemporaryDir dir;
    QString dataHome; // the child's XDG_DATA_HOME, fresh for each test
    QString plan = testPath("PLANT20_PLAN");
};

void TestPlanCli::initTestCase()
{
    // Every written file and data folder lives in `dir`, so a failed temporary folder stops the
    // case.
    REQUIRE_TEST_NAMESPACE();
    QVERIFY(dir.isValid());
}

void TestPlanCli::init()
{
    // The counter goes up for every test function and data row, so no journal or undo file from an
    // earlier run is seen.
    static int run = 0;
    dataHome = dir.filePath(QStringLiteral("data-%1").arg(++run));
    // Each test starts on the default plant unless it calls `startPlant`.
    QVERIFY2(plant.startWithFile(testPath("PLANT20_FLEET")), qPrintable(plant.errorString()));
}

void TestPlanCli::cleanup()
{
    // Stops the plant so the next `init` starts a fresh one.
    plant.stop();
}

CliRun TestPlanCli::runCli(const QStringList &arguments)
{
    return finish(startCli(arguments));
}

QProcess *TestPlanCli::startCli(const QStringList &arguments, const QString &program)
{
    // Starts from the test's own environment. The data folder is swapped in so the journal and
    // undo files land where `journalPath` looks.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("QT_LOGGING_RULES"_s);
    environment.insert("XDG_DATA_HOME"_s, dataHome);
    // The quick scan and waits (tests/cli/quickcli.cpp) for the runs that
    // scan many times; the tool's own timings where a module stays deaf for
    // long after its change (an interrupted or killed run: the real time
    // case) and where DHCP polls decide the verdict (the plant's plan
    // switches a module to DHCP, its lease comes after 1.5 s: the quick
    // polls would end half a second later, too close on a busy machine).
    const QByteArray function = QTest::currentTestFunction();
    // Removed first, then set only where the quick timings are wanted, so the setting does not
    // depend on the test's own environment.
    environment.remove("VORIZA_QUICK_TIMINGS"_s);
    if (function != "interruptFinishesTheChangeInFlight"
        && function != "killLeavesTheIntentInTheJournal" && function != "dhcpWithoutALeaseFails"
        && function != "applyInOrderAndJournalEachChange")
        environment.insert("VORIZA_QUICK_TIMINGS"_s, "1"_s);
    // A quick scan ends once it listed every module of the plant.
    environment.remove("VORIZA_EXPECT_MODULES"_s);
    // Set only while the plant has modules. With zero the variable stays unset.
    if (plant.moduleCount() > 0)
        environment.insert("VORIZA_EXPECT_MODULES"_s, QString::number(plant.moduleCount()));
    auto *process = new QProcess(this);
    process->setProcessEnvironment(environment);
    // Started as given. A failed start is seen in `finish` through the process state and error.
    process->start(program, arguments);
    // A process that failed to start still reaches `finish`, which records its error text.
    process->waitForStarted();
    process->closeWriteChannel(); // no terminal, no answers
    return process;
}

CliRun TestPlanCli::finish(QProcess *process)
{
    CliRun run;
    // Never started: status stays -1 and the error text becomes standard error.
    if (process->state() == QProcess::NotRunning && process->error() == QProcess::FailedToStart) {
        run.err = process->errorString().toLocal8Bit();
    } else if (!process->waitForFinished(300000)) {
        process->kill();
        process->waitForFinished();
        run.err = "did not end";
    } else {
        // A crash or kill gives -2, so a run stopped by a signal cannot pass as an exit code.
        run.status = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -2;
        run.out = process->readAllStandardOutput();
        run.err = process->readAllStandardError();
    }
    // The process is deleted here, so the caller's pointer must not be used after `finish`.
    delete process;
    return run;
}

QString TestPlanCli::journalPath() const
{
    // The journal file the tool writes under its XDG_DATA_HOME, at a fixed path below the data
    // folder.
    return dataHome + "/Korva Automation GmbH/NX4+ Voriza/journal.jsonl"_s;
}

QStringList TestPlanCli::undoFiles() const
{
    // Undo files lie in the journal's folder. They are sorted by name so a test can take the first
    // one.
    const QDir folder = QFileInfo(journalPath()).absoluteDir();
    QStringList files;
    for (const QString &name : folder.entryList({"undo-*.csv"_s}, QDir::Files, QDir::Name))
        files.append(folder.filePath(name));
    return files;
}

bool TestPlanCli::startPlant(const QJsonArray &modules, const QJsonObject &more)
{
    // Stopped first, since only one plant runs. On failure the reason is logged and the caller's
    // QVERIFY fails.
    plant.stop();
    if (plant.start(SimPlant::fleet(modules, more)))
        return true;
    qWarning("%s", qPrintable(plant.errorString()));
    return false;
}

QString TestPlanCli::writeFile(const QString &name, const QByteArray &content)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    // A failed or short write aborts the whole test program, since no test can go on without its
    // file.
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
        // Discovery goes out on every scan, so counting it would not show whether a change or
        // question was sent.
        if (request.value("kind"_s).toString() != "discovery"_s)
            commands.append(request);
    }
    return commands;
}

QList<JournalEntry> TestPlanCli::journal()
{
    QList<JournalEntry> entries;
    // An unreadable journal only logs a warning and returns what was read, so a following size
    // check fails instead.
    const Journal file(journalPath());
    if (!file.read(&entries))
        qWarning("journal unreadable");
    return entries;
}

void TestPlanCli::badPlansSendNothing_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("messages"); // on standard error, each with its line

    // The good plant plan is loaded and three faults are put in it, so each message must carry the
    // right plan line.
    QFile good(testPath("PLANT20_PLAN"));
    if (!good.open(QIODevice::ReadOnly))
        qFatal("no %s", qPrintable(testPath("PLANT20_PLAN")));
    const QByteArray plant20 = good.readAll();
    QByteArray broken = plant20;
    // Line 7: checker's name, line 10: wrapper's address; line 23 repeats line 2's MAC.
    broken.replace("checker-1a", "checker_1a");
    broken.replace(";wrapper-01;10.0.0.20;", ";wrapper-01;10.0.0.256;");
    // The added row repeats the MAC of the plan's first module row.
    broken += ";02-4B-52-50-01-11;;;;;\n";

    QTest::newRow("three faults in the plant's plan")
        << broken
        << QStringList {"line 7: name \"checker_1a\""_s, "line 10: ip \"10.0.0.256\""_s,
                        "line 23: MAC 02-4B-52-50-01-11 is already planned on line 2"_s};
    QTest::newRow("an unknown column")
        << QByteArray("serial;name;station\n01357300357;intake-01;A1\n")
        << QStringList {"line 1: unknown column \"station\""_s};
    // A comma header is accepted as a separator too, and the duplicate IP is reported on the later
    // row.
    QTest::newRow("an IP twice")
        << QByteArray("serial,ip\n01357300357,10.0.0.50\n01357300358,10.0.0.50\n")
        << QStringList {"line 3: ip 10.0.0.50 is already planned on line 2"_s};
    // An IP without a serial or MAC cannot be matched to any module.
    QTest::newRow("a row that names no module")
        << QByteArray("serial;mac;ip\n;;10.0.0.50\n") << QStringList {"line 2: no serial or MAC"_s};
    // A mask the module itself refuses is rejected while the plan is read, with the module's
    // message.
    QTest::newRow("a mask the module refuses")
        << QByteArray("serial;mask\n01357300357;255.255.255.255\n")
        << QStringList {"line 2: mask 255.255.255.255: Error in Subnet Mask"_s};
}

void TestPlanCli::badPlansSendNothing()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, messages);

    const QString path = writeFile("bad.csv"_s, content);
    // Both check and apply with --yes must refuse the plan with exit 2 and say that nothing was
    // sent.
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
    // Exit 6: the plan reads well but the plant differs from it.
    const CliRun run = runCli({"plan"_s, "check"_s, plan, "--format"_s, "json"_s});
    VERIFY_RUN(run, 6);
    const QStringList statuses = statusesOf(run.out);
    // 21 plan rows plus 1 unexpected module give 22 statuses: 9 + 10 + 2 + 1.
    QCOMPARE(statuses.size(), 22);
    QCOMPARE(countOf(statuses, "as planned"_s), 9);
    QCOMPARE(countOf(statuses, "differs"_s), 10);
    QCOMPARE(countOf(statuses, "missing"_s), 2);
    QCOMPARE(countOf(statuses, "unexpected"_s), 1);
    // Unexpected modules come after all plan rows.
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
    // Check only scans and sends nothing.
    QCOMPARE(sentCommands().size(), 0);

    // A table for people, with the tally on standard error.
    const CliRun table = runCli({"plan"_s, "check"_s, plan, "--format"_s, "table"_s});
    VERIFY_RUN(table, 6);
    QVERIFY2(table.out.startsWith("STATUS"), table.out.constData());
    // The tally goes to standard error, so standard output holds only the table.
    QVERIFY2(table.errText().contains("21 planned, 20 found: 9 as planned, 10 differ, 2 missing, "
                                      "1 unexpected, 0 in conflict"_s),
             qPrintable(table.errText()));
}

void TestPlanCli::dryRunSendsNothing()
{
    // A dry run with a free address for parking lists the ordered changes and sends none.
    const CliRun run = runCli({"plan"_s, "apply"_s, plan, "--dry-run"_s, "--park"_s, "10.0.0.250"_s,
                               "--format"_s, "table"_s});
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

    // The same list for programs, in the same order.
    const CliRun json = runCli({"plan"_s, "apply"_s, plan, "--dry-run"_s, "--park"_s,
                                "10.0.0.250"_s, "--format"_s, "json"_s});
    VERIFY_RUN(json, 0);
    const QJsonArray changes
        = QJsonDocument::fromJson(json.out).object().value("changes"_s).toArray();
    QCOMPARE(changes.size(), expected.size());
    // Index 9 is change 10, the parking step. Change 12 waits for changes 11 and 10, numbered from
    // 1.
    QCOMPARE(changes.at(9).toObject().value("parking"_s).toBool(), true);
    QCOMPARE(changes.at(11).toObject().value("after"_s).toArray(), (QJsonArray {11, 10}));
    // A list is no CSV report.
    VERIFY_RUN(runCli({"plan"_s, "apply"_s, plan, "--dry-run"_s, "--format"_s, "csv"_s}), 2);
    QCOMPARE(sentCommands().size(), 0);
}

void TestPlanCli::swapWithoutAFreeAddressIsRefused()
{
    // Without --park the swap has no free address. Both modules of the swap are refused and the
    // run exits 1.
    const CliRun run = runCli({"plan"_s, "apply"_s, plan, "--dry-run"_s, "--format"_s, "table"_s});
    VERIFY_RUN(run, 1);
    const QString out = QString::fromUtf8(run.out);
    QVERIFY2(out.contains("refused: serial 01357300365: serial 01357300365 (10.0.0.19 -> "
                          "10.0.0.20), serial 01357300366 (10.0.0.20 -> 10.0.0.19) hold each "
                          "other's planned addresses"_s),
             qPrintable(out));
    QVERIFY(out.contains("refused: serial 01357300366: "_s));
    // No parking address shows up anywhere, so nothing was invented in place of --park.
    QVERIFY(!out.contains("10.0.0.250"_s));
    QCOMPARE(sentCommands().size(), 0);
}

void TestPlanCli::applyInOrderAndJournalEachChange()
{
    // --keep-going lets the run pass a refused change and send the others.
    const CliRun run = runCli({"plan"_s, "apply"_s, plan, "--yes"_s, "--keep-going"_s, "--park"_s,
                               "10.0.0.250"_s, "--format"_s, "json"_s});
    // Boiler is in data exchange: refused, reported, the others go on.
    VERIFY_RUN(run, 1);
    QVERIFY2(run.errText().contains("[8/12] serial 01357300369 (boiler-01): ip 10.0.0.23 -> "
                                    "10.0.0.43: refused (CPU is in data exchange mode! No "
                                    "modifications are allowed!)"_s),
             qPrintable(run.errText()));
    // With --yes the ordered list is shown all the same, and the
    // pre-flight's reason; the tally counts what went out.
    QVERIFY2(
        run.errText().contains("4. serial 01357300363 (packer-01): ip 10.0.0.17 -> 10.0.0.41\n"_s),
        qPrintable(run.errText()));
    QVERIFY(run.errText().contains("pre-flight: serial 01357300369: CPU is in data exchange"_s));
    // Twelve changes are listed and boiler's is refused, so 11 are sent.
    QVERIFY2(run.errText().contains("11 of 12 changes sent in "_s), qPrintable(run.errText()));

    // The final report is the rescan's: everything found is as planned but
    // boiler; the missing and the unexpected stay.
    const QStringList statuses = statusesOf(run.out);
    // Boiler is refused and stays different, so 18 of the 19 matched rows are as planned.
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
    // The events are compared as one joined string, so a failure shows the whole sequence.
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
    // One entry per change sent: 11. The fourth entry, index 3, is packer.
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
    // The cip change is number 9 of 12. Boiler's number 8 was not sent, so cip is the eighth
    // entry, index 7.
    QCOMPARE(entries.at(7).change, "dhcp"_s);
    // The last entry is wrapper leaving the parking address for 10.0.0.20.
    QCOMPARE(entries.last().from.value("ip"_s).toString(), "10.0.0.250"_s);

    // voriza-cli journal shows them, since a time or all.
    const CliRun shown = runCli({"journal"_s, "--format"_s, "json"_s});
    VERIFY_RUN(shown, 0);
    QCOMPARE(QJsonDocument::fromJson(shown.out).array().size(), 11);
    // One second after the last entry's time, the journal command must list no entries.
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
    // An as-built export of the unchanged plant must check back with exit 0.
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
    // The edited file is parsed first, so a broken edit fails here and not in the apply.
    const Plan planned = readPlanFile(changed);
    QVERIFY(planned.isValid());

    const CliRun apply = runCli({"plan"_s, "apply"_s, changed, "--yes"_s, "--park"_s,
                                 "10.0.0.250"_s, "--format"_s, "json"_s});
    VERIFY_RUN(apply, 0);
    // All 20 modules match after the apply, since the export named every module.
    QCOMPARE(countOf(statusesOf(apply.out), "as planned"_s), 20);
    const CliRun check = runCli({"plan"_s, "check"_s, changed});
    VERIFY_RUN(check, 0);
    // The swap takes three journal entries (park, partner, back) and the move, rename and gateway
    // one each: 6.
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

namespace {

QString mac(int n)
{
    // A two-digit last group: 3 gives 02-4B-52-00-00-03.
    return QStringLiteral("02-4B-52-00-00-%1").arg(n, 2, 10, QLatin1Char('0'));
}

// Modules 1..count at 10.0.0.11.., MAC 02-4B-52-00-00-0n, each with `more`.
QJsonArray modulesOf(int count, const QJsonObject &more = {})
{
    // Module n is "m<n>" at 10.0.0.(10 + n) with `mac(n)`. Each takes a copy of `more`, and its
    // MAC overrides any "mac" key there.
    QJsonArray modules;
    for (int n = 1; n <= count; ++n) {
        QJsonObject keys = more;
        keys.insert("mac"_s, mac(n));
        modules.append(SimPlant::module(QStringLiteral("m%1").arg(n),
                                        QStringLiteral("10.0.0.%1").arg(10 + n), keys));
    }
    return modules;
}

// Every module moved by 20: 10.0.0.11 -> 10.0.0.31, ...
QByteArray movePlan(int count)
{
    QByteArray text = "mac;ip\n";
    for (int n = 1; n <= count; ++n)
        text += mac(n).toLatin1() + ";10.0.0." + QByteArray::number(30 + n) + '\n';
    return text;
}

// Each change event as "<module> <what> <to>", the form `plan.events` checks.
QStringList changesSeen(const QList<QJsonObject> &events)
{
    QStringList changes;
    for (const QJsonObject &event : events)
        changes.append(event.value("module"_s).toString() + QLatin1Char(' ')
                       + event.value("what"_s).toString() + QLatin1Char(' ')
                       + event.value("to"_s).toVariant().toString());
    return changes;
}

} // namespace

void TestPlanCli::interruptFinishesTheChangeInFlight_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("ignoredAtStart"); // as a script's background job has Ctrl-C
    // `ignoredAtStart` is false here, so the signal reaches the tool with its default handling.
    QTest::newRow("Ctrl-C") << int(SIGINT) << false;
    QTest::newRow("terminate") << int(SIGTERM) << false;
#ifdef Q_OS_UNIX
    QTest::newRow("hang-up") << int(SIGHUP) << false;
#endif
    // The signal is ignored before the tool starts, and the tool must still stop the same way.
    QTest::newRow("Ctrl-C in a background job") << int(SIGINT) << true;
}

void TestPlanCli::interruptFinishesTheChangeInFlight()
{
#ifndef Q_OS_UNIX
    QSKIP("Windows has no signals to send another process");
#else
    QFETCH(int, signal);
    QFETCH(bool, ignoredAtStart);
    // Each accepted change leaves the module deaf for 1.5 s: the run is
    // slow enough to be interrupted in the middle.
    QVERIFY(startPlant(modulesOf(4, {{"changeDelay"_s, 1500}})));
    const QString path = writeFile("move.csv"_s, movePlan(4));
    const QStringList arguments = {"plan"_s, "apply"_s, path, "--yes"_s, "--format"_s, "json"_s};
    // The shell ignores the signal, then becomes the tool (the same process).
    QProcess *process = ignoredAtStart
        ? startCli(QStringList {"-c"_s, "trap '' INT; exec \"$0\" \"$@\""_s, testPath("VORIZA_CLI")}
                       + arguments,
                   "/bin/sh"_s)
        : startCli(arguments);
    // The witness: the first module took its change.
    QVERIFY(plant.waitFor([this] { return !plant.events("change"_s).isEmpty(); }, 60000));
    ::kill(pid_t(process->processId()), signal);
    const CliRun run = finish(process);
    VERIFY_RUN(run, 1);
    QVERIFY2(run.errText().contains("Interrupted: the change in flight was finished, these were "
                                    "not sent:"_s),
             qPrintable(run.errText()));
    QVERIFY2(run.errText().contains(" of 4 changes sent in "_s), qPrintable(run.errText()));
    QVERIFY2(run.errText().contains("To go back to the values before the run: voriza-cli plan "
                                    "apply "_s),
             qPrintable(run.errText()));

    // The change in flight was finished and journaled with its result: the
    // journal has exactly what the plant did, none of it left open.
    const QStringList changes = changesSeen(plant.events("change"_s));
    // Fewer than four changes reached the plant, so the interrupt cut the run short.
    QVERIFY2(changes.size() < 4, qPrintable(changes.join(", "_s)));
    const QList<JournalEntry> entries = journal();
    // Every change the plant saw has one closed journal entry, in the same order, with result 0
    // and the planned address.
    QCOMPARE(entries.size(), changes.size());
    for (int i = 0; i < entries.size(); ++i) {
        QVERIFY(!entries.at(i).intent);
        QCOMPARE(entries.at(i).result, 0);
        QCOMPARE(changes.at(i), QStringLiteral("m%1 ip 10.0.0.%2").arg(i + 1).arg(31 + i));
    }

    // The undo file, written before the first change, takes every module of
    // the run back to where it was.
    const QStringList undo = undoFiles();
    // Exactly one undo file, and its path is in the message so the user can run it.
    QCOMPARE(undo.size(), 1);
    QVERIFY(run.errText().contains(undo.first()));
    const Plan back = readPlanFile(undo.first());
    QVERIFY(back.isValid());
    // All four modules are in the undo file with their old addresses, the unsent ones too.
    QCOMPARE(back.modules.size(), 4);
    for (int n = 1; n <= 4; ++n) {
        QCOMPARE(back.modules.at(n - 1).mac, mac(n));
        QCOMPARE(back.modules.at(n - 1).ip, QHostAddress(QStringLiteral("10.0.0.%1").arg(10 + n)));
    }
#endif
}

void TestPlanCli::killLeavesTheIntentInTheJournal()
{
    // A 3-second delay keeps the first change in flight when the kill comes.
    QVERIFY(startPlant(modulesOf(2, {{"changeDelay"_s, 3000}})));
    const QString path = writeFile("move.csv"_s, movePlan(2));
    QProcess *process = startCli({"plan"_s, "apply"_s, path, "--yes"_s});
    QVERIFY(plant.waitFor([this] { return !plant.events("change"_s).isEmpty(); }, 60000));
    process->kill(); // SIGKILL: no chance to write anything more
    const CliRun killed = finish(process);
    // A killed child ends abnormally, which `finish` reports as -2.
    QCOMPARE(killed.status, -2);

    // The change that was in flight is in the journal, as may-have-happened.
    const CliRun shown = runCli({"journal"_s, "--format"_s, "json"_s});
    VERIFY_RUN(shown, 0);
    const QJsonArray entries = QJsonDocument::fromJson(shown.out).array();
    // One entry: the change was written to the journal before it went out and never closed, so its
    // outcome is unknown.
    QCOMPARE(entries.size(), 1);
    const QJsonObject entry = entries.first().toObject();
    QCOMPARE(entry.value("outcome"_s).toString(), "unknown"_s);
    QCOMPARE(entry.value("mac"_s).toString(), mac(1));
    QCOMPARE(entry.value("to"_s).toObject().value("ip"_s).toString(), "10.0.0.31"_s);
    const CliRun table = runCli({"journal"_s, "--format"_s, "table"_s});
    QVERIFY2(table.out.contains("outcome unknown"), table.out.constData());
    QCOMPARE(undoFiles().size(), 1);
}

void TestPlanCli::aReaderThatGoesAwayDoesNotStopTheRun()
{
#ifndef Q_OS_UNIX
    QSKIP("a broken pipe is a Unix signal");
#else
    // Three modules to rename, with a table on standard output that nobody reads.
    QVERIFY(startPlant(modulesOf(3)));
    const QString path = writeFile("names.csv"_s,
                                   "mac;name\n" + mac(1).toLatin1() + ";one\n" + mac(2).toLatin1()
                                       + ";two\n" + mac(3).toLatin1() + ";three\n");
    // Standard output is a pipe whose reader has gone before the tool
    // starts, as "| head" that has read enough.
    int pipeEnds[2];
    // The read end is closed at once, so every write to standard output fails.
    QVERIFY(::pipe(pipeEnds) == 0);
    ::close(pipeEnds[0]);
    const QString errors = dir.filePath("errors.txt"_s);
    const int errorFile
        = ::open(QFile::encodeName(errors).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QVERIFY(errorFile >= 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child gets the pipe's write end as standard output and the file as standard error.
    // /dev/null as standard input gives it no terminal to ask on.
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errorFile, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    QList<QByteArray> argumentBytes = {testPath("VORIZA_CLI").toLocal8Bit()};
    for (const QString &argument : {"plan"_s, "apply"_s, path, "--yes"_s, "--format"_s, "table"_s})
        argumentBytes.append(argument.toLocal8Bit());
    QList<QByteArray> environmentBytes;
    // Only the data folder is set. The quick timing variables are passed through from the test's
    // own environment as they stand.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_DATA_HOME"_s, dataHome);
    for (const QString &entry : environment.toStringList())
        environmentBytes.append(entry.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &bytes : argumentBytes)
        argv.push_back(bytes.data());
    // Both arrays end in a null pointer, as `posix_spawn` needs. They point into the byte arrays,
    // which stay alive until the spawn.
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (QByteArray &bytes : environmentBytes)
        envp.push_back(bytes.data());
    envp.push_back(nullptr);
    pid_t child = -1;
    const int spawned
        = posix_spawn(&child, argv.front(), &actions, nullptr, argv.data(), envp.data());
    // The parent closes its copies, so the closed pipe has no reader left in any process.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    ::close(errorFile);
    QCOMPARE(spawned, 0);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);

    QFile errorText(errors);
    QVERIFY(errorText.open(QIODevice::ReadOnly));
    const QString err = QString::fromLocal8Bit(errorText.readAll());
    // The tool must end through exit and not through SIGPIPE. The message gives the signal number
    // if it did not.
    QVERIFY2(WIFEXITED(status), qPrintable("ended by signal %1"_s.arg(WTERMSIG(status))));
    QCOMPARE(WEXITSTATUS(status), 0);
    // The failed write is reported on standard error and does not change the exit code.
    QVERIFY2(err.contains("Standard output could not be written: "_s), qPrintable(err));
    // All three renames went out, despite the dead standard output.
    QCOMPARE(changesSeen(plant.events("change"_s)),
             (QStringList {"m1 name one"_s, "m2 name two"_s, "m3 name three"_s}));
#endif
}

void TestPlanCli::conflictingModuleGetsNothing()
{
    // Packer by serial to a new address, and by MAC with another name.
    const QByteArray content = "serial;mac;name;ip\n01357300363;;;10.0.0.41\n"
                               ";02-4B-52-50-01-17;packer-9;\n;02-4B-52-50-01-12;mixer-9;\n";
    const QString path = writeFile("conflict.csv"_s, content);
    const CliRun check = runCli({"plan"_s, "check"_s, path, "--format"_s, "json"_s});
    // Check exits 6 for the conflict as for any difference.
    VERIFY_RUN(check, 6);
    const CliRun run = runCli({"plan"_s, "apply"_s, path, "--yes"_s, "--keep-going"_s});
    VERIFY_RUN(run, 1);
    QVERIFY2(run.errText().contains("refused: serial 01357300363: the module is in conflict on "
                                    "line 3"_s),
             qPrintable(run.errText()));
    // Not even asked: the module in conflict is none of the run's business.
    for (const QJsonObject &request : sentCommands())
        QVERIFY2(request.value("module"_s).toString() != "m07"_s,
                 QJsonDocument(request).toJson().constData());
    // Only the mixer rename reaches the plant.
    QCOMPARE(changesSeen(plant.events("change"_s)), QStringList {"m02 name mixer-9"_s});
}

void TestPlanCli::swapWithAPartnerInDataExchangeParksNothing()
{
    QJsonArray modules = modulesOf(2);
    // The second module is in data exchange, so it cannot take part in the swap.
    QJsonObject partner = modules.at(1).toObject();
    partner.insert("dataExchange"_s, true);
    modules[1] = partner;
    QVERIFY(startPlant(modules));
    const QString path = writeFile("swap.csv"_s,
                                   "mac;ip\n" + mac(1).toLatin1() + ";10.0.0.12\n"
                                       + mac(2).toLatin1() + ";10.0.0.11\n");
    // With and without --keep-going, the pre-flight refuses before any module is parked.
    for (const QStringList &extra : {QStringList(), QStringList {"--keep-going"_s}}) {
        const CliRun run = runCli(
            QStringList {"plan"_s, "apply"_s, path, "--yes"_s, "--park"_s, "10.0.0.250"_s} + extra);
        VERIFY_RUN(run, 1);
        QVERIFY2(run.errText().contains("pre-flight: "_s), qPrintable(run.errText()));
        QVERIFY(run.errText().contains("CPU is in data exchange mode!"_s));
        // Only questions went out; nobody sits on the free address.
        for (const QJsonObject &request : sentCommands())
            QCOMPARE(request.value("kind"_s).toString(), "checkDataExchange"_s);
        QVERIFY(plant.events("change"_s).isEmpty());
    }
}

void TestPlanCli::dhcpWithoutALeaseFails()
{
    // No DHCP pool: the module falls back to a link-local address.
    QVERIFY(startPlant(modulesOf(1, {{"dhcpDelay"_s, 300}})));
    const QString path = writeFile("dhcp.csv"_s, "mac;dhcp\n" + mac(1).toLatin1() + ";Enable\n");
    const CliRun run = runCli({"plan"_s, "apply"_s, path, "--yes"_s, "--format"_s, "json"_s});
    VERIFY_RUN(run, 1);
    // The module's warning and its link-local address appear in the failure text.
    QVERIFY2(run.errText().contains("failed (Warning! The CPU can't connect to a DHCP Server! "
                                    "(ip 169.254.1.1))"_s),
             qPrintable(run.errText()));
    QVERIFY(!changesSeen(plant.events("change"_s)).filter("m1 dhcp-failed"_s).isEmpty());
    const QList<JournalEntry> entries = journal();
    QCOMPARE(entries.size(), 1);
    // The failed change is journaled with a nonzero result and the module's text.
    QVERIFY(entries.first().result != 0);
    QCOMPARE(entries.first().resultText, "Warning! The CPU can't connect to a DHCP Server!"_s);
    const CliRun check = runCli({"plan"_s, "check"_s, path, "--format"_s, "json"_s});
    VERIFY_RUN(check, 6);
    // Afterwards the module still differs from the plan, so check exits 6.
    QCOMPARE(statusesOf(check.out), QStringList {"01 differs"_s});
}

void TestPlanCli::failureStopsTheRunAndTheUndoFileGoesBack()
{
    // Module 2 refuses its address change: module 1 waits on the free
    // address, module 3's rename went out before.
    QJsonArray modules = modulesOf(3);
    QJsonObject refusing = modules.at(1).toObject();
    // The module's first address change is answered with the error and the next one normally.
    refusing.insert(
        "script"_s,
        QJsonObject {{"changeIp"_s,
                      QJsonArray {QJsonObject {{"error"_s, "Wrong Parameter\n"_s}}, "normal"_s}}});
    modules[1] = refusing;
    QVERIFY(startPlant(modules));
    const QString path
        = writeFile("swap.csv"_s,
                    "mac;name;ip\n" + mac(1).toLatin1() + ";;10.0.0.12\n" + mac(2).toLatin1()
                        + ";;10.0.0.11\n" + mac(3).toLatin1() + ";renamed;\n");
    const CliRun run = runCli(
        {"plan"_s, "apply"_s, path, "--yes"_s, "--park"_s, "10.0.0.250"_s, "--format"_s, "json"_s});
    VERIFY_RUN(run, 1);
    const QString err = run.errText();
    // The order is m3's rename, m1 to the free address, then m2's refused change 3. The run stops
    // there, so 3 of 4 changes count as sent and m1 stays parked.
    QVERIFY2(err.contains("Stopped after the first failure (change 3): these were not sent"_s),
             qPrintable(err));
    QVERIFY2(err.contains("3 of 4 changes sent in "_s), qPrintable(err));
    QVERIFY2(err.contains("is left on the free address 10.0.0.250 (it was on 10.0.0.11)."_s),
             qPrintable(err));
    QCOMPARE(undoFiles().size(), 1);
    const QString undo = undoFiles().first();
    // The hint gives the undo file in quotes and repeats --park, so it can be run as printed.
    QVERIFY2(err.contains("To go back to the values before the run: voriza-cli plan apply \""_s
                          + undo + "\" --park 10.0.0.250"_s),
             qPrintable(err));
    QCOMPARE(changesSeen(plant.events("change"_s)),
             (QStringList {"m3 name renamed"_s, "m1 ip 10.0.0.250"_s}));

    // The way back, as told: module 1 home, module 3's name as it was.
    plant.resetLog();
    const CliRun back = runCli(
        {"plan"_s, "apply"_s, undo, "--yes"_s, "--park"_s, "10.0.0.250"_s, "--format"_s, "json"_s});
    VERIFY_RUN(back, 0);
    QCOMPARE(plant.state("m1"_s).value("ip"_s).toString(), "10.0.0.11"_s);
    QCOMPARE(plant.state("m2"_s).value("ip"_s).toString(), "10.0.0.12"_s);
    QVERIFY(plant.state("m3"_s).value("name"_s).toString() != "renamed"_s);
}

void TestPlanCli::exportChecksBackAndApplyIgnoresUnplannedModules()
{
    // A 15-digit serial the table folds to 13 digits, and two modules on one
    // address, as they come out of the box.
    QJsonArray modules = modulesOf(3);
    QJsonObject big = modules.at(0).toObject();
    // A 15-digit serial that the table shows with 13 digits.
    big.insert("serial"_s, "255255255255255"_s);
    modules[0] = big;
    QJsonObject twin = modules.at(2).toObject();
    // The third module takes the second's address, so two modules share 10.0.0.12.
    twin.insert("ip"_s, "10.0.0.12"_s);
    modules[2] = twin;
    QVERIFY(startPlant(modules));

    const QString asBuilt = dir.filePath("twins.csv"_s);
    const CliRun exported = runCli({"plan"_s, "export"_s, "--output"_s, asBuilt});
    VERIFY_RUN(exported, 0);
    QVERIFY2(exported.errText().contains("shares ip 10.0.0.12 with"_s),
             qPrintable(exported.errText()));
    const CliRun check = runCli({"plan"_s, "check"_s, asBuilt, "--format"_s, "json"_s});
    VERIFY_RUN(check, 0);
    // The as-built file names the big module by its 13-digit serial, and check finds it under that
    // serial.
    QVERIFY(QString::fromUtf8(check.out).contains("\"serial\": \"1677721565535\""_s));
    // export writes a plan file, nothing else.
    VERIFY_RUN(runCli({"plan"_s, "export"_s, "--format"_s, "json"_s}), 2);

    // A plan of one module: the others are no business of apply.
    const QString one = writeFile("one.csv"_s, "serial;name\n1677721565535;big-one\n");
    // Apply with a one-row plan exits 0 while two modules are unexpected.
    const CliRun apply = runCli({"plan"_s, "apply"_s, one, "--yes"_s, "--format"_s, "json"_s});
    VERIFY_RUN(apply, 0);
    const QJsonObject counts
        = QJsonDocument::fromJson(apply.out).object().value("counts"_s).toObject();
    QCOMPARE(counts.value("as planned"_s).toInt(), 1);
    QCOMPARE(counts.value("unexpected"_s).toInt(), 2);
    // Read with a default of -1, so 0 means the key is there with zero, not absent.
    QCOMPARE(counts.value("missing"_s).toInt(-1), 0);
    // check still tells of them.
    VERIFY_RUN(runCli({"plan"_s, "check"_s, one, "--format"_s, "json"_s}), 6);
}

void TestPlanCli::noModuleAnsweringIsNotFound_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("check") << QStringList {"plan"_s, "check"_s, testPath("PLANT20_PLAN")};
    QTest::newRow("apply --dry-run")
        << QStringList {"plan"_s, "apply"_s, testPath("PLANT20_PLAN"), "--dry-run"_s};
    QTest::newRow("apply --yes") << QStringList {"plan"_s, "apply"_s, testPath("PLANT20_PLAN"),
                                                 "--yes"_s};
    QTest::newRow("export") << QStringList {"plan"_s, "export"_s};
}

void TestPlanCli::noModuleAnsweringIsNotFound()
{
    QFETCH(QStringList, arguments);
    // The plant is stopped, so no module answers discovery.
    plant.stop();
    const CliRun run = runCli(arguments);
    // Exit 3 and nothing on standard output for every subcommand.
    VERIFY_RUN(run, 3);
    QVERIFY2(run.errText().contains("No module found."_s), qPrintable(run.errText()));
    QVERIFY(run.out.isEmpty());
}

void TestPlanCli::invalidParkIsAUsageError_data()
{
    QTest::addColumn<QString>("park");
    QTest::addColumn<QString>("message");
    QTest::newRow("malformed") << "10.0.0"_s
                               << "--park: \"10.0.0\" is no IPv4 address."_s;
    QTest::newRow("any") << "0.0.0.0"_s
                         << "--park: 0.0.0.0 is no address of a module."_s;
    QTest::newRow("loopback") << "127.0.0.1"_s
                              << "--park: 127.0.0.1 is no address of a module."_s;
    QTest::newRow("the PC's own") << "10.0.0.1"_s
                                  << "--park: 10.0.0.1 is the PC's own address on pc0."_s;
    QTest::newRow("broadcast") << "10.0.0.255"_s
                               << "--park: 10.0.0.255 is the broadcast address of the subnet "
                                  "10.0.0.0/24 of pc0."_s;
    QTest::newRow("network") << "10.0.0.0"_s
                             << "--park: 10.0.0.0 is the network address of the subnet "
                                "10.0.0.0/24 of pc0."_s;
    QTest::newRow("outside the PC's subnets")
        << "10.9.0.5"_s
        << "--park: 10.9.0.5 is in none of the PC's subnets (pc0 10.0.0.1/24)"_s;
}

void TestPlanCli::invalidParkIsAUsageError()
{
    QFETCH(QString, park);
    QFETCH(QString, message);
    // A bad --park is a usage error, exit 2, whatever the plan holds.
    const CliRun run = runCli({"plan"_s, "apply"_s, plan, "--yes"_s, "--park"_s, park});
    VERIFY_RUN(run, 2);
    QVERIFY2(run.errText().contains(message), qPrintable(run.errText()));
    // Refused before the plant is asked.
    plant.control({{"cmd"_s, "mark"_s}, {"text"_s, "end"_s}});
    QVERIFY(plant.waitFor([this] { return !plant.events("mark"_s).isEmpty(); }));
    QCOMPARE(plant.requests().size(), 0);
}

void TestPlanCli::hugePlansAreRefused()
{
    QFile huge(dir.filePath("huge.csv"_s));
    QVERIFY(huge.open(QIODevice::WriteOnly));
    // 20 MiB of separators, beyond the 10 MiB limit. /dev/zero has no end and must be refused by
    // the same limit.
    huge.write(QByteArray(20 * 1024 * 1024, ';'));
    huge.close();
    for (const QString &path : {"/dev/zero"_s, huge.fileName()}) {
        const CliRun run = runCli({"plan"_s, "check"_s, path});
        VERIFY_RUN(run, 2);
        // The message must come first on standard error, before any other output.
        QVERIFY2(run.errText().startsWith(path + ": more than 10 MiB: no plan is that large\n"_s),
                 qPrintable(run.errText()));
    }
    const CliRun missing = runCli({"plan"_s, "check"_s, "missing.csv"_s});
    VERIFY_RUN(missing, 2);
    // A missing file is named once in its message, not twice.
    QVERIFY2(!missing.errText().contains("missing.csv: missing.csv"_s),
             qPrintable(missing.errText()));
}

void TestPlanCli::doubtfulGatewayNeedsYes()
{
    QVERIFY(startPlant(modulesOf(1)));
    // A gateway outside the module's subnet: the rules allow it, check warns.
    const QString path
        = writeFile("gateway.csv"_s, "mac;gateway\n" + mac(1).toLatin1() + ";10.9.0.1\n");
    const CliRun check = runCli({"plan"_s, "check"_s, path, "--format"_s, "json"_s});
    VERIFY_RUN(check, 6);
    // The warning carries the path and the plan line, and check exits 6 for the difference.
    QVERIFY2(check.errText().contains(path + ": warning: line 2: "_s), qPrintable(check.errText()));

    // Without --yes, any plan warning stops the apply before anything is sent.
    const CliRun refused = runCli({"plan"_s, "apply"_s, path, "--format"_s, "json"_s});
    VERIFY_RUN(refused, 1);
    QVERIFY2(
        refused.errText().contains("1 warning in the plan: confirm with --yes: nothing sent."_s),
        qPrintable(refused.errText()));
    QCOMPARE(sentCommands().size(), 0);

    const CliRun confirmed = runCli({"plan"_s, "apply"_s, path, "--yes"_s, "--format"_s, "json"_s});
    VERIFY_RUN(confirmed, 0);
    // With --yes the doubtful gateway is set as planned.
    QCOMPARE(plant.state("m1"_s).value("gateway"_s).toString(), "10.9.0.1"_s);
}

// No GUI, but QProcess needs a core application for its events.
QTEST_GUILESS_MAIN(TestPlanCli)
#include "tst_plancli.moc"
