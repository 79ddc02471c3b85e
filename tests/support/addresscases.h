#pragma once

#include <QString>
#include <QtTest>

// Addresses that would cut a module off its plant, each beside the valid
// addresses next to it, for every way of entering one (the dialog, the
// command line): the network and broadcast address of the subnet the mask
// makes, and the loopback network, for masks of 8, 16, 24 and 30 bits.
//
// Columns: "ip", "mask", and "message", the status text that refuses the
// entry (empty: the entry is valid). The gateway to enter with them is
// AddressCases::NoGateway, so that no gateway rule or question takes part.

namespace AddressCases {

inline const QString NoGateway = QStringLiteral("0.0.0.0");
inline const QString NetworkAddress
    = QStringLiteral("Error in IP Address: This is the network address of the subnet");
inline const QString BroadcastAddress
    = QStringLiteral("Error in IP Address: This is the broadcast address of the subnet");
inline const QString Loopback
    = QStringLiteral("Error in IP Address: The first value 127 is reserved for loopback");

inline void addColumnsAndRows()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("message");

    const auto row = [](const char *name, const char *ip, const char *mask,
                        const QString &message) {
        QTest::newRow(name) << QString::fromLatin1(ip) << QString::fromLatin1(mask) << message;
    };
    const QString valid;

    row("/8 network", "10.0.0.0", "255.0.0.0", NetworkAddress);
    row("/8 first host", "10.0.0.1", "255.0.0.0", valid);
    row("/8 .0 inside", "10.1.0.0", "255.0.0.0", valid);
    row("/8 broadcast", "10.255.255.255", "255.0.0.0", BroadcastAddress);
    row("/8 last host", "10.255.255.254", "255.0.0.0", valid);
    row("/8 loopback", "127.0.0.1", "255.0.0.0", Loopback);
    row("/8 loopback top", "127.255.255.254", "255.0.0.0", Loopback);
    row("/8 below loopback", "126.255.255.254", "255.0.0.0", valid);
    row("/8 above loopback", "128.0.0.1", "255.0.0.0", valid);

    row("/16 network", "172.16.0.0", "255.255.0.0", NetworkAddress);
    row("/16 first host", "172.16.0.1", "255.255.0.0", valid);
    row("/16 .0 inside", "172.16.1.0", "255.255.0.0", valid);
    row("/16 broadcast", "172.16.255.255", "255.255.0.0", BroadcastAddress);
    row("/16 last host", "172.16.255.254", "255.255.0.0", valid);
    row("/16 .255 inside", "172.16.0.255", "255.255.0.0", valid);
    row("/16 loopback", "127.16.0.1", "255.255.0.0", Loopback);

    row("/24 network", "192.168.1.0", "255.255.255.0", NetworkAddress);
    row("/24 first host", "192.168.1.1", "255.255.255.0", valid);
    row("/24 broadcast", "192.168.1.255", "255.255.255.0", BroadcastAddress);
    row("/24 last host", "192.168.1.254", "255.255.255.0", valid);
    row("/24 loopback", "127.0.0.1", "255.255.255.0", Loopback);
    row("/24 leading zeros broadcast", "192.168.001.255", "255.255.255.000", BroadcastAddress);

    row("/30 network", "192.168.1.4", "255.255.255.252", NetworkAddress);
    row("/30 first host", "192.168.1.5", "255.255.255.252", valid);
    row("/30 last host", "192.168.1.6", "255.255.255.252", valid);
    row("/30 broadcast", "192.168.1.7", "255.255.255.252", BroadcastAddress);
    row("/30 next network", "192.168.1.8", "255.255.255.252", NetworkAddress);
    row("/30 loopback", "127.0.0.5", "255.255.255.252", Loopback);
}

} // namespace AddressCases
