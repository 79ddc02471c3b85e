#pragma once

#include "doctor/finding.h"
#include "doctor/interfacecheck.h"
#include "doctor/platform.h"
#include "doctor/scananalysis.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// The findings of one check, in the order a technician reads them.
struct Report
{
    struct Section
    {
        QString title;
        QList<Finding> findings;
    };
    QList<Section> sections;

    QList<Finding> findings() const;
};

// Runs the whole check: interfaces, local ports, firewall and reverse-path
// filtering, then a test scan on each interface alone (so every answer is
// known by the interface it came in on) and what its answers tell.
class NetworkCheck
{
public:
    // A scan on one interface: the answers, or false with *problem when it
    // could not run (the port was taken meanwhile, say).
    using ScanFunction = std::function<bool(const InterfaceSnapshot &interface,
                                            QList<ModuleSnapshot> *answers, QString *problem)>;
    // Opens a TCP connection to port 9802 of the address and closes it:
    // empty when that worked, else why not.
    using ConnectFunction = std::function<QString(const QHostAddress &address)>;

    NetworkCheck(Platform::NetworkPlatform *platform, ScanFunction scan,
                 ConnectFunction connect = {});

    // requested: interface names; empty for every usable one.
    Report run(const QStringList &requested, const StoredChoice &stored);

private:
    QList<Finding> servicePortFindings(const QList<ModuleSnapshot> &answers);

    Platform::NetworkPlatform *platform;
    ScanFunction scanOne;
    ConnectFunction connectTo;
};

// The plain TCP probe: a connection to port 9802, given up after a few
// seconds.
QString connectToServicePort(const QHostAddress &address);

// The report as the CLI prints it: a heading per section, one line per
// finding and its advice indented below it.
QString reportText(const Report &report);
// The same for scripts.
QByteArray reportJson(const Report &report);
