/*
 * Implements the doctor command. It builds a NetworkCheck from the platform's network layer, a
 * scan callback and connectToServicePort, and runs it for the interfaces given with --interface
 * and the stored choice. It prints the report as text or JSON and maps the first blocking finding
 * to an exit status. One DeviceEngine serves every scan, pointed at a single interface each call,
 * so each answer can be tagged with the interface it came in on.
 */
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/exitstatus.h"
#include "cli/invocation.h"
#include "doctor/networkcheck.h"
#include "engine/deviceengine.h"
#include "protocol/nx4data.h"
#include "rules/printabletext.h"

#include <QCommandLineParser>

namespace {

// One scan on one interface alone, with the window's schedule: whoever
// answers is known by the interface the answer came in on.
bool scanOn(DeviceEngine &engine, const InterfaceSnapshot &interface,
            QList<ModuleSnapshot> *answers, QString *problem)
{
    engine.setInterfaces({scanEntry(interface)});
    const ScanResult result = engine.scanAndWait();
    for (ModuleSnapshot answer : result.modules) {
        // Answers without an interface name get the scanned interface's name; answers that already
        // have one keep it.
        if (answer.interfaceName.isEmpty())
            answer.interfaceName = interface.name;
        answers->append(answer);
    }
    // The switch covers the three statuses shown; the final return false covers any other value.
    switch (result.status) {
    case ScanResult::Ok:
        return true;
    case ScanResult::PortInUse:
        *problem = QStringLiteral("UDP 9801 was taken meanwhile");
        return false;
    case ScanResult::SendFailed:
        *problem = QStringLiteral("a broadcast could not be sent on %1: %2")
                       .arg(interface.name, result.sendProblem);
        return false;
    }
    return false;
}

// The status a scan would end with for the first finding that blocks it.
int exitStatus(const Report &report)
{
    const std::optional<Finding> blocking = firstOfWorst(report.findings(), Finding::Warning);
    // Without a blocking finding, the doctor run ends with success.
    if (!blocking)
        return ExitSuccess;
    switch (blocking->kind) {
    case Finding::NoUsableInterface:
    case Finding::UnknownInterface:
        return ExitUsage;
    case Finding::NoCarrier:
        return ExitNotFound;
    // Every other blocking kind, such as a taken port or a firewall rule, gets the network status
    // 4, as the command's description says.
    default:
        return ExitNetwork;
    }
}

class DoctorCommand : public Command
{
public:
    void addArguments(QCommandLineParser &parser) override
    {
        // The summary line of the command table, then what the check covers.
        parser.setApplicationDescription(
            parser.applicationDescription()
            + QStringLiteral("\n\nChecks the interfaces, UDP 9801 and 9800, the host firewall "
                             "and reverse-path filtering, then runs a test scan on each "
                             "interface, and prints each finding with what to do. Changes "
                             "nothing. Exit status 0 when nothing blocks a scan; otherwise the "
                             "status a scan would end with: 2 no usable interface, 3 no link, 4 "
                             "port taken or a firewall rule."));
        parser.addOption({QStringLiteral("format"), QStringLiteral("text (default) or json."),
                          QStringLiteral("FORMAT")});
    }

    int run(Invocation &call) override
    {
        if (!call.positional().isEmpty())
            return call.usageError(QStringLiteral("doctor takes no arguments."));
        QString format = call.parser.value(QStringLiteral("format"));
        // An absent --format gives an empty value, which means text.
        if (format.isEmpty())
            format = QStringLiteral("text");
        if (format != QLatin1String("text") && format != QLatin1String("json"))
            return call.usageError(
                QStringLiteral("Unknown format \"%1\": text or json.").arg(format));

        const std::unique_ptr<Platform::NetworkPlatform> platform
            = Platform::createNetworkPlatform();
        // The engine is declared before the check and captured by reference, so it lives as long
        // as the check that calls the lambda.
        DeviceEngine engine;
        NetworkCheck check(
            platform.get(),
            [&engine](const InterfaceSnapshot &interface, QList<ModuleSnapshot> *answers,
                      QString *problem) { return scanOn(engine, interface, answers, problem); },
            connectToServicePort);
        const Report report
            = check.run(call.parser.values(QStringLiteral("interface")), readStoredChoice());

        if (format == QLatin1String("json"))
            call.console.write(reportJson(report));
        else
            call.console.write(
                printableText(reportText(report), QStringLiteral("\t\n")).toLocal8Bit());
        // The status follows the findings alone; the dispatcher's outputChecked still turns an
        // unwritten report into a failure.
        return exitStatus(report);
    }
};

} // namespace

std::unique_ptr<Command> makeDoctorCommand()
{
    return std::make_unique<DoctorCommand>();
}
