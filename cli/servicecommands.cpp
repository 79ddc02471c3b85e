#include "cli/commands.h"
#include "cli/console.h"
#include "cli/exitstatus.h"
#include "cli/invocation.h"
#include "cli/results.h"
#include "protocol/modulecommands.h"
#include "protocol/nx4data.h"
#include "rules/printabletext.h"

#include <QCommandLineParser>

#include <functional>

// The service window's functions for service staff: each needs the service
// password, finds its module and sends one command.

namespace {

constexpr int AnswerBufferSize = 65000;
constexpr int MaxTypeStringRepetitions = 20;
// A module's discovery answer (its type string) taken in place of the
// text answer asked for.
const QByteArray TypeStringAnswer = QByteArrayLiteral("KORVA Remote IO/Z2");

enum class During { Any, NoUpdate, UpdateOnly };

// One command on one module: what the function does once the module is
// found.
class ServiceFunction : public Command
{
public:
    using Action = std::function<int(Invocation &, ModuleSnapshot *)>;

    ServiceFunction(During when, Action action)
        : when(when)
        , action(std::move(action))
    { }

    void addArguments(QCommandLineParser &parser) override
    {
        parser.addPositionalArgument(QStringLiteral("TARGET"),
                                     QStringLiteral("The module: CPU serial number, MAC address "
                                                    "or IP-SB."));
    }

    int run(Invocation &call) override
    {
        if (call.positional().size() != 1)
            return call.usageError(QStringLiteral("%1 takes one TARGET.").arg(call.command));
        int status = call.requireServiceMode();
        if (status != ExitSuccess)
            return status;
        ModuleSnapshot *device = nullptr;
        status = call.findTarget(call.positional().constFirst(), &device);
        if (status != ExitSuccess)
            return status;
        // The service window offers these by the module's update state.
        if (when == During::NoUpdate && device->swUpdateRunning)
            return call.fail(ExitRefused,
                             QStringLiteral("The module runs a software update: "
                                            "\"%1\" is not available meanwhile.")
                                 .arg(call.command));
        if (when == During::UpdateOnly && !device->swUpdateRunning)
            return call.fail(ExitRefused, QStringLiteral("The module runs no software update."));
        return action(call, device);
    }

private:
    During when;
    Action action;
};

// A command that leaves a text for the result window: repeated while the
// module answers with its type string, as the window does, and printed.
int showTextAnswer(Invocation &call, const std::function<int(QByteArray *)> &request)
{
    QByteArray answer;
    int result = request(&answer);
    for (int repetitions = 0;
         answer.contains(TypeStringAnswer) && repetitions < MaxTypeStringRepetitions;
         ++repetitions) {
        answer.clear();
        result = request(&answer);
    }
    if (answer.contains(TypeStringAnswer))
        return call.fail(ExitTimeout, QStringLiteral("Timeout occured!\nPlease try again."));
    // Answer buffers are C strings: what follows a NUL is not the answer.
    const int end = answer.indexOf('\0');
    if (end >= 0)
        answer.truncate(end);
    if (answer.isEmpty() && result != CommandOk)
        return call.fail(simpleResultStatus(result),
                         QStringLiteral("Timeout occured!\nPlease try again."));
    QString text = QString::fromLatin1(answer);
    if (!text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');
    // The module's own text: shown, not obeyed, by a terminal.
    call.console.write(printableText(text, QStringLiteral("\t\n")).toLocal8Bit());
    return simpleResultStatus(result);
}

// A command whose failure the window shows in an "Error" box.
int runSimple(Invocation &call, int result, const QByteArray &text, const QString &success = {})
{
    if (result != CommandOk)
        return call.fail(simpleResultStatus(result), QString::fromLatin1(text));
    if (!success.isEmpty())
        call.console.message(success);
    return ExitSuccess;
}

} // namespace

std::unique_ptr<Command> makeRebootCommand()
{
    return std::make_unique<ServiceFunction>(
        During::Any, [](Invocation &call, ModuleSnapshot *device) {
            QByteArray text;
            return runSimple(call, call.commandsFor(device).reboot(&text), text);
        });
}

std::unique_ptr<Command> makeVersionsCommand()
{
    return std::make_unique<ServiceFunction>(
        During::NoUpdate, [](Invocation &call, ModuleSnapshot *device) {
            return showTextAnswer(call, [&call, device](QByteArray *answer) {
                return call.commandsFor(device).getProcessVersions(answer, AnswerBufferSize);
            });
        });
}

std::unique_ptr<Command> makeMacCommand()
{
    return std::make_unique<ServiceFunction>(
        During::Any, [](Invocation &call, ModuleSnapshot *device) {
            return showTextAnswer(call, [&call, device](QByteArray *answer) {
                return call.commandsFor(device).getMac(answer, AnswerBufferSize);
            });
        });
}

std::unique_ptr<Command> makeStopUpdateCommand()
{
    return std::make_unique<ServiceFunction>(
        During::UpdateOnly, [](Invocation &call, ModuleSnapshot *device) {
            QByteArray text;
            return runSimple(call, call.commandsFor(device).resetRecoveryStatus(&text), text,
                             QStringLiteral("Device tries to boot to the Application Linux."));
        });
}
