/*
 * Reads module answers as raw bytes: text answers by looking for fixed markers and pulling values
 * through extractValue, the binary MAC answer by position. Each function writes only to its return
 * value and the caller's output pointers.
 */
#include "protocol/answers.h"

#include "protocol/networkaddress.h"

#include <QHostAddress>

const char TimeoutMessage[] = "Timeout occured!\nPlease try again.";

namespace {

constexpr int MacCount = 5;
constexpr int MacLength = 6;

} // namespace

bool isModuleRecord(const QByteArray &answer)
{
    return answer.contains("KORVA Remote IO") && answer.contains("RAND");
}

QByteArray refusalMessage(const QByteArray &answer)
{
    const int error = answer.indexOf("Error");
    if (error < 0)
        return answer;
    const int colon = answer.indexOf(':', error);
    // For "Error 12: bad mask" this gives " bad mask", blank included; for "Error bad", with no
    // colon, it gives "Error bad".
    return colon < 0 ? answer.mid(error) : answer.mid(colon + 1);
}

int dataExchangeState(const QByteArray &answer)
{
    QString value;
    if (extractValue("Data_Exchange", answer.constData(), &value) != 0)
        return -1;
    // "Enable" and "enable" both contain "nable"; "Disable" does not, so it reads as 0.
    return value.contains(QLatin1String("nable")) ? 1 : 0;
}

bool readProtocolAddress(const QByteArray &answer, network_address *block)
{
    if (!answer.contains("AS_IP"))
        return false;
    QString value;
    if (extractValue("IP-Addr", answer.constData(), &value) == 0)
        block->ipAddress = QHostAddress(value);
    if (extractValue("NetMask", answer.constData(), &value) == 0)
        block->netMask = QHostAddress(value);
    if (extractValue("Default Gateway", answer.constData(), &value) == 0)
        block->gateway = QHostAddress(value);
    if (extractValue("DHCP", answer.constData(), &value) == 0)
        block->dhcp = value;
    return true;
}

QByteArray macLines(const QByteArray &answer)
{
    static const char *const Labels[MacCount] = {"Device", "Port1", "Port2", "ServBus", "Debug"};
    QByteArray lines;
    for (int mac = 0; mac < MacCount; ++mac) {
        QByteArray line = QByteArray(Labels[mac]) + "     \t";
        for (int i = 0; i < MacLength; ++i) {
            const int at = mac * MacLength + i;
            // Bytes past the answer's end read as zero. A 20-byte answer fills Device, Port1,
            // Port2 and the first two bytes of ServBus, and the rest print as 00.
            const auto byte = static_cast<quint8>(at < answer.size() ? answer.at(at) : '\0');
            line += QByteArray::number(byte, 16).rightJustified(2, '0').toUpper() + '-';
        }
        // Turns the '-' after the sixth byte into the line's end.
        line[line.size() - 1] = '\n';
        lines += line;
    }
    return lines;
}

int pollAnswerResult(int status, const QByteArray &answer, QByteArray *text)
{
    if (status != ChangeOk) {
        *text = TimeoutMessage;
        return status;
    }
    if (answer.contains("Error")) {
        // A refusal naming Data_Exchange gets its own code and leaves *text untouched.
        if (answer.contains("Data_Exchange"))
            return ChangeDataExchange;
        *text = refusalMessage(answer);
        return ChangeModuleError;
    }
    return ChangeOk;
}
