/*
 * Holds the steps most commands share: usage and failure messages that hand back an exit status, a
 * Session made on first use, finding one target module by scanning, and the service password
 * check. findTarget chains target validation, interface choice, scan and matching, and returns the
 * first status that is not ExitSuccess so a command can pass it on unchanged. The Session made by
 * session() is kept for the rest of the invocation, so findTarget and commandsFor work on the same
 * scan and the device pointer findTarget gives points into that session's module list.
 */
#include "cli/invocation.h"

#include "cli/console.h"
#include "cli/exitstatus.h"
#include "cli/session.h"
#include "cli/target.h"
#include "protocol/nx4data.h"
#include "protocol/servicepassword.h"

#include <QCommandLineParser>

namespace {

// The one variable both requireServiceMode and serviceModeFromEnvironment read.
const char PasswordVariable[] = "VORIZA_SERVICE_PASSWORD";

} // namespace

Invocation::Invocation(const QString &command, const QCommandLineParser &parser, Console &console,
                       const EngineTimings &timings)
    : command(command)
    , parser(parser)
    , console(console)
    , timings(timings)
{ }

Invocation::~Invocation() = default;

QStringList Invocation::positional() const
{
    return parser.positionalArguments();
}

int Invocation::usageError(const QString &message)
{
    console.message(message);
    console.message(QStringLiteral("Try \"voriza-cli %1 --help\".").arg(command));
    return ExitUsage;
}

int Invocation::fail(int status, const QString &message)
{
    if (!message.isEmpty())
        console.message(message);
    return status;
}

Session &Invocation::session()
{
    // Later calls reuse this session and its scan, so a device pointer from findTarget stays tied
    // to it.
    if (!plant)
        plant = std::make_unique<Session>(console, timings);
    return *plant;
}

// The out pointer is cleared first, so every failing path leaves it null and only ExitSuccess sets
// it.
int Invocation::findTarget(const QString &target, ModuleSnapshot **device)
{
    *device = nullptr;
    // Text that is no serial number, MAC or IP address is refused before any interface is opened
    // or any packet is sent.
    if (targetKind(target) == TargetKind::Invalid)
        return usageError(QStringLiteral("\"%1\" is no CPU serial number, MAC address or IP "
                                         "address.")
                              .arg(target));
    Session &plant = session();
    int status = plant.chooseInterfaces(parser.values(QStringLiteral("interface")));
    if (status != ExitSuccess)
        return status;
    status = plant.scan();
    if (status != ExitSuccess)
        return status;
    // An empty scan gets its own message, apart from a scan whose modules just do not match.
    if (plant.modules().isEmpty())
        return fail(ExitNotFound, QStringLiteral("No module found."));

    const QList<int> found = findTargets(plant.modules(), target);
    if (found.isEmpty())
        return fail(ExitNotFound, QStringLiteral("No module matches %1.").arg(target));
    // Several matches are refused instead of taking one: for two matching modules the message
    // lists both their numbers and the status is ExitNotFound.
    if (found.size() > 1) {
        QStringList numbers;
        for (const int i : found)
            numbers.append(plant.modules().at(i).numberText.trimmed());
        return fail(ExitNotFound,
                    QStringLiteral("%1 matches %2 modules (No. %3): name one by its serial "
                                   "number or MAC address. Nothing was changed.")
                        .arg(target)
                        .arg(found.size())
                        .arg(numbers.join(QStringLiteral(", "))));
    }
    *device = &plant.module(found.constFirst());
    return ExitSuccess;
}

ModuleCommands Invocation::commandsFor(ModuleSnapshot *device)
{
    // Dereferences device, so it needs the non-null pointer of a successful findTarget.
    return session().commandsFor(*device);
}

int Invocation::requireServiceMode()
{
    // Read before the prompt; when the variable is unset, askSecret fills this buffer instead.
    QByteArray password = qgetenv(PasswordVariable);
    // The prompt is tried only when the variable is unset; if askSecret does not deliver a
    // password, the command ends with ExitUsage without checking anything.
    if (!qEnvironmentVariableIsSet(PasswordVariable)
        && !console.askSecret(QStringLiteral("Service password: "), &password)) {
        return fail(ExitUsage,
                    QStringLiteral("\"%1\" is a service function: it needs the service password "
                                   "in %2 or, on a terminal, typed at the prompt.")
                        .arg(command, QLatin1String(PasswordVariable)));
    }
    // A password from either source goes through the same check.
    if (!checkServicePassword(password))
        return fail(ExitUsage, QStringLiteral("Wrong service password."));
    return ExitSuccess;
}

bool Invocation::serviceModeFromEnvironment()
{
    // Never prompts: an unset variable simply means no service mode.
    return qEnvironmentVariableIsSet(PasswordVariable)
        && checkServicePassword(qgetenv(PasswordVariable));
}
