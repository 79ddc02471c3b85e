/*
 * Implements set-name: the new name is checked against the device-name rules, the target module is
 * found by a scan, a module running a software update is refused, a name longer than the web
 * server shows needs --yes or a confirmation, and then the name is sent and the module's answer
 * mapped to an exit status. The rule check comes before the scan, so an invalid name never causes
 * network traffic.
 */
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/exitstatus.h"
#include "cli/invocation.h"
#include "cli/results.h"
#include "protocol/modulecommands.h"
#include "protocol/nx4data.h"
#include "rules/devicename.h"

#include <QCommandLineParser>

namespace {

// Printed as it stands when isValidDeviceName rejects the name.
const char RulesText[]
    = "The Devicename must match the RFC 1034 (DNS) specificaton!\n"
      "Permitted characters are: \"A\" to \"Z\", \"a\" to \"z\", \"0\" to \"9\",\".\" and the "
      "hyphen (-).\n"
      "The maximum label length (length between dots) is 63.\n"
      "The maximum total length is limited to 240 characters.";

// Serves as the prompt and, when not confirmed, as the start of the failure message.
const char LengthQuestion[]
    = "The device name exceeds the maximum number of characters that can be displayed in the "
      "web server.\nDo you want to set it anyway?";

class SetNameCommand : public Command
{
public:
    void addArguments(QCommandLineParser &parser) override
    {
        parser.addPositionalArgument(QStringLiteral("TARGET"),
                                     QStringLiteral("The module: CPU serial number, MAC address "
                                                    "or IP-SB."));
        parser.addPositionalArgument(QStringLiteral("NAME"),
                                     QStringLiteral("The new device name (a DNS host name)."));
        parser.addOption({QStringLiteral("yes"),
                          QStringLiteral("Sets a name longer than the module's web server shows "
                                         "(16 characters) without asking.")});
    }

    int run(Invocation &call) override
    {
        const QStringList arguments = call.positional();
        // Exactly two positional arguments; fewer or more end as a usage error.
        if (arguments.size() != 2)
            return call.usageError(QStringLiteral("set-name takes a TARGET and a NAME."));
        const QString name = arguments.at(1);
        if (name.isEmpty())
            return call.usageError(QStringLiteral("The name is empty."));
        // Checked before anything is asked or sent: a name that breaks the
        // rules is refused whatever the answer to the length question.
        if (!isValidDeviceName(name))
            return call.fail(ExitUsage, QLatin1String(RulesText));

        ModuleSnapshot *device = nullptr;
        // findTarget has already told the console what went wrong, so its status is returned as it
        // is.
        const int found = call.findTarget(arguments.constFirst(), &device);
        if (found != ExitSuccess)
            return found;
        // Judged on the snapshot from the scan findTarget just ran.
        if (device->swUpdateRunning)
            return call.fail(ExitRefused,
                             QStringLiteral("The module runs a software update: its "
                                            "name cannot be changed meanwhile."));
        // Short-circuits: a name within WebServerNameLength, or --yes, never reaches the prompt;
        // only a refused or failed prompt ends the run, with nothing sent.
        if (name.size() > WebServerNameLength && !call.parser.isSet(QStringLiteral("yes"))
            && !call.console.askYesNo(QLatin1String(LengthQuestion)))
            return call.fail(ExitRefused,
                             QLatin1String(LengthQuestion)
                                 + QStringLiteral("\nNot confirmed (--yes): nothing sent."));

        QByteArray text;
        // A negative result is turned into a status by simpleResultStatus with the rescan hint; a
        // positive one means the module answered with a refusal, whose text is printed as
        // ExitRefused; zero is success.
        const int result = call.commandsFor(device).setDeviceName(name.toLatin1(), &text);
        if (result < 0)
            return call.fail(simpleResultStatus(result), QLatin1String(RescanText));
        if (result > 0)
            return call.fail(ExitRefused, QString::fromLatin1(text));
        call.console.message(QStringLiteral("Device Name changed successfully"));
        return ExitSuccess;
    }
};

} // namespace

std::unique_ptr<Command> makeSetNameCommand()
{
    return std::make_unique<SetNameCommand>();
}
