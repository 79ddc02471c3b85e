#pragma once

#include "protocol/nx4data.h"

#include <QHostAddress>
#include <QString>

// A module as the window's table tests show it: every column filled, the
// number, IP-SB and slot as given. Rows find their module by its key, so
// each IP-SB is a module of its own (its RAND made from the address).
inline ModuleSnapshot tableModule(const QString &number, const QString &ip, int slot = 255)
{
    ModuleSnapshot d;
    d.rand = qint32(QHostAddress(ip).toIPv4Address());
    d.numberText = number;
    d.address.serialNo = QStringLiteral("00660511029");
    d.address.macText = QStringLiteral("00-1A-2B-3C-4D-5E");
    d.address.deviceName = QStringLiteral("station-1");
    d.address.ipAddress = QHostAddress(ip);
    d.address.netMask = QHostAddress(QStringLiteral("255.255.255.0"));
    d.address.gateway = QHostAddress(QStringLiteral("192.168.1.1"));
    d.address.dhcp = QStringLiteral("Disable");
    d.address.protocolName = QStringLiteral("Profinet");
    d.address.ethernetProtocolIp = QStringLiteral("192.168.2.10");
    d.address.rs485Text = QStringLiteral("12");
    d.address.typeString = QStringLiteral("KORVA Remote IO 8157 CPU");
    d.address.revision = QStringLiteral("Rev A - 2.1.7");
    d.address.bplSerial = QStringLiteral("4711");
    d.slot = slot;
    return d;
}
