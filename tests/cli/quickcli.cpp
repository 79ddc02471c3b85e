#include "cli/console.h"
#include "cli/dispatcher.h"
#include "plan/journal.h"
#include "tests/support/quicktimings.h"
#include "version.h"

#include <QCoreApplication>
#include <QLoggingCategory>

// voriza-cli as the end-to-end tests run it: cli/main.cpp, but with the
// quick timings when VORIZA_QUICK_TIMINGS is set, so that the many runs of a
// suite do not each wait the tool's full scan. A run cannot repeat a scan
// that missed a module, as the set-up scans of the suites do, so its scan
// listens longer than theirs: two passes, half a second in all.
// VORIZA_QUICK_TIMINGS=silent gives the short waits of a case whose module
// never answers the command under test, =taken those of one whose module
// takes its address change (no refusal to wait for); VORIZA_QUICK_TIMINGS=closing puts a
// service-file transfer's silence limit beyond any test's patience, so that
// only the close limit can end a transfer whose module never closes.
// VORIZA_EXPECT_MODULES=N, from a test that knows its plant, ends a quick
// scan once N modules are listed; one that misses a module still listens
// its half second, so a module missing fails the case as it would without.
// N=0 (a plant without modules, or none running) listens a tenth of a second.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    setApplicationIdentity();
    QCoreApplication::setApplicationVersion(QStringLiteral(VORIZA_VERSION));
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));

    EngineTimings timings;
    if (qEnvironmentVariableIsSet("VORIZA_QUICK_TIMINGS")) {
        const QString mode = qEnvironmentVariable("VORIZA_QUICK_TIMINGS");
        timings = mode == QLatin1String("silent") ? silentModuleTimings()
            : mode == QLatin1String("taken")      ? changeTakenTimings()
                                                  : quickTimings();
        // No case of a silent module waits for the refusal of a change.
        if (mode == QLatin1String("silent"))
            timings.commands.changeAnswerWait = changeTakenTimings().commands.changeAnswerWait;
        if (mode == QLatin1String("closing")) {
            timings.transferSilenceLimit = 30 * 60 * 1000;
            // Its module never closes: only the limit ends the transfer, and
            // its length decides nothing.
            timings.transferCloseLimit = 200;
        }
        timings.scan.passes = 2;
        timings.scan.passInterval = 150;
        timings.scan.collectTime = 200;
        timings.scan.enoughModules = qEnvironmentVariableIntValue("VORIZA_EXPECT_MODULES");
        // A plant without modules: no answer can come, and how long the scan
        // listens for none decides nothing.
        if (qEnvironmentVariableIsSet("VORIZA_EXPECT_MODULES") && timings.scan.enoughModules == 0) {
            timings.scan.passes = 1;
            timings.scan.passInterval = 50;
            timings.scan.collectTime = 50;
        }
    }
    Console console;
    return runCli(QCoreApplication::arguments(), console, timings);
}
