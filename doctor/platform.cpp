/*
 * Picks at build time the one NetworkPlatform the program uses: the Windows or Linux
 * implementation where Qt reports that system, otherwise a local fallback whose checks each answer
 * "not checked" with a reason. Callers get the platform only through createNetworkPlatform, so the
 * rest of the doctor code never needs to know which system it runs on.
 */
#include "doctor/platform.h"

#include <QtGlobal>

#if defined(Q_OS_WIN)
#include "doctor/windowsplatform.h"
#elif defined(Q_OS_LINUX)
#include "doctor/linuxplatform.h"
#endif

namespace Platform {

#if !defined(Q_OS_WIN) && !defined(Q_OS_LINUX)
namespace {

// Any other system: only what Qt itself knows, the rest "not checked".
class UncheckedPlatform : public NetworkPlatform
{
public:
    QString systemName() const override { return QStringLiteral("this system"); }
    // An empty InterfaceDetails keeps checked false, so the kind, link and admin state all read as
    // unknown.
    InterfaceDetails interfaceDetails(const QString &) override { return {}; }
    PortUse portUse(Transport, quint16) override
    {
        PortUse use;
        use.reason = QStringLiteral("not implemented here");
        return use;
    }
    FirewallVerdict firewall(const Traffic &) override
    {
        FirewallVerdict verdict;
        verdict.reason = QStringLiteral("not implemented here");
        return verdict;
    }
    ReversePathFilter reversePathFilter(const QString &) override
    {
        ReversePathFilter filter;
        filter.reason = QStringLiteral("not implemented here");
        return filter;
    }
};

} // namespace
#endif

std::unique_ptr<NetworkPlatform> createNetworkPlatform()
{
#if defined(Q_OS_WIN)
    return std::make_unique<WindowsPlatform>();
#elif defined(Q_OS_LINUX)
    return std::make_unique<LinuxPlatform>();
#else
    return std::make_unique<UncheckedPlatform>();
#endif
}

} // namespace Platform
