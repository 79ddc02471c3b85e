/*
 * Answers the doctor's platform questions on Windows. An interface's kind and carrier come from
 * QNetworkInterface, while port use, the firewall and reverse-path filtering each return a result
 * whose only field set is a reason text.
 */
#include "doctor/windowsplatform.h"

#include <QNetworkInterface>

Platform::InterfaceDetails WindowsPlatform::interfaceDetails(const QString &interfaceName)
{
    Platform::InterfaceDetails details;
    const QNetworkInterface interface = QNetworkInterface::interfaceFromName(interfaceName);
    // An unknown interface name returns the details as constructed, with checked left unset.
    if (!interface.isValid())
        return details;
    details.checked = true;
    // Only Virtual sets isVirtual and only Ppp sets isTunnel; types not listed are reported as
    // "other".
    switch (interface.type()) {
    case QNetworkInterface::Loopback:
        details.kind = QStringLiteral("loopback");
        break;
    case QNetworkInterface::Virtual:
        details.kind = QStringLiteral("virtual");
        details.isVirtual = true;
        break;
    case QNetworkInterface::Ethernet:
        details.kind = QStringLiteral("ethernet");
        break;
    case QNetworkInterface::Wifi:
        details.kind = QStringLiteral("wifi");
        break;
    case QNetworkInterface::Ppp:
        details.kind = QStringLiteral("ppp");
        details.isTunnel = true;
        break;
    default:
        details.kind = QStringLiteral("other");
        break;
    }
    const QNetworkInterface::InterfaceFlags flags = interface.flags();
    // Carrier is only judged for an interface that is up: running means present, otherwise none. A
    // down interface keeps the default carrier value.
    if (flags.testFlag(QNetworkInterface::IsUp))
        details.carrier = flags.testFlag(QNetworkInterface::IsRunning)
            ? Platform::InterfaceDetails::CarrierPresent
            : Platform::InterfaceDetails::NoCarrier;
    return details;
}

Platform::PortUse WindowsPlatform::portUse(Platform::Transport, quint16)
{
    Platform::PortUse use;
    use.reason = QStringLiteral("not implemented on Windows yet");
    return use;
}

Platform::FirewallVerdict WindowsPlatform::firewall(const Platform::Traffic &)
{
    Platform::FirewallVerdict verdict;
    verdict.reason = QStringLiteral("the Windows firewall is not read yet");
    return verdict;
}

Platform::ReversePathFilter WindowsPlatform::reversePathFilter(const QString &)
{
    Platform::ReversePathFilter filter;
    filter.reason = QStringLiteral("not read on Windows");
    return filter;
}
