#include "cli/commands.h"
#include "cli/console.h"
#include "cli/exitstatus.h"
#include "cli/invocation.h"
#include "cli/session.h"
#include "plan/changeorder.h"
#include "plan/planapply.h"
#include "plan/planfile.h"
#include "plan/planreport.h"
#include "plan/recordcommands.h"
#include "protocol/nx4data.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QSaveFile>

// voriza-cli plan check|apply|export: commissioning from a plan file.

namespace {

const QString Check = QStringLiteral("check");
const QString Apply = QStringLiteral("apply");
const QString Export = QStringLiteral("export");

// "1 change", "3 changes".
QString counted(int count, const char *noun)
{
    return QStringLiteral("%1 %2%3").arg(count).arg(QLatin1String(noun),
                                                    count == 1 ? QString() : QStringLiteral("s"));
}

QList<FoundModule> foundModules(const QList<NX4_Data *> &records)
{
    QList<FoundModule> found;
    found.reserve(records.size());
    for (const NX4_Data *record : records) {
        FoundModule module = foundModule(*record);
        module.interfaceName = record->interfaceName;
        found.append(module);
    }
    return found;
}

QString moduleLabel(const PlannedChange &change, const QList<FoundModule> &found)
{
    const FoundModule &module = found.at(change.found);
    return module.name.isEmpty() ? module.label()
                                 : QStringLiteral("%1 (%2)").arg(module.label(), module.name);
}

// The list of changes as --dry-run prints it and apply shows it before it
// asks: one numbered line each, the refusals after them.
QByteArray changeList(const ChangeOrder &order, const QList<FoundModule> &found)
{
    QString text;
    for (int i = 0; i < order.changes.size(); ++i) {
        const PlannedChange &change = order.changes.at(i);
        text += QStringLiteral("%1. %2: %3")
                    .arg(i + 1)
                    .arg(moduleLabel(change, found), change.description(found.at(change.found)));
        if (found.at(change.found).swUpdateRunning)
            text += change.kind == PlannedChange::Name
                ? QStringLiteral(" [software update running: refused]")
                : QStringLiteral(" [software update running: restarts the CPU, needs --yes]");
        text += QLatin1Char('\n');
    }
    for (const Refusal &refusal : order.refusals) {
        const QString who = refusal.found >= 0 ? found.at(refusal.found).label() : QString();
        text += QStringLiteral("refused: %1%2\n")
                    .arg(who.isEmpty() ? QString() : who + QStringLiteral(": "), refusal.reason);
    }
    if (order.changes.isEmpty() && order.refusals.isEmpty())
        text += QStringLiteral("Nothing to change.\n");
    return text.toUtf8();
}

class PlanCommand : public Command
{
public:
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
                          QStringLiteral("check and apply's report: table, csv or json. "
                                         "Default: table on a terminal, json otherwise."),
                          QStringLiteral("FORMAT")});
        parser.addOption({QStringLiteral("dry-run"),
                          QStringLiteral("apply: prints the ordered list of changes and sends "
                                         "nothing.")});
        parser.addOption({QStringLiteral("yes"),
                          QStringLiteral("apply: does not ask before sending; also changes "
                                         "modules that run a software update (restarts them).")});
        parser.addOption({QStringLiteral("keep-going"),
                          QStringLiteral("apply: after a failed or refused change, goes on with "
                                         "the changes that do not wait for it.")});
        parser.addOption({QStringLiteral("park"),
                          QStringLiteral("apply: a free address in the plant's subnet through "
                                         "which modules that swap addresses are moved; without "
                                         "it such modules are refused."),
                          QStringLiteral("ADDRESS")});
        parser.addOption({QStringLiteral("output"),
                          QStringLiteral("export: writes to this file instead of standard "
                                         "output."),
                          QStringLiteral("FILE")});
    }

    int run(Invocation &call) override
    {
        const QStringList arguments = call.positional();
        const QString action = arguments.value(0);
        if (action == Export) {
            if (arguments.size() != 1)
                return call.usageError(QStringLiteral("plan export takes no plan file."));
            return exportPlan(call);
        }
        if (action != Check && action != Apply)
            return call.usageError(QStringLiteral("plan needs check, apply or export."));
        if (arguments.size() != 2)
            return call.usageError(QStringLiteral("plan %1 takes one plan file.").arg(action));
        if (action == Check) {
            for (const char *option : {"dry-run", "yes", "keep-going", "park"}) {
                if (call.parser.isSet(QString::fromLatin1(option)))
                    return call.usageError(
                        QStringLiteral("--%1 is for plan apply.").arg(QLatin1String(option)));
            }
        }
        if (!readFormat(call))
            return call.usageError(QStringLiteral("Unknown format \"%1\": table, csv or json.")
                                       .arg(call.parser.value(QStringLiteral("format"))));
        parking = QHostAddress(call.parser.value(QStringLiteral("park")));
        if (call.parser.isSet(QStringLiteral("park"))
            && parking.protocol() != QAbstractSocket::IPv4Protocol)
            return call.usageError(QStringLiteral("--park needs an IPv4 address."));

        // Everything in the plan is checked before anything goes out.
        plan = readPlanFile(arguments.at(1));
        for (const PlanProblem &warning : qAsConst(plan.warnings))
            call.console.message(
                QStringLiteral("%1: warning: %2").arg(arguments.at(1), warning.toString()));
        if (!plan.isValid()) {
            for (const PlanProblem &error : qAsConst(plan.errors))
                call.console.message(
                    QStringLiteral("%1: %2").arg(arguments.at(1), error.toString()));
            return call.fail(ExitUsage,
                             QStringLiteral("%1 in the plan: nothing sent.")
                                 .arg(counted(plan.errors.size(), "error")));
        }

        const int scanned = scan(call);
        if (scanned != ExitSuccess)
            return scanned;
        return action == Check ? check(call) : apply(call);
    }

private:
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

    int scan(Invocation &call)
    {
        Session &plant = call.session();
        if (!interfacesChosen) {
            const int status
                = plant.chooseInterfaces(call.parser.values(QStringLiteral("interface")));
            if (status != ExitSuccess)
                return status;
            interfacesChosen = true;
        }
        const int status = plant.scan();
        if (status != ExitSuccess)
            return status;
        found = foundModules(plant.records());
        statuses = comparePlan(plan.modules, found);
        return ExitSuccess;
    }

    int report(Invocation &call)
    {
        call.console.write(checkReport(statuses, plan.modules, found, format));
        call.console.message(checkSummary(statuses, found.size()));
        return allAsPlanned(statuses) ? ExitSuccess : ExitNotAsPlanned;
    }

    int check(Invocation &call)
    {
        for (const PlanProblem &warning : gatewayWarnings(plan.modules, found, statuses))
            call.console.message(
                QStringLiteral("%1: warning: %2").arg(call.positional().at(1), warning.toString()));
        return report(call);
    }

    int apply(Invocation &call)
    {
        const ChangeOrder order = orderChanges(plan.modules, found, statuses, parking);
        const QByteArray list = changeList(order, found);
        if (call.parser.isSet(QStringLiteral("dry-run"))) {
            call.console.write(list);
            return order.refusals.isEmpty() ? ExitSuccess : ExitRefused;
        }
        const bool yes = call.parser.isSet(QStringLiteral("yes"));
        if (order.changes.isEmpty()) {
            call.console.message(QString::fromUtf8(list).trimmed());
            return report(call);
        }
        if (!yes) {
            call.console.message(QString::fromUtf8(list).trimmed());
            if (!call.console.askYesNo(
                    QStringLiteral("Send these %1?").arg(counted(order.changes.size(), "change"))))
                return call.fail(ExitRefused,
                                 QStringLiteral("Not confirmed (--yes): nothing sent."));
        }

        ApplyOptions options;
        options.keepGoing = call.parser.isSet(QStringLiteral("keep-going"));
        options.yes = yes;
        RecordCommands commands(call.session().records());
        const int total = order.changes.size();
        QElapsedTimer clock;
        clock.start();
        const QList<ChangeOutcome> outcomes = applyChanges(
            order.changes, found, &commands, options,
            [&](int position, const ChangeOutcome &outcome) {
                const PlannedChange &change = order.changes.at(position);
                call.console.message(QStringLiteral("[%1/%2] %3: %4: %5 (%6)")
                                         .arg(position + 1)
                                         .arg(total)
                                         .arg(moduleLabel(change, found),
                                              change.description(found.at(change.found)),
                                              outcomeText(outcome.state), outcome.text));
            });
        int sent = 0;
        int failed = 0;
        for (const ChangeOutcome &outcome : outcomes) {
            if (outcome.state == ChangeOutcome::Done || outcome.state == ChangeOutcome::Failed)
                ++sent;
            if (outcome.state != ChangeOutcome::Done)
                ++failed;
        }
        call.console.message(QStringLiteral("%1 of %2 changes sent in %3 s, %4 did not succeed.")
                                 .arg(sent)
                                 .arg(total)
                                 .arg(double(clock.elapsed()) / 1000.0, 0, 'f', 1)
                                 .arg(failed));

        // The scan after the changes is what counts, not what the commands
        // said: the report shows the plant as it now answers.
        const int scanned = scan(call);
        if (scanned != ExitSuccess)
            return scanned;
        const int reported = report(call);
        if (failed > 0 || !order.refusals.isEmpty())
            return ExitRefused;
        return reported;
    }

    int exportPlan(Invocation &call)
    {
        Session &plant = call.session();
        int status = plant.chooseInterfaces(call.parser.values(QStringLiteral("interface")));
        if (status != ExitSuccess)
            return status;
        status = plant.scan();
        if (status != ExitSuccess)
            return status;
        const QList<FoundModule> modules = foundModules(plant.records());
        if (modules.isEmpty())
            return call.fail(ExitNotFound, QStringLiteral("No module found."));
        const QByteArray bytes = writePlan(asBuilt(modules));

        const QString output = call.parser.value(QStringLiteral("output"));
        if (output.isEmpty()) {
            call.console.write(bytes);
        } else {
            QSaveFile file(output);
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()
                || !file.commit())
                return call.fail(ExitUsage,
                                 QStringLiteral("Unable to open file\n%1").arg(file.errorString()));
        }
        // A plant with two modules on one address gives a plan that the
        // check refuses: say so rather than leave it to the next check.
        const Plan again = parsePlan(bytes);
        for (const PlanProblem &error : again.errors)
            call.console.message(QStringLiteral("as built: %1").arg(error.toString()));
        return again.isValid() ? ExitSuccess : ExitNotAsPlanned;
    }

    bool interfacesChosen = false;
    ReportFormat format = ReportFormat::Table;
    QHostAddress parking;
    Plan plan;
    QList<FoundModule> found;
    QList<ModuleStatus> statuses;
};

} // namespace

std::unique_ptr<Command> makePlanCommand()
{
    return std::make_unique<PlanCommand>();
}
