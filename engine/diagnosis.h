#pragma once

#include <QHostAddress>
#include <QList>
#include <QNetworkAddressEntry>
#include <QNetworkInterface>
#include <QString>

class AddressUse;
struct ModuleSnapshot;

// What a module's row tells the technician: the one finding that applies,
// most serious first.
enum class Severity {
    None,
    Error, // a device error, or IP-SB equal to IP-AS
    Warning, // DHCP fallback address, or an address another module uses
    OutsideSubnet, // the IP-SB lies in none of the PC's subnets
};

struct Diagnosis
{
    Severity severity = Severity::None;
    QString toolTip; // empty for Severity::None
};

// The diagnosis of a module of a scan, against the modules use indexes.
// pcSubnets are the PC's IPv4 entries (readPcSubnets); in service mode a
// device error's text ends with its code in hexadecimal.
Diagnosis diagnose(const ModuleSnapshot &module, const AddressUse &use,
                   const QList<QNetworkAddressEntry> &pcSubnets, bool serviceMode);

// Whether the address lies in one of the subnets.
bool isInSubnets(const QHostAddress &address, const QList<QNetworkAddressEntry> &subnets);

// The IPv4 entries (with a broadcast address) that the chosen interfaces
// have now. Never empty: a null entry, which no address is in, stands for
// "read, nothing usable", so a PC without subnets is not asked again per row.
QList<QNetworkAddressEntry> readPcSubnets(const QList<QNetworkInterface> &chosen);
