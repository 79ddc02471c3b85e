#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

// Writes a dotted quad with leading zeros ("192.168.001.010") as plain
// decimal ("192.168.1.10"); any other text comes back unchanged.
QString normalizeAddress(const QString &text);

// Bits of the result of validateAddress.
enum AddressFault {
    FaultIpAddress = 1,
    FaultGateway = 2,
    FaultSubnetMask = 4,
};

// Checks an address triple against the module's rules. Result: a set of
// AddressFault bits (0, 1, 2, 4 or 6); *message receives the text of the
// last fault found ("Error in IPs" when there is none).
int validateAddress(const QHostAddress &ip, const QHostAddress &gateway, const QHostAddress &mask,
                    QString *message);
