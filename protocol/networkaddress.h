#pragma once

#include <QHostAddress>
#include <QString>

// Identity and addresses of one CPU module as it reported them. Embedded in
// every device record; getAsIp fills a separate one with the module's
// protocol address.
struct network_address
{
    QString serialNo; // normalised, at least 11 characters after a parse
    QString bplSerial; // backplane serial, as sent
    QString typeString; // begins with "KORVA Remote IO"
    QString deviceName;
    QString macText; // exactly 17 characters, or empty
    QHostAddress ipAddress; // IP-SB
    QHostAddress netMask;
    QHostAddress gateway;
    QString dhcp; // as sent ("Enable", "Disable", ...)
    QString protocolName; // from the protocol-number table
    QString ethernetProtocolIp; // IP-AS text, only for Ethernet-based protocols
    QString rs485Text; // empty when the module sent no RS485 value
    QString revision; // "Rev A" or "Rev A - <sw>"
};
