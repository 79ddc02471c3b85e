#pragma once

#include "doctor/finding.h"
#include "doctor/platform.h"

#include <QList>
#include <QNetworkAddressEntry>
#include <QString>
#include <QStringList>

// One network interface as the check sees it: what Qt reports, and what the
// platform adds about its kind and link.
struct InterfaceSnapshot
{
    QString name;
    QString humanName; // as the system shows it (Windows: "Ethernet 2")
    QString hardwareAddress; // as QNetworkInterface gives it (the stored choice uses it)
    bool up = false;
    bool running = false;
    bool loopback = false;
    QList<QNetworkAddressEntry> ipv4;
    Platform::InterfaceDetails details;
};

// Every interface of the system now, with the platform's details.
QList<InterfaceSnapshot> takeInterfaceSnapshot(Platform::NetworkPlatform *platform);

// The address entry a scan broadcasts on, by the tool's own rule: the
// interface is up and no loopback, and this is its first IPv4 entry with a
// broadcast address. A null entry (no IP) when the interface is not usable.
QNetworkAddressEntry scanEntry(const InterfaceSnapshot &interface);

// The interface choice the window stored (hardware addresses), if any.
struct StoredChoice
{
    bool present = false;
    QStringList hardwareAddresses;
};
StoredChoice readStoredChoice();

struct InterfacePlan
{
    QList<Finding> findings;
    QList<InterfaceSnapshot> scanInterfaces; // those the test scan uses
};

// Findings about every interface (or only the requested ones, by name or
// shown name) and
// which interfaces a scan uses.
InterfacePlan checkInterfaces(const QList<InterfaceSnapshot> &all, const QStringList &requested,
                              const StoredChoice &stored);

// "10.0.0.1/24"
QString addressText(const QNetworkAddressEntry &entry);
