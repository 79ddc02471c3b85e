/*
 * Finds the interfaces a scan can use, lets the command line choose among them, and runs scans
 * through a DeviceEngine, keeping the last scan's modules for commands and diagnoses.
 * chooseInterfaces hands the chosen address entries to the engine, so it has to succeed before a
 * scan can use them. networkInterfaces and diagnoses read what the last choice and the last scan
 * left. Engine change reports pass through the journal, which hands its messages to the console's
 * thread.
 */
#include "cli/session.h"

#include "cli/console.h"
#include "cli/exitstatus.h"
#include "doctor/emptyscan.h"
#include "engine/addressuse.h"
#include "protocol/nx4data.h"

#include <utility>

// Interfaces that are down or loopbacks are skipped. Each remaining interface contributes at most
// its first qualifying IPv4 entry.
QList<ScanInterface> usableInterfaces()
{
    QList<ScanInterface> usable;
    const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &candidate : all) {
        const QNetworkInterface::InterfaceFlags flags = candidate.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp)
            || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        const QList<QNetworkAddressEntry> entries = candidate.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            // An entry without a broadcast address ("" or "::") cannot be
            // scanned on.
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol
                && entry.broadcast().toString().size() > 6) {
                usable.append({candidate, entry});
                break;
            }
        }
    }
    return usable;
}

// The journal's callback queues the message to consoleContext; with AutoConnection it runs
// directly only when called on that context's own thread.
Session::Session(Console &console, const EngineTimings &timings)
    : console(console)
    , journal([this](const QString &message) {
        // A change is reported on the engine's thread, which never writes
        // the console itself.
        QMetaObject::invokeMethod(
            &consoleContext, [this, message] { this->console.message(message); },
            Qt::AutoConnection);
    })
    , engine(timings)
{
    // The engine tells the journal of each change it sends.
    engine.setChangeListener(&journal);
}

Session::~Session() = default;

int Session::chooseInterfaces(const QStringList &names)
{
    const QList<ScanInterface> usable = usableInterfaces();
    QStringList usableNames;
    for (const ScanInterface &candidate : usable)
        usableNames.append(candidate.networkInterface.name());
    // With nothing usable, interfaces that only lack a link give ExitNotFound, and having none set
    // up at all gives ExitUsage.
    if (usable.isEmpty()) {
        // Qt calls an interface without link "down": one switched on with its
        // address is waiting for a cable, not for a setting.
        const std::unique_ptr<Platform::NetworkPlatform> platform
            = Platform::createNetworkPlatform();
        const QStringList unplugged = interfacesWithoutLink(takeInterfaceSnapshot(platform.get()));
        if (!unplugged.isEmpty()) {
            console.message(QStringLiteral("No link on %1 (cable unplugged?): no interface is up "
                                           "with an IPv4 address that has a broadcast address.")
                                .arg(unplugged.join(QStringLiteral(", "))));
            return ExitNotFound;
        }
        console.message(QStringLiteral("No usable network interface: none is up with an IPv4 "
                                       "address that has a broadcast address."));
        return ExitUsage;
    }

    // chosen is rebuilt on each call. An unknown name returns before setInterfaces, so the engine
    // keeps the interfaces it had.
    chosen.clear();
    if (names.isEmpty()) {
        chosen = usable;
    } else {
        // Names are taken in the order given; each one matches by system name or by the name the
        // system shows. An interface already listed, compared by index, is not added twice, so
        // "eth0" given twice adds it once.
        for (const QString &name : names) {
            bool known = false;
            for (const ScanInterface &candidate : usable) {
                if (candidate.networkInterface.name() == name
                    || candidate.networkInterface.humanReadableName() == name) {
                    known = true;
                    bool listed = false;
                    for (const ScanInterface &already : qAsConst(chosen))
                        listed = listed
                            || already.networkInterface.index()
                                == candidate.networkInterface.index();
                    if (!listed)
                        chosen.append(candidate);
                }
            }
            if (!known) {
                console.message(QStringLiteral("No usable interface \"%1\". Usable: %2.")
                                    .arg(name, usableNames.join(QStringLiteral(", "))));
                return ExitUsage;
            }
        }
    }

    QList<QNetworkAddressEntry> entries;
    for (const ScanInterface &scanned : qAsConst(chosen))
        entries.append(scanned.entry);
    // The engine receives only the address entries of the chosen interfaces.
    engine.setInterfaces(entries);
    return ExitSuccess;
}

QList<QNetworkInterface> Session::networkInterfaces() const
{
    QList<QNetworkInterface> interfaces;
    for (const ScanInterface &scanned : chosen)
        interfaces.append(scanned.networkInterface);
    return interfaces;
}

int Session::scan()
{
    // The previous modules are dropped first; the list then holds only what this scan heard.
    list.clear();

    ScanResult result = engine.scanAndWait();
    list = std::move(result.modules);
    // capReached is 0 unless the scan hit its cap, in which case it holds the cap's value.
    capReached = result.moduleCapReached ? result.moduleCap : 0;
    if (capReached)
        console.message(QStringLiteral("More modules answered than a scan lists: the first %1 "
                                       "are listed.")
                            .arg(capReached));
    // PortInUse and SendFailed both keep whatever modules the scan returned.
    if (result.status == ScanResult::PortInUse) {
        console.message(QStringLiteral("Couldn't create a socket.\nPort already in use!"));
        return ExitNetwork;
    }
    if (result.status == ScanResult::SendFailed) {
        // What answered before is listed all the same; the status says why
        // the list may be short: an interface gone is one no scan can use.
        console.message(QStringLiteral("Couldn't send the scan request.\n") + result.sendProblem);
        // An interface that has disappeared is a setting to change, so it counts as a usage
        // problem.
        return result.interfaceGone ? ExitUsage : ExitNetwork;
    }
    return ExitSuccess;
}

QList<Diagnosis> Session::diagnoses(bool serviceMode) const
{
    // The PC's subnets come from the chosen interfaces. AddressUse is built from the whole list so
    // that each module is judged against the others, and the result keeps the order of list.
    const QList<QNetworkAddressEntry> subnets = readPcSubnets(networkInterfaces());
    const AddressUse use(list);
    QList<Diagnosis> result;
    for (const ModuleSnapshot &module : list)
        result.append(diagnose(module, use, subnets, serviceMode));
    return result;
}
