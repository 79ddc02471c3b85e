/*
 * Answers the doctor's platform questions on Linux from sysfs and /proc and by running ip, nft and
 * iptables-legacy-save, with the parsing left to LinuxParse. The link kinds from ip and the
 * firewall ruleset are loaded lazily, once per object, and kept in members; the loaded flags are
 * set before loading, so a failed load is not retried. interfaceDetails, portUse, firewall and
 * reversePathFilter can be called in any order, and reversePathFilter asks the kernel about return
 * routes only in strict mode.
 */
#include "doctor/linuxplatform.h"

#include "doctor/linuxparse.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkInterface>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>

namespace {

// Applies separately to starting, to finishing and to the wait after a kill, so one run can take
// up to about fifteen seconds.
constexpr int ToolTimeoutMs = 5000;
constexpr uint IffUp = 0x1;

// On failure the result is empty, and only ok tells a missing file apart from an empty one.
QByteArray readFile(const QString &path, bool *ok = nullptr)
{
    QFile file(path);
    const bool opened = file.open(QIODevice::ReadOnly);
    if (ok)
        *ok = opened;
    return opened ? file.readAll() : QByteArray();
}

// Trimmed so that the trailing newline of sysfs and procfs values does not spoil comparisons such
// as carrier == "1".
QString readText(const QString &path, bool *ok = nullptr)
{
    return QString::fromLatin1(readFile(path, ok)).trimmed();
}

// A system tool by name; administration tools live in sbin, which a
// user's PATH often lacks.
QString findTool(const QString &name)
{
    // The PATH is searched first, then the fixed directories; an empty result means the tool was
    // not found.
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(name,
                                              {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                               QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
    return path;
}

// Runs a tool to its end; false with *problem when it could not.
bool runTool(const QString &program, const QStringList &arguments, QByteArray *output,
             QString *problem)
{
    QProcess process;
    process.start(program, arguments, QIODevice::ReadOnly);
    // When the tool does not start or does not finish in time, it is killed and waited for before
    // returning.
    if (!process.waitForStarted(ToolTimeoutMs) || !process.waitForFinished(ToolTimeoutMs)) {
        *problem = QStringLiteral("%1 did not run: %2").arg(program, process.errorString());
        process.kill();
        process.waitForFinished(ToolTimeoutMs);
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        // Reports only the first line of stderr, or the exit status when stderr is empty.
        const QString message = QString::fromLocal8Bit(process.readAllStandardError())
                                    .trimmed()
                                    .section(QLatin1Char('\n'), 0, 0);
        *problem
            = QStringLiteral("%1 failed: %2")
                  .arg(QFileInfo(program).fileName(),
                       message.isEmpty() ? QStringLiteral("exit status %1").arg(process.exitCode())
                                         : message);
        return false;
    }
    *output = process.readAllStandardOutput();
    return true;
}

} // namespace

void LinuxPlatform::loadLinkKinds()
{
    // When ip is missing or fails, linkKinds stays empty and classification relies on sysfs alone.
    if (linkKindsLoaded)
        return;
    linkKindsLoaded = true;
    const QString ip = findTool(QStringLiteral("ip"));
    if (ip.isEmpty())
        return; // sysfs alone then
    QByteArray output;
    QString problem;
    if (runTool(ip,
                {QStringLiteral("-j"), QStringLiteral("-d"), QStringLiteral("link"),
                 QStringLiteral("show")},
                &output, &problem))
        linkKinds = LinuxParse::linkKinds(output);
}

Platform::InterfaceDetails LinuxPlatform::interfaceDetails(const QString &interfaceName)
{
    Platform::InterfaceDetails details;
    const QString base = QStringLiteral("/sys/class/net/") + interfaceName;
    bool ok = false;
    // An unreadable type means there is no sysfs entry for the name; the details then stay at
    // their defaults with checked false, so no kind is shown.
    const QString type = readText(base + QStringLiteral("/type"), &ok);
    if (!ok)
        return details;
    loadLinkKinds();

    LinuxParse::SysfsLink link;
    link.type = type.toInt();
    // DEVTYPE= comes from uevent; a missing file splits into one empty line and leaves devType
    // empty.
    const QList<QByteArray> uevent = readFile(base + QStringLiteral("/uevent")).split('\n');
    for (const QByteArray &line : uevent) {
        if (line.startsWith("DEVTYPE="))
            link.devType = QString::fromLatin1(line.mid(8)).trimmed();
    }
    link.tunFlags = readText(base + QStringLiteral("/tun_flags"));
    link.isBridge = QFileInfo(base + QStringLiteral("/bridge")).isDir();
    link.hasDevice = QFileInfo::exists(base + QStringLiteral("/device"));
    link.isWireless = QFileInfo(base + QStringLiteral("/wireless")).isDir()
        || QFileInfo::exists(base + QStringLiteral("/phy80211"));
    link.ipKind = linkKinds.value(interfaceName);
    LinuxParse::classify(link, &details);
    details.checked = true;

    // Reading "carrier" of an interface that is down fails: unknown then.
    bool carrierRead = false;
    const QString carrier = readText(base + QStringLiteral("/carrier"), &carrierRead);
    // Any other outcome leaves the carrier at its default.
    if (carrierRead && carrier == QLatin1String("1"))
        details.carrier = Platform::InterfaceDetails::CarrierPresent;
    else if (carrierRead && carrier == QLatin1String("0"))
        details.carrier = Platform::InterfaceDetails::NoCarrier;
    details.operState = readText(base + QStringLiteral("/operstate"));
    bool flagsRead = false;
    // Bit IffUp of the hex flags is the administrative up state; the admin state is set only when
    // the file was read.
    const uint flags = readText(base + QStringLiteral("/flags"), &flagsRead).toUInt(nullptr, 16);
    if (flagsRead)
        details.admin = (flags & IffUp) ? Platform::InterfaceDetails::AdminUp
                                        : Platform::InterfaceDetails::AdminDown;
    // brport exists only on a bridge port; the master link's file name is then the bridge's name.
    if (QFileInfo::exists(base + QStringLiteral("/brport")))
        details.bridge
            = QFileInfo(QFileInfo(base + QStringLiteral("/master")).symLinkTarget()).fileName();
    return details;
}

Platform::PortUse LinuxPlatform::portUse(Platform::Transport transport, quint16 port)
{
    Platform::PortUse use;
    const bool udp = transport == Platform::Transport::Udp;
    // The IPv4 and IPv6 tables are both read, because a socket may be bound in either.
    const QStringList tables = udp
        ? QStringList {QStringLiteral("/proc/net/udp"), QStringLiteral("/proc/net/udp6")}
        : QStringList {QStringLiteral("/proc/net/tcp"), QStringLiteral("/proc/net/tcp6")};
    QList<quint64> inodes;
    bool anyRead = false;
    for (const QString &table : tables) {
        bool ok = false;
        const QByteArray text = readFile(table, &ok);
        anyRead = anyRead || ok;
        // Only TCP asks for listening sockets; for UDP every bound socket counts.
        for (quint64 inode : LinuxParse::socketInodes(text, port, !udp)) {
            if (!inodes.contains(inode))
                inodes << inode;
        }
    }
    // The result counts as checked if at least one of the two tables could be read.
    if (!anyRead) {
        use.reason = QStringLiteral("%1 cannot be read").arg(tables.first());
        return use;
    }
    use.checked = true;
    if (inodes.isEmpty())
        return use;

    // Which process has a descriptor for each socket. Without the right to
    // look into another user's /proc/<pid>/fd its sockets stay unnamed.
    const qint64 self = QCoreApplication::applicationPid();
    QList<quint64> named;
    // Only numeric entries of /proc are processes; an fd directory that cannot be read lists
    // nothing.
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &pidText : pids) {
        bool isPid = false;
        const qint64 pid = pidText.toLongLong(&isPid);
        if (!isPid)
            continue;
        const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
        const QStringList fds
            = QDir(fdDir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &fd : fds) {
            // The link target's last path part is passed on, so "socket:[12345]" yields 12345 and
            // anything else yields 0.
            const quint64 inode = LinuxParse::socketInode(
                QFile::symLinkTarget(fdDir + QLatin1Char('/') + fd).section(QLatin1Char('/'), -1));
            if (inode == 0 || !inodes.contains(inode))
                continue;
            if (!named.contains(inode))
                named << inode;
            // Sockets of this process count as named, but the process is not listed as a holder.
            if (pid == self)
                continue;
            Platform::PortHolder holder;
            holder.pid = pid;
            holder.program = readText(QStringLiteral("/proc/%1/comm").arg(pid));
            // A process holding several matching sockets is listed once.
            const bool known
                = std::any_of(use.holders.cbegin(), use.holders.cend(),
                              [pid](const Platform::PortHolder &h) { return h.pid == pid; });
            if (!known)
                use.holders << holder;
        }
    }
    // Each socket that no readable fd led to adds an unnamed holder. For example, two sockets with
    // only one found in process 1234 give that process plus one blank holder.
    for (quint64 inode : qAsConst(inodes)) {
        if (!named.contains(inode))
            use.holders << Platform::PortHolder();
    }
    return use;
}

void LinuxPlatform::loadRuleset()
{
    if (rulesetLoaded)
        return;
    rulesetLoaded = true;
    const QString nft = findTool(QStringLiteral("nft"));
    if (nft.isEmpty()) {
        rulesetProblem = QStringLiteral("nft is not installed, so the nftables rules cannot be "
                                        "read");
        return;
    }
    QByteArray output;
    // On failure runTool writes its reason straight into rulesetProblem, which firewall then
    // reports.
    if (!runTool(nft, {QStringLiteral("-j"), QStringLiteral("list"), QStringLiteral("ruleset")},
                 &output, &rulesetProblem))
        return;
    QString error;
    if (!ruleset.parse(output, &error)) {
        rulesetProblem = QStringLiteral("the output of nft -j was not understood: %1").arg(error);
        return;
    }
    // Some nft versions leave the devices of netdev chains out of the JSON.
    QByteArray listing;
    QString ignored;
    // The failure of this second, plain listing is ignored; the JSON result is kept as it is.
    if (runTool(nft, {QStringLiteral("list"), QStringLiteral("ruleset")}, &listing, &ignored))
        ruleset.readDevices(listing);
    // Legacy tables are read only after the nft JSON was parsed.
    loadLegacyRules();
}

// The kernel runs the legacy iptables tables beside nftables; nft does not
// show them. Only tables that exist are read: asking for them would load
// them.
void LinuxPlatform::loadLegacyRules()
{
    // The newline-separated table names become a list such as "filter, nat" for the messages.
    const QString names = readText(QStringLiteral("/proc/net/ip_tables_names"))
                              .replace(QLatin1Char('\n'), QStringLiteral(", "));
    if (names.isEmpty())
        return;
    const QString save = findTool(QStringLiteral("iptables-legacy-save"));
    if (save.isEmpty()) {
        legacyProblem = QStringLiteral("legacy iptables tables are loaded (%1), and "
                                       "iptables-legacy-save, which reads them, is not installed")
                            .arg(names);
        return;
    }
    QByteArray output;
    QString problem;
    QString error;
    if (!runTool(save, {}, &output, &problem))
        legacyProblem
            = QStringLiteral("legacy iptables tables are loaded (%1): %2").arg(names, problem);
    else if (!ruleset.addLegacy(output, &error))
        legacyProblem = QStringLiteral("the output of iptables-legacy-save was not understood: %1")
                            .arg(error);
}

Platform::FirewallVerdict LinuxPlatform::firewall(const Platform::Traffic &traffic)
{
    loadRuleset();
    // Returns the default verdict carrying only the reason.
    if (!rulesetProblem.isEmpty()) {
        Platform::FirewallVerdict verdict;
        verdict.reason = rulesetProblem;
        return verdict;
    }
    Platform::FirewallVerdict verdict = ruleset.evaluate(traffic);
    // A legacy problem only turns a passing verdict into NotChecked; other verdicts are returned
    // as the ruleset gave them.
    if (verdict.state == Platform::FirewallVerdict::Passes && !legacyProblem.isEmpty()) {
        verdict.state = Platform::FirewallVerdict::NotChecked;
        verdict.reason = legacyProblem;
    }
    return verdict;
}

Platform::ReversePathFilter LinuxPlatform::reversePathFilter(const QString &interfaceName)
{
    Platform::ReversePathFilter filter;
    bool allOk = false;
    bool interfaceOk = false;
    const int all
        = readText(QStringLiteral("/proc/sys/net/ipv4/conf/all/rp_filter"), &allOk).toInt();
    const int own
        = readText(QStringLiteral("/proc/sys/net/ipv4/conf/%1/rp_filter").arg(interfaceName),
                   &interfaceOk)
              .toInt();
    // Both values are needed; the reason names "all" when that file failed, otherwise the
    // interface.
    if (!allOk || !interfaceOk) {
        filter.reason = QStringLiteral("/proc/sys/net/ipv4/conf/%1/rp_filter cannot be read")
                            .arg(allOk ? interfaceName : QStringLiteral("all"));
        return filter;
    }
    filter.mode = LinuxParse::reversePathMode(all, own);
    if (filter.mode == Platform::ReversePathFilter::NotChecked)
        filter.reason = QStringLiteral("unknown rp_filter value %1").arg(qMax(all, own));

    // Default routes on this interface and on others are recorded separately.
    bool routesOk = false;
    const QStringList defaults = LinuxParse::defaultRouteInterfaces(
        readFile(QStringLiteral("/proc/net/route"), &routesOk));
    filter.routesKnown = routesOk;
    for (const QString &name : defaults) {
        if (name == interfaceName)
            filter.defaultRouteHere = true;
        else
            filter.defaultRouteElsewhere = true;
    }
    if (filter.mode == Platform::ReversePathFilter::Strict)
        askKernelForReturnRoutes(interfaceName, &filter);
    return filter;
}

// Strict filtering drops an answer whose source the PC would route back over
// another interface. Rather than reason about the table, the kernel is asked
// for one address of each routed destination how an answer from it coming in
// on this interface fares (`ip route get` with iif runs the same check).
void LinuxPlatform::askKernelForReturnRoutes(const QString &interfaceName,
                                             Platform::ReversePathFilter *filter)
{
    const QString ip = findTool(QStringLiteral("ip"));
    // The interface's first IPv4 address becomes the destination of each question.
    QHostAddress own;
    const QList<QNetworkAddressEntry> entries
        = QNetworkInterface::interfaceFromName(interfaceName).addressEntries();
    for (const QNetworkAddressEntry &entry : entries) {
        if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) {
            own = entry.ip();
            break;
        }
    }
    QByteArray output;
    QString problem;
    // When ip is missing, the interface has no IPv4 address, or the table cannot be listed, it
    // returns with kernelAsked still false.
    if (ip.isEmpty() || own.isNull()
        || !runTool(ip,
                    {QStringLiteral("-j"), QStringLiteral("-4"), QStringLiteral("route"),
                     QStringLiteral("show"), QStringLiteral("table"), QStringLiteral("main")},
                    &output, &problem))
        return;
    const QList<LinuxParse::Route> table = LinuxParse::routes(output);
    filter->kernelAsked = true;
    QStringList asked;
    // One question per destination; a PC with a very long table is asked
    // about its first routes only.
    constexpr int MostAsked = 64;
    // Routes on this interface, kernel-made subnets and repeated destinations are skipped. The
    // limit counts asked destinations, including those for which no sample address exists.
    for (int i = 0; i < table.size() && asked.size() < MostAsked; ++i) {
        // Another interface's own subnet is where its modules answer.
        if (table.at(i).device == interfaceName || table.at(i).connected
            || asked.contains(table.at(i).destination))
            continue;
        asked << table.at(i).destination;
        const QHostAddress sample = LinuxParse::sampleAddress(table, i);
        if (sample.isNull())
            continue;
        QByteArray answer;
        QString refusal;
        // A successful answer means the kernel would accept traffic from the sample; a failure is
        // taken as a refusal.
        if (runTool(ip,
                    {QStringLiteral("-j"), QStringLiteral("route"), QStringLiteral("get"),
                     own.toString(), QStringLiteral("from"), sample.toString(),
                     QStringLiteral("iif"), interfaceName},
                    &answer, &refusal))
            continue;
        // The refusal is recorded only when the sample's winning route leaves by another
        // interface, and that route is named.
        const int wins = LinuxParse::winningRoute(table, sample);
        if (wins < 0 || table.at(wins).device == interfaceName)
            continue;
        filter->refused << Platform::ReversePathFilter::Refused {table.at(i).destination,
                                                                 table.at(wins).text()};
    }
    // The specific subnets first: they name where the modules are.
    std::stable_partition(filter->refused.begin(), filter->refused.end(),
                          [](const Platform::ReversePathFilter::Refused &refused) {
                              // stable_partition keeps the table order inside each group, so the
                              // default route, when refused, comes last.
                              return refused.destination != QLatin1String("default");
                          });
}
