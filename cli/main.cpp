#include "cli/console.h"
#include "cli/dispatcher.h"
#include "plan/journal.h"
#include "version.h"

#include <QCoreApplication>
#include <QLoggingCategory>

int main(int argc, char *argv[])
{
    // No widgets and no windowing system: the tool runs on the engine alone.
    QCoreApplication app(argc, argv);
    // The window's names: the journal of changes is one for both.
    setApplicationIdentity();
    QCoreApplication::setApplicationVersion(QStringLiteral(VORIZA_VERSION));
    // The engine's trace lines would mix with the messages on standard
    // error; QT_LOGGING_RULES still switches them on.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));

    Console console;
    return runCli(QCoreApplication::arguments(), console);
}
