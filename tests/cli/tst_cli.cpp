/*
 * Runs the command-line tool as a child process against SimPlant's simulated modules. Each command
 * is judged by its exit status, its stdout and stderr bytes, and afterwards the simulator's module
 * state and request log. startPlant gives the simulator a fleet, and runCli starts the tool with
 * an environment from cliEnvironment, which picks the quickcli.cpp timing mode from the current
 * test function and row. init and cleanup stop the plant around each case, except in the tables
 * named by sharesThePlant, whose rows reuse one running simulator; cleanup also requires every
 * window to be gone. Only csvIsTheWindowsExport drives the GUI, taking the window's CSV export as
 * the reference for the tool's output.
 */
#include "app/mainwindow.h"
#include "tests/support/addresscases.h"
#include "tests/support/gui/modalanswerer.h"
#include "tests/support/net/netnsguard.h"
#include "tests/support/net/simplant.h"
#include "tests/support/testpassword.h"
#include "tests/support/testpath.h"

#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUdpSocket>
#include <QtTest>

#include <csignal>

// voriza-cli end to end: the command-line tool (the copy built with the test
// password) as a child process in the PC namespace, voriza-sim answering
// from the plant namespace, the simulator's request log as the witness of
// what was sent.

namespace {

// Turns a UTF-8 literal into a QString using its exact byte length, so escape characters written
// into literals below stay as written.
QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

// Builds a JSON object from the pairs in order; QJsonObject::insert replaces an existing key, so a
// repeated key keeps its last value. Used for module keys and the simulator's per-command scripts.
QJsonObject keys(std::initializer_list<QPair<QString, QJsonValue>> pairs)
{
    QJsonObject object;
    for (const auto &pair : pairs)
        object.insert(pair.first, pair.second);
    return object;
}

// ms a module stays deaf after it took an address change, for the cases
// not about how long that is (the simulator's own is 300): the first polls
// still meet a deaf module.
constexpr int DeafAfterAChange = 50;

// What one tool run left behind. status stays -1 when the process did not start or did not end
// within runCli's wait, and err then holds runCli's reason instead of the tool's stderr.
struct CliRun
{
    // -1 means no exit was seen; runCli sets -2 for a crash, so neither value can match an
    // expected status.
    int status = -1;
    QByteArray out;
    QByteArray err;
    // stderr decoded with the local 8-bit codec, the form the tool writes it in.
    QString errText() const { return QString::fromLocal8Bit(err); }
};

// expectedModules: the plant's modules, so that a quick scan ends once it
// listed them all (0: there are none, and it listens briefly).
QProcessEnvironment cliEnvironment(const QByteArray &password, int expectedModules)
{
    // Starts from the test's own environment so paths and the display carry over, then strips the
    // variables that would change what the tool prints or does.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The tool's trace lines would mix with its messages.
    environment.remove("QT_LOGGING_RULES"_s);
    // Cleared first so that a password set for the test runner never reaches a run that passes
    // none.
    environment.remove("VORIZA_SERVICE_PASSWORD"_s);
    environment.remove("NO_COLOR"_s);
    // A null array, runCli's default, adds nothing; an empty but non-null one would set an empty
    // password.
    if (!password.isNull())
        environment.insert("VORIZA_SERVICE_PASSWORD"_s, QString::fromUtf8(password));
    // The tool's own scan and waits for one case, labelled "real time"; the
    // quick ones for the others, and the short ones where the module never
    // answers the command under test.
    environment.remove("VORIZA_QUICK_TIMINGS"_s);
    // Always set, but quickcli reads it only when VORIZA_QUICK_TIMINGS is set, so for setAddress,
    // which gets the real timings, it has no effect.
    environment.insert("VORIZA_EXPECT_MODULES"_s, QString::number(expectedModules));
    // The mode is chosen by the name of the running test function and data row. Renaming a test or
    // row named below silently changes its timings.
    const QByteArray function = QTest::currentTestFunction();
    const QByteArray row = QTest::currentDataTag();
    // Silent timings go to cases whose module never answers the command under test, and for
    // setNameRefusals only to its "no answer" row; taken timings go to cases whose module takes an
    // address change; closing timings go to the module that never closes.
    if (function == "blinkTimesOut" || function == "setAddressTimesOut"
        || (function == "setNameRefusals" && row == "no answer"))
        environment.insert("VORIZA_QUICK_TIMINGS"_s, "silent"_s);
    else if (function == "protocolAddress" || function == "gatewayQuestionAnsweredYes")
        environment.insert("VORIZA_QUICK_TIMINGS"_s, "taken"_s);
    else if (function == "serviceFileModuleNeverCloses")
        environment.insert("VORIZA_QUICK_TIMINGS"_s, "closing"_s);
    else if (function != "setAddress")
        environment.insert("VORIZA_QUICK_TIMINGS"_s, "1"_s);
    // Every other function gets the plain quick timings; setAddress gets none, so the tool's own
    // schedule runs in that one case.
    return environment;
}

// Fails with the exit status, the expected one and the tool's stderr. Statuses as the cases use
// them: 0 success, 1 refused or not confirmed, 2 bad input, password or unwritable output, 3 no
// module or no single match, 4 socket or connection failure, 5 timeout, 6 plan check finding a
// difference.
#define VERIFY_RUN(run, expected)                                                                  \
    QVERIFY2((run).status == (expected),                                                           \
             qPrintable(QStringLiteral("exit %1, expected %2; stderr: %3")                         \
                            .arg((run).status)                                                     \
                            .arg(expected)                                                         \
                            .arg((run).errText())))

// The demo plant with fixed answer times: modules sharing an address
// answer in a known order, so two scans list them alike.
QJsonObject steadyDemoFleet()
{
    // An unreadable fleet file gives an empty object, not a failure.
    QFile file(testPath("DEMO_FLEET"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Reads the file's top-level object; a parse error gives an empty object and so an empty
    // module list.
    QJsonObject fleet = QJsonDocument::fromJson(file.readAll()).object();
    QJsonArray modules = fleet.value("modules"_s).toArray();
    for (int i = 0; i < modules.size(); ++i) {
        QJsonObject module = modules.at(i).toObject();
        module.insert("jitter"_s, 0);
        // Answer delays grow by 3 per module (2, 5, 8, up to 47 for the sixteenth) with no jitter,
        // so the order of answers follows the list.
        module.insert("delay"_s, 2 + 3 * i);
        modules[i] = module;
    }
    fleet.insert("modules"_s, modules);
    return fleet;
}

// Returns the first module whose macText equals mac, or an empty object if there is none; callers
// test isEmpty. The fleet's mac must be in the same dashed form.
QJsonObject moduleByMac(const QJsonArray &modules, const QString &mac)
{
    for (const QJsonValue &value : modules) {
        if (value.toObject().value("macText"_s).toString() == mac)
            return value.toObject();
    }
    return {};
}

// The serial the table shows for a fleet serial: the first three groups as
// one 24-bit number, the last two as a 16-bit one in four digits.
QString tableSerial(const QString &fleetSerial)
{
    // Five groups of three digits are taken from positions 0, 3, 6, 9 and 12; a group that is not
    // a number reads as 0.
    quint32 group[5];
    for (int i = 0; i < 5; ++i)
        group[i] = fleetSerial.mid(3 * i, 3).toUInt();
    // Example: the fleet serial 001002003004005 gives high = 1*65536 + 2*256 + 3 = 66051 and low =
    // 4*256 + 5 = 1029.
    const quint32 high = group[0] * 65536u + group[1] * 256u + group[2];
    const quint32 low = group[3] * 256u + group[4];
    // The low part is padded to four digits and the whole to eleven: 66051 and 1029 give
    // 660511029, shown as 00660511029. Neither padding cuts a longer number.
    return (QString::number(high) + QString::number(low).rightJustified(4, QLatin1Char('0')))
        .rightJustified(11, QLatin1Char('0'));
}

} // namespace

// One object runs all cases, so plant and dir persist across them: dir collects every file a case
// writes, and the plant is stopped or kept as sharesThePlant decides.
class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void csvIsTheWindowsExport();
    void jsonCarriesEveryField();
    void tableShowsTheSeverity();
    void colourOnATerminalOnly_data();
    void colourOnATerminalOnly();
    void nothingFound();
    void unknownInterface();
    void portInUse();
    void failedScanKeepsTheExport_data();
    void failedScanKeepsTheExport();
    void commandRightAfterAScan_data();
    void commandRightAfterAScan();
    void moduleCapIsSaid();
    void targetMissingOrAmbiguous_data();
    void targetMissingOrAmbiguous();
    void blinkForSeconds();
    void ctrlCEndsBlinking();
    void blinkTimesOut();
    void setAddress();
    void setAddressByDhcp();
    void setAddressRefusals_data();
    void setAddressRefusals();
    void gatewayQuestionAnsweredYes();
    void setAddressTimesOut();
    void setName();
    void setNameRefusals_data();
    void setNameRefusals();
    void serviceFunctionsWithThePassword();
    void serviceFunctionsWithoutThePassword();
    void protocolAddress();
    void stopUpdate();
    void serviceFile();
    void serviceFileBarOnATerminal();
    void serviceFileFailures_data();
    void serviceFileFailures();
    void serviceFileModuleNeverCloses_data();
    void serviceFileModuleNeverCloses();
    void outputThatCannotBeWritten_data();
    void outputThatCannotBeWritten();
    void moduleTextsShownNotObeyed_data();
    void moduleTextsShownNotObeyed();

private:
    // Starts the simulator, or for a shared table reuses it, with these modules and plant-wide
    // keys. On failure it logs the simulator's error and returns false, so the caller's QVERIFY
    // fails.
    bool startPlant(const QJsonArray &modules, const QJsonObject &plantKeys = {});
    // With an output file, standard output goes there instead of to the test.
    CliRun runCli(const QStringList &arguments, const QByteArray &password = QByteArray(),
                  const QString &outputFile = QString());
    // Its module state and request log are read after each run to tell what the tool actually
    // sent.
    SimPlant plant;
    // Scratch folder for the whole test run; cases use distinct file names so they do not disturb
    // one another.
    QTemporaryDir dir;
};

void TestCli::initTestCase()
{
    REQUIRE_TEST_NAMESPACE();
    // Test mode keeps QStandardPaths lookups in this process away from the user's own locations.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(dir.isValid());
}

// The rows of these tables share a simulator, their modules replaced for
// each: none answers with a delay, none changes an address.
static bool sharesThePlant()
{
    // These names must match the slot names exactly. A function listed here keeps one simulator
    // across its rows, and startPlant only swaps the modules.
    static const QList<QByteArray> functions {
        "colourOnATerminalOnly",    "failedScanKeepsTheExport", "targetMissingOrAmbiguous",
        "setAddressRefusals",       "serviceFileFailures",      "outputThatCannotBeWritten",
        "moduleTextsShownNotObeyed"};
    // Decided by the running function's name, so init, cleanup and startPlant all agree within one
    // row.
    return functions.contains(QTest::currentTestFunction());
}

void TestCli::init()
{
    // A case of its own starts without the plant of the table before.
    if (!sharesThePlant())
        plant.stop();
}

// Stops the plant after a case of its own. A shared table's plant stays up for its next row, and
// the next case of its own stops it in init.
void TestCli::cleanup()
{
    if (!sharesThePlant())
        plant.stop();
    // Deletes the widgets queued with deleteLater now, so the check below sees only windows that
    // are really still alive.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // No window may outlive a case; the window and file dialog of csvIsTheWindowsExport must be
    // gone before the next case.
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
}

bool TestCli::startPlant(const QJsonArray &modules, const QJsonObject &plantKeys)
{
    const QJsonObject fleet = SimPlant::fleet(modules, plantKeys);
    // A shared table reuses the running simulator with this fleet; any other case starts a fresh
    // one.
    if (sharesThePlant() ? plant.startReusing(fleet) : plant.start(fleet))
        return true;
    qWarning("%s", qPrintable(plant.errorString()));
    return false;
}

// Runs the tool once and waits for it. With outputFile, QProcess sends stdout to that file and
// run.out stays empty.
CliRun TestCli::runCli(const QStringList &arguments, const QByteArray &password,
                       const QString &outputFile)
{
    QProcess process;
    // The plant's module count lets a quick scan end as soon as every module is listed.
    process.setProcessEnvironment(cliEnvironment(password, plant.moduleCount()));
    if (!outputFile.isEmpty())
        process.setStandardOutputFile(outputFile);
    process.start(testPath("VORIZA_CLI"), arguments);
    CliRun run;
    // A tool that cannot start leaves status -1 and the start error in err.
    if (!process.waitForStarted()) {
        run.err = process.errorString().toLocal8Bit();
        return run;
    }
    // Closing stdin gives the tool end of input at once, so any confirmation it would ask for
    // reads nothing instead of blocking the run.
    process.closeWriteChannel(); // no terminal, no answers
    // Two minutes is far above any case's scan and waits; a hung tool is killed and reported as
    // "did not end".
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        run.err = "did not end";
        return run;
    }
    // A crash or kill gives -2, so it never matches an expected status.
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

void TestCli::csvIsTheWindowsExport()
{
    // Started directly rather than through startPlant: the steady fleet's fixed delays keep the
    // module order the same for the window and the tool.
    QVERIFY2(plant.start(steadyDemoFleet()), qPrintable(plant.errorString()));

    // The window: "Scan Network", then "Export to CSV". Its scan ends once
    // the plant's modules are listed, within the tool's own schedule.
    const QString windowFile = dir.filePath("window.csv"_s);
    {
        EngineTimings timings;
        // The window's scan may stop as soon as it has every module of the plant.
        timings.scan.enoughModules = plant.moduleCount();
        MainWindow window(nullptr, timings);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *scan = window.findChild<QToolButton *>("B_GetDevices"_s);
        QTest::mouseClick(scan, Qt::LeftButton);
        // The scan is over once the button is enabled again and shows its idle label; this waits
        // up to ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(scan->isEnabled() && scan->text() == "Scan Network"_s, 10000);
        // The demo fleet has 16 modules, so the export below has a header plus 16 lines.
        QTRY_COMPARE(window.modules().size(), 16);

        ModalAnswerer answerer;
        // Fills the Qt file dialog's name field and accepts it. Anything else that opens, such as
        // a dialog without that field, is closed so the case cannot stall.
        answerer.expectDialog([&windowFile](QWidget *widget) {
            auto *dialog = qobject_cast<QFileDialog *>(widget);
            auto *name = dialog ? dialog->findChild<QLineEdit *>("fileNameEdit"_s) : nullptr;
            if (!name) {
                widget->close();
                return;
            }
            // An earlier file of the same name would otherwise bring up an overwrite question that
            // the answerer does not handle.
            dialog->setOption(QFileDialog::DontConfirmOverwrite);
            name->setText(windowFile);
            static_cast<QDialog *>(dialog)->accept();
        });
        // The button named B_About_2 is the one whose click opens the export's file dialog.
        window.findChild<QToolButton *>("B_About_2"_s)->click();
        VERIFY_ANSWERED(answerer);
    }
    // The window was destroyed at the end of the block; its file is now the reference for the
    // tool's output.
    QFile exported(windowFile);
    QVERIFY(exported.open(QIODevice::ReadOnly));
    const QByteArray expected = exported.readAll();
    // 17 newlines: the header plus one line per module.
    QCOMPARE(expected.count('\n'), 17);

    // The tool, to standard output and to a file.
    const CliRun toOutput = runCli({"scan"_s, "--format"_s, "csv"_s});
    VERIFY_RUN(toOutput, 0);
    QCOMPARE(toOutput.out, expected);
    const QString cliFile = dir.filePath("cli.csv"_s);
    // With --output the file gets the bytes and standard output stays empty.
    const CliRun toFile = runCli({"scan"_s, "--format"_s, "csv"_s, "--output"_s, cliFile});
    VERIFY_RUN(toFile, 0);
    QVERIFY(toFile.out.isEmpty());
    QFile written(cliFile);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), expected);
}

void TestCli::jsonCarriesEveryField()
{
    const QJsonObject fleet = steadyDemoFleet();
    QVERIFY2(plant.start(fleet), qPrintable(plant.errorString()));
    // Two separate scans of the steady fleet list the modules in the same order, so JSON module i
    // matches CSV line i + 1.
    const CliRun json = runCli({"scan"_s, "--format"_s, "json"_s});
    VERIFY_RUN(json, 0);
    const CliRun csv = runCli({"scan"_s, "--format"_s, "csv"_s});
    VERIFY_RUN(csv, 0);

    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(json.out, &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    const QJsonArray modules = document.object().value("modules"_s).toArray();
    QCOMPARE(modules.size(), 16);

    // The cells are the table's: the CSV's lines, in the same order.
    const QList<QByteArray> lines = csv.out.split('\n');
    for (int i = 0; i < modules.size(); ++i) {
        QStringList cells;
        for (const QJsonValue &cell : modules.at(i).toObject().value("cells"_s).toArray())
            cells.append(cell.toString().replace(QLatin1Char(';'), QLatin1Char('|')));
        QCOMPARE(cells.join(QLatin1Char(';')) + QLatin1Char(';'),
                 QString::fromLatin1(lines.at(i + 1)));
    }

    // Every module of the fleet, with what it said of itself.
    for (const QJsonValue &value : fleet.value("modules"_s).toArray()) {
        const QJsonObject source = value.toObject();
        const QString mac = source.value("mac"_s).toString();
        const QJsonObject module = moduleByMac(modules, mac);
        QVERIFY2(!module.isEmpty(), qPrintable(mac));
        // Fleet fields appear under other names and forms: the serial through tableSerial,
        // protocol as protocolNumber, coding as codingImplemented, swUpdate as swUpdateRunning.
        QCOMPARE(module.value("serialNo"_s).toString(),
                 tableSerial(source.value("serial"_s).toString()));
        // While an update runs the module answers with a name of its own.
        if (!source.value("swUpdate"_s).toBool())
            QCOMPARE(module.value("deviceName"_s).toString(), source.value("name"_s).toString());
        QCOMPARE(module.value("ipAddress"_s).toString(), source.value("ip"_s).toString());
        QCOMPARE(module.value("rand"_s).toInt(), source.value("rand"_s).toInt());
        QCOMPARE(module.value("slot"_s).toInt(), source.value("slot"_s).toInt());
        QCOMPARE(module.value("protocolNumber"_s).toInt(), source.value("protocol"_s).toInt());
        QCOMPARE(module.value("protocolIp"_s).toString(), source.value("protocolIp"_s).toString());
        QCOMPARE(module.value("codingImplemented"_s).toBool(), source.value("coding"_s).toBool());
        QCOMPARE(module.value("swUpdateRunning"_s).toBool(), source.value("swUpdate"_s).toBool());
        // Every module answers on pc0, the one interface of the namespace.
        QCOMPARE(module.value("interface"_s).toString(), "pc0"_s);
        // partner is an object exactly for the modules that the fleet gives a partner.
        QCOMPARE(module.value("partner"_s).isObject(), source.contains("partner"_s));
    }

    // Reads diagnosis.severity for the module with that MAC; a missing module gives an empty
    // string and so fails the comparison.
    const auto severity = [&modules](const QString &mac) {
        return moduleByMac(modules, mac)
            .value("diagnosis"_s)
            .toObject()
            .value("severity"_s)
            .toString();
    };
    QCOMPARE(severity("02-4B-52-11-04-DD"_s), "none"_s); // filler-01
    QCOMPARE(severity("02-4B-52-11-04-E6"_s), "error"_s); // labeler-01, error 0x81
    QCOMPARE(severity("02-4B-52-8C-01-11"_s), "warning"_s); // mixer-02, no DHCP server
    QCOMPARE(severity("02-4B-52-8C-02-28"_s), "warning"_s); // conveyor-03a, IP-SB twice
    QCOMPARE(severity("02-4B-52-98-00-5D"_s), "error"_s); // palletizer-01, IP-SB = IP-AS
    QCOMPARE(severity("02-4B-52-98-00-6E"_s), "warning"_s); // cip-01, IP-AS twice
    QCOMPARE(severity("02-4B-52-14-00-4D"_s), "outside-subnet"_s); // wwtp-01
    const QJsonObject labeler = moduleByMac(modules, "02-4B-52-11-04-E6"_s);
    QVERIFY(labeler.value("diagnosis"_s)
                .toObject()
                .value("toolTip"_s)
                .toString()
                .endsWith("Temperature error\n"_s));
    QCOMPARE(labeler.value("errorCode"_s).toInt(), 0x81);
    // This module's number ends in ".L", and it carries its partner's address.
    const QJsonObject pressLeft = moduleByMac(modules, "02-4B-52-03-00-0F"_s);
    QCOMPARE(pressLeft.value("number"_s).toString().right(2), ".L"_s);
    QCOMPARE(pressLeft.value("partner"_s).toObject().value("ipAddress"_s).toString(),
             "10.0.0.32"_s);
}

void TestCli::tableShowsTheSeverity()
{
    // Module a has a device error code and b none, so the table's two rows end in error and none,
    // in that order.
    QVERIFY(startPlant({SimPlant::module("a"_s, "10.0.0.21"_s, keys({{"errorCode"_s, 0x40}})),
                        SimPlant::module("b"_s, "10.0.0.22"_s)}));
    // In service mode, as the window started with the password, a device
    // error's text ends with its code.
    const CliRun run = runCli({"scan"_s, "--format"_s, "table"_s}, TestServicePassword);
    VERIFY_RUN(run, 0);
    const QString text = QString::fromLocal8Bit(run.out);
    const QStringList lines = text.split(QLatin1Char('\n'));
    QVERIFY2(lines.at(0).startsWith("No."_s) && lines.at(0).endsWith("Status"_s), qPrintable(text));
    QVERIFY(lines.at(1).endsWith("error"_s));
    QVERIFY(lines.at(2).endsWith("none"_s));
    QVERIFY(text.contains("Check CPU Slot. The CPU may only be plugged into the first two "
                          "slots!"_s));
    QVERIFY(text.contains("Hex Value: 40"_s));
    // stdout is a pipe here, so not a single escape byte may appear.
    QVERIFY2(!run.out.contains('\x1b'), "colour on a pipe");
}

void TestCli::colourOnATerminalOnly_data()
{
    // Each row gives whether the tool runs on a terminal through script(1), whether NO_COLOR is
    // set, and whether the red colour sequence is expected.
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<bool>("noColour");
    QTest::addColumn<bool>("colour");

    QTest::newRow("terminal") << true << false << true;
    QTest::newRow("terminal, NO_COLOR") << true << true << false;
    QTest::newRow("pipe") << false << false << false;
}

void TestCli::colourOnATerminalOnly()
{
    QFETCH(bool, terminal);
    QFETCH(bool, noColour);
    QFETCH(bool, colour);
    // script(1) gives the tool a pseudo-terminal; without it the case is skipped, not failed.
    const QString script = QStandardPaths::findExecutable("script"_s);
    if (script.isEmpty())
        QSKIP("no script(1) to give the tool a terminal");
    // An error code gives one row a severity to colour.
    QVERIFY(startPlant({SimPlant::module("a"_s, "10.0.0.21"_s, keys({{"errorCode"_s, 0x40}}))}));

    QProcess process;
    QProcessEnvironment environment = cliEnvironment(QByteArray(), plant.moduleCount());
    // Sets a terminal type for the child, whatever the test runner's own is.
    environment.insert("TERM"_s, "xterm"_s);
    if (noColour)
        environment.insert("NO_COLOR"_s, QString()); // set, even empty, is enough
    process.setProcessEnvironment(environment);
    const QString cli = testPath("VORIZA_CLI");
    if (terminal) // script(1) runs it on a terminal of its own
        process.start(script, {"-qec"_s, cli + " scan"_s, "/dev/null"_s});
    else
        process.start(cli, {"scan"_s, "--format"_s, "table"_s});
    QVERIFY(process.waitForStarted());
    process.closeWriteChannel();
    // Under script, everything written to the terminal, stderr included, arrives on the process's
    // stdout.
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 0);
    const QByteArray out = process.readAllStandardOutput();
    // On a terminal the table is the default.
    QVERIFY2(out.contains("Status"), out.constData());
    // The red sequence must appear on a terminal without NO_COLOR and must be absent in the other
    // two rows.
    QCOMPARE(out.contains("\x1b[31m"), colour);
}

void TestCli::nothingFound()
{
    // An empty plant, so the scan finds nothing.
    QVERIFY(startPlant({}));
    const CliRun scan = runCli({"scan"_s, "--format"_s, "csv"_s});
    VERIFY_RUN(scan, 3);
    // The empty table's export: its header alone.
    QCOMPARE(scan.out.count('\n'), 1);
    // The header starts with the table's first two columns, as the window exports them.
    QVERIFY(scan.out.startsWith("No.;CPU Ser. No.;"));
    QVERIFY(scan.errText().contains("No module found."_s));

    // blink scans first as well, so without modules it also ends with 3.
    const CliRun blink = runCli({"blink"_s, "10.0.0.21"_s});
    VERIFY_RUN(blink, 3);
}

void TestCli::unknownInterface()
{
    // No plant is running here, since init stopped any earlier one; only the interface name
    // decides the first result.
    const CliRun run = runCli({"scan"_s, "--interface"_s, "eth9"_s});
    VERIFY_RUN(run, 2);
    QVERIFY2(run.errText().contains("No usable interface \"eth9\". Usable: pc0."_s),
             qPrintable(run.errText()));
    // A named interface that exists passes the check, and the run goes on to its scan.
    const CliRun named = runCli({"scan"_s, "--interface"_s, "pc0"_s, "--format"_s, "csv"_s});
    QCOMPARE(named.status, 3); // the interface is fine, the plant is not running
}

void TestCli::portInUse()
{
    QVERIFY(startPlant({SimPlant::module("a"_s, "10.0.0.21"_s)}));
    // Another program holds the tool's port.
    QUdpSocket holder;
    // The socket stays bound until the case ends, holding the port through both runs.
    QVERIFY2(holder.bind(QHostAddress(QHostAddress::AnyIPv4), 9801),
             qPrintable(holder.errorString()));
    const CliRun scan = runCli({"scan"_s, "--format"_s, "csv"_s});
    // A socket failure gives status 4 with the window's message text.
    VERIFY_RUN(scan, 4);
    QVERIFY(scan.errText().contains("Couldn't create a socket.\nPort already in use!"_s));
    const CliRun blink = runCli({"blink"_s, "10.0.0.21"_s});
    VERIFY_RUN(blink, 4);
    // blink fails before sending anything at all.
    QVERIFY(plant.requests("Blink"_s).isEmpty());
}

// A scan that fails leaves the file of the last good one as it was.
void TestCli::failedScanKeepsTheExport_data()
{
    // Each cause of a failed scan with its status: 2 for a bad interface, 3 for nothing found, 4
    // for a taken port.
    QTest::addColumn<QString>("cause");
    QTest::addColumn<int>("status");

    QTest::newRow("no usable interface") << "interface"_s << 2;
    QTest::newRow("nothing found") << "empty"_s << 3;
    QTest::newRow("port taken") << "port"_s << 4;
}

void TestCli::failedScanKeepsTheExport()
{
    QFETCH(QString, cause);
    QFETCH(int, status);
    // Only the empty row has no modules; the others have one, so only the cause under test makes
    // the scan fail.
    QVERIFY(startPlant(cause == "empty"_s ? QJsonArray()
                                          : QJsonArray {SimPlant::module("a"_s, "10.0.0.21"_s)}));
    const QString path = dir.filePath("plant-%1.csv"_s.arg(cause));
    // Content that no scan could write, so any rewrite of the file shows up in the comparison.
    const QByteArray saved = "No.;the last good scan;\n1;kept;\n";
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(saved);
    }
    QUdpSocket holder;
    // The socket lives until the end of the case, so the port stays taken during the run.
    if (cause == "port"_s)
        QVERIFY(holder.bind(QHostAddress(QHostAddress::AnyIPv4), 9801));
    QStringList arguments {"scan"_s, "--format"_s, "csv"_s, "--output"_s, path};
    if (cause == "interface"_s)
        arguments << "--interface"_s
                  << "eth9"_s;

    const CliRun run = runCli(arguments);
    VERIFY_RUN(run, status);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), saved);
    // Nothing half-written beside it either.
    QCOMPARE(QDir(dir.path()).entryList({"plant-*"_s}, QDir::Files | QDir::Hidden).size(), 1);
    // The shared folder must lose this file again, because each row expects exactly one plant-*
    // file.
    QFile::remove(path);
}

// Right after its scan a command finds the modules' late answers to the
// scan still arriving (twenty copies each, as behind a slow link or from a
// large plant), and its module takes a moment longer than they do: the
// command takes none of them for its own answer.
void TestCli::commandRightAfterAScan_data()
{
    // Each row gives module a's extra keys, the tool's arguments, the exit status and the expected
    // ending of stderr.
    QTest::addColumn<QJsonObject>("keys");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    // The module answers the command 30 ms after it arrives.
    const auto slowly = [](const char *command, QJsonObject step) {
        step.insert("delay"_s, 30);
        return keys({{"script"_s, keys({{QString::fromLatin1(command), QJsonArray {step}}})}});
    };
    QTest::newRow("refused name") << slowly("setDeviceName", keys({{"error"_s, "Name rejected"_s}}))
                                  << QStringList {"set-name"_s, "10.0.0.21"_s, "x"_s, "--yes"_s}
                                  << 1 << " Name rejected\n"_s;
    // The output path is appended at run time, because it lives in the shared folder.
    QTest::newRow("service file") << slowly("uploadServiceFile", keys({{"answer"_s, "normal"_s}}))
                                  << QStringList {"service-file"_s, "10.0.0.21"_s, "--output"_s}
                                  << 0 << "Transfer finished. Client disconnected\n"_s;
    // Also puts the module into data exchange, which the tool's check reports only after the
    // module's slow answer.
    QJsonObject dataExchange = slowly("checkDataExchange", keys({{"answer"_s, "normal"_s}}));
    dataExchange.insert("dataExchange"_s, true);
    QTest::newRow("data exchange state")
        << dataExchange << QStringList {"set-address"_s, "10.0.0.21"_s, "--ip"_s, "10.0.0.41"_s}
        << 1 << "CPU is in data exchange mode!\nNo modifications are allowed!\n"_s;
}

void TestCli::commandRightAfterAScan()
{
    QFETCH(QJsonObject, keys);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, message);
    // The others answer each request 0.4 to 1.0 s late, as behind a slow
    // link or in a large plant: their copies keep coming for a while after
    // the scan (half a second with the quick timings, 0.85 s with the
    // tool's).
    QJsonArray modules {SimPlant::module("a"_s, "10.0.0.21"_s, keys)};
    for (int i = 0; i < 19; ++i)
        modules.append(SimPlant::module("m%1"_s.arg(i), "10.0.0.%1"_s.arg(100 + i),
                                        ::keys({{"delay"_s, 400}, {"jitter"_s, 600}})));
    QVERIFY(startPlant(modules));
    const QString path = dir.filePath("after-scan.nx4"_s);
    // Fills in the path only for the service-file row, whose arguments end with --output.
    if (arguments.constLast() == "--output"_s)
        arguments << path;
    // The name before the run, to show afterwards that nothing renamed the module.
    const QString name = plant.state("a"_s)["name"_s].toString();

    const CliRun run = runCli(arguments);
    VERIFY_RUN(run, status);
    QVERIFY2(run.errText().endsWith(message), qPrintable(run.errText()));
    // The module's side of it: nothing changed, and the file is whole.
    QCOMPARE(plant.state("a"_s)["name"_s].toString(), name);
    QCOMPARE(plant.state("a"_s)["ip"_s].toString(), "10.0.0.21"_s);
    // No row may lead the tool to send an address change, not even the data-exchange row, whose
    // command is set-address.
    QVERIFY(plant.requests("Change_IP"_s).isEmpty());
    // A finished transfer must be exactly the simulator's 4096 bytes, with no scan answer mixed
    // in.
    if (status == 0)
        QCOMPARE(QFileInfo(path).size(), qint64(4096));
}

// A segment with more modules than a scan lists: the output says so.
void TestCli::moduleCapIsSaid()
{
    // Five modules against a cap of three.
    QJsonArray modules;
    for (int i = 0; i < 5; ++i)
        modules.append(SimPlant::module("m%1"_s.arg(i), "10.0.0.%1"_s.arg(100 + i)));
    QVERIFY(startPlant(modules));
    const CliRun run = runCli({"scan"_s, "--format"_s, "json"_s, "--max-modules"_s, "3"_s});
    VERIFY_RUN(run, 0);
    const QJsonObject document = QJsonDocument::fromJson(run.out).object();
    QCOMPARE(document.value("modules"_s).toArray().size(), 3);
    // moduleCapReached carries the cap that was hit, and stderr says so for a reader of the
    // listing.
    QCOMPARE(document.value("moduleCapReached"_s).toInt(), 3);
    QVERIFY2(run.errText().contains("the first 3 are listed"_s), qPrintable(run.errText()));

    const CliRun all = runCli({"scan"_s, "--format"_s, "json"_s});
    VERIFY_RUN(all, 0);
    const QJsonObject whole = QJsonDocument::fromJson(all.out).object();
    QCOMPARE(whole.value("modules"_s).toArray().size(), 5);
    // Without a cap the key is absent, not zero.
    QVERIFY(!whole.contains("moduleCapReached"_s));
}

void TestCli::targetMissingOrAmbiguous_data()
{
    // Each row names a target the plant lacks or that two modules share, with the expected stderr
    // text; every row ends with status 3.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("no such IP") << QStringList {"blink"_s, "10.0.0.99"_s}
                                << "No module matches 10.0.0.99."_s;
    QTest::newRow("no such MAC") << QStringList {"set-name"_s, "02-00-00-00-00-01"_s, "x"_s}
                                 << "No module matches 02-00-00-00-00-01."_s;
    QTest::newRow("two with that IP")
        << QStringList {"set-address"_s, "10.0.0.27"_s, "--ip"_s, "10.0.0.40"_s}
        << "10.0.0.27 matches 2 modules (No. 2, 3)"_s;
    // For blink the ambiguity is reported as nothing having changed.
    QTest::newRow("two with that IP, blink")
        << QStringList {"blink"_s, "10.0.0.27"_s} << "Nothing was changed."_s;
}

void TestCli::targetMissingOrAmbiguous()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QVERIFY(
        startPlant({SimPlant::module("a"_s, "10.0.0.21"_s), SimPlant::module("b"_s, "10.0.0.27"_s),
                    SimPlant::module("c"_s, "10.0.0.27"_s)}));
    const CliRun run = runCli(arguments);
    VERIFY_RUN(run, 3);
    QVERIFY2(run.errText().contains(message), qPrintable(run.errText()));
    // Nothing but the scan went out.
    QCOMPARE(plant.requests().size(), plant.requestsOfKind("discovery"_s).size());
}

void TestCli::blinkForSeconds()
{
    QVERIFY(startPlant({SimPlant::module("a"_s, "10.0.0.21"_s)}));
    // --seconds 1 makes the tool blink for one second and then switch off.
    const CliRun run = runCli({"blink"_s, "10.0.0.21"_s, "--seconds"_s, "1"_s});
    VERIFY_RUN(run, 0);
    const QList<QJsonObject> blinks = plant.requests("Blink"_s);
    // Within the second there must be at least a switch-on and one keep-alive, both as 5000.
    QVERIFY(plant.requests("Blink: 5000"_s).size() >= 2); // switched on, kept alive
    QCOMPARE(plant.requests("Blink: 0"_s).size(), 1);
    // The last Blink request of the run must be the switch-off.
    QCOMPARE(blinks.constLast(), plant.requests("Blink: 0"_s).constFirst());
}

void TestCli::ctrlCEndsBlinking()
{
#ifndef Q_OS_UNIX
    QSKIP("Ctrl-C reaches a Windows program through its console, which a test has none of");
#else
    QVERIFY(startPlant({SimPlant::module("a"_s, "10.0.0.21"_s)}));
    QProcess process;
    process.setProcessEnvironment(cliEnvironment(QByteArray(), plant.moduleCount()));
    // Without --seconds the tool blinks until it is interrupted.
    process.start(testPath("VORIZA_CLI"), {"blink"_s, "10.0.0.21"_s});
    QVERIFY(process.waitForStarted());
    // Blinking, and kept alive: the tool is in its keep-alive loop.
    QVERIFY(plant.waitFor([this] { return plant.requests("Blink: 5000"_s).size() >= 3; }, 20000));
    QVERIFY(plant.requests("Blink: 0"_s).isEmpty());
    ::kill(pid_t(process.processId()), SIGINT);
    // SIGINT must end in a normal exit with status 0, after the switch-off has been sent, rather
    // than in death by the signal.
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(plant.requests("Blink: 0"_s).size(), 1);
    QCOMPARE(plant.requests("Blink"_s).constLast(), plant.requests("Blink: 0"_s).constFirst());
#endif
}

void TestCli::blinkTimesOut()
{
    // The module stays silent on blink; the silent timings keep the wait short.
    QVERIFY(startPlant(
        {SimPlant::module("a"_s, "10.0.0.21"_s,
                          keys({{"script"_s, keys({{"blink"_s, QJsonArray {"silent"_s}}})}}))}));
    const CliRun run = runCli({"blink"_s, "10.0.0.21"_s, "--seconds"_s, "1"_s});
    // A module that never answers gives status 5 with the window's timeout text.
    VERIFY_RUN(run, 5);
    QVERIFY(run.errText().contains("Timeout occured!\nPlease rescan for Devices!"_s));
}

void TestCli::setAddress()
{
    // real time: the tool's own scan and waits (the others run the quick ones)
    QVERIFY(startPlant(
        {SimPlant::module("a"_s, "10.0.0.21"_s,
                          keys({{"mask"_s, "255.255.255.0"_s}, {"gateway"_s, "10.0.0.254"_s}})),
         SimPlant::module("b"_s, "10.0.0.22"_s)}));
    // The serial comes from a module built with the same name and no address, so the serial must
    // not depend on the address; here the tool finds its target by serial.
    const QString serial = tableSerial(SimPlant::module("a"_s, ""_s).value("serial"_s).toString());
    // Only --ip is given; the mask and gateway are left for the tool to fill in.
    const CliRun run = runCli({"set-address"_s, serial, "--ip"_s, "10.0.0.40"_s});
    VERIFY_RUN(run, 0);
    QVERIFY2(run.errText().endsWith("IP changed successfully\n"_s), qPrintable(run.errText()));
    QCOMPARE(plant.state("a"_s)["ip"_s].toString(), "10.0.0.40"_s);
    // Mask and gateway as they were: the dialog's fields start from them.
    QCOMPARE(plant.state("a"_s)["mask"_s].toString(), "255.255.255.0"_s);
    QCOMPARE(plant.state("a"_s)["gateway"_s].toString(), "10.0.0.254"_s);
    // Exactly one change request, with no repeat.
    QCOMPARE(plant.requests("Change_IP"_s).size(), 1);

    // The same address again: nothing to send.
    plant.resetLog();
    // Now the target is its new IP, which the tool's fresh scan must find.
    const CliRun again = runCli({"set-address"_s, "10.0.0.40"_s, "--ip"_s, "10.0.0.40"_s});
    VERIFY_RUN(again, 0);
    QVERIFY(again.errText().contains("No changes were made."_s));
    QVERIFY(plant.requests("Change_IP"_s).isEmpty());
}

void TestCli::setAddressByDhcp()
{
    QVERIFY(startPlant({SimPlant::module("a"_s, "10.0.0.21"_s, keys({{"dhcpDelay"_s, 200}})),
                        SimPlant::module("u"_s, "10.0.0.23"_s, keys({{"swUpdate"_s, true}}))},
                       keys({{"dhcpPool"_s, QJsonArray {"10.0.0.200"_s}}})));
    const CliRun run = runCli({"set-address"_s, "10.0.0.21"_s, "--dhcp"_s});
    VERIFY_RUN(run, 0);
    QCOMPARE(plant.state("a"_s)["ip"_s].toString(), "10.0.0.200"_s);

    // During a software update the module restarts: only with --yes.
    const CliRun asked = runCli({"set-address"_s, "10.0.0.23"_s, "--dhcp"_s});
    VERIFY_RUN(asked, 1);
    QVERIFY(asked.errText().contains("Activating DHCP will restart the CPU!"_s));
    // The single DHCP change is the first run's: the log was not reset, so the declined run sent
    // none.
    QVERIFY(plant.requests("Change_IP: \nDHCP"_s).size() == 1);
}

void TestCli::setAddressRefusals_data()
{
    // Each row gives arguments, status (1 for refused or not confirmed, 2 for an invalid entry),
    // the ending of stderr, and whether a change request reached any module.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("changeSent");

    QTest::newRow("data exchange")
        << QStringList {"set-address"_s, "10.0.0.31"_s, "--ip"_s, "10.0.0.41"_s} << 1
        << "CPU is in data exchange mode!\nNo modifications are allowed!\n"_s << false;
    QTest::newRow("address of another module")
        << QStringList {"set-address"_s, "10.0.0.21"_s, "--ip"_s, "10.0.0.22"_s} << 1
        << "Another NX4 Device found with this IP!\nPlease choose antoher one\n"_s << false;
    QTest::newRow("own protocol address")
        << QStringList {"set-address"_s, "10.0.0.21"_s, "--ip"_s, "10.0.0.121"_s} << 1
        << "SB-IP already used for AS-IP!\nPlease choose antoher one\n"_s << false;
    QTest::newRow("mask /32")
        << QStringList {"set-address"_s, "10.0.0.21"_s, "--mask"_s, "255.255.255.255"_s} << 2
        << "Error in Subnet Mask: Only values 0, 128, 192, 224, 240, 248, 252 are allowed in "
           "the last block\n"_s
        << false;
    QTest::newRow("no address") << QStringList {"set-address"_s, "10.0.0.21"_s, "--ip"_s,
                                                "10.0.0"_s}
                                << 2
                                << "Address Data not valid!\nPlease enter valid Address Data.\n"_s
                                << false;
    QTest::newRow("broadcast address")
        << QStringList {"set-address"_s, "10.0.0.21"_s, "--ip"_s, "10.0.0.255"_s} << 2
        << AddressCases::BroadcastAddress + "\n"_s << false;
    QTest::newRow("network address of a new mask")
        << QStringList {"set-address"_s, "10.0.0.21"_s, "--ip"_s,
                        "10.0.0.16"_s,   "--mask"_s,    "255.255.255.248"_s}
        << 2 << AddressCases::NetworkAddress + "\n"_s << false;
    QTest::newRow("loopback") << QStringList {"set-address"_s, "10.0.0.21"_s, "--ip"_s,
                                              "127.0.0.1"_s}
                              << 2 << AddressCases::Loopback + "\n"_s << false;
    // The gateway question needs --yes; without it the text ends with nothing sent and status 1.
    QTest::newRow("gateway outside, not confirmed")
        << QStringList {"set-address"_s, "10.0.0.21"_s, "--gateway"_s, "192.168.1.1"_s} << 1
        << "The Default Gateway 192.168.1.1 is outside the subnet 10.0.0.0 / 255.255.255.0.\n"
           "The CPU may not be reachable from other networks.\nDo you want to set it anyway?\n"
           "Not confirmed (--yes): nothing sent.\n"_s
        << false;
    // b's script rejects changeIp; the request is sent, and the module's text is printed after a
    // space with status 1.
    QTest::newRow("refused by the module")
        << QStringList {"set-address"_s, "10.0.0.22"_s, "--ip"_s, "10.0.0.42"_s} << 1
        << " Address rejected\n"_s << true;
}

void TestCli::setAddressRefusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(bool, changeSent);
    QVERIFY(
        startPlant({SimPlant::module("a"_s, "10.0.0.21"_s,
                                     keys({{"protocol"_s, 4}, {"protocolIp"_s, "10.0.0.121"_s}})),
                    SimPlant::module(
                        "b"_s, "10.0.0.22"_s,
                        keys({{"script"_s,
                               keys({{"changeIp"_s,
                                      QJsonArray {keys({{"error"_s, "Address rejected"_s}})}}})}})),
                    SimPlant::module("p"_s, "10.0.0.31"_s, keys({{"dataExchange"_s, true}}))}));
    const CliRun run = runCli(arguments);
    VERIFY_RUN(run, status);
    // Messages are compared as endings of stderr, so earlier lines such as the scan's do not
    // matter.
    QVERIFY2(run.errText().endsWith(message), qPrintable(run.errText()));
    QCOMPARE(plant.state("a"_s)["ip"_s].toString(), "10.0.0.21"_s);
    QCOMPARE(plant.state("p"_s)["ip"_s].toString(), "10.0.0.31"_s);
    // Refused by the tool itself: nothing went to the module.
    QCOMPARE(!plant.requests("Change_IP"_s).isEmpty(), changeSent);
}

void TestCli::gatewayQuestionAnsweredYes()
{
    QVERIFY(startPlant({SimPlant::module("a"_s, "10.0.0.21"_s,
                                         keys({{"mask"_s, "255.255.255.0"_s},
                                               {"gateway"_s, "10.0.0.254"_s},
                                               {"changeDelay"_s, DeafAfterAChange}}))}));
    // A gateway equal to the module's own address raises the gateway question, and --yes answers
    // it.
    const CliRun run
        = runCli({"set-address"_s, "10.0.0.21"_s, "--gateway"_s, "10.0.0.21"_s, "--yes"_s});
    VERIFY_RUN(run, 0);
    QVERIFY2(run.errText().endsWith("IP changed successfully\n"_s), qPrintable(run.errText()));
    QCOMPARE(plant.requests("Change_IP"_s).size(), 1);
    // The questioned gateway is applied as entered.
    QCOMPARE(plant.state("a"_s)["gateway"_s].toString(), "10.0.0.21"_s);
}

void TestCli::setAddressTimesOut()
{
    // The module takes the change but stays silent to the polls that follow it.
    QVERIFY(startPlant({SimPlant::module(
        "a"_s, "10.0.0.21"_s, keys({{"script"_s, keys({{"poll"_s, QJsonArray {"silent"_s}}})}}))}));
    const CliRun run = runCli({"set-address"_s, "10.0.0.21"_s, "--ip"_s, "10.0.0.40"_s});
    VERIFY_RUN(run, 5);
    // The run ends with status 5 and the text for a module not reachable at its new address.
    QVERIFY(run.errText().endsWith("Can't reach CPU with the set address\n"_s));
}

void TestCli::setName()
{
    QVERIFY(startPlant(
        {SimPlant::module("a"_s, "10.0.0.21"_s, keys({{"mac"_s, "02-4B-52-11-04-DD"_s}}))}));
    // The MAC is given with colons and in lowercase, and still matches the module's dashed form.
    const CliRun run = runCli({"set-name"_s, "02:4b:52:11:04:dd"_s, "filler-2.hall"_s});
    VERIFY_RUN(run, 0);
    // stderr holds nothing but the success line.
    QCOMPARE(run.err, QByteArray("Device Name changed successfully\n"));
    QCOMPARE(plant.state("a"_s)["name"_s].toString(), "filler-2.hall"_s);

    // Longer than the web server shows: with --yes only.
    const CliRun asked = runCli({"set-name"_s, "10.0.0.21"_s, "filler-station-17"_s});
    // A name that is too long, given without --yes, ends with status 1.
    VERIFY_RUN(asked, 1);
    QVERIFY(asked.errText().contains("exceeds the maximum number of characters"_s));
    // There is still one Set Device Name request, the first run's: the log was not reset, so the
    // declined run sent nothing.
    QCOMPARE(plant.requests("Set Device Name"_s).size(), 1);
    const CliRun confirmed
        = runCli({"set-name"_s, "10.0.0.21"_s, "filler-station-17"_s, "--yes"_s});
    VERIFY_RUN(confirmed, 0);
    QCOMPARE(plant.state("a"_s)["name"_s].toString(), "filler-station-17"_s);
}

void TestCli::setNameRefusals_data()
{
    QTest::addColumn<QJsonObject>("script");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    // A refusal by the module gives status 1 with the module's text after a space.
    QTest::newRow("refused") << keys(
        {{"setDeviceName"_s, QJsonArray {keys({{"error"_s, "Name locked"_s}})}}})
                             << 1 << " Name locked\n"_s;
    // No answer at all gives status 5; this row alone runs with the silent timings.
    QTest::newRow("no answer") << keys({{"setDeviceName"_s, QJsonArray {"silent"_s}}}) << 5
                               << "Timeout occured!\nPlease rescan for Devices!\n"_s;
}

void TestCli::setNameRefusals()
{
    QFETCH(QJsonObject, script);
    QFETCH(int, status);
    QFETCH(QString, message);
    QVERIFY(startPlant({SimPlant::module("a"_s, "10.0.0.21"_s, keys({{"script"_s, script}}))}));
    const CliRun run = runCli({"set-name"_s, "10.0.0.21"_s, "filler-2"_s});
    VERIFY_RUN(run, status);
    QVERIFY2(run.errText().endsWith(message), qPrintable(run.errText()));
}

void TestCli::serviceFunctionsWithThePassword()
{
    QVERIFY(startPlant({SimPlant::module(
        "a"_s, "10.0.0.21"_s,
        keys({{"versions"_s, "CPU: V2.14\nFPGA: 7\n"_s}, {"mac"_s, "02-4B-52-11-04-DD"_s}}))}));
    // The test build's service password; with a wrong or missing one these commands end with
    // status 2.
    const QByteArray password = TestServicePassword;
    const CliRun versions = runCli({"versions"_s, "10.0.0.21"_s}, password);
    VERIFY_RUN(versions, 0);
    // versions prints the module's text unchanged on stdout.
    QCOMPARE(versions.out, QByteArray("CPU: V2.14\nFPGA: 7\n"));

    const CliRun mac = runCli({"mac"_s, "10.0.0.21"_s}, password);
    VERIFY_RUN(mac, 0);
    // The mac output's first line is the module's MAC after a padded label and a tab, and there
    // are five lines in all.
    QVERIFY2(mac.out.startsWith("Device     \t02-4B-52-11-04-DD\n"), mac.out.constData());
    QCOMPARE(mac.out.count('\n'), 5);

    const CliRun reboot = runCli({"reboot"_s, "10.0.0.21"_s}, password);
    VERIFY_RUN(reboot, 0);
    QCOMPARE(plant.requests("Reboot"_s).size(), 1);
}

void TestCli::serviceFunctionsWithoutThePassword()
{
    QVERIFY(startPlant({SimPlant::module("a"_s, "10.0.0.21"_s)}));
    for (const QString &command :
         {"reboot"_s, "versions"_s, "mac"_s, "protocol-address"_s, "stop-update"_s}) {
        // "Wartung" is a wrong password for this build.
        const CliRun run = runCli({command, "10.0.0.21"_s}, "Wartung");
        VERIFY_RUN(run, 2);
        QVERIFY(run.errText().contains("Wrong service password."_s));
        // The window's own digest is no other: the product password is not
        // this build's either (no terminal, so nothing is asked).
        const CliRun none = runCli({command, "10.0.0.21"_s});
        VERIFY_RUN(none, 2);
    }
    // Not even a scan went out, so the password is checked before the network is used.
    QCOMPARE(plant.requests().size(), 0);
}

void TestCli::protocolAddress()
{
    // The taken timings suit a module that takes its change, and changeDelay keeps it briefly deaf
    // afterwards.
    QVERIFY(startPlant({SimPlant::module("a"_s, "10.0.0.21"_s,
                                         keys({{"changeDelay"_s, DeafAfterAChange},
                                               {"protocol"_s, 4},
                                               {"protocolIp"_s, "10.0.1.21"_s},
                                               {"protocolMask"_s, "255.255.255.0"_s},
                                               {"protocolGateway"_s, "10.0.1.254"_s}}))}));
    const QByteArray password = TestServicePassword;
    const CliRun get = runCli({"protocol-address"_s, "10.0.0.21"_s}, password);
    VERIFY_RUN(get, 0);
    // Three lines give the protocol address: IP, mask and gateway.
    QVERIFY2(get.out.startsWith("IP-Addr: 10.0.1.21\nNetMask: 255.255.255.0\nDefault Gateway: "
                                "10.0.1.254\n"),
             get.out.constData());

    const CliRun set
        = runCli({"protocol-address"_s, "10.0.0.21"_s, "--ip"_s, "10.0.1.40"_s}, password);
    VERIFY_RUN(set, 0);
    QVERIFY(set.errText().endsWith("IP changed successfully\n"_s));
    QCOMPARE(plant.requests("Change_AS_IP"_s).size(), 1);
    // A fresh run must read the new protocol address back.
    const CliRun after = runCli({"protocol-address"_s, "10.0.0.21"_s}, password);
    QVERIFY2(after.out.startsWith("IP-Addr: 10.0.1.40\n"), after.out.constData());

    // The same rules as for the IP-SB, before anything is sent.
    plant.resetLog();
    const CliRun broadcast
        = runCli({"protocol-address"_s, "10.0.0.21"_s, "--ip"_s, "10.0.1.255"_s}, password);
    VERIFY_RUN(broadcast, 2);
    QVERIFY2(broadcast.errText().endsWith(AddressCases::BroadcastAddress + "\n"_s),
             qPrintable(broadcast.errText()));
    // The same address as a gateway is only questioned, so without --yes the run ends with status
    // 1 and sends nothing.
    const CliRun odd
        = runCli({"protocol-address"_s, "10.0.0.21"_s, "--gateway"_s, "10.0.1.255"_s}, password);
    VERIFY_RUN(odd, 1);
    QVERIFY2(odd.errText().contains("Not confirmed (--yes): nothing sent."_s),
             qPrintable(odd.errText()));
    QVERIFY(plant.requests("Change_AS_IP"_s).isEmpty());
    const CliRun confirmed = runCli(
        {"protocol-address"_s, "10.0.0.21"_s, "--gateway"_s, "10.0.1.255"_s, "--yes"_s}, password);
    VERIFY_RUN(confirmed, 0);
    QCOMPARE(plant.requests("Change_AS_IP"_s).size(), 1);
}

void TestCli::stopUpdate()
{
    QVERIFY(startPlant({SimPlant::module("u"_s, "10.0.0.23"_s, keys({{"swUpdate"_s, true}})),
                        SimPlant::module("a"_s, "10.0.0.21"_s)}));
    const QByteArray password = TestServicePassword;
    // a runs no update, so there is nothing to stop: status 1 and no request.
    const CliRun idle = runCli({"stop-update"_s, "10.0.0.21"_s}, password);
    VERIFY_RUN(idle, 1);
    QVERIFY(plant.requests("Reset Recovery Status"_s).isEmpty());

    const CliRun run = runCli({"stop-update"_s, "10.0.0.23"_s}, password);
    VERIFY_RUN(run, 0);
    // stderr is exactly this one message.
    QCOMPARE(run.err, QByteArray("Device tries to boot to the Application Linux.\n"));
    QCOMPARE(plant.requests("Reset Recovery Status"_s).size(), 1);
}

void TestCli::serviceFile()
{
    QByteArray content;
    // Numbered lines with three Latin-1 letters each, repeated until past 300000 bytes, so the
    // transfer spans many segments.
    for (int i = 0; content.size() < 300000; ++i)
        content += "service line " + QByteArray::number(i) + " \xe4\xf6\xfc\n";
    // fromLatin1 maps each byte to one character, so the simulator is asked to send exactly the
    // bytes of content.
    QVERIFY(startPlant({SimPlant::module(
        "a"_s, "10.0.0.21"_s,
        keys({{"serviceFile"_s, keys({{"content"_s, QString::fromLatin1(content)}})}}))}));
    const QString path = dir.filePath("module.nx4"_s);
    const CliRun run = runCli({"service-file"_s, "10.0.0.21"_s, "--output"_s, path});
    VERIFY_RUN(run, 0);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);
    // Not a terminal: the window's status texts as plain lines.
    const QStringList lines = run.errText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.constFirst(), "File is being created, please wait"_s);
    QCOMPARE(lines.constLast(), "Transfer finished. Client disconnected"_s);
    // Received and total are both the content size in the last progress line.
    const QString all = "Received %1 Bytes from %1 Bytes"_s.arg(content.size());
    QVERIFY2(lines.contains(all), qPrintable(run.errText()));
    QVERIFY(lines.size() <= 14); // a line per tenth, not per segment
    // Without a terminal there are no carriage returns; each status gets a line of its own.
    QVERIFY(!run.err.contains('\r'));
}

void TestCli::serviceFileBarOnATerminal()
{
    const QString script = QStandardPaths::findExecutable("script"_s);
    if (script.isEmpty())
        QSKIP("no script(1) to give the tool a terminal");
    // Slow enough for the bar to be drawn more than once.
    QVERIFY(startPlant({SimPlant::module(
        "a"_s, "10.0.0.21"_s,
        keys({{"serviceFile"_s, keys({{"size"_s, 200000}, {"rate"_s, 400000}})}}))}));
    const QString path = dir.filePath("bar.nx4"_s);
    QProcess process;
    process.setProcessEnvironment(cliEnvironment(QByteArray(), plant.moduleCount()));
    // script runs the tool on a pseudo-terminal and throws its typescript into /dev/null; stdout
    // and stderr both reach the process's stdout.
    process.start(script,
                  {"-qec"_s, testPath("VORIZA_CLI") + " service-file 10.0.0.21 --output "_s + path,
                   "/dev/null"_s});
    QVERIFY(process.waitForStarted());
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 0);
    const QByteArray shown = process.readAllStandardOutput(); // the terminal's, stderr too
    // "\r[" shows the bar being redrawn over itself.
    QVERIFY2(shown.contains("\r["), shown.constData());
    QVERIFY(shown.contains("] 100%  200000/200000 Bytes"));
    // On a terminal the bar replaces the plain Received lines.
    QVERIFY(!shown.contains("Received "));
    QCOMPARE(QFileInfo(path).size(), qint64(200000));
}

void TestCli::serviceFileFailures_data()
{
    QTest::addColumn<QJsonObject>("serviceFile");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    // A module with version 1 set for its service file is reported as unsupported, status 1.
    QTest::newRow("not supported") << keys({{"version"_s, 1}}) << "a.nx4"_s << 1
                                   << "Function not supported by the device.\n"_s;
    // Nothing listens for the transfer connection, so the run gives status 4 with the socket error
    // text.
    QTest::newRow("connection refused")
        << keys({{"listening"_s, false}}) << "a.nx4"_s << 4
        << "The connection was refused by the peer. Make sure the fortune server is running, and "
           "check that the host name and port settings are correct.\n"_s;
    // The module announces 8192 bytes but sends 4096, so the run gives status 4 and no file is
    // left.
    QTest::newRow("cut short") << keys({{"size"_s, 4096}, {"lengthPrefix"_s, 8192}}) << "a.nx4"_s
                               << 4 << "Transfer failed. Received 4096 Bytes from 8192 Bytes\n"_s;
    // The target folder does not exist, so the run gives status 2 and, as checked below, sends no
    // upload request.
    QTest::newRow("folder missing")
        << QJsonObject() << "missing/a.nx4"_s << 2
        << "Couldn't create file.\nPlease check that the Path to the File is correct and that "
           "the file isn't in use.\n"_s;
}

void TestCli::serviceFileFailures()
{
    QFETCH(QJsonObject, serviceFile);
    QFETCH(QString, fileName);
    QFETCH(int, status);
    QFETCH(QString, message);
    QVERIFY(startPlant(
        {SimPlant::module("a"_s, "10.0.0.21"_s, keys({{"serviceFile"_s, serviceFile}}))}));
    // Each row gets a fresh, empty folder, so the entry count below sees only what the run left.
    QTemporaryDir target;
    const QString path = target.filePath(fileName);
    const CliRun run = runCli({"service-file"_s, "10.0.0.21"_s, "--output"_s, path});
    VERIFY_RUN(run, status);
    QVERIFY2(run.errText().contains(message), qPrintable(run.errText()));
    // No file, and nothing half-written beside it.
    QVERIFY(!QFile::exists(path));
    QCOMPARE(QDir(target.path()).entryList(QDir::Files | QDir::Hidden).size(), 0);
    // Status 2 means the file could not be created, which is found before the module is asked.
    if (status == 2)
        QVERIFY(plant.requests("Upload Service File"_s).isEmpty());
}

void TestCli::serviceFileModuleNeverCloses_data()
{
    QTest::addColumn<QJsonObject>("moduleKeys");
    // keepOpen makes the module send the whole file and leave the connection open.
    const QJsonObject keepOpen {{"serviceFile"_s, keys({{"keepOpen"_s, true}})}};
    QTest::newRow("file after the answer") << keepOpen;
    // The file follows the request 50 ms later: an answer held back longer
    // finds the whole file already there.
    QJsonObject lateAnswer = keepOpen;
    // The answer to the upload request comes 300 ms later, after the file, sent at 50 ms, has
    // fully arrived.
    lateAnswer.insert("script"_s,
                      keys({{"uploadServiceFile"_s,
                             QJsonArray {keys({{"answer"_s, "normal"_s}, {"delay"_s, 300}})}}}));
    QTest::newRow("file before the answer") << lateAnswer;
}

// The whole announced length arrived and the module never closed: the file
// is kept, and the tool says what happened instead of a plain success. Only
// the close limit may end it: the silence limit is beyond the run's wait.
void TestCli::serviceFileModuleNeverCloses()
{
    QFETCH(QJsonObject, moduleKeys);
    QVERIFY(startPlant({SimPlant::module("a"_s, "10.0.0.21"_s, moduleKeys)}));
    const QString path = dir.filePath("left-open.nx4"_s);
    const CliRun run = runCli({"service-file"_s, "10.0.0.21"_s, "--output"_s, path});
    // Status 5, not 0: the file is kept, but the run is not a plain success.
    VERIFY_RUN(run, 5);
    QVERIFY2(run.errText().endsWith("Received 4096 Bytes from 4096 Bytes. The file is saved, but "
                                    "the module did not close the connection.\n"_s),
             qPrintable(run.errText()));
    QVERIFY(!run.errText().contains("Client disconnected"_s));
    // The kept file has the whole announced length.
    QCOMPARE(QFileInfo(path).size(), qint64(4096));
}

// Standard output on a full disk: a command whose product is its output
// fails (status 2) and says why, so that a script does not take a truncated
// file for a listing; plan apply's product is the plant, whose status stays.
void TestCli::outputThatCannotBeWritten_data()
{
    // Each row gives arguments (PLAN is replaced by a plan file), whether the service password is
    // needed, and the status.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("password");
    QTest::addColumn<int>("status");

    QTest::newRow("scan csv") << QStringList {"scan"_s, "--format"_s, "csv"_s} << false << 2;
    QTest::newRow("scan table") << QStringList {"scan"_s, "--format"_s, "table"_s} << false << 2;
    QTest::newRow("watch") << QStringList {"watch"_s, "--format"_s, "jsonl"_s} << false << 2;
    QTest::newRow("plan export") << QStringList {"plan"_s, "export"_s} << false << 2;
    QTest::newRow("plan check") << QStringList {"plan"_s, "check"_s, "PLAN"_s, "--format"_s,
                                                "json"_s}
                                << false << 2;
    QTest::newRow("plan apply --dry-run")
        << QStringList {"plan"_s, "apply"_s, "PLAN"_s, "--dry-run"_s, "--format"_s, "table"_s}
        << false << 2;
    // plan apply keeps status 0, since the plant already matches the plan, while its failed report
    // still gets the message.
    QTest::newRow("plan apply") << QStringList {"plan"_s, "apply"_s, "PLAN"_s, "--yes"_s} << false
                                << 0;
    QTest::newRow("versions") << QStringList {"versions"_s, "10.0.0.21"_s} << true << 2;
    QTest::newRow("mac") << QStringList {"mac"_s, "10.0.0.21"_s} << true << 2;
    QTest::newRow("protocol-address")
        << QStringList {"protocol-address"_s, "10.0.0.21"_s} << true << 2;
    QTest::newRow("journal") << QStringList {"journal"_s, "--format"_s, "json"_s} << false << 2;
    // Even --version and --help report a failed write with status 2.
    QTest::newRow("version") << QStringList {"--version"_s} << false << 2;
    QTest::newRow("help") << QStringList {"scan"_s, "--help"_s} << false << 2;
}

void TestCli::outputThatCannotBeWritten()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, password);
    QFETCH(int, status);
    // /dev/full can be opened, but every write to it fails with no space left; without it the case
    // is skipped.
    if (!QFileInfo("/dev/full"_s).isWritable())
        QSKIP("no /dev/full");
    QVERIFY(startPlant({SimPlant::module("a"_s, "10.0.0.21"_s,
                                         keys({{"name"_s, "filler-01"_s},
                                               {"mac"_s, "02-4B-52-11-04-DD"_s},
                                               {"protocol"_s, 4},
                                               {"protocolIp"_s, "10.0.0.121"_s}}))}));
    // A plan the plant already is: apply sends nothing.
    const QString plan = dir.filePath("as-built.csv"_s);
    QFile file(plan);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The plant's single module already carries this name under this MAC.
    file.write("mac;name\n02-4B-52-11-04-DD;filler-01\n");
    file.close();
    // Only an argument that is exactly PLAN is replaced.
    arguments.replaceInStrings(QRegularExpression("^PLAN$"_s), plan);

    // Standard output goes to /dev/full.
    const CliRun run
        = runCli(arguments, password ? TestServicePassword : QByteArray(), "/dev/full"_s);
    VERIFY_RUN(run, status);
    QVERIFY2(run.errText().endsWith("Standard output could not be written: No space left on "
                                    "device\n"_s),
             qPrintable(run.errText()));
    // plan apply had nothing to rename, so no name request went out.
    QVERIFY(plant.requests("Set Device Name"_s).isEmpty());
}

// A device name forged to clear the screen and set the window title: the
// human-readable outputs show it as text; JSON carries it as the module sent
// it (escaped as JSON escapes it), the window's CSV as the window writes it.
void TestCli::moduleTextsShownNotObeyed_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("password");
    QTest::addColumn<QString>("shape");
    QTest::addColumn<int>("status");

    // A row with shape "text" is printed for a person, whose controls must be escaped; "json" and
    // "csv" keep the name as the module sent it.
    QTest::newRow("scan table") << QStringList {"scan"_s, "--format"_s, "table"_s} << false
                                << "text"_s << 0;
    // plan check reports that the forged name differs from the plan's filler-01, which gives
    // status 6.
    QTest::newRow("plan check table")
        << QStringList {"plan"_s, "check"_s, "PLAN"_s, "--format"_s, "table"_s} << false << "text"_s
        << 6;
    QTest::newRow("plan apply --dry-run")
        << QStringList {"plan"_s, "apply"_s, "PLAN"_s, "--dry-run"_s, "--format"_s, "table"_s}
        << false << "text"_s << 0;
    QTest::newRow("versions") << QStringList {"versions"_s, "10.0.0.21"_s} << true << "text"_s << 0;
    QTest::newRow("scan json") << QStringList {"scan"_s, "--format"_s, "json"_s} << false
                               << "json"_s << 0;
    QTest::newRow("scan csv") << QStringList {"scan"_s, "--format"_s, "csv"_s} << false << "csv"_s
                              << 0;
}

void TestCli::moduleTextsShownNotObeyed()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, password);
    QFETCH(QString, shape);
    QFETCH(int, status);
    const QString forged = "x\x1b]0;owned\x07\x1b[2J"_s + QChar(0x9b) + "31m"_s;
    // The forged text with each control character written as a backslash, x and two hex digits.
    const QString shown = "x\\x1b]0;owned\\x07\\x1b[2J\\x9b31m"_s;
    QVERIFY(
        startPlant({SimPlant::module("a"_s, "10.0.0.21"_s,
                                     keys({{"name"_s, forged},
                                           {"mac"_s, "02-4B-52-11-04-DD"_s},
                                           {"versions"_s, "CPU: V2.14\x1b[2J\r\nFPGA: 7\n"_s}}))}));
    const QString plan = dir.filePath("renamed.csv"_s);
    QFile file(plan);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("mac;name\n02-4B-52-11-04-DD;filler-01\n");
    file.close();
    arguments.replaceInStrings(QRegularExpression("^PLAN$"_s), plan);

    const CliRun run = runCli(arguments, password ? TestServicePassword : QByteArray());
    VERIFY_RUN(run, status);
    if (shape == "json"_s) {
        const QJsonArray modules
            = QJsonDocument::fromJson(run.out).object().value("modules"_s).toArray();
        QCOMPARE(modules.size(), 1);
        // JSON keeps the exact characters, and the parser undoes JSON's own escaping.
        QCOMPARE(modules.at(0).toObject().value("deviceName"_s).toString(), forged);
        return;
    }
    if (shape == "csv"_s) {
        // The window's export: Latin-1, its only change ';' to '|'.
        QVERIFY2(run.out.contains(
                     QString(forged).replace(QLatin1Char(';'), QLatin1Char('|')).toLatin1()),
                 run.out.constData());
        return;
    }
    // Nothing on either stream a terminal would take for a command: line
    // ends and tabs only.
    for (const QByteArray &stream : {run.out, run.err}) {
        for (const QChar c : QString::fromLocal8Bit(stream)) {
            const ushort code = c.unicode();
            // C0 controls, DEL and the C1 range 0x80 to 0x9f all count as control characters.
            const bool control = code < 0x20 || (code >= 0x7f && code <= 0x9f);
            // Only newline, carriage return and tab may pass.
            QVERIFY2(!control || c == QLatin1Char('\n') || c == QLatin1Char('\r')
                         || c == QLatin1Char('\t'),
                     qPrintable("U+%1 in: "_s.arg(code, 4, 16, QLatin1Char('0'))
                                + QString::fromLocal8Bit(stream)));
        }
    }
    // versions keeps the module's CRLF line end but escapes its ESC.
    if (arguments.constFirst() == "versions"_s)
        QCOMPARE(run.out, QByteArray("CPU: V2.14\\x1b[2J\r\nFPGA: 7\n"));
    else
        QVERIFY2(QString::fromLocal8Bit(run.out).contains(shown), run.out.constData());
}

// QTEST_MAIN creates a QApplication, which the window and file dialog of csvIsTheWindowsExport
// need.
QTEST_MAIN(TestCli)
#include "tst_cli.moc"
