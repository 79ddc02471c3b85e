#pragma once

#include "protocol/nx4data.h"

#include <QHostAddress>
#include <QString>

// A module as a scan hands it to a plan, with the fields a case names: the
// serial and MAC as the table shows them, the addresses as text. An empty
// text leaves the field as a module that did not send it has it. Cases set
// what else they need (swUpdateRunning, the protocol and its IP-AS, the
// interface) on the value returned.
inline ModuleSnapshot foundModule(const QString &serial, const QString &mac, const QString &name,
                                  const QString &ip, const QString &mask = QString(),
                                  const QString &gateway = QString(),
                                  const QString &dhcp = QString())
{
    const auto addressOf
        = [](const QString &text) { return text.isEmpty() ? QHostAddress() : QHostAddress(text); };
    ModuleSnapshot module;
    module.address.serialNo = serial;
    module.address.macText = mac;
    module.address.deviceName = name;
    module.address.ipAddress = addressOf(ip);
    module.address.netMask = addressOf(mask);
    module.address.gateway = addressOf(gateway);
    module.address.dhcp = dhcp;
    return module;
}
