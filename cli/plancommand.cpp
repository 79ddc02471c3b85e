/*
 * Implements plan check, apply and export. runAction validates actions and options, reads and
 * validates the plan file, chooses interfaces, checks --park against their subnets, scans and
 * compares; check reports, apply orders the changes, confirms, runs a pre-flight, writes an undo
 * file, sends the changes while watching for interrupts, then rescans and reports; export scans
 * and writes the as-built plan. The steps share state through the members: format and parking are
 * set while validating, plan when the file is read, and found and statuses are overwritten by
 * every scan, so the report after apply shows the plant as it answers after the changes.
 */
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/exitstatus.h"
#include "cli/invocation.h"
#include "cli/platform.h"
#include "cli/session.h"
#include "plan/changeorder.h"
#include "plan/journal.h"
#include "plan/planapply.h"
#include "plan/planfile.h"
#include "plan/planreport.h"
#include "plan/planrun.h"
#include "plan/recordcommands.h"
#include "protocol/nx4data.h"
#include "rules/addressvalidation.h"
#include "rules/printabletext.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>

// voriza-cli plan check|apply|export: commissioning from a plan file.

namespace {

// Compared with the first positional argument to choose the action.
const QString Check = QStringLiteral("check");
const QString Apply = QStringLiteral("apply");
const QString Export = QStringLiteral("export");

// Returned by exitStatusHelp for this command's help text.
const char PlanExitStatusHelp[]
    = "Exit statuses of plan check, apply and export:\n"
      "  0  check: every planned module was found as planned and none is unexpected;\n"
      "     apply: every change was done and every planned module is as planned\n"
      "     afterwards (found modules the plan does not name do not count);\n"
      "     export: the plan was written\n"
      "  1  apply: not every change was done: the pre-flight or the ordering refused a\n"
      "     module (nothing is sent then without --keep-going), the run was not\n"
      "     confirmed, a change failed (the run stops there without --keep-going),\n"
      "     or it was interrupted (Ctrl-C, SIGTERM, SIGHUP)\n"
      "  2  usage error: bad arguments, an invalid --park, a plan with errors or\n"
      "     too large; export: the file cannot be written; check, export and\n"
      "     apply --dry-run: standard output cannot be written\n"
      "  3  no module answered\n"
      "  4  network error (port in use, send failed)\n"
      "  6  check: the plant is not as planned (a module differs, is missing, is\n"
      "     unexpected or in conflict); apply: every change was done, yet a planned\n"
      "     module is not as planned afterwards (missing, or changed meanwhile)\n";

// "1 change", "3 changes".
QString counted(int count, const char *noun)
{
    // The noun gets an s for every count but one: 1 gives "1 change", 0 gives "0 changes", 3 gives
    // "3 changes".
    return QStringLiteral("%1 %2%3").arg(count).arg(QLatin1String(noun),
                                                    count == 1 ? QString() : QStringLiteral("s"));
}

QString kindName(PlannedChange::Kind kind)
{
    // Every kind named in the switch has a name; any other value falls through to an empty string.
    switch (kind) {
    case PlannedChange::Name:
        return QStringLiteral("name");
    case PlannedChange::Address:
        return QStringLiteral("address");
    case PlannedChange::Dhcp:
        return QStringLiteral("dhcp");
    }
    return {};
}

// The same list for programs: {"changes": [...], "refusals": [...]}.
QByteArray changeListJson(const ChangeOrder &order, const QVector<ModuleSnapshot> &found)
{
    // Steps are numbered from one, and every index in change.after is written plus one, the same
    // shift step gets: after {0, 2} becomes [1, 3].
    QJsonArray changes;
    for (int i = 0; i < order.changes.size(); ++i) {
        const PlannedChange &change = order.changes.at(i);
        // change.found is an index into found, the scan the order was made from.
        const ModuleSnapshot &module = found.at(change.found);
        QJsonArray after;
        for (int before : change.after)
            after.append(before + 1);
        changes.append(QJsonObject {{QStringLiteral("step"), i + 1},
                                    {QStringLiteral("serial"), module.address.serialNo},
                                    {QStringLiteral("mac"), module.address.macText},
                                    {QStringLiteral("name"), module.address.deviceName},
                                    {QStringLiteral("change"), kindName(change.kind)},
                                    {QStringLiteral("description"), change.description(module)},
                                    {QStringLiteral("parking"), change.parking},
                                    {QStringLiteral("after"), after}});
    }
    QJsonArray refusals;
    for (const Refusal &refusal : order.refusals) {
        QJsonObject object {{QStringLiteral("reason"), refusal.reason}};
        // A negative found means the refusal belongs to no scanned module, so serial and mac are
        // left out.
        if (refusal.found >= 0) {
            object.insert(QStringLiteral("serial"), found.at(refusal.found).address.serialNo);
            object.insert(QStringLiteral("mac"), found.at(refusal.found).address.macText);
        }
        refusals.append(object);
    }
    return QJsonDocument(QJsonObject {{QStringLiteral("changes"), changes},
                                      {QStringLiteral("refusals"), refusals}})
        .toJson(QJsonDocument::Indented);
}

class PlanCommand : public Command
{
public:
    const char *exitStatusHelp() const override { return PlanExitStatusHelp; }

    void addArguments(QCommandLineParser &parser) override
    {
        parser.addPositionalArgument(
            QStringLiteral("ACTION"),
            QStringLiteral("check PLAN: compares the plant with the plan file.\n"
                           "apply PLAN: changes every module that differs, in a safe order, "
                           "then checks again.\n"
                           "export: writes the plant as a plan file (the as-built list)."),
            QStringLiteral("check|apply|export"));
        parser.addPositionalArgument(
            QStringLiteral("PLAN"),
            QStringLiteral("The plan: CSV (';' or ','), a header naming serial or mac, and "
                           "any of name, ip, mask, gateway, dhcp."),
            QStringLiteral("[PLAN]"));
        parser.addOption({QStringLiteral("format"),
                          QStringLiteral("check and apply's report, apply --dry-run's list: "
                                         "table, csv (not for the list) or json. Default: "
                                         "table on a terminal, json otherwise. export writes "
                                         "a plan file: csv only."),
                          QStringLiteral("FORMAT")});
        parser.addOption({QStringLiteral("dry-run"),
                          QStringLiteral("apply: prints the ordered list of changes and sends "
                                         "nothing.")});
        parser.addOption({QStringLiteral("yes"),
                          QStringLiteral("apply: does not ask before sending; also changes "
                                         "modules that run a software update (restarts them).")});
        parser.addOption({QStringLiteral("keep-going"),
                          QStringLiteral("apply: sends what can be done although the pre-flight "
                                         "refused some modules, and after a failed change goes "
                                         "on with the changes that do not wait for it.")});
        parser.addOption({QStringLiteral("park"),
                          QStringLiteral("apply: a free address through which modules that swap "
                                         "addresses are moved: in the PC's subnet on the "
                                         "modules' interface, not its network, broadcast or "
                                         "own address, and no module answering for it. "
                                         "Without it such modules are refused."),
                          QStringLiteral("ADDRESS")});
        parser.addOption({QStringLiteral("output"),
                          QStringLiteral("export: writes to this file instead of standard "
                                         "output."),
                          QStringLiteral("FILE")});
    }

    int run(Invocation &call) override
    {
        // A reader of standard output that goes away must not end a run
        // between two changes.
        Platform::ignoreBrokenPipe();
        return runAction(call);
    }

    // apply's product is the plant as planned: its report that could not be
    // written is said, and its status stays what the plant says.
    bool outputIsProduct() const override { return !changesModules; }

private:
    // Checks run cheapest first: positional arguments, option combinations, format and the shape
    // of --park, all before the plan file is read or any interface is opened.
    int runAction(Invocation &call)
    {
        const QStringList arguments = call.positional();
        const QString action = arguments.value(0);
        if (action != Check && action != Apply && action != Export)
            return call.usageError(QStringLiteral("plan needs check, apply or export."));
        if (action == Export && arguments.size() != 1)
            return call.usageError(QStringLiteral("plan export takes no plan file."));
        if (action != Export && arguments.size() != 2)
            return call.usageError(QStringLiteral("plan %1 takes one plan file.").arg(action));
        // The apply-only options are refused for check and export rather than silently ignored.
        if (action != Apply) {
            for (const char *option : {"dry-run", "yes", "keep-going", "park"}) {
                if (call.parser.isSet(QString::fromLatin1(option)))
                    return call.usageError(
                        QStringLiteral("--%1 is for plan apply.").arg(QLatin1String(option)));
            }
        }
        if (action != Export && call.parser.isSet(QStringLiteral("output")))
            return call.usageError(QStringLiteral("--output is for plan export."));
        // readFormat also applies the terminal or JSON default, so only an explicit unknown name
        // fails here.
        if (!readFormat(call))
            return call.usageError(QStringLiteral("Unknown format \"%1\": table, csv or json.")
                                       .arg(call.parser.value(QStringLiteral("format"))));
        // Only an explicit --format is judged for export; the default filled in by readFormat is
        // not used by exportPlan.
        if (action == Export && call.parser.isSet(QStringLiteral("format"))
            && format != ReportFormat::Csv)
            return call.usageError(
                QStringLiteral("plan export writes a plan file: --format csv only."));
        // The dry-run list exists as table or JSON only.
        if (action == Apply && call.parser.isSet(QStringLiteral("dry-run"))
            && format == ReportFormat::Csv)
            return call.usageError(
                QStringLiteral("plan apply --dry-run lists the changes as table or json."));
        // --park is judged in two steps: its own address here, its subnet after the interfaces are
        // chosen.
        if (call.parser.isSet(QStringLiteral("park"))) {
            // Four dotted numbers, nothing the resolver would also take
            // ("10.0.0" is 10.0.0.0 to it).
            static const QRegularExpression quad(
                QStringLiteral("^[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}$"));
            const QString text = call.parser.value(QStringLiteral("park"));
            parking = QHostAddress(normalizeAddress(text));
            // Both tests must pass: "10.0.0" fails the pattern although the resolver would take
            // it, and the protocol test catches a text the pattern takes that is no IPv4 address.
            if (!quad.match(text).hasMatch() || parking.protocol() != QAbstractSocket::IPv4Protocol)
                return call.usageError(
                    QStringLiteral("--park: \"%1\" is no IPv4 address.").arg(text));
            // Without subnets only the address itself is judged here; its
            // subnet once the interfaces are known.
            const QString problem = parkingProblem(parking, {});
            // With no subnets passed, the one problem expected here is the subnet one; any other
            // problem text ends the run with ExitUsage.
            if (!problem.contains(QLatin1String("none of the PC's subnets")))
                return call.usageError(QStringLiteral("--park: %1.").arg(problem));
        }
        // Export needs no plan file, so it leaves before the file is read.
        if (action == Export)
            return exportPlan(call);

        // Everything in the plan is checked before anything goes out.
        const QString path = arguments.at(1);
        // Warnings are printed and the run goes on; any error stops it before an interface is
        // chosen or anything is sent.
        plan = readPlanFile(path);
        for (const PlanProblem &warning : qAsConst(plan.warnings))
            call.console.message(QStringLiteral("%1: warning: %2").arg(path, warning.toString()));
        if (!plan.isValid()) {
            for (const PlanProblem &error : qAsConst(plan.errors))
                call.console.message(QStringLiteral("%1: %2").arg(path, error.toString()));
            return call.fail(ExitUsage,
                             QStringLiteral("%1 in the plan: nothing sent.")
                                 .arg(counted(plan.errors.size(), "error")));
        }

        // Interfaces come before the subnet check of --park, since its subnets are taken from
        // them.
        int status = chooseInterfaces(call);
        if (status != ExitSuccess)
            return status;
        // parking stays null unless --park was given and passed the checks above.
        if (!parking.isNull()) {
            QList<PcSubnet> subnets;
            for (const ScanInterface &scanned : call.session().interfaces())
                subnets.append({scanned.networkInterface.name(), scanned.entry.ip(),
                                scanned.entry.prefixLength()});
            // Also sets parkingInterface, which orderChanges receives together with the address.
            const QString problem = parkingProblem(parking, subnets, &parkingInterface);
            if (!problem.isEmpty())
                return call.usageError(QStringLiteral("--park: %1.").arg(problem));
        }
        status = scan(call);
        if (status != ExitSuccess)
            return status;
        // Only check and apply reach this point; export left earlier.
        return action == Check ? check(call) : apply(call);
    }

    // Sets the member format and returns false only for a name it does not know.
    bool readFormat(Invocation &call)
    {
        QString name = call.parser.value(QStringLiteral("format"));
        if (name.isEmpty())
            name = call.console.outputIsTerminal() ? QStringLiteral("table")
                                                   : QStringLiteral("json");
        if (name == QLatin1String("table"))
            format = ReportFormat::Table;
        else if (name == QLatin1String("csv"))
            format = ReportFormat::Csv;
        else if (name == QLatin1String("json"))
            format = ReportFormat::Json;
        else
            return false;
        return true;
    }

    int chooseInterfaces(Invocation &call)
    {
        return call.session().chooseInterfaces(call.parser.values(QStringLiteral("interface")));
    }

    // Scans; no module answering is an error of its own, whatever the
    // action.
    int scan(Invocation &call)
    {
        // Each call replaces found and statuses, so steps that run after a rescan see the new
        // plant.
        Session &plant = call.session();
        const int status = plant.scan();
        if (status != ExitSuccess)
            return status;
        found = plant.modules();
        if (found.isEmpty())
            return call.fail(ExitNotFound, QStringLiteral("No module found."));
        // The plan's rows and the scanned modules are compared afresh after every scan.
        statuses = comparePlan(plan.modules, found);
        return ExitSuccess;
    }

    void report(Invocation &call)
    {
        // The report goes through write, the one-line summary through message.
        call.console.write(checkReport(statuses, plan.modules, found, format));
        call.console.message(checkSummary(statuses, found.size()));
    }

    // Gateways the rules allow but that are unlikely to route: check warns,
    // apply sends them only with --yes.
    QList<PlanProblem> warnAboutGateways(Invocation &call)
    {
        // Each warning is prefixed with the plan path, the second positional argument, which only
        // check and apply have.
        const QList<PlanProblem> warnings = gatewayWarnings(plan.modules, found, statuses);
        for (const PlanProblem &warning : warnings)
            call.console.message(
                QStringLiteral("%1: warning: %2").arg(call.positional().at(1), warning.toString()));
        return warnings;
    }

    int check(Invocation &call)
    {
        // The gateway warnings do not change check's status.
        warnAboutGateways(call);
        report(call);
        // allAsPlanned also counts modules the plan does not name, which apply's plannedAsPlanned
        // leaves out.
        return allAsPlanned(statuses) ? ExitSuccess : ExitNotAsPlanned;
    }

    int apply(Invocation &call)
    {
        // Ordered from the same plan, scan and statuses the report uses, including the parking
        // address for modules that swap addresses.
        const ChangeOrder order
            = orderChanges(plan.modules, found, statuses, parking, parkingInterface);
        const QString list = changeListText(order, found);
        const QList<PlanProblem> warnings = warnAboutGateways(call);
        // A dry run sends nothing; its status depends only on whether the ordering refused a
        // module, not on the gateway warnings.
        if (call.parser.isSet(QStringLiteral("dry-run"))) {
            call.console.write(format == ReportFormat::Json
                                   ? changeListJson(order, found)
                                   : printableText(list, QStringLiteral("\n")).toUtf8());
            return order.refusals.isEmpty() ? ExitSuccess : ExitRefused;
        }
        // The same list with --yes as without: a log of the run shows what
        // was meant to happen.
        call.console.message(list.trimmed());
        // Set only past the dry-run branch, so outputIsProduct turns false only for a real apply.
        changesModules = true;
        // Nothing to send: the report shows the scan as it stands, and refusals still make the
        // status ExitRefused.
        if (order.changes.isEmpty()) {
            report(call);
            if (!order.refusals.isEmpty())
                return ExitRefused;
            return plannedAsPlanned(statuses) ? ExitSuccess : ExitNotAsPlanned;
        }

        const bool yes = call.parser.isSet(QStringLiteral("yes"));
        // Gateway warnings block the run unless --yes is given, and nothing has been sent yet.
        if (!warnings.isEmpty() && !yes)
            return call.fail(ExitRefused,
                             QStringLiteral("%1 in the plan: confirm with --yes: nothing sent.")
                                 .arg(counted(warnings.size(), "warning")));
        ApplyOptions options;
        options.keepGoing = call.parser.isSet(QStringLiteral("keep-going"));
        options.yes = yes;
        Session &plant = call.session();
        // The pre-flight holds every target address against the scan: one
        // that listed only part of what answered cannot tell who holds them.
        if (plant.moduleCapReached() > 0)
            return call.fail(ExitRefused,
                             QStringLiteral("The scan listed only %1 modules of more that "
                                            "answered: nothing sent.")
                                 .arg(plant.moduleCapReached()));
        // The commands work on the session's modules and runner and are given the session's change
        // journal.
        RecordCommands commands(plant.modules(), plant.runner(), &plant.changeJournal());

        // The question comes after the list printed above and before the pre-flight asks any
        // module.
        if (!yes
            && !call.console.askYesNo(
                QStringLiteral("Send these %1?").arg(counted(order.changes.size(), "change"))))
            return call.fail(ExitRefused, QStringLiteral("Not confirmed (--yes): nothing sent."));

        // Nothing goes out before every module of the run has been asked.
        const Preflight checked = preflight(order.changes, found, &commands, options);
        // Refusals from the ordering stop the run as well as a failed pre-flight; --keep-going
        // alone lets it continue with what can be done.
        if (!checked.passed() || !order.refusals.isEmpty()) {
            for (const QString &reason : preflightReasons(checked, order.changes, found))
                call.console.message(QStringLiteral("pre-flight: %1").arg(reason));
            if (!options.keepGoing)
                return call.fail(ExitRefused,
                                 QStringLiteral("Not every module can be changed as planned: "
                                                "nothing sent (--keep-going sends what can be "
                                                "done)."));
        }

        // The way back, before anything changes.
        const QString undo = undoFilePath();
        // The undo rows are built from the scan taken before any change, and a failure to write
        // them stops the run with nothing sent.
        QString undoError;
        QStringList undoNotes;
        const QList<PlannedModule> undoRows = undoPlan(order.changes, found, &undoNotes);
        for (const QString &note : qAsConst(undoNotes))
            call.console.message(QStringLiteral("undo: %1").arg(note));
        if (!writeUndoFile(undo, undoRows, &undoError))
            return call.fail(ExitRefused,
                             QStringLiteral("The undo file could not be written: "
                                            "%1: nothing sent.")
                                 .arg(undoError));
        call.console.message(QStringLiteral("Undo file: %1").arg(undo));

        // From here on an interrupt finishes the change in flight and ends
        // the run before the next one.
        InterruptWatcher interrupt;
        // The lambda holds interrupt by reference; the watcher lives until apply returns, past
        // applyChanges.
        options.interrupted = [&interrupt] {
            // A signal that came while no command waited is still queued.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            // Pending events are processed first so a signal queued while no command waited is
            // seen before the next change.
            return interrupt.isInterrupted();
        };
        QElapsedTimer clock;
        clock.start();
        // Each outcome is printed as it arrives, numbered by its position in the order.
        const QList<ChangeOutcome> outcomes
            = applyChanges(order.changes, found, &commands, options, checked,
                           [&](int position, const ChangeOutcome &outcome) {
                               call.console.message(progressLine(position, order, found, outcome));
                           });
        // Read after the run, so an interrupt during the last change still counts.
        const bool interrupted = interrupt.isInterrupted();
        const bool allDone = tally(call, order, outcomes, clock.elapsed(), interrupted);
        // After an incomplete run the parked modules and the undo command are printed; an
        // interrupted run stops here without the rescan.
        if (!allDone) {
            wayBack(call, order, outcomes, undo);
            if (interrupted)
                return ExitRefused;
        }

        // The scan after the changes is what counts, not what the commands
        // said: the report shows the plant as it now answers.
        const int scanned = scan(call);
        if (scanned != ExitSuccess)
            return scanned;
        report(call);
        // Any unfinished change or refusal makes the status ExitRefused even when the rescan
        // matches the plan.
        if (!allDone || !order.refusals.isEmpty())
            return ExitRefused;
        return plannedAsPlanned(statuses) ? ExitSuccess : ExitNotAsPlanned;
    }

    // The run's tally and what was not done; true when every change was.
    bool tally(Invocation &call, const ChangeOrder &order, const QList<ChangeOutcome> &outcomes,
               qint64 elapsed, bool interrupted)
    {
        // runTally decides whether every change was done; its summary and lines for what was not
        // sent are printed here.
        const RunTally told = runTally(order, outcomes, found, elapsed, interrupted);
        call.console.message(told.summary);
        for (const QString &line : told.notSent)
            call.console.message(line);
        return told.allDone;
    }

    // After a run that did not go to plan: which modules wait on the free
    // address, and how to go back to where the run started.
    void wayBack(Invocation &call, const ChangeOrder &order, const QList<ChangeOutcome> &outcomes,
                 const QString &undo)
    {
        // Lists the modules parked on the free address after a run that did not finish.
        for (const QString &line : parkedLines(order, outcomes, found, parking))
            call.console.message(line);
        // The undo command is printed only when at least one change was actually sent.
        const bool anySent = std::any_of(outcomes.cbegin(), outcomes.cend(),
                                         [](const ChangeOutcome &o) { return o.sent; });
        if (anySent)
            call.console.message(undoCommandLine(undo, parking));
    }

    int exportPlan(Invocation &call)
    {
        int status = chooseInterfaces(call);
        if (status != ExitSuccess)
            return status;
        status = scan(call);
        if (status != ExitSuccess)
            return status;
        QStringList notes;
        // asBuilt turns the scan into plan rows, and its notes are printed with an "as built"
        // prefix.
        const QByteArray bytes = writePlan(asBuilt(found, &notes));
        for (const QString &note : qAsConst(notes))
            call.console.message(QStringLiteral("as built: %1").arg(note));

        const QString output = call.parser.value(QStringLiteral("output"));
        // Without --output the plan goes through write like the other reports.
        if (output.isEmpty()) {
            call.console.write(bytes);
        } else {
            // QSaveFile replaces the target only on a successful commit, so a failed open, short
            // write or commit leaves an existing file as it was.
            QSaveFile file(output);
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()
                || !file.commit())
                return call.fail(ExitUsage,
                                 QStringLiteral("Unable to open file\n%1").arg(file.errorString()));
        }
        return ExitSuccess;
    }

    // Overwritten by readFormat before any report is made.
    ReportFormat format = ReportFormat::Table;
    bool changesModules = false; // apply, not a dry run
    // Null unless --park was given; orderChanges and the way-back lines receive it as it stands.
    QHostAddress parking;
    // Filled by parkingProblem once the interfaces are known.
    QString parkingInterface;
    Plan plan;
    // The latest scan; every call of scan replaces it together with statuses.
    QVector<ModuleSnapshot> found;
    QList<ModuleStatus> statuses;
};

} // namespace

std::unique_ptr<Command> makePlanCommand()
{
    return std::make_unique<PlanCommand>();
}
