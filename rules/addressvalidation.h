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
// AddressFault bits (0, 1, 2, 3, 4 or 6); *message receives the text of the
// last fault found ("Error in IPs" when there is none). An IP address that
// is the network or broadcast address of its own mask, or in 127.0.0.0/8,
// is a fault of the IP address.
int validateAddress(const QHostAddress &ip, const QHostAddress &gateway, const QHostAddress &mask,
                    QString *message);

// For a triple validateAddress accepts: why its gateway (other than
// 0.0.0.0, "no gateway") is unlikely to route, or an empty text. A gateway
// outside the subnet, equal to the module's own address or the subnet's
// broadcast address is allowed (some plants route oddly) but is asked about
// before it is sent.
QString gatewayDoubt(const QHostAddress &ip, const QHostAddress &gateway, const QHostAddress &mask);

// The question asked about a doubtful gateway, answered yes or no.
QString gatewayQuestion(const QString &doubt);
