/*
 * Simulates one module's reaction to requests. A scripted step, chosen per command kind, can
 * override the reply; otherwise perform applies the command to the module's state. Changes are
 * reported to the ModuleHost, which also supplies DHCP leases and the partner's configuration.
 * Timed effects (a lease arriving, blinking ending, deafness) are kept as millisecond deadlines
 * that advance and isDeaf compare with the time the caller passes in, and nextDue tells the caller
 * when advance must run again. Accepted address changes are answered with silence; their outcome,
 * or a refusal, shows in the next poll.
 */
#include "sim/module.h"

#include "sim/answertext.h"

namespace {

// Either sent at once or stored in refusal for the next poll, as the module's refuseInAnswer
// setting chooses.
const QByteArray DataExchangeRefusal = "Error: Module is in Data_Exchange, change refused\n";
// Where a module ends up when no DHCP server answers.
const QHostAddress DhcpFallback(QStringLiteral("169.254.1.1"));

// A reply that is sent; its delay stays -1, so the plant applies the module's own delay and jitter
// unless a script step sets one.
Reply answer(const QByteArray &text, const QString &note = {})
{
    Reply reply;
    reply.silent = false;
    reply.text = text;
    reply.note = note;
    return reply;
}

// Reply is silent by default, so only the note, which goes to the log, needs setting.
Reply silence(const QString &note)
{
    Reply reply;
    reply.note = note;
    return reply;
}

// The replies a script gives the same way to every request; false for the
// steps that depend on the request.
bool scriptedReply(const ScriptStep &step, Reply *reply)
{
    // Silent, Text and Error fix the reply whatever the request; Error puts "Error: " in front of
    // the scripted text. Previous and Normal return false so the caller builds the reply, since
    // those depend on the module's state.
    switch (step.action) {
    case ScriptStep::Silent:
        *reply = silence(QStringLiteral("script: silent"));
        return true;
    case ScriptStep::Text:
        *reply = answer(step.text, QStringLiteral("script: text"));
        return true;
    case ScriptStep::Error:
        *reply = answer("Error: " + step.text, QStringLiteral("script: error"));
        return true;
    case ScriptStep::Previous:
    case ScriptStep::Normal:
        break;
    }
    return false;
}

QJsonValue text(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes);
}

QJsonValue text(const QHostAddress &address)
{
    // A null address becomes JSON null, so the log tells "no address" apart from a real one.
    return address.isNull() ? QJsonValue() : QJsonValue(address.toString());
}

bool isPoll(CommandKind kind)
{
    return kind == CommandKind::Poll || kind == CommandKind::DhcpPoll;
}

} // namespace

Module::Module(const ModuleConfig &config)
    : state(config)
{ }

// Only the scripts named restart from their first step; every other script keeps its counter and
// carries on where it was.
void Module::reconfigure(const ModuleConfig &config, const QStringList &restartedScripts)
{
    for (const QString &name : restartedScripts)
        stepsTaken.remove(name);
    state = config;
}

bool Module::isNamedBy(const QByteArray &target, qint32 rand, CommandKind kind) const
{
    if (rand != state.rand)
        return false;
    // The comparison is on text, so the target must be written exactly as QHostAddress::toString
    // writes the address.
    const QString name = QString::fromLatin1(target);
    if (!state.ip.isNull() && name == state.ip.toString())
        return true;
    if (kind == CommandKind::DhcpPoll && !formerIp.isNull() && name == formerIp.toString())
        return true;
    return isPoll(kind) && !refusal.isEmpty() && name == refusalName.toString();
}

void Module::advance(qint64 now, ModuleHost &host)
{
    // leaseDue of -1 means no lease is pending. It is cleared before moving, and when the pool is
    // used up the module lands on the link-local fallback after a dhcp-failed entry is logged.
    if (leaseDue >= 0 && now >= leaseDue) {
        leaseDue = -1;
        QHostAddress lease = host.leaseAddress(*this);
        if (lease.isNull()) {
            host.changed(*this, QStringLiteral("dhcp-failed"), QJsonValue(),
                         QStringLiteral("no free address in the DHCP pool"));
            lease = DhcpFallback;
        }
        moveTo(lease, host);
    }
    // blinkOn records that the LED was reported on, so the end of blinking is reported exactly
    // once even though isBlinking reads blinkUntil alone.
    if (blinkOn && now >= blinkUntil) {
        blinkOn = false;
        host.changed(*this, QStringLiteral("led"), true, false);
    }
}

// The earlier of the pending deadlines, -1 meaning none: with leaseDue 5000 and blinking until
// 3000 it gives 3000, and without blinking 5000. Deafness is left out because it ends without
// anything to do.
qint64 Module::nextDue() const
{
    qint64 due = leaseDue;
    if (blinkOn && (due < 0 || blinkUntil < due))
        due = blinkUntil;
    return due;
}

// Computed for the time passed in: the deaf reason appears only while the module is deaf, and null
// otherwise.
QJsonObject Module::runtimeState(qint64 now) const
{
    return QJsonObject {
        {QStringLiteral("led"), isBlinking(now)},
        {QStringLiteral("deaf"), isDeaf(now) ? QJsonValue(deafWhy) : QJsonValue()},
        {QStringLiteral("leasePending"), leaseDue >= 0},
        {QStringLiteral("formerIp"), text(formerIp)},
        {QStringLiteral("refusalPending"), !refusal.isEmpty()},
    };
}

// Each call uses up one turn of the command's script. The steps are walked by their times: for
// steps A ×2 then B ×1, calls 0 and 1 give A, call 2 gives B, and from call 3 on the last step, B,
// repeats. A command without a script gets a default-constructed ScriptStep.
ScriptStep Module::takeStep(CommandKind kind)
{
    const QString name = commandName(kind);
    const QList<ScriptStep> steps = state.script.value(name);
    if (steps.isEmpty())
        return ScriptStep();
    // value() gives 0 for a script not yet used, so the first call takes index 0.
    int index = stepsTaken.value(name);
    stepsTaken.insert(name, index + 1);
    for (const ScriptStep &step : steps) {
        if (index < step.times)
            return step;
        index -= step.times;
    }
    // Past the sum of all times, the last step stays in force for good.
    return steps.last();
}

// The partner is looked up through the host on every call, so a changed or removed partner shows
// in the next record.
QByteArray Module::record(const ModuleConfig &config, ModuleHost &host) const
{
    return AnswerText::record(config, host.partnerOf(config));
}

// For a Previous step the record shows the state before the last accepted change, or the current
// state when there has been none. The step's delay always replaces the reply's, so a missing step
// leaves -1 and the module's own timing.
Reply Module::discovery(ModuleHost &host)
{
    const ScriptStep step = takeStep(CommandKind::Discovery);
    Reply reply;
    if (!scriptedReply(step, &reply)) {
        reply = step.action == ScriptStep::Previous
            ? answer(record(beforeChange.value_or(state), host), QStringLiteral("script: previous"))
            : answer(record(state, host));
    }
    reply.delay = step.delay;
    return reply;
}

// Takes the next script step for the command's kind, lets it decide the reply where it can, and
// otherwise performs the command. A Previous step falls back to performing unless the command is a
// poll and an earlier state exists.
Reply Module::handle(const Command &command, qint64 now, const QHostAddress &requester,
                     ModuleHost &host)
{
    const ScriptStep step = takeStep(command.kind);
    Reply reply;
    if (!scriptedReply(step, &reply)) {
        // An earlier state is only shown to polls, and only once there is one.
        reply = step.action == ScriptStep::Previous && isPoll(command.kind) && beforeChange
            ? answer(record(*beforeChange, host), QStringLiteral("script: previous"))
            : perform(command, now, requester, host);
    }
    // Only a step delay of 0 or more overrides, so a scripted 0 answers at once while -1 keeps the
    // module's timing.
    if (step.delay >= 0)
        reply.delay = step.delay;
    return reply;
}

// pollName is the address the tool's next poll will name: the current IP for EnableDhcp and
// ChangeAsIp, and the requested new address for ChangeIp.
Reply Module::refuseForDataExchange(const QHostAddress &pollName)
{
    if (state.refuseInAnswer)
        return answer(DataExchangeRefusal, QStringLiteral("refused: data exchange"));
    // The tool reads a refusal for data exchange from its first status
    // poll, so that is where the refusal goes.
    refusal = DataExchangeRefusal;
    // The stored refusal is given once, to the next poll, and a reboot drops it.
    refusalName = pollName;
    return silence(QStringLiteral("refused: data exchange; the next poll gets the refusal"));
}

void Module::setDeaf(qint64 until, const QString &why)
{
    deafUntil = until;
    deafWhy = why;
}

// Logs the move and then tells the host, which puts the new address on the host, drops cached
// answers and restarts the service-file listeners.
void Module::moveTo(const QHostAddress &ip, ModuleHost &host)
{
    const QHostAddress old = state.ip;
    state.ip = ip;
    host.changed(*this, QStringLiteral("ip"), text(old), text(ip));
    host.addressTaken(*this);
}

// Accepted address changes get no answer of their own: the tool learns
// the outcome from its STD_DATA polls, where a refusal for data exchange
// appears too. Only a request the module cannot take is answered at once.
Reply Module::perform(const Command &command, qint64 now, const QHostAddress &requester,
                      ModuleHost &host)
{
    // A command that failed to parse is answered with an error at once, and its problem text goes
    // to the log as the note.
    if (!command.problem.isEmpty()) {
        const bool unknown = command.kind == CommandKind::Unknown;
        return answer(unknown ? QByteArray("Error: Unknown command\n")
                              : QByteArray("Error: Invalid request\n"),
                      command.problem);
    }

    switch (command.kind) {
    case CommandKind::CheckDataExchange:
        return answer(AnswerText::dataExchange(state));

    // Keeps the old state and IP so Previous steps and DHCP polls that still name the old address
    // reach this module. The lease lands through advance after dhcpDelay: at now 1000 with a delay
    // of 3000, leaseDue is 4000.
    case CommandKind::EnableDhcp: {
        if (state.dataExchange)
            return refuseForDataExchange(state.ip);
        beforeChange = state;
        formerIp = state.ip;
        host.changed(*this, QStringLiteral("dhcp"), text(state.dhcp), text(command.dhcp));
        state.dhcp = command.dhcp;
        leaseDue = now + state.dhcpDelay;
        // The tool sends its first DHCP poll without waiting: an answer here
        // could arrive after that poll's flush and pass for its answer.
        return silence(QStringLiteral("accepted; the polls show the lease"));
    }

    case CommandKind::GetAsIp:
        return answer(AnswerText::protocolAddress(state));

    // The module keeps its own IP and is deaf for changeDelay while it takes the new protocol
    // address.
    case CommandKind::ChangeAsIp: {
        if (state.dataExchange)
            return refuseForDataExchange(state.ip);
        beforeChange = state;
        host.changed(*this, QStringLiteral("protocolIp"), text(state.protocolIp),
                     text(command.address));
        state.protocolIp = command.address;
        state.protocolMask = command.mask;
        state.protocolGateway = command.gateway;
        state.protocolDhcp = command.dhcp;
        setDeaf(now + state.changeDelay, QStringLiteral("taking the new protocol address"));
        return silence(QStringLiteral("accepted; the polls show the change"));
    }

    // Clearing leaseDue cancels a pending lease so it cannot move the module again after this
    // address. Unlike EnableDhcp, the dhcp flag is logged only when it really changes.
    case CommandKind::ChangeIp: {
        if (state.dataExchange)
            return refuseForDataExchange(command.address);
        beforeChange = state;
        formerIp = state.ip;
        leaseDue = -1;
        state.mask = command.mask;
        state.gateway = command.gateway;
        if (state.dhcp != command.dhcp)
            host.changed(*this, QStringLiteral("dhcp"), text(state.dhcp), text(command.dhcp));
        state.dhcp = command.dhcp;
        moveTo(command.address, host);
        setDeaf(now + state.changeDelay, QStringLiteral("taking the new address"));
        return silence(QStringLiteral("accepted; the polls show the change"));
    }

    case CommandKind::SetDeviceName: {
        const QByteArray &name = command.name;
        // Refused when empty, longer than 240 bytes (240 passes, 241 fails), rejected by
        // isAnswerSafeText, or containing an answer marker.
        if (name.isEmpty() || name.size() > 240 || !isAnswerSafeText(name)
            || AnswerText::containsMarker(name))
            return answer("Error: Invalid device name\n");
        host.changed(*this, QStringLiteral("name"), text(state.name), text(name));
        state.name = name;
        return answer("Set Device Name: OK\n");
    }

    case CommandKind::GetProcessVersions:
        return answer(AnswerText::versions(state));

    case CommandKind::GetMac:
        return answer(AnswerText::macs(state));

    // Turns the LED off, drops a stored refusal, and leaves the module deaf for rebootTime. This
    // OK still goes out, since deafness is only checked before a request is handled.
    case CommandKind::Reboot:
        if (blinkOn) {
            blinkOn = false;
            host.changed(*this, QStringLiteral("led"), true, false);
        }
        refusal.clear();
        setDeaf(now + state.rebootTime, QStringLiteral("rebooting"));
        return answer("Reboot: OK\n");

    case CommandKind::Blink: {
        if (command.value < 0)
            return answer("Error: Invalid blink time\n");
        // The value is how long the LED blinks, in ms: the tool repeats 5000
        // every 250 ms while the user wants it, and 0 ends it at once.
        blinkUntil = now + command.value;
        // A value of 0 puts blinkUntil at now, so isBlinking is false at once and the LED goes
        // off.
        const bool on = command.value > 0;
        // The LED change is logged only when it flips, so the tool's repeated 5000 every 250 ms
        // logs a single change.
        if (on != blinkOn)
            host.changed(*this, QStringLiteral("led"), blinkOn, on);
        blinkOn = on;
        return answer("Blink: OK\n");
    }

    case CommandKind::ResetRecoveryStatus:
        // The answer is the same whether or not the flag was set; only a real reset is logged.
        if (state.swUpdate) {
            host.changed(*this, QStringLiteral("swUpdate"), true, false);
            state.swUpdate = false;
        }
        return answer("Reset Recovery Status: OK\n");

    case CommandKind::UploadServiceFile:
        // Any service-file version other than 2 answers Version1 and starts no upload.
        if (state.serviceFile.version != 2)
            return answer("Upload Service File: Version1\n");
        host.serviceFileRequested(*this, requester);
        return answer("Upload Service File: Version2\n");

    case CommandKind::Poll:
    case CommandKind::DhcpPoll:
        // A stored refusal answers exactly one poll and is cleared; later polls get the record
        // again.
        if (!refusal.isEmpty()) {
            const QByteArray text = refusal;
            refusal.clear();
            return answer(text, QStringLiteral("refusal of the change before"));
        }
        return answer(record(state, host));

    // Discovery requests go through discovery() and never reach here, so this kind, like Unknown,
    // ends in the unknown-command error.
    case CommandKind::Discovery:
    case CommandKind::Unknown:
        break;
    }
    return answer("Error: Unknown command\n");
}
