/*
 * Turns one scanned module into the single finding its table row shows, checking in a fixed order
 * so that the first rule that applies wins, and works out whether an address lies in the PC's IPv4
 * subnets. diagnose binds the scan's address index to the module. readPcSubnets reads the chosen
 * interfaces' current IPv4 entries once, and isInSubnets tests a service-bus address against that
 * list.
 */
#include "engine/diagnosis.h"

#include "engine/addressuse.h"
#include "protocol/nx4data.h"

#include <QDebug>

namespace {

const QHostAddress DhcpFallback(QStringLiteral("169.254.1.1"));

// The diagnosis of record, inUse(address) telling whether another module of
// the scan uses the address.
template<typename InUse>
Diagnosis diagnoseWith(const ModuleSnapshot &record, const InUse &inUse,
                       const QList<QNetworkAddressEntry> &pcSubnets, bool serviceMode)
{
    const network_address &a = record.address;
    const bool hasProtocolIp = isEthernetProtocol(record.protocolNumber);

    // A device error outranks every address finding. In service mode its code is appended in
    // lower-case hexadecimal, so error code 31 adds "Hex Value: 1f".
    if (record.errorCode != 0) {
        QString text = record.errorText();
        if (serviceMode)
            text += QStringLiteral("Hex Value: ") + QString::number(quint32(record.errorCode), 16);
        return {Severity::Error, text};
    }
    // Any DHCP text containing "nable" counts as enabled, so both "Enable" and "enabled" match.
    if (a.dhcp.contains(QLatin1String("nable")) && a.ipAddress == DhcpFallback)
        return {Severity::Warning,
                QStringLiteral("Warning! The CPU can't connect to a DHCP Server!")};
    if (inUse(a.ipAddress))
        return {Severity::Warning,
                QStringLiteral("Warning! IP Address not unique. The Servicebus (IP-SB) is used in "
                               "another device!")};
    if (hasProtocolIp && a.ipAddress.toString() == record.protocolIp)
        return {Severity::Error,
                QStringLiteral("Error! IP Address not unique. The Servicebus (IP-SB) and the "
                               "Protocol IP (IP-AS) are the same!\nYou must change one of them or "
                               "the device may become unreachable!")};
    if (hasProtocolIp && inUse(QHostAddress(a.ethernetProtocolIp)))
        return {Severity::Warning,
                QStringLiteral("Warning! IP Address not unique. The Protocol IP (IP-AS) is used in "
                               "another device!")};
    if (!isInSubnets(a.ipAddress, pcSubnets))
        return {Severity::OutsideSubnet,
                QStringLiteral("The Servicebus IP is outside your subnet. You may not be able to "
                               "access the device's website")};
    return {};
}

} // namespace

Diagnosis diagnose(const ModuleSnapshot &module, const AddressUse &use,
                   const QList<QNetworkAddressEntry> &pcSubnets, bool serviceMode)
{
    // The lambda captures the module so the index can leave its own entry out: an address counts
    // as in use only when another module has it.
    return diagnoseWith(
        module, [&](const QHostAddress &address) { return use.isInUseByAnother(module, address); },
        pcSubnets, serviceMode);
}

bool isInSubnets(const QHostAddress &address, const QList<QNetworkAddressEntry> &subnets)
{
    for (const QNetworkAddressEntry &entry : subnets) {
        if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        const QHostAddress network(entry.ip().toIPv4Address() & entry.netmask().toIPv4Address());
        if (address.isInSubnet(network, entry.prefixLength())) {
            qDebug().nospace().noquote() << "Device " << address.toString() << " is in Subnet";
            return true;
        }
    }
    qDebug().nospace().noquote() << "Device " << address.toString() << " is in not Subnet";
    return false;
}

QList<QNetworkAddressEntry> readPcSubnets(const QList<QNetworkInterface> &chosen)
{
    QList<QNetworkAddressEntry> subnets;
    // Interfaces are read afresh and matched to the chosen ones by name, so the entries are the
    // addresses the interfaces have now, not the ones they had when chosen.
    const QList<QNetworkInterface> now = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : chosen) {
        for (const QNetworkInterface &current : now) {
            if (current.name() != interface.name())
                continue;
            const QList<QNetworkAddressEntry> entries = current.addressEntries();
            for (const QNetworkAddressEntry &entry : entries) {
                // A null broadcast prints as empty text, and any IPv4 address needs at least seven
                // characters, so this keeps only entries that have a broadcast address.
                if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol
                    && entry.broadcast().toString().size() > 6)
                    subnets.append(entry);
            }
        }
    }
    if (subnets.isEmpty())
        subnets.append(QNetworkAddressEntry());
    return subnets;
}
