#include "tests/support/net/netnsguard.h"
#include "tests/support/net/simplant.h"
#include "tests/support/testpath.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QtTest>

#include <csignal>

// `voriza-cli watch` end to end: the tool as a child process in the PC
// namespace watches voriza-sim in the plant namespace while the test
// changes the plant through the simulator's control commands. Each change
// is made only after the event of the one before has been printed, so the
// events have one order; the simulator's log shows the scans went out.

namespace {

QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

// Generous: only a failing run waits this long.
constexpr int EventWait = 60000;

QJsonObject mac(const QString &text)
{
    return {{"mac"_s, text}};
}

// The watch running as a child process, its standard output read line by
// line as it comes.
class WatchRun
{
public:
    explicit WatchRun(const QStringList &arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("QT_LOGGING_RULES"_s); // trace lines would mix with messages
        environment.remove("VORIZA_SERVICE_PASSWORD"_s);
        process.setProcessEnvironment(environment);
        process.start(testPath("VORIZA_CLI"), QStringList {"watch"_s} + arguments);
    }
    ~WatchRun()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    Q_DISABLE_COPY_MOVE(WatchRun)

    bool started() { return process.waitForStarted(); }

    // The next line as a JSON object; an empty object when none came in
    // time or the line is no JSON object (failing the test's compare).
    QJsonObject nextEvent()
    {
        QElapsedTimer waited;
        waited.start();
        while (!process.canReadLine() && process.state() == QProcess::Running
               && waited.elapsed() < EventWait)
            process.waitForReadyRead(200);
        const QByteArray line = process.readLine();
        lines.append(line);
        return QJsonDocument::fromJson(line).object();
    }

    void interrupt()
    {
#ifdef Q_OS_UNIX
        ::kill(pid_t(process.processId()), SIGINT);
#else
        // Windows has no signal to send: Ctrl-C reaches a console program
        // only through its console, which these tests do not share with it.
        process.kill();
#endif
    }
    bool finished()
    {
        return process.waitForFinished(EventWait);
    }
    int exitCode() const
    {
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    QByteArray rest()
    {
        return process.readAllStandardOutput();
    }
    QString errors()
    {
        return QString::fromLocal8Bit(process.readAllStandardError());
    }
    // Whether the watch said text on its standard error in time; what it
    // said is kept in said.
    bool says(const QString &text)
    {
        QElapsedTimer waited;
        waited.start();
        while (!said.contains(text) && process.state() == QProcess::Running
               && waited.elapsed() < EventWait) {
            process.waitForReadyRead(200);
            said += QString::fromLocal8Bit(process.readAllStandardError());
        }
        return said.contains(text);
    }

    QProcess process;
    QByteArrayList lines;
    QString said;
};

QJsonObject change(const QJsonObject &event, const QString &field)
{
    return event.value("changes"_s).toObject().value(field).toObject();
}

} // namespace

class TestCliWatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void plantChangesWhileWatched();
    void tableOnRequest();
    void pulledCableIsNoMiss();

private:
    SimPlant plant;
};

void TestCliWatch::initTestCase()
{
    REQUIRE_TEST_NAMESPACE();
}

void TestCliWatch::cleanup()
{
    setPlantCable(true);
    plant.stop();
}

// A module added, one removed, one renamed, one moved: one event each, in
// that order and nothing else; Ctrl-C gives the summary and status 0.
void TestCliWatch::plantChangesWhileWatched()
{
    QVERIFY2(plant.start(SimPlant::fleet(
                 {SimPlant::module("a"_s, "10.0.0.21"_s, mac("02-00-00-00-00-0A"_s)),
                  SimPlant::module("b"_s, "10.0.0.22"_s, mac("02-00-00-00-00-0B"_s)),
                  SimPlant::module("c"_s, "10.0.0.23"_s, mac("02-00-00-00-00-0C"_s))})),
             qPrintable(plant.errorString()));
    WatchRun watch({"--interval"_s, "1"_s, "--format"_s, "jsonl"_s});
    QVERIFY(watch.started());

    const QJsonObject start = watch.nextEvent();
    QVERIFY2(start.value("kind"_s).toString() == "start"_s, qPrintable(watch.errors()));
    QCOMPARE(start.value("modules"_s).toInt(), 3);
    QCOMPARE(start.value("interval"_s).toDouble(), 1.0);
    QCOMPARE(start.value("misses"_s).toInt(), 2);

    QVERIFY(plant
                .control({{"cmd"_s, "add"_s},
                          {"module"_s,
                           SimPlant::module("d"_s, "10.0.0.24"_s, mac("02-00-00-00-00-0D"_s))}})
                .value("ok"_s)
                .toBool());
    const QJsonObject appeared = watch.nextEvent();
    QCOMPARE(appeared.value("kind"_s).toString(), "appeared"_s);
    QCOMPARE(appeared.value("macText"_s).toString(), "02-00-00-00-00-0D"_s);
    QCOMPARE(appeared.value("module"_s).toObject().value("ipAddress"_s).toString(), "10.0.0.24"_s);
    QVERIFY(
        QDateTime::fromString(appeared.value("time"_s).toString(), Qt::ISODateWithMs).isValid());

    plant.resetLog();
    QVERIFY(plant.control({{"cmd"_s, "remove"_s}, {"module"_s, "b"_s}}).value("ok"_s).toBool());
    const QJsonObject gone = watch.nextEvent();
    QCOMPARE(gone.value("kind"_s).toString(), "gone"_s);
    QCOMPARE(gone.value("macText"_s).toString(), "02-00-00-00-00-0B"_s);
    QVERIFY(gone.value("lastSeen"_s).toString() < gone.value("time"_s).toString());

    QVERIFY(plant.set("a"_s, {{"name"_s, "hall-7"_s}}));
    const QJsonObject renamed = watch.nextEvent();
    QCOMPARE(renamed.value("kind"_s).toString(), "changed"_s);
    QCOMPARE(renamed.value("macText"_s).toString(), "02-00-00-00-00-0A"_s);
    QCOMPARE(renamed.value("changes"_s).toObject().keys(), QStringList {"deviceName"_s});
    QCOMPARE(change(renamed, "deviceName"_s).value("after"_s).toString(), "hall-7"_s);

    QVERIFY(plant.set("c"_s, {{"ip"_s, "10.0.0.33"_s}}));
    const QJsonObject moved = watch.nextEvent();
    QCOMPARE(moved.value("kind"_s).toString(), "changed"_s);
    QCOMPARE(moved.value("macText"_s).toString(), "02-00-00-00-00-0C"_s);
    QCOMPARE(moved.value("changes"_s).toObject().keys(), QStringList {"ipAddress"_s});
    QCOMPARE(change(moved, "ipAddress"_s).value("before"_s).toString(), "10.0.0.23"_s);
    QCOMPARE(change(moved, "ipAddress"_s).value("after"_s).toString(), "10.0.0.33"_s);

    // At least one more scan with nothing to tell before the end.
    plant.resetLog();
    QVERIFY(plant.waitFor([this] { return !plant.requestsOfKind("discovery"_s).isEmpty(); },
                          EventWait));
    watch.interrupt();
    QVERIFY(watch.finished());
    QCOMPARE(watch.exitCode(), 0);
    const QList<QByteArray> rest = watch.rest().split('\n');
    QCOMPARE(rest.size(), 2); // the summary and the empty text after its line feed
    const QJsonObject summary = QJsonDocument::fromJson(rest.first()).object();
    QCOMPARE(summary.value("kind"_s).toString(), "summary"_s);
    QCOMPARE(summary.value("modulesSeen"_s).toInt(), 4);
    QCOMPARE(summary.value("appeared"_s).toInt(), 1);
    QCOMPARE(summary.value("gone"_s).toInt(), 1);
    QCOMPARE(summary.value("changed"_s).toInt(), 2);
    QCOMPARE(watch.errors(), QString());
    // Watching only looks: nothing but scans went to the modules.
    QCOMPARE(plant.requests().size(), plant.requestsOfKind("discovery"_s).size());
}

// The readable form: a line per event, no colour into a pipe, the summary
// in words.
void TestCliWatch::tableOnRequest()
{
    QVERIFY2(plant.start(SimPlant::fleet(
                 {SimPlant::module("a"_s, "10.0.0.21"_s, mac("02-00-00-00-00-0A"_s))})),
             qPrintable(plant.errorString()));
    WatchRun watch({"--interval"_s, "1"_s, "--misses"_s, "1"_s, "--format"_s, "table"_s});
    QVERIFY(watch.started());
    watch.nextEvent();
    QVERIFY2(watch.lines.constLast().contains(" watching 1 modules, a scan every 1 s, gone after 1 "
                                              "missed scans\n"),
             watch.lines.constLast().constData());

    QVERIFY(plant.set("a"_s, {{"ip"_s, "10.0.0.31"_s}, {"name"_s, "hall-2"_s}}));
    watch.nextEvent();
    const QByteArray changed = watch.lines.constLast();
    QVERIFY2(changed.contains(" changed ") && changed.contains(" 02-00-00-00-00-0A ")
                 && changed.contains("Device Name: ") && changed.contains(" -> hall-2; ")
                 && changed.contains("IP - SB: 10.0.0.21 -> 10.0.0.31\n")
                 && !changed.contains('\x1b'),
             changed.constData());

    QVERIFY(plant.control({{"cmd"_s, "remove"_s}, {"module"_s, "a"_s}}).value("ok"_s).toBool());
    watch.nextEvent();
    QVERIFY2(watch.lines.constLast().contains(" gone ")
                 && watch.lines.constLast().contains(" 10.0.0.31 ")
                 && watch.lines.constLast().contains("(last seen "),
             watch.lines.constLast().constData());

    watch.interrupt();
    QVERIFY(watch.finished());
    QCOMPARE(watch.exitCode(), 0);
    QVERIFY2(watch.rest().endsWith(" 1 modules seen, 0 appeared, 1 gone, 1 changed\n"),
             qPrintable(watch.errors()));
}

// A scan on a cable without link hears nobody: the watch says so and counts
// nobody missing, even with one miss making a module gone, and says when
// the link is back.
void TestCliWatch::pulledCableIsNoMiss()
{
    QVERIFY2(plant.start(SimPlant::fleet(
                 {SimPlant::module("a"_s, "10.0.0.21"_s, mac("02-00-00-00-00-0A"_s)),
                  SimPlant::module("b"_s, "10.0.0.22"_s, mac("02-00-00-00-00-0B"_s))})),
             qPrintable(plant.errorString()));
    WatchRun watch({"--interval"_s, "1"_s, "--misses"_s, "1"_s, "--format"_s, "jsonl"_s});
    QVERIFY(watch.started());
    const QJsonObject start = watch.nextEvent();
    QCOMPARE(start.value("modules"_s).toInt(), 2);

    QVERIFY(setPlantCable(false));
    QVERIFY2(watch.says("No link on pc0 (cable unplugged?): the modules behind it are not counted "
                        "missing until it is back.\n"_s),
             qPrintable(watch.said));
    QVERIFY(setPlantCable(true));
    QVERIFY2(watch.says("Link on pc0 is back.\n"_s), qPrintable(watch.said));

    watch.interrupt();
    QVERIFY(watch.finished());
    QCOMPARE(watch.exitCode(), 0);
    const QJsonObject summary = QJsonDocument::fromJson(watch.rest()).object();
    QCOMPARE(summary.value("kind"_s).toString(), "summary"_s);
    QCOMPARE(summary.value("gone"_s).toInt(), 0);
    QCOMPARE(summary.value("appeared"_s).toInt(), 0);
}

QTEST_GUILESS_MAIN(TestCliWatch)
#include "tst_cliwatch.moc"
