#include "rules/addressvalidation.h"

#include <QRegularExpression>

namespace {

int firstOctet(quint32 address)
{
    return int(address >> 24);
}

} // namespace

QString normalizeAddress(const QString &text)
{
    // Each group is one octet (0 to 255) with at most three digits; leading
    // zeros are what the input mask leaves in a field.
    static const QRegularExpression quad(QStringLiteral(
        "^(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\."
        "(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)$"));
    const QRegularExpressionMatch match = quad.match(text);
    if (!match.hasMatch())
        return text;
    return QStringLiteral("%1.%2.%3.%4")
        .arg(match.captured(1).toInt())
        .arg(match.captured(2).toInt())
        .arg(match.captured(3).toInt())
        .arg(match.captured(4).toInt());
}

namespace {

bool isLoopback(quint32 address)
{
    return firstOctet(address) == 127;
}

} // namespace

int validateAddress(const QHostAddress &ip, const QHostAddress &gateway, const QHostAddress &mask,
                    QString *message)
{
    *message = QStringLiteral("Error in IPs");

    // Network 0 and the class D and E ranges are no unicast host addresses.
    const int ipFirst = firstOctet(ip.toIPv4Address());
    if (ipFirst == 0 || ipFirst > 223) {
        *message
            = QStringLiteral("Error in IP Address: The first value has to be between 1 and 223");
        return FaultIpAddress;
    }
    // A module on 127.x.x.x answers only itself: it is cut off the plant.
    if (isLoopback(ip.toIPv4Address())) {
        *message = QStringLiteral("Error in IP Address: The first value 127 is reserved for "
                                  "loopback");
        return FaultIpAddress;
    }

    // 0.0.0.0 means "no gateway".
    int gatewayFault = 0;
    const quint32 gatewayValue = gateway.toIPv4Address();
    const int gatewayFirst = firstOctet(gatewayValue);
    if (gatewayValue != 0 && (gatewayFirst == 0 || gatewayFirst > 223)) {
        *message = QStringLiteral(
            "Error in Gateway Address: The first value has to be between 1 and 223");
        gatewayFault = FaultGateway;
    }

    const quint32 maskValue = mask.toIPv4Address();
    if (firstOctet(maskValue) == 0) {
        *message
            = QStringLiteral("Error in Subnet Mask: In the first block the value 0 is not allowed");
        return FaultSubnetMask + gatewayFault;
    }
    // A /31 or /32 leaves no room for hosts beside network and broadcast.
    if (maskValue & 0x3u) {
        *message = QStringLiteral("Error in Subnet Mask: Only values 0, 128, 192, 224, 240, 248, "
                                  "252 are allowed in the last block");
        return FaultSubnetMask + gatewayFault;
    }
    // The ones of a mask are contiguous from the top: no one below a zero.
    for (int n = 1; n < 32; ++n) {
        const bool zeroHere = !(maskValue & (1u << n));
        const bool oneBelow = maskValue & (1u << (n - 1));
        if (zeroHere && oneBelow) {
            *message = QStringLiteral("Error in Subnet Mask.");
            return FaultSubnetMask + gatewayFault;
        }
    }
    // The subnet's own network and broadcast addresses are no host's: a
    // module given one is unreachable until someone connects a service
    // cable.
    const quint32 hostPart = ip.toIPv4Address() & ~maskValue;
    if (hostPart == 0) {
        *message = QStringLiteral("Error in IP Address: This is the network address of the "
                                  "subnet");
        return FaultIpAddress + gatewayFault;
    }
    if (hostPart == ~maskValue) {
        *message = QStringLiteral("Error in IP Address: This is the broadcast address of the "
                                  "subnet");
        return FaultIpAddress + gatewayFault;
    }
    return gatewayFault;
}

QString gatewayDoubt(const QHostAddress &ip, const QHostAddress &gateway, const QHostAddress &mask)
{
    const quint32 gatewayValue = gateway.toIPv4Address();
    if (gateway.isNull() || gatewayValue == 0)
        return {};
    const quint32 ipValue = ip.toIPv4Address();
    const quint32 maskValue = mask.toIPv4Address();
    const QString gatewayText = gateway.toString();
    if (gatewayValue == ipValue)
        return QStringLiteral("The Default Gateway %1 is the IP Address of the CPU itself.")
            .arg(gatewayText);
    if ((gatewayValue & maskValue) != (ipValue & maskValue))
        return QStringLiteral("The Default Gateway %1 is outside the subnet %2 / %3.")
            .arg(gatewayText, QHostAddress(ipValue & maskValue).toString(), mask.toString());
    if ((gatewayValue & ~maskValue) == ~maskValue)
        return QStringLiteral("The Default Gateway %1 is the broadcast address of the subnet.")
            .arg(gatewayText);
    return {};
}

QString gatewayQuestion(const QString &doubt)
{
    return doubt
        + QStringLiteral("\nThe CPU may not be reachable from other networks.\nDo you want to "
                         "set it anyway?");
}
