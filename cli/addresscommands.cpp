/*
 * Two Command classes share a chain of helpers. checkOptions vets the options, findTarget picks
 * the module and openForm checks its data-exchange state. editedEntry lays the options over the
 * module's shown fields, judge evaluates that entry, and report turns the change's result into a
 * message and an exit status. Each helper returns an exit status and the run stops on anything but
 * ExitSuccess, except judge, whose -1 means the change may go ahead. The protocol-address command
 * first reads the module's IP-AS and, given no change option, only prints it.
 */
#include "cli/addressentry.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/exitstatus.h"
#include "cli/invocation.h"
#include "cli/platform.h"
#include "cli/results.h"
#include "protocol/modulecommands.h"
#include "protocol/nx4data.h"
#include "rules/addressvalidation.h"
#include "rules/changeresult.h"
#include "rules/printabletext.h"

#include <QCommandLineParser>

#include <atomic>

// The address dialog from a terminal: set-address for the service-bus
// address, protocol-address for the protocol IP (IP-AS). Each goes as the
// dialog goes: ask whether the module is in data exchange, evaluate the
// entry, ask the software-update question, run the change, report its
// result with the result box's text.

namespace {

// Option names shared by both commands; Yes is added by each command's addArguments, the rest by
// addAddressOptions.
const QString Ip = QStringLiteral("ip");
const QString Mask = QStringLiteral("mask");
const QString Gateway = QStringLiteral("gateway");
const QString Dhcp = QStringLiteral("dhcp");
const QString Yes = QStringLiteral("yes");

// `what` fills the --ip help text, e.g. "service-bus IP address (IP-SB)" for set-address.
void addAddressOptions(QCommandLineParser &parser, const QString &what)
{
    parser.addPositionalArgument(QStringLiteral("TARGET"),
                                 QStringLiteral("The module: CPU serial number, MAC address or "
                                                "IP-SB."));
    parser.addOption({Ip, QStringLiteral("The new %1.").arg(what), QStringLiteral("A")});
    parser.addOption({Mask, QStringLiteral("The new subnet mask (default: the module's)."),
                      QStringLiteral("M")});
    parser.addOption({Gateway,
                      QStringLiteral("The new default gateway, 0.0.0.0 for none (default: the "
                                     "module's)."),
                      QStringLiteral("G")});
    parser.addOption({Dhcp, QStringLiteral("The module takes its address from DHCP.")});
}

// True when any change option is given: set-address demands one, while protocol-address without
// one just prints the current address.
bool wantsChange(const QCommandLineParser &parser)
{
    return parser.isSet(Ip) || parser.isSet(Mask) || parser.isSet(Gateway) || parser.isSet(Dhcp);
}

// The dialog's fields after the user's edits: the shown values, with what
// the command line gives in their place.
AddressEntry editedEntry(const QCommandLineParser &parser, AddressEntry entry)
{
    // --dhcp wins and leaves ip, mask and gateway as shown; checkOptions has already refused
    // --dhcp together with any of them.
    if (parser.isSet(Dhcp)) {
        entry.dhcp = true;
        return entry;
    }
    entry.dhcp = false;
    if (parser.isSet(Ip))
        entry.ip = parser.value(Ip);
    if (parser.isSet(Mask))
        entry.mask = parser.value(Mask);
    if (parser.isSet(Gateway))
        entry.gateway = parser.value(Gateway);
    return entry;
}

int checkOptions(Invocation &call)
{
    if (call.positional().size() != 1)
        return call.usageError(QStringLiteral("%1 takes one TARGET.").arg(call.command));
    // editedEntry would drop the addresses silently under --dhcp, so the combination is a usage
    // error instead.
    if (call.parser.isSet(Dhcp)
        && (call.parser.isSet(Ip) || call.parser.isSet(Mask) || call.parser.isSet(Gateway)))
        return call.usageError(QStringLiteral("--dhcp takes no addresses."));
    return ExitSuccess;
}

// What the dialog shows when it opens: the module's data-exchange state.
// ExitSuccess when the form opens for editing.
int openForm(Invocation &call, ModuleSnapshot *device)
{
    const int state = call.commandsFor(device).checkDataExchange();
    // State 0 means the module is not in data exchange and the form opens.
    if (state == 0)
        return ExitSuccess;
    if (state == 1)
        return call.fail(ExitRefused,
                         QStringLiteral("CPU is in data exchange mode!\nNo "
                                        "modifications are allowed!"));
    // The state could not be read, but a running software update still lets the form open, with a
    // warning.
    if (device->swUpdateRunning) {
        call.console.message(QStringLiteral("Warning: SW-Update is running!"));
        return ExitSuccess;
    }
    call.console.message(QStringLiteral("CPU State can not be determined"));
    // Otherwise the unread state becomes the exit status: no answer gives ExitTimeout, a failed
    // send ExitNetwork, anything else ExitRefused.
    return state == CommandNoAnswer  ? ExitTimeout
        : state == CommandSendFailed ? ExitNetwork
                                     : ExitRefused;
}

// Asks a question the dialog asks before it sends; --yes answers it.
bool confirmed(Invocation &call, const QString &question)
{
    // With --yes the prompt is never shown, because the || stops before askYesNo.
    return call.parser.isSet(Yes) || call.console.askYesNo(question);
}

int notConfirmed(Invocation &call, const QString &question)
{
    return call.fail(ExitRefused,
                     question + QStringLiteral("\nNot confirmed (--yes): nothing sent."));
}

// Returns -1 when the entry is a change and every question was answered yes; an invalid entry
// gives ExitUsage, and an unchanged one ends with ExitSuccess and the verdict's message, with
// nothing sent.
int judge(Invocation &call, const ModuleSnapshot &device, const AddressEntry &entry)
{
    const AddressVerdict verdict = checkAddressEntry(device, entry);
    switch (verdict.outcome) {
    case AddressVerdict::Invalid:
        return call.fail(ExitUsage, verdict.message);
    case AddressVerdict::Unchanged:
        return call.fail(ExitSuccess, verdict.message);
    case AddressVerdict::Change:
        break;
    }
    // A non-empty gatewayDoubt needs a confirmation; refusing it ends the run with ExitRefused.
    if (!verdict.gatewayDoubt.isEmpty()) {
        const QString question = gatewayQuestion(verdict.gatewayDoubt);
        if (!confirmed(call, question))
            return notConfirmed(call, question);
    }
    return -1;
}

// %1 takes an extra clause for set-address and is empty for protocol-address.
const QString YesHelp = QStringLiteral("Answers yes to the questions asked before sending: a "
                                       "default gateway outside the new subnet, equal to the "
                                       "module's address or the subnet's broadcast address%1.");

// The shown text and the exit status both come from the same result code, so the two never
// disagree.
int report(Invocation &call, int result, const QByteArray &deviceErrorText)
{
    call.console.message(changeResultText(result, deviceErrorText).text);
    return changeResultStatus(result);
}

class SetAddressCommand : public Command
{
public:
    void addArguments(QCommandLineParser &parser) override
    {
        addAddressOptions(parser, QStringLiteral("service-bus IP address (IP-SB)"));
        parser.addOption({Yes,
                          YesHelp.arg(QStringLiteral("; DHCP switched on during a software "
                                                     "update (the module restarts)"))});
    }

    int run(Invocation &call) override
    {
        int status = checkOptions(call);
        if (status != ExitSuccess)
            return status;
        if (!wantsChange(call.parser))
            return call.usageError(QStringLiteral("Give the new address (--ip, --mask, "
                                                  "--gateway) or --dhcp."));

        // Made before the lookup and the prompts so that a Ctrl-C during them is caught by the
        // check before sending.
        InterruptWatcher interrupt;
        ModuleSnapshot *device = nullptr;
        status = call.findTarget(call.positional().constFirst(), &device);
        if (status != ExitSuccess)
            return status;
        status = openForm(call, device);
        if (status != ExitSuccess)
            return status;
        // Starts from the module's service-bus block with false; protocol-address passes the IP-AS
        // block it read, with true.
        const AddressEntry entry
            = editedEntry(call.parser, entryFromBlock(*device, device->address, false));
        status = judge(call, *device, entry);
        if (status >= 0)
            return status;

        // DHCP while a software update runs needs one more yes, since the question warns that the
        // CPU restarts.
        if (entry.dhcp && device->swUpdateRunning) {
            const QString question = QStringLiteral("Activating DHCP will restart the CPU!\nDo "
                                                    "you want to proceed?");
            if (!confirmed(call, question))
                return notConfirmed(call, question);
        }
        if (interrupt.isInterrupted())
            return call.fail(ExitRefused, QStringLiteral("Interrupted: nothing sent."));

        // Ctrl-C stops the module's status polling at the next poll, as the
        // wait box's Abort does.
        std::atomic_bool abortRequested(false);
        QObject::connect(&interrupt, &InterruptWatcher::interrupted,
                         [&abortRequested] { abortRequested = true; });
        call.console.message(QStringLiteral("Try to reconnect..."));
        QByteArray deviceErrorText;
        int result;
        if (entry.dhcp) {
            result = call.commandsFor(device).enableDhcp(&deviceErrorText, &abortRequested, false);
        } else {
            // Each field goes through normalizeAddress before it becomes a QHostAddress.
            network_address request;
            request.ipAddress = QHostAddress(normalizeAddress(entry.ip));
            request.gateway = QHostAddress(normalizeAddress(entry.gateway));
            request.netMask = QHostAddress(normalizeAddress(entry.mask));
            result = call.commandsFor(device).changeIp(&request, &deviceErrorText, &abortRequested);
        }
        // After an abort the result code is not reported; the user is told to rescan instead.
        if (abortRequested)
            return call.fail(ExitRefused,
                             QStringLiteral("You have to rescan for Devices to get Correct Data!"));
        return report(call, result, deviceErrorText);
    }
};

class ProtocolAddressCommand : public Command
{
public:
    void addArguments(QCommandLineParser &parser) override
    {
        addAddressOptions(parser, QStringLiteral("protocol IP address (IP-AS)"));
        parser.addOption({Yes, YesHelp.arg(QString())});
    }

    int run(Invocation &call) override
    {
        int status = checkOptions(call);
        if (status != ExitSuccess)
            return status;
        // Only the protocol address requires service mode; set-address skips this check.
        status = call.requireServiceMode();
        if (status != ExitSuccess)
            return status;
        ModuleSnapshot *device = nullptr;
        status = call.findTarget(call.positional().constFirst(), &device);
        if (status != ExitSuccess)
            return status;
        // Refused outright during a software update, whereas set-address only asks about DHCP
        // then.
        if (device->swUpdateRunning)
            return call.fail(ExitRefused,
                             QStringLiteral("The module runs a software update: its "
                                            "protocol address cannot be changed "
                                            "meanwhile."));

        network_address protocolAddress;
        QByteArray text;
        const int read = call.commandsFor(device).getAsIp(&protocolAddress, &text);
        // The read reports failure only as non-zero with a text: an empty text counts as a network
        // failure, one starting "Timeout occured!" as a timeout, any other as a refusal, and the
        // text becomes the message.
        if (read != 0) {
            // The command says which it was only in its text.
            const int failure = text.isEmpty()        ? ExitNetwork
                : text.startsWith("Timeout occured!") ? ExitTimeout
                                                      : ExitRefused;
            return call.fail(failure, QString::fromLatin1(text));
        }
        if (!wantsChange(call.parser)) {
            // The DHCP line comes straight from the block read, not from the entry.
            const AddressEntry shown = entryFromBlock(*device, protocolAddress, true);
            call.console.write(
                printableText(QStringLiteral("IP-Addr: %1\nNetMask: %2\nDefault Gateway: "
                                             "%3\nDHCP: %4\n")
                                  .arg(shown.ip, shown.mask, shown.gateway, protocolAddress.dhcp),
                              QStringLiteral("\n"))
                    .toLocal8Bit());
            return ExitSuccess;
        }

        // The data-exchange check comes only after the read, so a plain read-out never runs it.
        status = openForm(call, device);
        if (status != ExitSuccess)
            return status;
        const AddressEntry entry
            = editedEntry(call.parser, entryFromBlock(*device, protocolAddress, true));
        status = judge(call, *device, entry);
        if (status >= 0)
            return status;

        call.console.message(QStringLiteral("Try to reconnect..."));
        QByteArray deviceErrorText;
        // The DHCP choice goes as 1 or 0, and this call takes no abort flag.
        const int result = call.commandsFor(device).changeAsIp(
            normalizeAddress(entry.ip), normalizeAddress(entry.mask),
            normalizeAddress(entry.gateway), entry.dhcp ? 1 : 0, &deviceErrorText);
        return report(call, result, deviceErrorText);
    }
};

} // namespace

// Factories that hand out a new command object each time they are called.
std::unique_ptr<Command> makeSetAddressCommand()
{
    return std::make_unique<SetAddressCommand>();
}

std::unique_ptr<Command> makeProtocolAddressCommand()
{
    return std::make_unique<ProtocolAddressCommand>();
}
