#include "protocol/nx4data.h"
#include "protocol/transport.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QThread>

// Every command names its module by the record's IP-SB and RAND, goes out as
// a broadcast on all selected interfaces and takes the first datagram that
// arrives as its answer. sendTelegram drops whatever is waiting on the socket
// before each request, so a late answer to an earlier request never passes
// for this one's.

namespace {

// Answer buffers: what a module sends back never needs more.
constexpr int AnswerLength = 1024;
constexpr int ShortAnswerLength = 128;

// Answer waits, in polls of 1 ms.
constexpr int DataExchangeWait = 750;
constexpr int DataExchangeAttempts = 3;
constexpr int AsIpWait = 750;
// A silent module must not hold the tool for ever: 7.5 s in all.
constexpr int AsIpAttempts = 10;
constexpr int ServiceWait = 1000;
constexpr int MacWait = 500;
constexpr int ChangeAnswerWait = 250;
constexpr int ChangePollWait = 100;
constexpr int ChangePolls = 80;
constexpr int DhcpPollWait = 1000;
constexpr int DhcpPolls = 8;

constexpr int MacCount = 5;
constexpr int MacLength = 6;

const char TimeoutMessage[] = "Timeout occured!\nPlease try again.";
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

bool hasSocket()
{
    return checkSocket(sharedSocket()) != nullptr;
}

bool isSet(const std::atomic_bool *flag)
{
    return flag && flag->load();
}

// A module's refusal: the message behind the first ':' that follows
// "Error", or the text from "Error" on when no colon follows. The blank
// behind the colon is part of the message.
QByteArray errorMessage(const QByteArray &answer)
{
    const int error = answer.indexOf("Error");
    if (error < 0)
        return answer;
    const int colon = answer.indexOf(':', error);
    return colon < 0 ? answer.mid(error) : answer.mid(colon + 1);
}

// The end of an address change: the last poll's answer is the module's
// new state, a refusal, or nothing at all.
int evaluatePollAnswer(int status, const QByteArray &answer, NX4_Base_Class *module,
                       QByteArray *text)
{
    if (status != ChangeOk) {
        *text = TimeoutMessage;
        return status;
    }
    if (answer.contains("Error")) {
        if (answer.contains("Data_Exchange"))
            return ChangeDataExchange;
        *text = errorMessage(answer);
        return ChangeModuleError;
    }
    return module->parseResponse(answer.constData(), nullptr) ? ChangeAddressTaken : ChangeOk;
}

QByteArray addressText(const QHostAddress &address)
{
    return address.toString().toLatin1();
}

// Result of one request and its answer, in the simple commands' codes.
int exchange(const QByteArray &request, const QHostAddress &target, qint32 rand, bool encrypted,
             int answerLength, int wait, QByteArray *answer, bool binary = false)
{
    answer->clear();
    if (!hasSocket())
        return CommandNoSocket;
    const bool sendFailed = sendTelegram(request.constData(), target, rand, encrypted) != 0;
    const int received = binary ? receiveTelegramBytes(answer, answerLength, wait)
                                : receiveTelegram(answer, answerLength, wait);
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
        *text = errorMessage(answer);
        return CommandModuleError;
    }
    return CommandOk;
}

// "Device     \t00-1A-2B-3C-4D-5E\n" and the four lines after it. An answer
// shorter than the five addresses reads as zero where it ends.
QByteArray macLines(const QByteArray &answer)
{
    static const char *const Labels[MacCount] = {"Device", "Port1", "Port2", "ServBus", "Debug"};
    QByteArray lines;
    for (int mac = 0; mac < MacCount; ++mac) {
        QByteArray line = QByteArray(Labels[mac]) + "     \t";
        for (int i = 0; i < MacLength; ++i) {
            const int at = mac * MacLength + i;
            const auto byte = static_cast<quint8>(at < answer.size() ? answer.at(at) : '\0');
            line += QByteArray::number(byte, 16).rightJustified(2, '0').toUpper() + '-';
        }
        line[line.size() - 1] = '\n';
        lines += line;
    }
    return lines;
}

} // namespace

int NX4_Data::checkDataExchange()
{
    for (int attempt = 0; attempt < DataExchangeAttempts; ++attempt) {
        if (!hasSocket())
            return CommandNoSocket;
        // Asked in plain text of every module: the answer decides whether the
        // address form opens at all.
        const bool sendFailed
            = sendTelegram("Check Data_Exchange State\n", address.ipAddress, rand, false) != 0;
        QByteArray answer;
        if (receiveTelegram(&answer, AnswerLength, DataExchangeWait) != 0)
            return sendFailed ? CommandSendFailed : CommandNoAnswer;

        QString value;
        if (extractValue("Data_Exchange", answer.constData(), &value) == 0) {
            dataExchange = value.contains(QLatin1String("nable"));
            return dataExchange ? 1 : 0;
        }
        qDebug() << "Reading Data Exchange Mode failed" << attempt;
        dataExchange = false;
    }
    return CommandNoSocket;
}

int NX4_Data::enableDhcp(QByteArray *text, const std::atomic_bool *abort, bool sync)
{
    if (!hasSocket())
        return ChangeNoSocket;
    // The switch is always encrypted; the module answers it only through the
    // polls below, which go out in plain text to its old address.
    const char *request = sync ? "Change_IP: \nDHCP: Enable Sync\n" : "Change_IP: \nDHCP: Enable\n";
    int status
        = sendTelegram(request, address.ipAddress, rand, true) != 0 ? ChangeNoSocket : ChangeOk;

    const QByteArray oldAddress = addressText(address.ipAddress);
    QByteArray answer;
    for (int cycle = 0; cycle < DhcpPolls; ++cycle) {
        if (isSet(abort))
            return ChangeOk;
        QElapsedTimer cycleTime;
        cycleTime.start();
        if (sendTelegram("STD_DATA\nIP_FROM_DHCP\n", address.ipAddress, rand, false) != 0) {
            status = ChangeNoSocket;
            break;
        }
        answer.clear();
        if (receiveTelegram(&answer, AnswerLength, DhcpPollWait) != 0) {
            status = ChangeNoAnswer;
            continue;
        }
        // The lease has come once the record no longer names the old address.
        if (!answer.contains(oldAddress)) {
            status = ChangeOk;
            break;
        }
        // The module answers at once, with its old address until the DHCP
        // server has replied: without this wait the eight polls would be
        // over in a few milliseconds, long before any lease.
        const qint64 rest = DhcpPollWait - cycleTime.elapsed();
        if (cycle + 1 < DhcpPolls && rest > 0)
            QThread::msleep(static_cast<unsigned long>(rest));
    }

    return evaluatePollAnswer(status, answer, this, text);
}

int NX4_Data::getAsIp(network_address *asAddress, QByteArray *text)
{
    QByteArray answer;
    bool answered = false;
    for (int attempt = 0; attempt < AsIpAttempts && !answered; ++attempt) {
        const int result = exchange("Get_AS_IP\n", address.ipAddress, rand, codingImplemented,
                                    AnswerLength, AsIpWait, &answer);
        if (result == CommandNoSocket)
            return -1;
        answered = result == CommandOk;
    }
    if (!answered) {
        *text = TimeoutMessage;
        return -1;
    }

    *text = answer;
    if (!answer.contains("AS_IP")) {
        qDebug().noquote().nospace()
            << "Reading AS IP failed with: " << QString::fromLatin1(answer);
        return -1;
    }
    QString value;
    if (extractValue("IP-Addr", answer.constData(), &value) == 0)
        asAddress->ipAddress = QHostAddress(value);
    if (extractValue("NetMask", answer.constData(), &value) == 0)
        asAddress->netMask = QHostAddress(value);
    if (extractValue("Default Gateway", answer.constData(), &value) == 0)
        asAddress->gateway = QHostAddress(value);
    if (extractValue("DHCP", answer.constData(), &value) == 0)
        asAddress->dhcp = value;
    return 0;
}

namespace {

// What both address changes share: the request, its own short answer (only
// a refusal comes back, if anything), then the status polls until the
// module, busy taking its new address, answers again. A refusal for data
// exchange counts as such wherever it comes.
int changeAddress(NX4_Data *module, const QByteArray &request, const QHostAddress &pollTarget,
                  const std::atomic_bool *abort, QByteArray *text)
{
    if (!hasSocket())
        return ChangeNoSocket;
    sendTelegram(request.constData(), module->address.ipAddress, module->rand,
                 module->codingImplemented);
    QByteArray answer;
    if (receiveTelegram(&answer, AnswerLength, ChangeAnswerWait) == 0 && answer.contains("Error")) {
        if (answer.contains("Data_Exchange"))
            return ChangeDataExchange;
        *text = errorMessage(answer);
        return ChangeModuleError;
    }

    int status = ChangeNoAnswer;
    for (int cycle = 0; cycle < ChangePolls; ++cycle) {
        if (isSet(abort))
            return ChangeOk;
        if (sendTelegram("STD_DATA\n", pollTarget, module->rand, module->codingImplemented) != 0) {
            status = ChangeNoSocket;
            break;
        }
        answer.clear();
        if (receiveTelegram(&answer, AnswerLength, ChangePollWait) == 0) {
            status = ChangeOk;
            break;
        }
    }
    return evaluatePollAnswer(status, answer, module, text);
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
    // The module keeps its IP-SB: the polls name it as before.
    return changeAddress(this, request, address.ipAddress, nullptr, text);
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
    // From now on the module answers at its new address only.
    return changeAddress(this, telegram, request->ipAddress, abort, text);
}

int NX4_Data::setDeviceName(const QByteArray &name, QByteArray *text)
{
    if (name.isNull())
        return CommandNoSocket;
    QByteArray answer;
    const int result = exchange("Set Device Name: " + name + '\n', address.ipAddress, rand,
                                codingImplemented, AnswerLength, ServiceWait, &answer);
    if (result == CommandOk && answer.contains("Error")) {
        *text = errorMessage(answer);
        // The caller tells a refusal by a positive result: an empty message
        // must not read as success.
        return qMax(1, text->size());
    }
    const int reported = reportSimple(result, answer, text);
    if (reported == CommandOk)
        address.deviceName = QString::fromLatin1(name);
    return reported;
}

int NX4_Data::getProcessVersions(QByteArray *answer, int length)
{
    return exchange("Get Process Versions\n", address.ipAddress, rand, codingImplemented, length,
                    ServiceWait, answer);
}

int NX4_Data::getMac(QByteArray *text, int length)
{
    QByteArray answer;
    const int result = exchange("Get Mac\n", address.ipAddress, rand, codingImplemented,
                                qMin(length, AnswerLength), MacWait, &answer, true);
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
    const int result = exchange("Reboot\n", address.ipAddress, rand, codingImplemented,
                                ShortAnswerLength, ServiceWait, &answer);
    return reportSimple(result, answer, text);
}

int NX4_Data::blink(int value, QByteArray *text)
{
    QByteArray answer;
    const int result = exchange("Blink: " + QByteArray::number(value) + '\n', address.ipAddress,
                                rand, codingImplemented, ShortAnswerLength, ServiceWait, &answer);
    if (result == CommandNoSocket)
        *text = NoSocketMessage;
    return reportSimple(result, answer, text);
}

int NX4_Data::resetRecoveryStatus(QByteArray *text)
{
    QByteArray answer;
    const int result = exchange("Reset Recovery Status\n", address.ipAddress, rand,
                                codingImplemented, ShortAnswerLength, ServiceWait, &answer);
    return reportSimple(result, answer, text);
}

int NX4_Data::uploadServiceFile(QByteArray *text)
{
    QByteArray answer;
    const int result = exchange("Upload Service File: \n", address.ipAddress, rand,
                                codingImplemented, ShortAnswerLength, ServiceWait, &answer);
    const int reported = reportSimple(result, answer, text);
    if (reported == CommandOk && !answer.contains("Version2")) {
        *text = UnsupportedMessage;
        return CommandUnsupported;
    }
    return reported;
}
