#include "app/mainwindow.h"
#include "discovery/addressuse.h"
#include "protocol/nx4data.h"

#include <QDebug>

// The one finding a table row shows: its background colour and tool tip.

namespace {

const QHostAddress DhcpFallback(QStringLiteral("169.254.1.1"));

// The IPv4 entries of the chosen interfaces as the system reports them now.
// Never empty once read: a null entry (skipped by every check) stands for
// "read, nothing usable", so a PC without subnets is not asked again per row.
QList<QNetworkAddressEntry> readPcSubnets(const QList<QNetworkInterface> &chosen)
{
    QList<QNetworkAddressEntry> subnets;
    const QList<QNetworkInterface> now = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : chosen) {
        for (const QNetworkInterface &current : now) {
            if (current.name() != interface.name())
                continue;
            const QList<QNetworkAddressEntry> entries = current.addressEntries();
            for (const QNetworkAddressEntry &entry : entries) {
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

// Whether another record of the scan uses the address: looked up in the
// table build's index when it covers the record, else asked of the record.
bool inUseByAnother(const AddressUse *use, const NX4_Data *device, const QHostAddress &address)
{
    if (use && use->covers(device))
        return use->isInUseByAnother(device, address);
    return device->isAddressInUse(address);
}

} // namespace

void MainWindow::diagnoseDevice(NX4_Data *device, QColor *colour, QString *text)
{
    text->clear();
    const network_address &a = device->address;
    const bool hasProtocolIp = isEthernetProtocol(device->protocolNumber);

    if (device->errorCode != 0) {
        *colour = Qt::red;
        *text = device->errorText();
        if (serviceMode)
            *text
                += QStringLiteral("Hex Value: ") + QString::number(quint32(device->errorCode), 16);
    } else if (a.dhcp.contains(QLatin1String("nable")) && a.ipAddress == DhcpFallback) {
        *colour = Qt::yellow;
        *text = QStringLiteral("Warning! The CPU can't connect to a DHCP Server!");
    } else if (inUseByAnother(addressUse, device, a.ipAddress)) {
        *colour = Qt::yellow;
        *text = QStringLiteral("Warning! IP Address not unique. The Servicebus (IP-SB) is used in "
                               "another device!");
    } else if (hasProtocolIp && a.ipAddress.toString() == device->protocolIp) {
        *colour = Qt::red;
        *text = QStringLiteral("Error! IP Address not unique. The Servicebus (IP-SB) and the "
                               "Protocol IP (IP-AS) are the same!\nYou must change one of them or "
                               "the device may become unreachable!");
    } else if (hasProtocolIp
               && inUseByAnother(addressUse, device, QHostAddress(a.ethernetProtocolIp))) {
        *colour = Qt::yellow;
        *text = QStringLiteral("Warning! IP Address not unique. The Protocol IP (IP-AS) is used in "
                               "another device!");
    } else if (!isInPcSubnet(a.ipAddress)) {
        *colour = Qt::gray;
        *text = QStringLiteral("The Servicebus IP is outside your subnet. You may not be able to "
                               "access the device's website");
    }

    qDebug().nospace().noquote() << "Device " << a.ipAddress.toString()
                                 << " Error Code: " << device->errorCode << "Color " << *colour;
}

bool MainWindow::isInPcSubnet(const QHostAddress &address)
{
    // Read once per table build (SortTable empties the list), not per row:
    // asking the system costs far more than the check itself.
    if (pcSubnets.isEmpty())
        pcSubnets = readPcSubnets(interfaceList);

    for (const QNetworkAddressEntry &entry : qAsConst(pcSubnets)) {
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
