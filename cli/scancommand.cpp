/*
 * Implements the scan command. It checks the arguments, sets the module cap, chooses the
 * interfaces and scans through the Session. It then builds one ScanRow per module, holding the
 * module's cell texts, its diagnosis and its partner, and formats them as table, CSV or JSON. The
 * bytes always go to standard output when no file is named, but go to a file only when the scan
 * succeeded.
 */
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/exitstatus.h"
#include "cli/invocation.h"
#include "cli/scanformat.h"
#include "cli/session.h"
#include "engine/tablerow.h"

#include <QCommandLineParser>
#include <QSaveFile>

namespace {

class ScanCommand : public Command
{
public:
    void addArguments(QCommandLineParser &parser) override
    {
        parser.addOption({QStringLiteral("format"),
                          QStringLiteral("table, csv (the window's \"Export to CSV\" file) or "
                                         "json. Default: table on a terminal, json otherwise."),
                          QStringLiteral("FORMAT")});
        parser.addOption({QStringLiteral("output"),
                          QStringLiteral("Writes to this file instead of standard output, only "
                                         "when the scan succeeds (a file there is kept "
                                         "otherwise)."),
                          QStringLiteral("FILE")});
        parser.addOption({QStringLiteral("max-modules"),
                          QStringLiteral("Lists at most N modules (default %1); the output says "
                                         "when more answered.")
                              .arg(ScanRecords::DefaultModuleCap),
                          QStringLiteral("N")});
    }

    int run(Invocation &call) override
    {
        if (!call.positional().isEmpty())
            return call.usageError(QStringLiteral("scan takes no arguments."));
        const QString output = call.parser.value(QStringLiteral("output"));
        // Colour and the table default apply only when writing to a terminal on standard output; a
        // named file defaults to JSON even when started from a terminal.
        const bool toTerminal = output.isEmpty() && call.console.outputIsTerminal();
        QString format = call.parser.value(QStringLiteral("format"));
        if (format.isEmpty())
            format = toTerminal ? QStringLiteral("table") : QStringLiteral("json");
        // The format is checked before the session is obtained, so a bad option fails before any
        // scanning.
        if (format != QLatin1String("table") && format != QLatin1String("csv")
            && format != QLatin1String("json"))
            return call.usageError(
                QStringLiteral("Unknown format \"%1\": table, csv or json.").arg(format));

        Session &plant = call.session();
        if (call.parser.isSet(QStringLiteral("max-modules"))) {
            bool ok = false;
            const int cap = call.parser.value(QStringLiteral("max-modules")).toInt(&ok);
            // toInt fails on text that is not a number, and 0 or a negative cap is refused.
            if (!ok || cap < 1)
                return call.usageError(QStringLiteral("--max-modules takes a number from 1."));
            plant.setModuleCap(cap);
        }
        int status = plant.chooseInterfaces(call.parser.values(QStringLiteral("interface")));
        if (status != ExitSuccess)
            return status;
        // A failed send still lists what answered, as the window does.
        status = plant.scan();

        // The diagnoses are indexed in step with plant.modules(), one for each module.
        const QList<Diagnosis> diagnoses
            = plant.diagnoses(Invocation::serviceModeFromEnvironment());
        QList<ScanRow> rows;
        for (int i = 0; i < plant.modules().size(); ++i) {
            const ModuleSnapshot &module = plant.modules().at(i);
            // Each row points into plant.modules(), so the rows are valid only while that list
            // stays unchanged.
            rows.append({&module, tableRowTexts(module), diagnoses.at(i),
                         partnerIn(plant.modules(), module)});
        }

        QByteArray bytes;
        // Only JSON reports that the module cap was reached.
        if (format == QLatin1String("csv"))
            bytes = scanCsv(rows);
        else if (format == QLatin1String("json"))
            bytes = scanJson(rows, plant.moduleCapReached());
        else
            bytes = scanTable(rows, toTerminal && call.console.colourOnOutput());

        // A successful scan that found nothing becomes ExitNotFound; an earlier failure keeps its
        // own status. The formatted bytes are still written to standard output.
        if (status == ExitSuccess && rows.isEmpty())
            status = call.fail(ExitNotFound, QStringLiteral("No module found."));
        if (output.isEmpty()) {
            call.console.write(bytes);
        } else if (status == ExitSuccess) {
            // A file a failed scan would only empty stays as it was: the
            // export of the last good scan is worth more than none.
            QSaveFile file(output);
            // QSaveFile writes to a temporary file and replaces the target only on commit, so a
            // short write or a failed commit leaves the old file untouched.
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()
                || !file.commit())
                return call.fail(ExitUsage,
                                 QStringLiteral("Unable to open file\n%1").arg(file.errorString()));
        }
        // With a named file and a failed scan, nothing is written and the scan's status is
        // returned.
        return status;
    }
};

} // namespace

std::unique_ptr<Command> makeScanCommand()
{
    return std::make_unique<ScanCommand>();
}
