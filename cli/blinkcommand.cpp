/*
 * Makes one module's LED blink. It finds the module by serial number, MAC address or service-bus
 * IP and sends a blink lasting BlinkOn ms. A single-shot timer in a local event loop then repeats
 * the blink until a deadline passes, Ctrl-C is pressed or four keep-alives in a row fail. After
 * the loop a zero-length blink switches the LED off whichever way the loop ended.
 */
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/exitstatus.h"
#include "cli/invocation.h"
#include "cli/platform.h"
#include "cli/results.h"
#include "cli/session.h"
#include "protocol/modulecommands.h"
#include "protocol/nx4data.h"

#include <QCommandLineParser>
#include <QEventLoop>
#include <QTimer>

namespace {

constexpr int BlinkOn = 5000; // ms the module blinks unless kept alive
constexpr int KeepAliveFailures = 4; // in a row, and the tool gives up

class BlinkCommand : public Command
{
public:
    void addArguments(QCommandLineParser &parser) override
    {
        parser.addPositionalArgument(QStringLiteral("TARGET"),
                                     QStringLiteral("The module: CPU serial number, MAC address "
                                                    "or IP-SB."));
        parser.addOption({QStringLiteral("seconds"),
                          QStringLiteral("Blinks this long (default: until Ctrl-C)."),
                          QStringLiteral("N")});
    }

    int run(Invocation &call) override
    {
        const QStringList arguments = call.positional();
        if (arguments.size() != 1)
            return call.usageError(QStringLiteral("blink takes one TARGET."));
        // -1 stands for no deadline: the LED blinks until Ctrl-C or until the keep-alives give up.
        int seconds = -1;
        if (call.parser.isSet(QStringLiteral("seconds"))) {
            bool ok = false;
            seconds = call.parser.value(QStringLiteral("seconds")).toInt(&ok);
            // toInt rejects text such as "2.5" or "ten", and values of 0 or below are refused as
            // well.
            if (!ok || seconds < 1)
                return call.usageError(QStringLiteral("--seconds wants a whole number of 1 or "
                                                      "more."));
        }

        // Watching from before the scan: a Ctrl-C at any time ends in order.
        InterruptWatcher interrupt;
        ModuleSnapshot *device = nullptr;
        const int found = call.findTarget(arguments.constFirst(), &device);
        if (found != ExitSuccess)
            return found;
        if (device->swUpdateRunning)
            return call.fail(ExitRefused,
                             QStringLiteral("The module runs a software update: its "
                                            "LED cannot blink meanwhile."));
        // A Ctrl-C during the target search ends the run before any blink is sent, so there is no
        // LED to switch off.
        if (interrupt.isInterrupted())
            return ExitSuccess;

        QByteArray text;
        const int result = call.commandsFor(device).blink(BlinkOn, &text);
        // A negative result means even the first blink failed; simpleResultStatus maps it to an
        // exit status.
        if (result < 0)
            return call.fail(simpleResultStatus(result), QLatin1String(RescanText));
        if (call.console.errorsIsTerminal())
            call.console.message(seconds > 0 ? QStringLiteral("LED blinking for %1 s.").arg(seconds)
                                             : QStringLiteral("LED blinking; Ctrl-C ends it."));

        // ms from one keep-alive's answer to the next
        const int keepAliveInterval = call.session().timings().keepAliveInterval;
        QEventLoop loop;
        QTimer keepAlive;
        // The timer is single shot and is restarted only after the previous keep-alive has
        // answered, so the interval counts from that answer and requests never overlap.
        keepAlive.setSingleShot(true);
        QTimer deadline;
        deadline.setSingleShot(true);
        int failures = 0;
        bool gaveUp = false;
        QObject::connect(&keepAlive, &QTimer::timeout, &loop, [&] {
            QByteArray answer;
            if (call.commandsFor(device).blink(BlinkOn, &answer) >= 0) {
                failures = 0;
            } else if (++failures >= KeepAliveFailures) {
                gaveUp = true;
                loop.quit();
                return;
            }
            // After Ctrl-C nothing is rescheduled, because the interrupted signal has already quit
            // the loop.
            if (!interrupt.isInterrupted())
                keepAlive.start(keepAliveInterval);
        });
        QObject::connect(&interrupt, &InterruptWatcher::interrupted, &loop, &QEventLoop::quit);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        keepAlive.start(keepAliveInterval);
        if (seconds > 0)
            deadline.start(seconds * 1000);
        // A Ctrl-C already seen skips the loop entirely.
        if (!interrupt.isInterrupted())
            loop.exec();
        keepAlive.stop();

        // The LED goes off in every case; the answer no longer matters.
        call.commandsFor(device).blink(0, &text);
        // Only giving up counts as failure; both the deadline and Ctrl-C end the run with success.
        if (gaveUp)
            return call.fail(ExitTimeout, QLatin1String(RescanText));
        return ExitSuccess;
    }
};

} // namespace

std::unique_ptr<Command> makeBlinkCommand()
{
    return std::make_unique<BlinkCommand>();
}
