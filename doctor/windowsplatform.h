#pragma once

#include "doctor/platform.h"

// Windows: the kind of an interface as Qt reports it; the holder of a port,
// the firewall and reverse-path filtering are not checked yet.
class WindowsPlatform : public Platform::NetworkPlatform
{
public:
    WindowsPlatform() = default;

    QString systemName() const override { return QStringLiteral("Windows"); }
    Platform::InterfaceDetails interfaceDetails(const QString &interfaceName) override;
    Platform::PortUse portUse(Platform::Transport transport, quint16 port) override;
    Platform::FirewallVerdict firewall(const Platform::Traffic &traffic) override;
    Platform::ReversePathFilter reversePathFilter(const QString &interfaceName) override;
};
