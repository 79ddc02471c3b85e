#pragma once

#include "doctor/nftables.h"
#include "doctor/platform.h"

#include <QHash>

// The Linux answers: /sys/class/net and `ip -d link` for the kind and link
// of an interface, /proc/net and /proc/<pid>/fd for the holder of a port,
// `nft -j list ruleset` (read only) for the firewall, and
// /proc/sys/net/ipv4/conf for reverse-path filtering. Everything is read in
// the calling process's network namespace.
class LinuxPlatform : public Platform::NetworkPlatform
{
public:
    LinuxPlatform() = default;

    QString systemName() const override { return QStringLiteral("Linux"); }
    Platform::InterfaceDetails interfaceDetails(const QString &interfaceName) override;
    Platform::PortUse portUse(Platform::Transport transport, quint16 port) override;
    Platform::FirewallVerdict firewall(const Platform::Traffic &traffic) override;
    Platform::ReversePathFilter reversePathFilter(const QString &interfaceName) override;

private:
    void loadLinkKinds();
    void loadRuleset();
    void loadLegacyRules();
    void askKernelForReturnRoutes(const QString &interfaceName,
                                  Platform::ReversePathFilter *filter);

    bool linkKindsLoaded = false;
    QHash<QString, QString> linkKinds;
    bool rulesetLoaded = false;
    QString rulesetProblem; // why the firewall is not checked
    QString legacyProblem; // why the legacy iptables rules are not
    NftRuleset ruleset;
};
