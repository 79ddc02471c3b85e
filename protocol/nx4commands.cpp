#include "protocol/changelistener.h"
#include "protocol/commandrunner.h"
#include "protocol/devicecommands.h"
#include "protocol/transport.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QThread>

// Every command names its module by its IP-SB and RAND, goes out as
// a broadcast on all selected interfaces and takes the first datagram that
// can be its answer. The protocol has no request numbers: a command is one
// transaction of the runner, which never lets two of them share the socket;
// the transport drops whatever is waiting before each request and, while it
// waits, every datagram that cannot be this request's answer (a late answer
// to the scan, another module's), so none passes for this one's.

namespace {

// Answer buffers: what a module sends back never needs more.
constexpr int AnswerLength = 1024;
constexpr int ShortAnswerLength = 128;

const char NoSocketMessage[] = "Can't create a socket!\nPlease restart the program.";
const char UnsupportedMessage[] = "Function not supported by the device.";

const char ChangeIpFormat[] = "Change_IP:            IP-Addr Service:\t%1 \n"
                              "             NetMask:\t\t\t%2 \n"
                              "             Default Gateway:\t%3 \n"
                              "             DHCP: Disable\n";
const char ChangeAsIpFormat[] = "Change_AS_IP:            IP-Addr Service:\t%1 \n"
                                "             NetMask:\t\t\t%2 \n"
                                "             Default Gateway:\t%3 \n"
                                "             DHCP: %4\n";

bool isSet(const std::atomic_bool *flag)
{
    return flag && flag->load();
}

// The address and DHCP state a status poll's answer reports, read as a scan
// reads them: a text search for the old address would also find it inside
// the gateway, the IP-AS or a new address that begins with the same digits.
struct PolledAddress
{
    QHostAddress ip;
    QString dhcp;
};

PolledAddress polledAddress(const QByteArray &answer)
{
    ModuleSnapshot reported;
    reported.readAnswer(answer.constData(), nullptr);
    return {reported.address.ipAddress, reported.address.dhcp};
}

// The message a command leaves for the user; unset when it has none.
using Message = std::optional<QByteArray>;

QJsonObject addressValues(const network_address &address)
{
    return {{QStringLiteral("ip"), address.ipAddress.toString()},
            {QStringLiteral("mask"), address.netMask.toString()},
            {QStringLiteral("gateway"), address.gateway.toString()},
            {QStringLiteral("dhcp"), address.dhcp}};
}

// Tells the listener of the runner of a change that went out, with its
// outcome: the journal of changes hears of every one, whichever window or
// tool sent it.
void reportChange(CommandRunner *runner, const ModuleSnapshot &module, SentChange::Kind kind,
                  const QJsonObject &from, const QJsonObject &to, const CommandResult &result)
{
    ChangeListener *listener = runner ? runner->changeListener() : nullptr;
    if (!listener)
        return;
    SentChange change;
    change.kind = kind;
    change.from = from;
    change.to = to;
    change.result = result.code;
    change.deviceText = result.message.value_or(QByteArray());
    listener->changeSent(module, change);
}

// Who a poll is for: an answer that is neither a refusal nor this module's
// record (the second answer to a request sent before the change, say) is
// not the module's new state.
bool answersFor(const ModuleSnapshot &module, const QByteArray &answer)
{
    if (answer.contains("Error"))
        return true;
    ModuleSnapshot candidate;
    candidate.readAnswer(answer.constData(), nullptr);
    return candidate.sameModule(module);
}

// A poll's wait: the first answer of the module within waitMs. 0, or the
// transport's -1 / -2.
int receivePollAnswer(UdpTransport &transport, const ModuleSnapshot &module, int waitMs,
                      QByteArray *answer,
                      UdpTransport::Expect expect = UdpTransport::Expect::Record)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const int rest = waitMs - int(clock.elapsed());
        const int received = transport.receive(answer, AnswerLength, qMax(0, rest), expect);
        if (received != 0)
            return received;
        if (answersFor(module, *answer))
            return 0;
        qDebug().noquote() << "Ignored an answer that is not the polled module's:"
                           << QString::fromLatin1(answer->left(40));
        if (rest <= 0)
            return -2;
    }
}

// The end of an address change's polls (pollAnswerResult), its message
// kept only where it gives one.
int pollResult(int status, const QByteArray &answer, Message *text)
{
    QByteArray message;
    const int result = pollAnswerResult(status, answer, &message);
    if (result != ChangeOk && result != ChangeDataExchange)
        *text = message;
    return result;
}

// Result of one request and its answer, in the simple commands' codes.
int exchange(UdpTransport &transport, const QByteArray &request, const ModuleSnapshot &module,
             bool encrypted, int answerLength, int wait, QByteArray *answer, bool binary = false)
{
    answer->clear();
    if (!transport.isOpen())
        return CommandNoSocket;
    const bool sendFailed
        = transport.send(request.constData(), module.address.ipAddress, module.rand, encrypted)
        != 0;
    const int received = binary ? transport.receiveBytes(answer, answerLength, wait)
                                : transport.receive(answer, answerLength, wait);
    if (received != 0) {
        answer->clear();
        return CommandNoAnswer;
    }
    return sendFailed ? CommandSendFailed : CommandOk;
}

// The common ending of the simple service commands: a lost answer or a
// refusal becomes the caller's message.
int reportSimple(int result, const QByteArray &answer, Message *text)
{
    if (result == CommandSendFailed || result == CommandNoAnswer) {
        *text = TimeoutMessage;
        return result;
    }
    if (result != CommandOk)
        return result;
    if (answer.contains("Error")) {
        *text = refusalMessage(answer);
        return CommandModuleError;
    }
    return CommandOk;
}

// A request whose answer comes back as it is: the result code of the
// exchange, and the answer in *answer.
int simpleExchange(UdpTransport &transport, const CommandWaits &waits, const ModuleSnapshot &module,
                   const QByteArray &request, int answerLength, QByteArray *answer)
{
    return exchange(transport, request, module, module.codingImplemented, answerLength,
                    waits.serviceWait, answer);
}

// A simple command whose answer only matters as a result code and message.
CommandResult simpleCommand(UdpTransport &transport, const CommandWaits &waits,
                            const ModuleSnapshot &module, const QByteArray &request)
{
    QByteArray answer;
    CommandResult result;
    result.code = reportSimple(
        simpleExchange(transport, waits, module, request, ShortAnswerLength, &answer), answer,
        &result.message);
    return result;
}

CommandResult resultCode(int code)
{
    CommandResult result;
    result.code = code;
    return result;
}

// What both address changes share: the request, its own short answer (only
// a refusal comes back, if anything), then the status polls until the
// module, busy taking its new address, answers again. A refusal for data
// exchange counts as such wherever it comes. ChangeOk: *answer is the
// module's new record (empty when the change was aborted).
int changeAddress(UdpTransport &transport, const CommandWaits &waits, const ModuleSnapshot &module,
                  const QByteArray &request, const QHostAddress &pollTarget,
                  const std::atomic_bool *abort, bool sendMustSucceed, QByteArray *answer,
                  Message *text)
{
    if (!transport.isOpen())
        return ChangeNoSocket;
    const int sent = transport.send(request.constData(), module.address.ipAddress, module.rand,
                                    module.codingImplemented);
    if (sendMustSucceed && sent != 0) {
        *text = TimeoutMessage;
        return ChangeNoSocket;
    }
    if (transport.receive(answer, AnswerLength, waits.changeAnswerWait) == 0
        && answer->contains("Error")) {
        if (answer->contains("Data_Exchange"))
            return ChangeDataExchange;
        *text = refusalMessage(*answer);
        return ChangeModuleError;
    }

    int status = ChangeNoAnswer;
    for (int cycle = 0; cycle < waits.changePolls; ++cycle) {
        if (isSet(abort)) {
            answer->clear(); // nothing to read into the record
            return ChangeOk;
        }
        if (transport.send("STD_DATA\n", pollTarget, module.rand, module.codingImplemented) != 0) {
            status = ChangeNoSocket;
            break;
        }
        answer->clear();
        if (receivePollAnswer(transport, module, waits.changePollWait, answer) == 0) {
            status = ChangeOk;
            break;
        }
    }
    return pollResult(status, *answer, text);
}

// The module's state after a change whose polls it answered with answer.
ModuleSnapshot stateAfter(const ModuleSnapshot &before, const QByteArray &answer)
{
    ModuleSnapshot after = before;
    after.readAnswer(answer.constData(), nullptr);
    return after;
}

} // namespace

DeviceCommands::DeviceCommands(CommandRunner *runner, const ModuleSnapshot &module)
    : runner(runner)
    , state(module)
{ }

int addressChangeRefusal(const QVector<ModuleSnapshot> &modules, const ModuleSnapshot &module,
                         const QHostAddress &address)
{
    if (isEthernetProtocol(module.protocolNumber) && address.toString() == module.protocolIp)
        return ChangeSbEqualsAs;
    if (isAddressInUse(modules, module, address))
        return ChangeAddressTaken;
    return ChangeOk;
}

QFuture<CommandResult> DeviceCommands::request(const CommandResult &noSocket,
                                               const Body &body) const
{
    if (!runner)
        return finishedFuture(noSocket);
    return runner->request<CommandResult>(body);
}

// Each body below runs on the runner's thread and holds copies only: the
// commands object and the record may be gone by the time it is served.

QFuture<CommandResult> DeviceCommands::checkDataExchange() const
{
    const ModuleSnapshot module = state;
    return request(
        resultCode(CommandNoSocket), [module](UdpTransport &transport, const CommandWaits &waits) {
            CommandResult result;
            result.code = [&] {
                for (int attempt = 0; attempt < waits.dataExchangeAttempts; ++attempt) {
                    if (!transport.isOpen())
                        return int(CommandNoSocket);
                    // Asked in plain text of every module: the answer decides whether
                    // the address form opens at all.
                    const bool sendFailed
                        = transport.send("Check Data_Exchange State\n", module.address.ipAddress,
                                         module.rand, false)
                        != 0;
                    QByteArray answer;
                    if (transport.receive(&answer, AnswerLength, waits.dataExchangeWait) != 0)
                        return int(sendFailed ? CommandSendFailed : CommandNoAnswer);

                    const int exchangeState = dataExchangeState(answer);
                    if (exchangeState >= 0) {
                        result.dataExchange = exchangeState == 1;
                        return exchangeState;
                    }
                    qDebug() << "Reading Data Exchange Mode failed" << attempt;
                    result.dataExchange = false;
                }
                return int(CommandNoSocket);
            }();
            return result;
        });
}

QFuture<CommandResult> DeviceCommands::enableDhcp(const AbortFlag &abort, bool sync) const
{
    const ModuleSnapshot module = state;
    CommandRunner *const changes = runner;
    return request(
        resultCode(ChangeNoSocket), [=](UdpTransport &transport, const CommandWaits &waits) {
            CommandResult result;
            result.code = [&] {
                if (!transport.isOpen())
                    return int(ChangeNoSocket);
                // The switch is always encrypted; the module answers it only through
                // the polls below, which go out in plain text to its old address.
                const char *request
                    = sync ? "Change_IP: \nDHCP: Enable Sync\n" : "Change_IP: \nDHCP: Enable\n";
                int status
                    = transport.send(request, module.address.ipAddress, module.rand, true) != 0
                    ? ChangeNoSocket
                    : ChangeOk;

                const QHostAddress oldAddress = module.address.ipAddress;
                QByteArray answer;
                for (int cycle = 0; cycle < waits.dhcpPolls; ++cycle) {
                    if (isSet(abort.get()))
                        return int(ChangeOk);
                    QElapsedTimer cycleTime;
                    cycleTime.start();
                    if (transport.send("STD_DATA\nIP_FROM_DHCP\n", module.address.ipAddress,
                                       module.rand, false)
                        != 0) {
                        status = ChangeNoSocket;
                        break;
                    }
                    answer.clear();
                    // The lease gives the module an address nobody knows yet, and it
                    // answers from there.
                    if (receivePollAnswer(transport, module, waits.dhcpPollWait, &answer,
                                          UdpTransport::Expect::RecordFromAnyAddress)
                        != 0) {
                        status = ChangeNoAnswer;
                        continue;
                    }
                    // The lease has come once the record names another address.
                    const QHostAddress reported = polledAddress(answer).ip;
                    if (!reported.isNull() && reported != oldAddress) {
                        status = ChangeOk;
                        break;
                    }
                    // The module answers at once, with its old address until the DHCP
                    // server has replied: without this wait the polls would be over
                    // in a few milliseconds, long before any lease.
                    const int cycleLength
                        = waits.dhcpPollCycle > 0 ? waits.dhcpPollCycle : waits.dhcpPollWait;
                    const qint64 rest = cycleLength - cycleTime.elapsed();
                    if (cycle + 1 < waits.dhcpPolls && rest > 0)
                        QThread::msleep(static_cast<unsigned long>(rest));
                }

                const int polled = pollResult(status, answer, &result.message);
                if (polled != ChangeOk)
                    return polled;
                // Still the old address after every poll: a module that reports DHCP
                // on waits for its lease, one that reports it off never took the
                // switch (it could not read it), which must not pass for done.
                const PolledAddress last = polledAddress(answer);
                const bool switched
                    = last.ip != oldAddress || last.dhcp.contains(QLatin1String("nable"));
                result.state = stateAfter(module, answer);
                if (!switched) {
                    result.message = QStringLiteral("The module did not switch to DHCP: it still "
                                                    "answers with DHCP: %1.")
                                         .arg(last.dhcp)
                                         .toLatin1();
                    return int(ChangeModuleError);
                }
                return int(ChangeOk);
            }();
            const QJsonObject from {{QStringLiteral("ip"), module.address.ipAddress.toString()},
                                    {QStringLiteral("dhcp"), module.address.dhcp}};
            QJsonObject to {{QStringLiteral("dhcp"),
                             sync ? QStringLiteral("Enable Sync") : QStringLiteral("Enable")}};
            if (result.code == ChangeOk)
                to.insert(QStringLiteral("ip"),
                          (result.state ? *result.state : module).address.ipAddress.toString());
            reportChange(changes, module, SentChange::Dhcp, from, to, result);
            return result;
        });
}

QFuture<CommandResult> DeviceCommands::getAsIp() const
{
    const ModuleSnapshot module = state;
    return request(resultCode(-1), [module](UdpTransport &transport, const CommandWaits &waits) {
        CommandResult result;
        result.code = [&] {
            QByteArray answer;
            bool answered = false;
            for (int attempt = 0; attempt < waits.asIpAttempts && !answered; ++attempt) {
                const int exchanged
                    = exchange(transport, "Get_AS_IP\n", module, module.codingImplemented,
                               AnswerLength, waits.asIpWait, &answer);
                if (exchanged == CommandNoSocket)
                    return -1;
                answered = exchanged == CommandOk;
            }
            if (!answered) {
                result.message = TimeoutMessage;
                return -1;
            }

            result.message = answer;
            if (!readProtocolAddress(answer, &result.protocolAddress)) {
                qDebug().noquote().nospace()
                    << "Reading AS IP failed with: " << QString::fromLatin1(answer);
                return -1;
            }
            return 0;
        }();
        return result;
    });
}

QFuture<CommandResult> DeviceCommands::changeAsIp(const QString &ip, const QString &mask,
                                                  const QString &gateway, int dhcpMode) const
{
    const QString dhcp = dhcpMode == 0 ? QStringLiteral("Disable")
        : (dhcpMode & 2)               ? QStringLiteral("Enable Sync")
                                       : QStringLiteral("Enable");
    const QByteArray telegram
        = QString::fromLatin1(ChangeAsIpFormat).arg(ip, mask, gateway, dhcp).toLatin1();
    const ModuleSnapshot module = state;
    CommandRunner *const changes = runner;
    return request(resultCode(ChangeNoSocket),
                   [=](UdpTransport &transport, const CommandWaits &waits) {
                       CommandResult result;
                       result.code = [&] {
                           // The module keeps its IP-SB: the polls name it as before.
                           QByteArray answer;
                           const int changed = changeAddress(transport, waits, module, telegram,
                                                             module.address.ipAddress, nullptr,
                                                             true, &answer, &result.message);
                           if (changed != ChangeOk)
                               return changed;
                           result.state = stateAfter(module, answer);
                           // The module answers its polls at once, also when it has not taken
                           // the address (yet): only an answer naming it tells of the change.
                           if (result.state->protocolIp != ip) {
                               qDebug().noquote() << "The module answers with protocol IP"
                                                  << result.state->protocolIp << "not" << ip;
                               result.message = TimeoutMessage;
                               return int(ChangeNoAnswer);
                           }
                           return int(ChangeOk);
                       }();
                       reportChange(changes, module, SentChange::ProtocolAddress,
                                    {{QStringLiteral("ip"), module.protocolIp}},
                                    {{QStringLiteral("ip"), ip},
                                     {QStringLiteral("mask"), mask},
                                     {QStringLiteral("gateway"), gateway},
                                     {QStringLiteral("dhcp"), dhcp}},
                                    result);
                       return result;
                   });
}

QFuture<CommandResult> DeviceCommands::changeIp(const network_address &wanted,
                                                const AbortFlag &abort) const
{
    const QString newAddress = wanted.ipAddress.toString();
    const QByteArray telegram
        = QString::fromLatin1(ChangeIpFormat)
              .arg(newAddress, wanted.netMask.toString(), wanted.gateway.toString())
              .toLatin1();
    const ModuleSnapshot module = state;
    CommandRunner *const changes = runner;
    return request(
        resultCode(ChangeNoSocket), [=](UdpTransport &transport, const CommandWaits &waits) {
            CommandResult result;
            result.code = [&] {
                // From now on the module answers at its new address only.
                QByteArray answer;
                const int changed
                    = changeAddress(transport, waits, module, telegram, wanted.ipAddress,
                                    abort.get(), false, &answer, &result.message);
                if (changed != ChangeOk || answer.isEmpty())
                    return changed;
                result.state = stateAfter(module, answer);
                return int(ChangeOk);
            }();
            reportChange(changes, module, SentChange::Address, addressValues(module.address),
                         {{QStringLiteral("ip"), newAddress},
                          {QStringLiteral("mask"), wanted.netMask.toString()},
                          {QStringLiteral("gateway"), wanted.gateway.toString()},
                          {QStringLiteral("dhcp"), QStringLiteral("Disable")}},
                         result);
            return result;
        });
}

QFuture<CommandResult> DeviceCommands::setDeviceName(const QByteArray &name) const
{
    if (name.isNull())
        return finishedFuture(resultCode(CommandNoSocket));
    const ModuleSnapshot module = state;
    CommandRunner *const changes = runner;
    return request(
        resultCode(CommandNoSocket), [=](UdpTransport &transport, const CommandWaits &waits) {
            CommandResult result;
            QByteArray answer;
            const int exchanged = simpleExchange(
                transport, waits, module, "Set Device Name: " + name + '\n', AnswerLength, &answer);
            if (exchanged == CommandOk && answer.contains("Error")) {
                result.message = refusalMessage(answer);
                // The caller tells a refusal by a positive result: an empty message
                // must not read as success.
                result.code = qMax(1, result.message->size());
            } else {
                result.code = reportSimple(exchanged, answer, &result.message);
                if (result.code == CommandOk)
                    result.deviceName = QString::fromLatin1(name);
            }
            reportChange(changes, module, SentChange::Name,
                         {{QStringLiteral("name"), module.address.deviceName}},
                         {{QStringLiteral("name"), QString::fromLatin1(name)}}, result);
            return result;
        });
}

QFuture<CommandResult> DeviceCommands::getProcessVersions(int length) const
{
    CommandResult noSocket = resultCode(CommandNoSocket);
    noSocket.message = QByteArray();
    const ModuleSnapshot module = state;
    return request(noSocket, [=](UdpTransport &transport, const CommandWaits &waits) {
        QByteArray answer;
        CommandResult result;
        result.code
            = simpleExchange(transport, waits, module, "Get Process Versions\n", length, &answer);
        result.message = answer;
        return result;
    });
}

QFuture<CommandResult> DeviceCommands::getMac(int length) const
{
    const ModuleSnapshot module = state;
    return request(
        resultCode(CommandNoSocket), [=](UdpTransport &transport, const CommandWaits &waits) {
            QByteArray answer;
            CommandResult result;
            result.code = exchange(transport, "Get Mac\n", module, module.codingImplemented,
                                   qMin(length, AnswerLength), waits.macWait, &answer, true);
            if (result.code != CommandOk)
                return result;
            // The addresses are binary: only a refusal reads as text.
            const int end = answer.indexOf('\0');
            const QByteArray answerText = end < 0 ? answer : answer.left(end);
            if (answerText.contains("Error")) {
                result.message = answerText;
                result.code = CommandModuleError;
                return result;
            }
            result.message = macLines(answer);
            return result;
        });
}

QFuture<CommandResult> DeviceCommands::reboot() const
{
    const ModuleSnapshot module = state;
    CommandRunner *const changes = runner;
    return request(
        resultCode(CommandNoSocket), [=](UdpTransport &transport, const CommandWaits &waits) {
            const CommandResult result = simpleCommand(transport, waits, module, "Reboot\n");
            reportChange(changes, module, SentChange::Reboot, {}, {}, result);
            return result;
        });
}

QFuture<CommandResult> DeviceCommands::blink(int value) const
{
    CommandResult noSocket = resultCode(CommandNoSocket);
    noSocket.message = NoSocketMessage;
    const QByteArray telegram = "Blink: " + QByteArray::number(value) + '\n';
    const ModuleSnapshot module = state;
    return request(noSocket, [=](UdpTransport &transport, const CommandWaits &waits) {
        QByteArray answer;
        CommandResult result;
        const int exchanged = exchange(transport, telegram, module, module.codingImplemented,
                                       ShortAnswerLength, waits.serviceWait, &answer);
        if (exchanged == CommandNoSocket)
            result.message = NoSocketMessage;
        result.code = reportSimple(exchanged, answer, &result.message);
        return result;
    });
}

QFuture<CommandResult> DeviceCommands::resetRecoveryStatus() const
{
    const ModuleSnapshot module = state;
    CommandRunner *const changes = runner;
    return request(resultCode(CommandNoSocket),
                   [=](UdpTransport &transport, const CommandWaits &waits) {
                       const CommandResult result
                           = simpleCommand(transport, waits, module, "Reset Recovery Status\n");
                       reportChange(changes, module, SentChange::StopUpdate, {}, {}, result);
                       return result;
                   });
}

QFuture<CommandResult> DeviceCommands::uploadServiceFile() const
{
    const ModuleSnapshot module = state;
    return request(
        resultCode(CommandNoSocket), [=](UdpTransport &transport, const CommandWaits &waits) {
            QByteArray answer;
            CommandResult result;
            result.code
                = reportSimple(simpleExchange(transport, waits, module, "Upload Service File: \n",
                                              ShortAnswerLength, &answer),
                               answer, &result.message);
            if (result.code == CommandOk && !answer.contains("Version2")) {
                result.message = UnsupportedMessage;
                result.code = CommandUnsupported;
            }
            return result;
        });
}

void ModuleSnapshot::apply(const CommandResult &result)
{
    if (result.state) {
        // The module's answer replaces what it names; what no answer carries
        // (the table's number, the interface the scan heard it on, the
        // partner the scan paired it with) stays the owner's, whatever it
        // became while the command ran.
        const QString number = numberText;
        const QString interface = interfaceName;
        const std::optional<ModuleKey> pairedWith = partner;
        *this = *result.state;
        numberText = number;
        interfaceName = interface;
        partner = pairedWith;
    }
    if (result.dataExchange)
        dataExchange = *result.dataExchange;
    if (result.deviceName)
        address.deviceName = *result.deviceName;
}
