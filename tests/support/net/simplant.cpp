/*
 * Runs a simulated plant in its own network namespace and talks to it through the child process's
 * stdin and stdout. start() writes a fleet JSON to a temporary directory, launch() starts the
 * simulator and waits for its "ready" line, and control() sends one compact JSON command per line
 * and reads one reply line. The simulator also writes JSON lines to a log file, which log() reads
 * on from a saved offset; requests(), requestsOfKind() and events() filter what it has gathered.
 * plantKeys and modules mirror the fleet, so startReusing() can swap modules in a running
 * simulator instead of restarting it.
 */
#include "tests/support/net/simplant.h"

#include "tests/support/net/netnsguard.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QThread>

namespace {

// StartTimeout bounds the wait for "ready"; StopTimeout bounds each of the three waits in stop(),
// so a stuck simulator can hold a test for up to 9 s.
constexpr int StartTimeout = 20000; // the first start assigns many addresses
constexpr int StopTimeout = 3000;

} // namespace

SimPlant::SimPlant() = default;

// Stopping on destruction keeps the child process from outliving the plant object.
SimPlant::~SimPlant()
{
    stop();
}

QJsonObject SimPlant::fleet(const QJsonArray &modules, const QJsonObject &plant)
{
    // The plant object's keys are kept, and "modules" replaces any list already in it.
    QJsonObject object = plant;
    object.insert(QStringLiteral("modules"), modules);
    return object;
}

QJsonObject SimPlant::module(const QString &id, const QString &ip, const QJsonObject &more)
{
    // A serial per id: five groups of three digits, each at most 255.
    const QByteArray hash = QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha1);
    // "001" is followed by the first four bytes of the id's SHA-1, each printed as three digits:
    // bytes 0x0a, 0xff, 0x00, 0x7b give "001010255000123". The same id always yields the same
    // serial.
    QString serial = QStringLiteral("001");
    for (int i = 0; i < 4; ++i)
        serial
            += QString::number(static_cast<quint8>(hash.at(i))).rightJustified(3, QLatin1Char('0'));
    QJsonObject object {
        {QStringLiteral("id"), id}, {QStringLiteral("serial"), serial}, {QStringLiteral("ip"), ip}};
    // Keys in more override id, serial or ip when it names them.
    for (auto it = more.begin(); it != more.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

bool SimPlant::start(const QJsonObject &fleet)
{
    // The temporary directory holds both the written fleet and the log, so nothing can start
    // without it.
    if (!directory.isValid()) {
        error = QStringLiteral("no temporary directory: %1").arg(directory.errorString());
        return false;
    }
    const QString path = directory.filePath(QStringLiteral("fleet.json"));
    QFile file(path);
    // Truncate makes the new fleet replace an earlier one in the same directory completely.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(QJsonDocument(fleet).toJson()) < 0) {
        error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    file.close();
    return launch(path);
}

bool SimPlant::startWithFile(const QString &fleetPath)
{
    return launch(fleetPath);
}

bool SimPlant::startReusing(const QJsonObject &fleet)
{
    // The plant keys are the fleet without its modules. Only when they equal those of the running
    // simulator are modules swapped in place; otherwise a full start follows.
    QJsonObject keys = fleet;
    keys.remove(QStringLiteral("modules"));
    if (!isRunning() || keys != plantKeys)
        return start(fleet);
    // The current modules come from a state command. Each is removed by id, then each new one is
    // added, and any refused command falls back to a full start. modules follows every success
    // through control().
    const QJsonArray running = control({{QStringLiteral("cmd"), QStringLiteral("state")}})
                                   .value(QStringLiteral("state"))
                                   .toObject()
                                   .value(QStringLiteral("modules"))
                                   .toArray();
    for (const QJsonValue &module : running) {
        const QJsonObject removed
            = control({{QStringLiteral("cmd"), QStringLiteral("remove")},
                       {QStringLiteral("module"), module.toObject().value(QStringLiteral("id"))}});
        if (!removed.value(QStringLiteral("ok")).toBool())
            return start(fleet);
    }
    for (const QJsonValue &module : fleet.value(QStringLiteral("modules")).toArray()) {
        const QJsonObject added = control(
            {{QStringLiteral("cmd"), QStringLiteral("add")}, {QStringLiteral("module"), module}});
        if (!added.value(QStringLiteral("ok")).toBool())
            return start(fleet);
    }
    // Log lines from before the swap are dropped, so requests() sees only what follows.
    resetLog();
    return true;
}

bool SimPlant::launch(const QString &fleetPath)
{
    // Stopping first keeps at most one child per SimPlant and resets modules to 0.
    stop();
    error.clear();
    stderrText.clear();
    QString why;
    // The namespace check is repeated here, so no simulator starts outside the test namespaces,
    // whatever the caller checked.
    if (!NetnsGuard::inTestNamespace(&why)) {
        error = QStringLiteral("refusing to start the simulator: ") + why;
        return false;
    }
    const QString plantNamespace = qEnvironmentVariable("VORIZA_NETNS_PLANT");
    const QString simulator = qEnvironmentVariable("VORIZA_SIM");
    if (plantNamespace.isEmpty() || simulator.isEmpty()) {
        error = QStringLiteral("VORIZA_NETNS_PLANT or VORIZA_SIM not set: register the test "
                               "with voriza_add_test(... NETWORK) and run it through scripts/test");
        return false;
    }

    // If the fleet file cannot be read, modules stays 0 and plantKeys keeps its earlier value.
    QFile fleet(fleetPath);
    if (fleet.open(QIODevice::ReadOnly)) {
        plantKeys = QJsonDocument::fromJson(fleet.readAll()).object();
        modules = plantKeys.value(QStringLiteral("modules")).toArray().size();
        plantKeys.remove(QStringLiteral("modules"));
    }

    // The old log file is removed and every read position reset, so log() begins with this run's
    // first line.
    logPath = directory.filePath(QStringLiteral("sim-log.jsonl"));
    QFile::remove(logPath);
    logOffset = 0;
    partialLine.clear();
    lines.clear();
    replies.clear();

    process.reset(new QProcess);
    process->setProgram(QStringLiteral("ip"));
    process->setArguments({QStringLiteral("netns"), QStringLiteral("exec"), plantNamespace,
                           simulator, QStringLiteral("--fleet"), fleetPath,
                           QStringLiteral("--assign-addresses"), QStringLiteral("--log"), logPath,
                           QStringLiteral("--exit-with-stdin")});
    process->start();
    // The program started is ip, so this only shows that ip ran; a simulator that fails later
    // shows up as a missing ready line.
    if (!process->waitForStarted()) {
        error = QStringLiteral("cannot run ip netns exec: %1").arg(process->errorString());
        process.reset();
        return false;
    }
    // Output is gathered until it holds "ready\n". The wait gets at least 1 ms, because 0 would
    // return at once and -1 would wait without limit.
    QDeadlineTimer deadline(StartTimeout);
    while (!replies.contains("ready\n")) {
        if (process->state() == QProcess::NotRunning
            || !process->waitForReadyRead(
                static_cast<int>(qMax<qint64>(1, deadline.remainingTime())))) {
            // A failed wait ends the loop only when the process is gone or time is up; otherwise
            // whatever arrived is read and checked again.
            if (process->state() == QProcess::NotRunning || deadline.hasExpired())
                break;
        }
        replies += process->readAllStandardOutput();
    }
    // Stderr is collected before the check, so the error message can quote it.
    collectErrors();
    if (!replies.contains("ready\n")) {
        error = QStringLiteral("voriza-sim did not get ready: %1")
                    .arg(QString::fromLocal8Bit(stderrText).trimmed());
        stop();
        return false;
    }
    // Everything up to and including "ready\n" (6 bytes) is dropped; bytes after it already belong
    // to a reply line for control().
    replies.remove(0, replies.indexOf("ready\n") + 6);
    return true;
}

void SimPlant::collectErrors()
{
    if (!process)
        return;
    // Each call takes only what arrived since the last one; stderrText keeps the whole for
    // launch's error message.
    const QByteArray text = process->readAllStandardError();
    if (text.isEmpty())
        return;
    stderrText += text;
    // What the simulator says belongs in the test's output.
    for (const QByteArray &line : text.trimmed().split('\n'))
        qWarning("%s", line.constData());
}

void SimPlant::stop()
{
    // modules is cleared even with no process, so a stopped plant counts no modules.
    modules = 0;
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        // Shutdown escalates: a quit command and closed stdin, then terminate(), then kill(), each
        // with StopTimeout.
        process->write("{\"cmd\":\"quit\"}\n");
        process->closeWriteChannel();
        if (!process->waitForFinished(StopTimeout)) {
            process->terminate();
            if (!process->waitForFinished(StopTimeout)) {
                process->kill();
                process->waitForFinished(StopTimeout);
            }
        }
    }
    // Stderr is read after the exit, so the last lines reach the test output before the process is
    // dropped.
    collectErrors();
    process.reset();
}

bool SimPlant::isRunning() const
{
    return process && process->state() == QProcess::Running;
}

QList<QJsonObject> SimPlant::log()
{
    QFile file(logPath);
    // Reading resumes at logOffset. Bytes after the last newline wait in partialLine until their
    // line is complete, so a line still being written is never parsed half.
    if (!logPath.isEmpty() && file.open(QIODevice::ReadOnly) && file.seek(logOffset)) {
        const QByteArray fresh = file.readAll();
        logOffset += fresh.size();
        partialLine += fresh;
        int end;
        while ((end = partialLine.indexOf('\n')) >= 0) {
            const QByteArray line = partialLine.left(end);
            partialLine.remove(0, end + 1);
            const QJsonDocument document = QJsonDocument::fromJson(line);
            // lines keeps every parsed line since the last reset, so each call returns the whole
            // history, not only the new lines; lines that are not JSON objects are warned about
            // and left out.
            if (document.isObject())
                lines << document.object();
            else
                qWarning("voriza-sim log: not a JSON object: %s", line.constData());
        }
    }
    return lines;
}

void SimPlant::resetLog()
{
    // Reading first moves the offset past everything already written; clearing lines alone would
    // let that content come back on the next read.
    log();
    lines.clear();
}

QList<QJsonObject> SimPlant::requests(const QString &prefix, Copies copies)
{
    QList<QJsonObject> found;
    for (const QJsonObject &line : log()) {
        // Only "request" events count. Originals leaves out those marked "copy", and an empty
        // prefix matches every command.
        if (line.value(QStringLiteral("event")).toString() != QLatin1String("request"))
            continue;
        if (copies == Originals && line.value(QStringLiteral("copy")).toBool())
            continue;
        if (!prefix.isEmpty()
            && !line.value(QStringLiteral("command")).toString().startsWith(prefix))
            continue;
        found << line;
    }
    return found;
}

QList<QJsonObject> SimPlant::requestsOfKind(const QString &kind, Copies copies)
{
    QList<QJsonObject> found;
    // Filters every request, whatever its command, on its "kind" field.
    for (const QJsonObject &line : requests(QString(), copies)) {
        if (line.value(QStringLiteral("kind")).toString() == kind)
            found << line;
    }
    return found;
}

QList<QJsonObject> SimPlant::events(const QString &event)
{
    QList<QJsonObject> found;
    for (const QJsonObject &line : log()) {
        if (line.value(QStringLiteral("event")).toString() == event)
            found << line;
    }
    return found;
}

bool SimPlant::waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // The condition is checked first, so one already true returns at once even with a zero
    // timeout. Events are processed in 5 ms slices with 5 ms sleeps between them, so this
    // process's sockets and timers keep working while it waits.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(5);
    }
    return true;
}

QJsonObject SimPlant::control(const QJsonObject &command, int timeoutMs)
{
    const auto failure = [](const QString &why) {
        return QJsonObject {{QStringLiteral("ok"), false}, {QStringLiteral("error"), why}};
    };
    // A simulator that is not running gives the same shape as a refusal, so callers need only test
    // "ok".
    if (!isRunning())
        return failure(QStringLiteral("the simulator is not running"));
    // The reply is the first complete line; bytes after it stay in replies for the next call.
    process->write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    QDeadlineTimer deadline(timeoutMs);
    while (!replies.contains('\n')) {
        // The same 1 ms floor applies as in launch. A failed wait ends the call only when the
        // deadline has passed or the process has stopped.
        if (!process->waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())))
            && (deadline.hasExpired() || !isRunning())) {
            collectErrors();
            return failure(QStringLiteral("no reply from the simulator"));
        }
        replies += process->readAllStandardOutput();
    }
    const int end = replies.indexOf('\n');
    // A line that is no JSON object yields an empty object, whose "ok" reads false, so it counts
    // as a failure.
    const QJsonObject reply = QJsonDocument::fromJson(replies.left(end)).object();
    replies.remove(0, end + 1);
    collectErrors();
    // A refused command is warned about with its text and error and returned as it is; modules is
    // left unchanged.
    if (!reply.value(QStringLiteral("ok")).toBool()) {
        qWarning("voriza-sim control %s: %s",
                 QJsonDocument(command).toJson(QJsonDocument::Compact).constData(),
                 qPrintable(reply.value(QStringLiteral("error")).toString()));
        return reply;
    }
    // A scan that ends once the plant is listed must know the plant as it
    // is now, not as it started.
    const QString cmd = command.value(QStringLiteral("cmd")).toString();
    if (cmd == QLatin1String("add"))
        ++modules;
    else if (cmd == QLatin1String("remove"))
        --modules;
    return reply;
}

// Only the reply's "ok" is returned; a call that cannot reach the simulator also gives false.
bool SimPlant::set(const QString &module, const QJsonObject &fields)
{
    return control({{QStringLiteral("cmd"), QStringLiteral("set")},
                    {QStringLiteral("module"), module},
                    {QStringLiteral("fields"), fields}})
        .value(QStringLiteral("ok"))
        .toBool();
}

bool SimPlant::script(const QString &module, const QString &command, const QJsonArray &steps)
{
    // For a command "c", the fields sent are {"script": {"c": steps}}.
    return set(module, {{QStringLiteral("script"), QJsonObject {{command, steps}}}});
}

bool SimPlant::send(const QHostAddress &to, quint16 port, const QByteArray &bytes)
{
    // Bytes travel as lowercase hex text: 0x01 0xAB become "01ab".
    return control({{QStringLiteral("cmd"), QStringLiteral("send")},
                    {QStringLiteral("to"), to.toString()},
                    {QStringLiteral("port"), port},
                    {QStringLiteral("hex"), QString::fromLatin1(bytes.toHex())}})
        .value(QStringLiteral("ok"))
        .toBool();
}

QJsonObject SimPlant::state(const QString &module)
{
    // A failed or refused call gives an empty object, since its reply has no "state".
    return control({{QStringLiteral("cmd"), QStringLiteral("state")},
                    {QStringLiteral("module"), module}})
        .value(QStringLiteral("state"))
        .toObject();
}

bool setPlantCable(bool up)
{
    // Sets the link plant0 in the plant namespace up or down with ip -n; true only when ip exits
    // with 0, so an ip that fails or cannot start gives false.
    return QProcess::execute(QStringLiteral("ip"),
                             {QStringLiteral("-n"), qEnvironmentVariable("VORIZA_NETNS_PLANT"),
                              QStringLiteral("link"), QStringLiteral("set"),
                              QStringLiteral("plant0"),
                              up ? QStringLiteral("up") : QStringLiteral("down")})
        == 0;
}
