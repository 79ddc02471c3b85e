/*
 * Parses the command line and then either prints a generated fleet as JSON or runs the simulated
 * plant from a fleet file until it is told to quit. The run path checks the device secret, reads
 * the fleet, refuses to go on outside a named network namespace, opens the request log, builds the
 * plant, can put its addresses on loopback, and binds the UDP socket. From then on each non-blank
 * line of standard input goes to the controller, and its JSON result is printed as one compact
 * line. Exit status 2 means bad usage or input, 3 the namespace refusal, and 1 a failure to assign
 * addresses or to listen.
 */
#include "protocol/devicekey.h"
#include "sim/control.h"
#include "sim/fleet.h"
#include "sim/fleetgenerator.h"
#include "sim/linuxhost.h"
#include "sim/plant.h"
#include "sim/requestlog.h"
#include "sim/usage.h"
#include "version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>

#include <cstdio>

namespace {

// Prints the message to stderr behind the program's name and passes the status through, so a
// caller can write `return fail(...)` in one step.
int fail(int status, const QString &message)
{
    std::fprintf(stderr, "voriza-sim: %s\n", qPrintable(message));
    return status;
}

// The flush after every line lets a parent reading through a pipe see each answer at once, rather
// than when stdio's buffer fills.
void printLine(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Builds GenerateOptions from the flags. The count is required, the seed is 1 unless --seed is
// given, and the network and link rate are optional; any bad value ends with status 2.
int generate(const QCommandLineParser &options)
{
    GenerateOptions generate;
    bool ok = false;
    generate.count = options.value(QStringLiteral("generate")).toInt(&ok);
    if (!ok)
        return fail(2, QStringLiteral("--generate needs a number"));
    // Without --seed, ok is still true from the count parse above, so the next check fails only
    // for a --seed that is not a number.
    generate.seed = options.isSet(QStringLiteral("seed"))
        ? options.value(QStringLiteral("seed")).toUInt(&ok)
        : 1;
    if (!ok)
        return fail(2, QStringLiteral("--seed needs a number"));
    if (options.isSet(QStringLiteral("network"))) {
        const QPair<QHostAddress, int> subnet
            = QHostAddress::parseSubnet(options.value(QStringLiteral("network")));
        // parseSubnet yields a null address for text it cannot read, and a null address is not
        // IPv4, so this one check rejects both malformed text and IPv6 subnets.
        if (subnet.first.protocol() != QAbstractSocket::IPv4Protocol)
            return fail(2, QStringLiteral("--network needs A.B.C.D/LEN"));
        generate.network = subnet.first;
        generate.prefixLength = subnet.second;
    }
    if (options.isSet(QStringLiteral("link-rate"))) {
        generate.linkRate = options.value(QStringLiteral("link-rate")).toLongLong(&ok);
        if (!ok || generate.linkRate < 0)
            return fail(2, QStringLiteral("--link-rate needs bits per second (0: unlimited)"));
    }
    QString error;
    const std::optional<Fleet> fleet = generateFleet(generate, &error);
    if (!fleet)
        return fail(2, error);
    // Indented JSON ends in a newline; trimming it keeps printLine from adding a blank line.
    printLine(QJsonDocument(fleet->toJson()).toJson(QJsonDocument::Indented).trimmed());
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser options;
    options.addOptions({
        {QStringLiteral("fleet"), QString(), QStringLiteral("file")},
        {QStringLiteral("log"), QString(), QStringLiteral("file")},
        {QStringLiteral("assign-addresses"), QString()},
        {QStringLiteral("exit-with-stdin"), QString()},
        {QStringLiteral("generate"), QString(), QStringLiteral("count")},
        {QStringLiteral("seed"), QString(), QStringLiteral("seed")},
        {QStringLiteral("network"), QString(), QStringLiteral("network")},
        {QStringLiteral("link-rate"), QString(), QStringLiteral("bits")},
        {{QStringLiteral("h"), QStringLiteral("help")}, QString()},
        {QStringLiteral("version"), QString()},
    });
    // parse() rather than process(), so an unknown option gets this program's message and status
    // 2.
    if (!options.parse(app.arguments()))
        return fail(2, options.errorText() + QStringLiteral(" (see --help)"));
    if (options.isSet(QStringLiteral("help"))) {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (options.isSet(QStringLiteral("version"))) {
        printLine("voriza-sim " VORIZA_VERSION);
        return 0;
    }
    // --generate is tested before --fleet and wins when both are given; generating needs no key,
    // namespace or socket.
    if (options.isSet(QStringLiteral("generate")))
        return generate(options);
    if (!options.isSet(QStringLiteral("fleet")))
        return fail(2, QStringLiteral("no --fleet given (see --help)"));

    // Answers encrypted with another key than the tool's only time out.
    const QStringList keyProblems = deviceSecretProblems();
    if (!keyProblems.isEmpty())
        return fail(2, keyProblems.join(QLatin1Char(' ')));

    const QString fleetPath = options.value(QStringLiteral("fleet"));
    QFile fleetFile(fleetPath);
    if (!fleetFile.open(QIODevice::ReadOnly))
        return fail(2, QStringLiteral("%1: %2").arg(fleetPath, fleetFile.errorString()));
    QString error;
    const std::optional<Fleet> fleet = Fleet::fromJson(fleetFile.readAll(), &error);
    if (!fleet)
        return fail(2, QStringLiteral("%1: %2").arg(fleetPath, error));
    // Warnings are printed but do not stop the run.
    for (const QString &warning : fleet->warnings())
        std::fprintf(stderr, "voriza-sim: warning: %s\n", qPrintable(warning));

    // The tool broadcasts and so does a plant's answer traffic: never on the
    // machine's real network.
    if (!LinuxHost::inNamedNamespace(&error))
        return fail(3,
                    QStringLiteral("refusing to open sockets: %1; run it in the network "
                                   "namespaces scripts/test or scripts/demo create")
                        .arg(error));
    const bool exitWithStdin = options.isSet(QStringLiteral("exit-with-stdin"));
    // With --exit-with-stdin the process ends both when its parent dies and, as connected below,
    // when standard input closes.
    if (exitWithStdin)
        LinuxHost::exitWithParent();

    RequestLog log;
    if (!log.open(options.value(QStringLiteral("log")), &error))
        return fail(2, error);
    Plant plant(*fleet, &log);
    // Addresses are assigned before listen(), which also starts the TCP listeners on the modules'
    // own addresses, so those addresses must exist on the host first.
    if (options.isSet(QStringLiteral("assign-addresses"))) {
        if (!LinuxHost::assignAddresses(plant.hostAddresses(), &error))
            return fail(1, error);
        // Called later for an address a module takes while running, such as a new IP or a DHCP
        // lease; a failure is only logged, because the plant is already answering.
        plant.setAddressAssigner([&log](const QList<QHostAddress> &addresses) {
            QString why;
            if (!LinuxHost::assignAddresses(addresses, &why))
                log.write(QStringLiteral("assign-failed"), {{QStringLiteral("error"), why}});
        });
    }
    if (!plant.listen(&error))
        return fail(1, error);

    Controller controller(&plant, &log);
    StdinReader input;
    QObject::connect(
        &input, &StdinReader::line, &controller, [&controller](const QByteArray &line) {
            // Blank lines get no answer at all, so each printed line matches one real command.
            if (!line.trimmed().isEmpty())
                printLine(QJsonDocument(controller.execute(line)).toJson(QJsonDocument::Compact));
        });
    // Queued, so quitting waits until the command that asked for it has returned and its answer
    // has been printed.
    QObject::connect(&controller, &Controller::quitRequested, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    if (exitWithStdin)
        QObject::connect(&input, &StdinReader::closed, &app, &QCoreApplication::quit);

    log.write(
        QStringLiteral("start"),
        {{QStringLiteral("fleet"), fleetPath}, {QStringLiteral("modules"), fleet->modules.size()}});
    // Printed only after the socket is bound, so a parent waiting for "ready" knows that requests
    // will be answered.
    printLine("ready");
    return app.exec();
}
