#include "protocol/changelistener.h"
#include "protocol/commandrunner.h"
#include "protocol/nx4data.h"
#include "protocol/transport.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QThread>

// Every command names its module by the record's IP-SB and RAND, goes out as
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
    NX4_Data reported;
    reported.parseResponse(answer.constData(), nullptr);
    return {reported.address.ipAddress, reported.address.dhcp};
}

// Runs a transaction on the record's runner; a record without one has no
// socket.
int runOn(CommandRunner *runner, int noSocket, const CommandRunner::Transaction &transaction)
{
    return runner ? runner->run(transaction) : noSocket;
}

QJsonObject addressValues(const network_address &address)
{
    return {{QStringLiteral("ip"), address.ipAddress.toString()},
            {QStringLiteral("mask"), address.netMask.toString()},
            {QStringLiteral("gateway"), address.gateway.toString()},
            {QStringLiteral("dhcp"), address.dhcp}};
}

// Tells the listener of the record's runner of a change that went out, with
// its outcome: the journal of changes hears of every one, whichever window
// or tool sent it.
void reportChange(const NX4_Data *module, SentChange::Kind kind, const QJsonObject &from,
                  const QJsonObject &to, int result, const QByteArray *text)
{
    ChangeListener *listener = module->runner ? module->runner->changeListener() : nullptr;
    if (!listener)
        return;
    SentChange change;
    change.kind = kind;
    change.from = from;
    change.to = to;
    change.result = result;
    if (text)
        change.deviceText = *text;
    listener->changeSent(*module, change);
}

// Who a poll is for: an answer that is neither a refusal nor this module's
// record (the second answer to a request sent before the change, say) is
// not the module's new state.
struct ModuleIdentity
{
    QString serialNo;
    qint32 rand;
};

bool answersFor(const ModuleIdentity &module, const QByteArray &answer)
{
    if (answer.contains("Error"))
        return true;
    NX4_Data candidate;
    candidate.parseResponse(answer.constData(), nullptr);
    return candidate.address.serialNo == module.serialNo && candidate.rand == module.rand;
}

// A poll's wait: the first answer of the module within waitMs. 0, or the
// transport's -1 / -2.
int receivePollAnswer(UdpTransport &transport, const ModuleIdentity &module, int waitMs,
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

// Result of one request and its answer, in the simple commands' codes.
int exchange(UdpTransport &transport, const QByteArray &request, const QHostAddress &target,
             qint32 rand, bool encrypted, int answerLength, int wait, QByteArray *answer,
             bool binary = false)
{
    answer->clear();
    if (!transport.isOpen())
        return CommandNoSocket;
    const bool sendFailed = transport.send(request.constData(), target, rand, encrypted) != 0;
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
int reportSimple(int result, const QByteArray &answer, QByteArray *text)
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

// A simple command whose answer only matters as a result code and message.
int simpleCommand(NX4_Data *module, const QByteArray &request, int answerLength, QByteArray *answer,
                  QByteArray *text)
{
    return runOn(module->runner, CommandNoSocket,
                 [&](UdpTransport &transport, const CommandWaits &waits) {
                     const int result = exchange(transport, request, module->address.ipAddress,
                                                 module->rand, module->codingImplemented,
                                                 answerLength, waits.serviceWait, answer);
                     return text ? reportSimple(result, *answer, text) : result;
                 });
}

} // namespace

int NX4_Data::checkDataExchange()
{
    return runOn(
        runner, CommandNoSocket, [this](UdpTransport &transport, const CommandWaits &waits) {
            for (int attempt = 0; attempt < waits.dataExchangeAttempts; ++attempt) {
                if (!transport.isOpen())
                    return int(CommandNoSocket);
                // Asked in plain text of every module: the answer decides whether
                // the address form opens at all.
                const bool sendFailed
                    = transport.send("Check Data_Exchange State\n", address.ipAddress, rand, false)
                    != 0;
                QByteArray answer;
                if (transport.receive(&answer, AnswerLength, waits.dataExchangeWait) != 0)
                    return int(sendFailed ? CommandSendFailed : CommandNoAnswer);

                const int state = dataExchangeState(answer);
                if (state >= 0) {
                    dataExchange = state == 1;
                    return state;
                }
                qDebug() << "Reading Data Exchange Mode failed" << attempt;
                dataExchange = false;
            }
            return int(CommandNoSocket);
        });
}

int NX4_Data::enableDhcp(QByteArray *text, const std::atomic_bool *abort, bool sync)
{
    const QJsonObject from {{QStringLiteral("ip"), address.ipAddress.toString()},
                            {QStringLiteral("dhcp"), address.dhcp}};
    const int result
        = runOn(runner, ChangeNoSocket, [=](UdpTransport &transport, const CommandWaits &waits) {
              if (!transport.isOpen())
                  return int(ChangeNoSocket);
              // The switch is always encrypted; the module answers it only through
              // the polls below, which go out in plain text to its old address.
              const char *request
                  = sync ? "Change_IP: \nDHCP: Enable Sync\n" : "Change_IP: \nDHCP: Enable\n";
              int status = transport.send(request, address.ipAddress, rand, true) != 0
                  ? ChangeNoSocket
                  : ChangeOk;

              const ModuleIdentity module {address.serialNo, rand};
              const QHostAddress oldAddress = address.ipAddress;
              QByteArray answer;
              for (int cycle = 0; cycle < waits.dhcpPolls; ++cycle) {
                  if (isSet(abort))
                      return int(ChangeOk);
                  QElapsedTimer cycleTime;
                  cycleTime.start();
                  if (transport.send("STD_DATA\nIP_FROM_DHCP\n", address.ipAddress, rand, false)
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
                  const qint64 rest = waits.dhcpPollWait - cycleTime.elapsed();
                  if (cycle + 1 < waits.dhcpPolls && rest > 0)
                      QThread::msleep(static_cast<unsigned long>(rest));
              }

              const int result = pollAnswerResult(status, answer, text);
              if (result != ChangeOk)
                  return result;
              // Still the old address after every poll: a module that reports DHCP
              // on waits for its lease, one that reports it off never took the
              // switch (it could not read it), which must not pass for done.
              const PolledAddress last = polledAddress(answer);
              const bool switched
                  = last.ip != oldAddress || last.dhcp.contains(QLatin1String("nable"));
              const bool taken = parseResponse(answer.constData(), nullptr);
              if (!switched) {
                  *text = QStringLiteral("The module did not switch to DHCP: it still answers with "
                                         "DHCP: %1.")
                              .arg(last.dhcp)
                              .toLatin1();
                  return int(ChangeModuleError);
              }
              return int(taken ? ChangeAddressTaken : ChangeOk);
          });
    QJsonObject to {
        {QStringLiteral("dhcp"), sync ? QStringLiteral("Enable Sync") : QStringLiteral("Enable")}};
    if (result == ChangeOk)
        to.insert(QStringLiteral("ip"), address.ipAddress.toString());
    reportChange(this, SentChange::Dhcp, from, to, result, text);
    return result;
}

int NX4_Data::getAsIp(network_address *asAddress, QByteArray *text)
{
    return runOn(runner, -1, [=](UdpTransport &transport, const CommandWaits &waits) {
        QByteArray answer;
        bool answered = false;
        for (int attempt = 0; attempt < waits.asIpAttempts && !answered; ++attempt) {
            const int result = exchange(transport, "Get_AS_IP\n", address.ipAddress, rand,
                                        codingImplemented, AnswerLength, waits.asIpWait, &answer);
            if (result == CommandNoSocket)
                return -1;
            answered = result == CommandOk;
        }
        if (!answered) {
            *text = TimeoutMessage;
            return -1;
        }

        *text = answer;
        if (!readProtocolAddress(answer, asAddress)) {
            qDebug().noquote().nospace()
                << "Reading AS IP failed with: " << QString::fromLatin1(answer);
            return -1;
        }
        return 0;
    });
}

namespace {

// What both address changes share: the request, its own short answer (only
// a refusal comes back, if anything), then the status polls until the
// module, busy taking its new address, answers again. A refusal for data
// exchange counts as such wherever it comes. ChangeOk: *answer is the
// module's new record.
int changeAddress(UdpTransport &transport, const CommandWaits &waits, NX4_Data *module,
                  const QByteArray &request, const QHostAddress &pollTarget,
                  const std::atomic_bool *abort, bool sendMustSucceed, QByteArray *answer,
                  QByteArray *text)
{
    if (!transport.isOpen())
        return ChangeNoSocket;
    const int sent = transport.send(request.constData(), module->address.ipAddress, module->rand,
                                    module->codingImplemented);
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

    const ModuleIdentity identity {module->address.serialNo, module->rand};
    int status = ChangeNoAnswer;
    for (int cycle = 0; cycle < waits.changePolls; ++cycle) {
        if (isSet(abort)) {
            answer->clear(); // nothing to read into the record
            return ChangeOk;
        }
        if (transport.send("STD_DATA\n", pollTarget, module->rand, module->codingImplemented)
            != 0) {
            status = ChangeNoSocket;
            break;
        }
        answer->clear();
        if (receivePollAnswer(transport, identity, waits.changePollWait, answer) == 0) {
            status = ChangeOk;
            break;
        }
    }
    return pollAnswerResult(status, *answer, text);
}

} // namespace

int NX4_Data::changeAsIp(const QString &ip, const QString &mask, const QString &gateway,
                         int dhcpMode, QByteArray *text)
{
    const QString dhcp = dhcpMode == 0 ? QStringLiteral("Disable")
        : (dhcpMode & 2)               ? QStringLiteral("Enable Sync")
                                       : QStringLiteral("Enable");
    const QByteArray request
        = QString::fromLatin1(ChangeAsIpFormat).arg(ip, mask, gateway, dhcp).toLatin1();
    const QJsonObject from {{QStringLiteral("ip"), protocolIp}};
    const int result
        = runOn(runner, ChangeNoSocket, [&](UdpTransport &transport, const CommandWaits &waits) {
              // The module keeps its IP-SB: the polls name it as before.
              QByteArray answer;
              const int result = changeAddress(transport, waits, this, request, address.ipAddress,
                                               nullptr, true, &answer, text);
              if (result != ChangeOk)
                  return result;
              if (parseResponse(answer.constData(), nullptr))
                  return int(ChangeAddressTaken);
              // The module answers its polls at once, also when it has not taken
              // the address (yet): only an answer naming it tells of the change.
              if (protocolIp != ip) {
                  qDebug().noquote()
                      << "The module answers with protocol IP" << protocolIp << "not" << ip;
                  *text = TimeoutMessage;
                  return int(ChangeNoAnswer);
              }
              return int(ChangeOk);
          });
    reportChange(this, SentChange::ProtocolAddress, from,
                 {{QStringLiteral("ip"), ip},
                  {QStringLiteral("mask"), mask},
                  {QStringLiteral("gateway"), gateway},
                  {QStringLiteral("dhcp"), dhcp}},
                 result, text);
    return result;
}

int NX4_Data::changeIp(const network_address *request, QByteArray *text,
                       const std::atomic_bool *abort)
{
    const QString newAddress = request->ipAddress.toString();
    if (isEthernetProtocol(protocolNumber) && newAddress == protocolIp)
        return ChangeSbEqualsAs;
    if (isAddressInUse(request->ipAddress))
        return ChangeAddressTaken;

    const QByteArray telegram
        = QString::fromLatin1(ChangeIpFormat)
              .arg(newAddress, request->netMask.toString(), request->gateway.toString())
              .toLatin1();
    const QJsonObject from = addressValues(address);
    const int result = runOn(
        runner, ChangeNoSocket, [&](UdpTransport &transport, const CommandWaits &waits) {
            // From now on the module answers at its new address only.
            QByteArray answer;
            const int result = changeAddress(transport, waits, this, telegram, request->ipAddress,
                                             abort, false, &answer, text);
            if (result != ChangeOk || answer.isEmpty())
                return result;
            return int(parseResponse(answer.constData(), nullptr) ? ChangeAddressTaken : ChangeOk);
        });
    reportChange(this, SentChange::Address, from,
                 {{QStringLiteral("ip"), newAddress},
                  {QStringLiteral("mask"), request->netMask.toString()},
                  {QStringLiteral("gateway"), request->gateway.toString()},
                  {QStringLiteral("dhcp"), QStringLiteral("Disable")}},
                 result, text);
    return result;
}

int NX4_Data::setDeviceName(const QByteArray &name, QByteArray *text)
{
    if (name.isNull())
        return CommandNoSocket;
    const QJsonObject from {{QStringLiteral("name"), address.deviceName}};
    const QJsonObject to {{QStringLiteral("name"), QString::fromLatin1(name)}};
    QByteArray answer;
    const int result
        = simpleCommand(this, "Set Device Name: " + name + '\n', AnswerLength, &answer, nullptr);
    if (result == CommandOk && answer.contains("Error")) {
        *text = refusalMessage(answer);
        // The caller tells a refusal by a positive result: an empty message
        // must not read as success.
        const int refused = qMax(1, text->size());
        reportChange(this, SentChange::Name, from, to, refused, text);
        return refused;
    }
    const int reported = reportSimple(result, answer, text);
    if (reported == CommandOk)
        address.deviceName = QString::fromLatin1(name);
    reportChange(this, SentChange::Name, from, to, reported, text);
    return reported;
}

int NX4_Data::getProcessVersions(QByteArray *answer, int length)
{
    return simpleCommand(this, "Get Process Versions\n", length, answer, nullptr);
}

int NX4_Data::getMac(QByteArray *text, int length)
{
    QByteArray answer;
    const int result
        = runOn(runner, CommandNoSocket, [&](UdpTransport &transport, const CommandWaits &waits) {
              return exchange(transport, "Get Mac\n", address.ipAddress, rand, codingImplemented,
                              qMin(length, AnswerLength), waits.macWait, &answer, true);
          });
    if (result != CommandOk)
        return result;
    // The addresses are binary: only a refusal reads as text.
    const int end = answer.indexOf('\0');
    const QByteArray answerText = end < 0 ? answer : answer.left(end);
    if (answerText.contains("Error")) {
        *text = answerText;
        return CommandModuleError;
    }
    *text = macLines(answer);
    return CommandOk;
}

int NX4_Data::reboot(QByteArray *text)
{
    QByteArray answer;
    const int result = simpleCommand(this, "Reboot\n", ShortAnswerLength, &answer, text);
    reportChange(this, SentChange::Reboot, {}, {}, result, text);
    return result;
}

int NX4_Data::blink(int value, QByteArray *text)
{
    if (!runner) {
        *text = NoSocketMessage;
        return CommandNoSocket;
    }
    QByteArray answer;
    const int result = runner->run([&](UdpTransport &transport, const CommandWaits &waits) {
        const int exchanged
            = exchange(transport, "Blink: " + QByteArray::number(value) + '\n', address.ipAddress,
                       rand, codingImplemented, ShortAnswerLength, waits.serviceWait, &answer);
        if (exchanged == CommandNoSocket)
            *text = NoSocketMessage;
        return exchanged;
    });
    return reportSimple(result, answer, text);
}

QFuture<int> NX4_Data::blinkLater(int value)
{
    if (!runner) {
        QFutureInterface<int> none;
        none.reportStarted();
        const int result = CommandNoSocket;
        none.reportFinished(&result);
        return none.future();
    }
    // Copies only: the record may be gone by the time the request is served.
    const QByteArray request = "Blink: " + QByteArray::number(value) + '\n';
    const QHostAddress target = address.ipAddress;
    const qint32 moduleRand = rand;
    const bool encrypted = codingImplemented;
    return runner->submit([=](UdpTransport &transport, const CommandWaits &waits) {
        QByteArray answer;
        QByteArray text;
        const int result = exchange(transport, request, target, moduleRand, encrypted,
                                    ShortAnswerLength, waits.serviceWait, &answer);
        return reportSimple(result, answer, &text);
    });
}

int NX4_Data::resetRecoveryStatus(QByteArray *text)
{
    QByteArray answer;
    const int result
        = simpleCommand(this, "Reset Recovery Status\n", ShortAnswerLength, &answer, text);
    reportChange(this, SentChange::StopUpdate, {}, {}, result, text);
    return result;
}

int NX4_Data::uploadServiceFile(QByteArray *text)
{
    QByteArray answer;
    const int reported
        = simpleCommand(this, "Upload Service File: \n", ShortAnswerLength, &answer, text);
    if (reported == CommandOk && !answer.contains("Version2")) {
        *text = UnsupportedMessage;
        return CommandUnsupported;
    }
    return reported;
}
