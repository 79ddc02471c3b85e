/*
 * Runs voriza-cli's command line in two stages. A top-level parser handles --help and --version
 * and takes the command name. A second parser, built from the shared options plus the command's
 * own addArguments, then reads everything after that name. The device key is checked before the
 * command runs, and after it runs, outputChecked turns unwritten standard output into a failure.
 * Help texts are assembled from the command table, and every path returns an exit status from
 * exitstatus.h.
 */
#include "cli/dispatcher.h"

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/exitstatus.h"
#include "cli/invocation.h"
#include "protocol/devicekey.h"
#include "version.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace {

const QString Program = QStringLiteral("voriza-cli");

// The tool's --help shows this table, and so does a command's --help unless that command has a
// table of its own.
const char ExitStatusHelp[] = "Exit statuses:\n"
                              "  0  success\n"
                              "  1  the module answered with an error or refused\n"
                              "  2  usage or configuration error (bad arguments, malformed "
                              "device key, no usable interface, output that cannot be "
                              "written)\n"
                              "  3  no module found, or the target matches none or several\n"
                              "  4  network error (port in use, send failed)\n"
                              "  5  time-out\n";

// Data that did not reach standard output (a full disk, a closed pipe, a
// device error) must not pass for a complete listing: a script that
// redirected it would keep a truncated file. The run's own failure, when it
// had one, says more and stays.
int outputChecked(Console &console, int status, bool outputIsProduct = true)
{
    const QString error = console.outputError();
    if (error.isEmpty())
        return status;
    console.message(QStringLiteral("Standard output could not be written: %1").arg(error));
    // Worked cases: a run returning ExitSuccess after a failed write becomes ExitUsage (2); a run
    // returning a time-out keeps 5; with outputIsProduct false, success stays success.
    return outputIsProduct && status == ExitSuccess ? ExitUsage : status;
}

// QCommandLineParser writes the executable path as it was started into the
// usage line; the help shows the program and the command instead.
QString helpText(const QCommandLineParser &parser, const QString &command)
{
    QString text = parser.helpText();
    const QStringList arguments = QCoreApplication::arguments();
    const QString started
        = QStringLiteral("Usage: ") + (arguments.isEmpty() ? QString() : arguments.constFirst());
    const QString wanted = QStringLiteral("Usage: ") + Program
        + (command.isEmpty() ? QString() : QLatin1Char(' ') + command);
    // The path is replaced only when the text starts with exactly "Usage: " and the path;
    // otherwise Qt's text is left as it is.
    if (text.startsWith(started))
        text.replace(0, started.size(), wanted);
    return text;
}

const CommandEntry *findCommand(const QString &name)
{
    for (const CommandEntry &entry : commandTable()) {
        if (name == QLatin1String(entry.name))
            return &entry;
    }
    return nullptr;
}

QString toolHelp(const QCommandLineParser &parser)
{
    QString text = helpText(parser, QString());
    text += QStringLiteral("\nCommands:\n");
    for (const CommandEntry &entry : commandTable())
        text += QStringLiteral("  %1%2\n")
                    .arg(QLatin1String(entry.name), -18)
                    .arg(QLatin1String(entry.summary));
    text += QStringLiteral("\n\"voriza-cli COMMAND --help\" shows a command's options.\n\n");
    text += QLatin1String(ExitStatusHelp);
    for (const CommandEntry &entry : commandTable()) {
        // Each command is built only to ask for its own table; the temporary object is destroyed
        // at the end of the statement.
        if (const char *own = entry.make()->exitStatusHelp())
            text += QLatin1Char('\n') + QLatin1String(own);
    }
    return text;
}

int runCommand(const CommandEntry &entry, const QStringList &arguments, Console &console,
               const EngineTimings &timings)
{
    const QString name = QLatin1String(entry.name);
    QCommandLineParser parser;
    parser.setApplicationDescription(QLatin1String(entry.summary));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help."));
    parser.addOption(help);
    parser.addOption({QStringLiteral("interface"),
                      QStringLiteral("Scans on this network interface only (may be given more "
                                     "than once; default: every usable interface)."),
                      QStringLiteral("NAME")});
    const std::unique_ptr<Command> command = entry.make();
    command->addArguments(parser);

    Invocation invocation(name, parser, console, timings);
    // QCommandLineParser takes the first element as the program, so "voriza-cli NAME" is put
    // before the command's arguments.
    if (!parser.parse(QStringList {Program + QLatin1Char(' ') + name} + arguments))
        return invocation.usageError(parser.errorText());
    // Help is answered before the key check, so a command's --help still works with a malformed
    // device key.
    if (parser.isSet(help)) {
        const char *own = command->exitStatusHelp();
        console.write(
            (helpText(parser, name) + QLatin1Char('\n') + QLatin1String(own ? own : ExitStatusHelp))
                .toLocal8Bit());
        return outputChecked(console, ExitSuccess);
    }
    // With the build's key in place of a malformed one every encrypted
    // command would only time out, saying nothing about the key.
    const QStringList keyProblems = deviceSecretProblems();
    if (!keyProblems.isEmpty()) {
        for (const QString &problem : keyProblems)
            console.message(problem);
        return ExitUsage;
    }
    // outputIsProduct is asked after the run, as command.h requires, to decide whether a failed
    // write fails the run.
    const int status = command->run(invocation);
    return outputChecked(console, status, command->outputIsProduct());
}

} // namespace

int runCli(const QStringList &arguments, Console &console, const EngineTimings &timings)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Finds the NX4+ CPU modules on the network and runs the functions of the "
                       "NX4+ Voriza window on them, for scripts and terminals."));
    // Everything behind the command is the command's: its own parser reads it.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Shows the version."));
    parser.addOption(help);
    parser.addOption(version);
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("The command to run."),
                                 QStringLiteral("COMMAND [ARGUMENTS]"));

    if (!parser.parse(arguments)) {
        console.message(parser.errorText());
        console.message(QStringLiteral("Try \"voriza-cli --help\"."));
        return ExitUsage;
    }
    // Version is checked before help, so a command line with both prints the version.
    if (parser.isSet(version)) {
        console.write((Program + QStringLiteral(" " VORIZA_VERSION "\n")).toLocal8Bit());
        return outputChecked(console, ExitSuccess);
    }
    const QStringList rest = parser.positionalArguments();
    if (parser.isSet(help)) {
        console.write(toolHelp(parser).toLocal8Bit());
        return outputChecked(console, ExitSuccess);
    }
    // With no command, the help goes to standard error and the run ends with a usage error, since
    // no output was asked for.
    if (rest.isEmpty()) {
        console.message(toolHelp(parser));
        return ExitUsage;
    }
    const CommandEntry *entry = findCommand(rest.constFirst());
    if (!entry) {
        console.message(QStringLiteral("Unknown command \"%1\".").arg(rest.constFirst()));
        console.message(QStringLiteral("Try \"voriza-cli --help\"."));
        return ExitUsage;
    }
    // rest.mid(1) drops the command name and hands the rest to the command's own parser.
    return runCommand(*entry, rest.mid(1), console, timings);
}
