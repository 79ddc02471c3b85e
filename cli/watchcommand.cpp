/*
 * Scans again and again at a fixed interval measured from the start of one scan to the start of
 * the next. Each scan's module states go to PlantWatch, and the events it returns are written as
 * table lines or JSON lines until Ctrl-C, followed by a summary. A scan that could not see the
 * whole plant is passed on as incomplete. Only a failure of the first scan, or output that can no
 * longer be written, ends the command early.
 */
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/exitstatus.h"
#include "cli/invocation.h"
#include "cli/platform.h"
#include "cli/session.h"
#include "cli/watchformat.h"
#include "doctor/linkstate.h"
#include "engine/plantwatch.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cmath>

namespace {

constexpr double DefaultInterval = 5; // seconds
// 86400 seconds is the largest interval accepted.
constexpr int MaximumInterval = 24 * 3600; // a day

// How long one scan listens with the tool's schedule.
int scanLength(const ScanSchedule &schedule)
{
    // The result is in milliseconds, because it is compared with interval * 1000. With 3 passes,
    // 500 between passes and 1000 to collect, it gives 2500.
    return schedule.passes * schedule.passInterval + schedule.collectTime;
}

class WatchCommand : public Command
{
public:
    void addArguments(QCommandLineParser &parser) override
    {
        parser.addOption({QStringLiteral("interval"),
                          QStringLiteral("Seconds from the start of one scan to the next (default "
                                         "5; at least as long as a scan)."),
                          QStringLiteral("SECONDS")});
        parser.addOption({QStringLiteral("misses"),
                          QStringLiteral("A module is gone after missing this many scans in a "
                                         "row (default 2)."),
                          QStringLiteral("N")});
        parser.addOption({QStringLiteral("format"),
                          QStringLiteral("table (a line per event) or jsonl (a JSON object per "
                                         "event). Default: table on a terminal, jsonl otherwise."),
                          QStringLiteral("FORMAT")});
    }

    int run(Invocation &call) override
    {
        if (!call.positional().isEmpty())
            return call.usageError(QStringLiteral("watch takes no arguments."));
        // The lower bound comes from the default EngineTimings, not from the session's own
        // timings.
        const int minimum = scanLength(EngineTimings().scan);
        double interval = DefaultInterval;
        if (call.parser.isSet(QStringLiteral("interval"))) {
            bool ok = false;
            interval = call.parser.value(QStringLiteral("interval")).toDouble(&ok);
            // With a 2500 ms scan, "2" (2000 ms) is rejected and "2.5" is accepted; "nan" and
            // "inf" fail the finiteness check.
            if (!ok || !std::isfinite(interval) || interval * 1000 < minimum
                || interval > MaximumInterval)
                return call.usageError(QStringLiteral("--interval wants seconds, at least %1 "
                                                      "(the length of a scan) and at most %2.")
                                           .arg(minimum / 1000.0)
                                           .arg(MaximumInterval));
        }
        int misses = PlantWatch::DefaultMisses;
        if (call.parser.isSet(QStringLiteral("misses"))) {
            bool ok = false;
            misses = call.parser.value(QStringLiteral("misses")).toInt(&ok);
            if (!ok || misses < 1)
                return call.usageError(QStringLiteral("--misses wants a whole number of 1 or "
                                                      "more."));
        }
        const bool toTerminal = call.console.outputIsTerminal();
        QString format = call.parser.value(QStringLiteral("format"));
        if (format.isEmpty())
            format = toTerminal ? QStringLiteral("table") : QStringLiteral("jsonl");
        if (format != QLatin1String("table") && format != QLatin1String("jsonl"))
            return call.usageError(
                QStringLiteral("Unknown format \"%1\": table or jsonl.").arg(format));
        const bool json = format == QLatin1String("jsonl");
        // Colour is used only for table lines written to a terminal.
        const bool colour = toTerminal && call.console.colourOnOutput();

        // Watching from before the first scan: a Ctrl-C at any time ends
        // with the summary.
        InterruptWatcher interrupt;
        Session &plant = call.session();
        const int chosen = plant.chooseInterfaces(call.parser.values(QStringLiteral("interface")));
        if (chosen != ExitSuccess)
            return chosen;

        const bool serviceMode = Invocation::serviceModeFromEnvironment();
        const qint64 intervalMs = qRound64(interval * 1000);
        PlantWatch watch(misses);
        QStringList withoutLink;
        QElapsedTimer clock;
        clock.start();
        while (!interrupt.isInterrupted()) {
            const qint64 started = clock.elapsed();
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            const QList<QNetworkInterface> scannedOn = plant.networkInterfaces();
            // Links are checked before the scan and again afterwards, so a cable pulled during the
            // scan also counts.
            const QStringList unlinkedBefore = scannedWithoutLink(scannedOn);
            const int status = plant.scan();
            // A failed scan ends the command only before the first update; later failures just
            // make that scan incomplete.
            if (status != ExitSuccess && !watch.hasStarted())
                return status;
            // A scan that could not send everywhere, that heard more
            // modules than it lists, or that went out on an interface
            // without link before or after, lists what answered but cannot
            // tell who is missing.
            const QStringList unlinked = scannedWithoutLink(scannedOn, unlinkedBefore);
            // The link messages are written only when the set of interfaces without link changes.
            if (unlinked != withoutLink) {
                if (!unlinked.isEmpty())
                    call.console.message(
                        QStringLiteral("No link on %1 (cable unplugged?): the modules behind it "
                                       "are not counted missing until it is back.")
                            .arg(unlinked.join(QStringLiteral(", "))));
                // Interfaces that had no link before this scan and have one now.
                const QStringList back = names(withoutLink, unlinked);
                if (!back.isEmpty())
                    call.console.message(
                        QStringLiteral("Link on %1 is back.").arg(back.join(QStringLiteral(", "))));
                withoutLink = unlinked;
            }
            const bool complete
                = status == ExitSuccess && plant.moduleCapReached() == 0 && unlinked.isEmpty();
            const bool first = !watch.hasStarted();
            const QVector<WatchEvent> events
                = watch.update(states(plant, serviceMode), now, complete);
            // The start line is written once, after the first update, so it can carry the number
            // of modules first seen.
            if (first) {
                const WatchStart start {now, watch.moduleCount(), interval, misses};
                call.console.write(json ? jsonLine(watchStartJson(start)) : watchStartLine(start));
                if (!json && call.console.errorsIsTerminal())
                    call.console.message(QStringLiteral("Ctrl-C ends the watch."));
            }
            for (const WatchEvent &event : events)
                call.console.write(json ? jsonLine(watchEventJson(event))
                                        : watchEventLine(event, colour));
            // Events nobody can read are not worth the scans (the caller
            // says why).
            if (!call.console.outputError().isEmpty())
                return ExitUsage;
            // With a 5 s interval and a 3200 ms scan, the wait is 1800 ms; a scan longer than the
            // interval starts the next one at once.
            const qint64 wait = started + intervalMs - clock.elapsed();
            if (wait > 0 && !interrupt.isInterrupted()) {
                QEventLoop loop;
                // The wait ends when the timer fires or when Ctrl-C arrives, whichever comes
                // first.
                QTimer::singleShot(wait, &loop, &QEventLoop::quit);
                QObject::connect(&interrupt, &InterruptWatcher::interrupted, &loop,
                                 &QEventLoop::quit);
                loop.exec();
            }
        }

        const qint64 end = QDateTime::currentMSecsSinceEpoch();
        // The summary is written after every path that leaves the loop through an interrupt.
        call.console.write(json ? jsonLine(watchSummaryJson(watch.summary(), end))
                                : watchSummaryLine(watch.summary(), end));
        return ExitSuccess;
    }

private:
    // The names of from that are not in without.
    static QStringList names(const QStringList &from, const QStringList &without)
    {
        QStringList left;
        for (const QString &name : from) {
            if (!without.contains(name))
                left.append(name);
        }
        return left;
    }

    // Module i is paired with diagnosis i, which relies on diagnoses returning one entry per
    // module, in the same order.
    static QVector<ModuleState> states(const Session &plant, bool serviceMode)
    {
        const QList<Diagnosis> diagnoses = plant.diagnoses(serviceMode);
        QVector<ModuleState> result;
        result.reserve(plant.modules().size());
        for (int i = 0; i < plant.modules().size(); ++i)
            result.append(moduleState(plant.modules().at(i), diagnoses.at(i)));
        return result;
    }
};

} // namespace

// Creates the command behind "watch".
std::unique_ptr<Command> makeWatchCommand()
{
    return std::make_unique<WatchCommand>();
}
