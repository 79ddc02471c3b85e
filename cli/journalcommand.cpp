/*
 * Implements the journal command: it validates --format and --since, reads the user's journal file
 * through Journal and prints the entries as a table or JSON with journalReport. Every argument
 * problem returns ExitUsage before the file is opened; lines the reader could not take are counted
 * and reported but do not change the status.
 */
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/exitstatus.h"
#include "cli/invocation.h"
#include "plan/journal.h"
#include "plan/planreport.h"

#include <QCommandLineParser>

// voriza-cli journal: every change sent to a module, by the window or by
// this tool, from the user's journal file.

namespace {

// "2026-12-01" (midnight, local time), "2026-12-01T08:30" or
// "2026-12-01T08:30:00Z"; invalid for anything else.
QDateTime sinceOf(const QString &text)
{
    // QDate reads the date at the start of a longer text too.
    const QDate date = QDate::fromString(text, Qt::ISODate);
    // The length check keeps a date followed by a time from being cut to its date: only a text of
    // exactly ten characters is read as a bare date at midnight local time.
    if (date.isValid() && text.size() == 10)
        return QDateTime(date, QTime(0, 0), Qt::LocalTime);
    // Longer texts go through QDateTime's ISO parser; anything it rejects comes back invalid,
    // which run turns into a usage error.
    return QDateTime::fromString(text, Qt::ISODate);
}

class JournalCommand : public Command
{
public:
    void addArguments(QCommandLineParser &parser) override
    {
        parser.addOption({QStringLiteral("since"),
                          QStringLiteral("Only the changes from then on: a date (2026-12-01, "
                                         "from midnight local time) or a time "
                                         "(2026-12-01T08:30, local time unless it ends in Z)."),
                          QStringLiteral("DATE")});
        parser.addOption({QStringLiteral("format"),
                          QStringLiteral("table or json. Default: table on a terminal, json "
                                         "otherwise."),
                          QStringLiteral("FORMAT")});
    }

    int run(Invocation &call) override
    {
        if (!call.positional().isEmpty())
            return call.usageError(QStringLiteral("journal takes no arguments."));
        // Without --format the choice follows whether standard output is a terminal, so pipes get
        // JSON.
        QString name = call.parser.value(QStringLiteral("format"));
        if (name.isEmpty())
            name = call.console.outputIsTerminal() ? QStringLiteral("table")
                                                   : QStringLiteral("json");
        // Checked after the default is filled in, so only an explicitly given unknown name fails.
        if (name != QLatin1String("table") && name != QLatin1String("json"))
            return call.usageError(
                QStringLiteral("Unknown format \"%1\": table or json.").arg(name));
        // Stays a default-constructed QDateTime when --since is absent; that is what read then
        // receives.
        QDateTime since;
        if (call.parser.isSet(QStringLiteral("since"))) {
            since = sinceOf(call.parser.value(QStringLiteral("since")));
            if (!since.isValid())
                return call.usageError(QStringLiteral("--since needs a date (2026-12-01) or a "
                                                      "time (2026-12-01T08:30)."));
        }

        const Journal journal;
        QList<JournalEntry> entries;
        int skipped = 0;
        QString error;
        // A journal that cannot be read ends as ExitUsage with Journal's own error text.
        if (!journal.read(&entries, since, &skipped, &error))
            return call.fail(ExitUsage, error);
        // Skipped lines are only noted; the run still succeeds with the entries that could be
        // read.
        if (skipped > 0)
            call.console.message(QStringLiteral("%1: %2 line(s) that are no entry skipped.")
                                     .arg(journal.path())
                                     .arg(skipped));
        // The report goes through write, apart from the notes passed to message above.
        call.console.write(journalReport(
            entries, name == QLatin1String("json") ? ReportFormat::Json : ReportFormat::Table));
        return ExitSuccess;
    }
};

} // namespace

std::unique_ptr<Command> makeJournalCommand()
{
    return std::make_unique<JournalCommand>();
}
