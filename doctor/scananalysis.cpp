/*
 * Turns a test scan's answers into findings for the doctor, with no state kept between calls.
 * analyseScan runs four checks in a fixed order and joins their findings. Since a module answers
 * once per interface it is heard on, most checks group answers by serial so that one module is not
 * counted twice. The prefix and free-address helpers let the subnet check name each foreign subnet
 * and propose an address the PC could take in it.
 */
#include "doctor/scananalysis.h"

#include <QMap>
#include <QSet>

namespace {

// Builds a Finding from its parts; checks without advice leave action as an empty string.
Finding make(Finding::Severity severity, Finding::Kind kind, const QString &subject,
             const QString &what, const QString &action = QString())
{
    Finding finding;
    finding.severity = severity;
    finding.kind = kind;
    finding.subject = subject;
    finding.what = what;
    finding.action = action;
    return finding;
}

// Gives "<IP-SB> (serial <serial>, <device name>)", leaving out the name part when the module
// reports none.
QString moduleText(const ModuleSnapshot &answer)
{
    QString text = answer.address.ipAddress.toString() + QStringLiteral(" (serial ")
        + answer.address.serialNo;
    if (!answer.address.deviceName.isEmpty())
        text += QStringLiteral(", ") + answer.address.deviceName;
    return text + QLatin1Char(')');
}

QString modulesText(int count)
{
    // Picks singular or plural: 1 gives "1 module", 3 gives "3 modules" and 0 gives "0 modules".
    return count == 1 ? QStringLiteral("1 module") : QStringLiteral("%1 modules").arg(count);
}

// Modules by serial, in the order they first answered.
QStringList serialsInOrder(const QList<ModuleSnapshot> &answers)
{
    QStringList serials;
    for (const ModuleSnapshot &answer : answers) {
        if (!serials.contains(answer.address.serialNo))
            serials << answer.address.serialNo;
    }
    return serials;
}

int prefixLength(const QHostAddress &mask)
{
    if (mask.protocol() != QAbstractSocket::IPv4Protocol)
        return -1;
    const quint32 bits = mask.toIPv4Address();
    int length = 0;
    // The length < 32 test comes first, so an all-ones mask ends at 32 without a shift by 32; a
    // zero mask gives 0.
    while (length < 32 && (bits & (0x80000000u >> length)))
        ++length;
    // Not contiguous: no subnet to speak of.
    if (length < 32 && (bits << length) != 0)
        return -1;
    return length;
}

} // namespace

QList<Finding> answersPerInterface(const QList<ModuleSnapshot> &answers,
                                   const QList<InterfaceSnapshot> &scanned)
{
    QList<Finding> findings;
    // Keeps a set of serials per interface, so a module answering twice on one interface counts
    // once.
    QMap<QString, QSet<QString>> modulesOn;
    for (const ModuleSnapshot &answer : answers)
        modulesOn[answer.interfaceName].insert(answer.address.serialNo);

    // With no answers at all there is a single NoAnswer warning naming every scanned interface,
    // and no per-interface findings.
    if (answers.isEmpty()) {
        QStringList names;
        for (const InterfaceSnapshot &interface : scanned)
            names << interface.name;
        findings << make(Finding::Warning, Finding::NoAnswer, QStringLiteral("scan"),
                         QStringLiteral("no module answered (scanned on %1).")
                             .arg(names.join(QStringLiteral(", "))),
                         QStringLiteral("Check that the PC is plugged into the modules' "
                                        "network and that the modules have power; the findings "
                                        "above name anything on the PC in the way."));
        return findings;
    }
    for (const InterfaceSnapshot &interface : scanned) {
        // value() gives an empty set for an interface nobody answered on, so its count is 0.
        const int count = int(modulesOn.value(interface.name).size());
        if (count > 0) {
            findings << make(Finding::Ok, Finding::AnswersOnInterface, interface.name,
                             QStringLiteral("%1 answered.").arg(modulesText(count)));
        } else {
            findings << make(Finding::Warning, Finding::NoAnswerOnInterface, interface.name,
                             QStringLiteral("no module answered on this interface, while "
                                            "others answered elsewhere."),
                             QStringLiteral("If modules should be behind %1, check its cable "
                                            "and the switch port; otherwise leave it out of "
                                            "the scan.")
                                 .arg(interface.name));
        }
    }
    return findings;
}

QHostAddress freeAddressFor(const QHostAddress &address, const QHostAddress &mask,
                            const QList<ModuleSnapshot> &answers)
{
    const int length = prefixLength(mask);
    // Needs a prefix of 1 to 30: /31 and /32 leave no host between network and broadcast, and -1
    // (bad mask) and 0 are refused.
    if (address.protocol() != QAbstractSocket::IPv4Protocol || length < 1 || length > 30)
        return QHostAddress();
    const quint32 maskBits = mask.toIPv4Address();
    const quint32 network = address.toIPv4Address() & maskBits;
    const quint32 broadcast = network | ~maskBits;
    QSet<quint32> taken;
    // Every answer's IP-SB and gateway is marked as taken, whatever its subnet; addresses outside
    // this subnet never match a candidate.
    for (const ModuleSnapshot &answer : answers) {
        taken.insert(answer.address.ipAddress.toIPv4Address());
        taken.insert(answer.address.gateway.toIPv4Address());
    }
    // Walks down from broadcast - 1 to network + 1, so the highest free host wins. In the /24
    // above it tries .254, then .253, and so on, and returns null if all are taken.
    for (quint32 host = broadcast - 1; host > network; --host) {
        if (!taken.contains(host))
            return QHostAddress(host);
    }
    return QHostAddress();
}

QList<Finding> modulesOutsideSubnets(const QList<ModuleSnapshot> &answers,
                                     const QList<InterfaceSnapshot> &all)
{
    QList<Finding> findings;
    // Looks at the IPv4 entries of every interface in `all`, not only the scanned ones, so a
    // module reachable over any of the PC's subnets is not reported.
    auto inPcSubnet = [&all](const QHostAddress &ip) {
        for (const InterfaceSnapshot &interface : all) {
            for (const QNetworkAddressEntry &entry : interface.ipv4) {
                if (ip.isInSubnet(entry.ip(), entry.prefixLength()))
                    return true;
            }
        }
        return false;
    };

    // One finding per foreign subnet: the PC needs one address there to
    // reach all of its modules.
    struct Subnet
    {
        QString name;
        QHostAddress sample;
        QHostAddress mask;
        QString interfaceName;
        QStringList modules;
        QSet<QString> serials;
    };
    QList<Subnet> subnets;
    for (const ModuleSnapshot &answer : answers) {
        // Answers without an IP-SB, and modules already inside one of the PC's subnets, are left
        // out.
        if (answer.address.ipAddress.isNull() || inPcSubnet(answer.address.ipAddress))
            continue;
        const int length = prefixLength(answer.address.netMask);
        const QString name = length < 0 ? answer.address.ipAddress.toString()
                                        : QHostAddress(answer.address.ipAddress.toIPv4Address()
                                                       & answer.address.netMask.toIPv4Address())
                                              .toString()
                + QLatin1Char('/') + QString::number(length);
        auto it = std::find_if(subnets.begin(), subnets.end(),
                               [&name](const Subnet &s) { return s.name == name; });
        if (it == subnets.end()) {
            // The group's first answer supplies the sample address, mask and interface; later
            // members are reported under that interface.
            subnets.append(Subnet {name,
                                   answer.address.ipAddress,
                                   answer.address.netMask,
                                   answer.interfaceName,
                                   {},
                                   {}});
            // The iterator is taken again after append, which may reallocate the list.
            it = subnets.end() - 1;
        }
        // A module that answered on several interfaces is listed in its subnet once.
        if (it->serials.contains(answer.address.serialNo))
            continue;
        it->serials.insert(answer.address.serialNo);
        it->modules << moduleText(answer);
    }

    for (const Subnet &subnet : qAsConst(subnets)) {
        // With a mask that leaves no room, free is null and the action only suggests readdressing
        // the module.
        const QHostAddress free = freeAddressFor(subnet.sample, subnet.mask, answers);
        const int length = prefixLength(subnet.mask);
        const QString what
            = QStringLiteral("%1 in %2 answered on %3 but lie%4 outside the PC's subnets: %5. "
                             "The table lists %6 in gray; the web page and the service file "
                             "need an address of the PC in that subnet.")
                  .arg(modulesText(int(subnet.modules.size())), subnet.name, subnet.interfaceName,
                       subnet.modules.size() == 1 ? QStringLiteral("s") : QString(),
                       subnet.modules.join(QStringLiteral(", ")),
                       subnet.modules.size() == 1 ? QStringLiteral("it") : QStringLiteral("them"));
        const QString action = free.isNull()
            ? QStringLiteral("Give the module an address in the PC's subnet (\"Change Address\").")
            : QStringLiteral("The PC reaches %1 with the address %2/%3 on %4 (added beside its "
                             "own), or give %5 an address in the PC's subnet (\"Change "
                             "Address\").")
                  .arg(subnet.modules.size() == 1 ? QStringLiteral("it") : QStringLiteral("them"),
                       free.toString(), QString::number(length), subnet.interfaceName,
                       subnet.modules.size() == 1 ? QStringLiteral("the module")
                                                  : QStringLiteral("the modules"));
        findings << make(Finding::Warning, Finding::OutsideSubnet, subnet.interfaceName, what,
                         action);
    }
    return findings;
}

QList<Finding> duplicateIpSb(const QList<ModuleSnapshot> &answers)
{
    QList<Finding> findings;
    QStringList order;
    // byIp is a QMap and iterates in key order, so `order` keeps the IPs in the order they first
    // appeared for the report.
    QMap<QString, QList<ModuleSnapshot>> byIp;
    for (const ModuleSnapshot &answer : answers) {
        const QString ip = answer.address.ipAddress.toString();
        QList<ModuleSnapshot> &users = byIp[ip];
        // An answer from an already listed serial (another interface) is skipped, so a module
        // never counts as its own duplicate.
        const bool known
            = std::any_of(users.cbegin(), users.cend(), [&answer](const ModuleSnapshot &a) {
                  return a.address.serialNo == answer.address.serialNo;
              });
        if (known)
            continue;
        if (users.isEmpty())
            order << ip;
        users << answer;
    }
    for (const QString &ip : qAsConst(order)) {
        const QList<ModuleSnapshot> &users = byIp[ip];
        // Only IPs used by two or more distinct serials are reported.
        if (users.size() < 2)
            continue;
        QStringList serials;
        for (const ModuleSnapshot &answer : users)
            serials << answer.address.serialNo
                    + (answer.address.deviceName.isEmpty()
                           ? QString()
                           : QStringLiteral(" (") + answer.address.deviceName + QLatin1Char(')'));
        findings << make(
            Finding::Warning, Finding::DuplicateIpSb, ip,
            QStringLiteral("IP-SB used by %1: %2. Commands to this address reach "
                           "the first module that answers.")
                .arg(modulesText(int(users.size())), serials.join(QStringLiteral(", "))),
            QStringLiteral("Give all but one of them a free address (\"Change "
                           "Address\")."));
    }
    return findings;
}

QList<Finding> answeringOnOneInterfaceOnly(const QList<ModuleSnapshot> &answers,
                                           const QList<InterfaceSnapshot> &scanned)
{
    QList<Finding> findings;
    // With fewer than two scanned interfaces no module can be missing on another one.
    if (scanned.size() < 2)
        return findings;
    QMap<QString, QStringList> interfacesOf;
    QMap<QString, ModuleSnapshot> first;
    for (const ModuleSnapshot &answer : answers) {
        // Records each serial's distinct interfaces, and its first answer for the text of the
        // finding.
        QStringList &names = interfacesOf[answer.address.serialNo];
        if (!names.contains(answer.interfaceName))
            names << answer.interfaceName;
        if (!first.contains(answer.address.serialNo))
            first.insert(answer.address.serialNo, answer);
    }
    // Two interfaces on separate networks see separate modules, as they
    // should. Only where some module answers on several of them are these
    // one network, and a module missing on one of them is worth a look.
    QSet<QString> shared;
    int onSeveral = 0;
    // onSeveral counts the modules heard on more than one interface; `shared` gathers every
    // interface those modules used.
    for (const QStringList &names : qAsConst(interfacesOf)) {
        if (names.size() > 1) {
            ++onSeveral;
            for (const QString &name : names)
                shared.insert(name);
        }
    }
    if (onSeveral == 0)
        return findings;

    const QStringList serials = serialsInOrder(answers);
    for (const QString &serial : serials) {
        const QStringList &names = interfacesOf[serial];
        // Skips modules heard on several interfaces, and modules whose only interface is not
        // shared (a separate network). names is never empty here, because every serial came from
        // an answer.
        if (names.size() > 1 || !shared.contains(names.first()))
            continue;
        QStringList missing;
        // Lists the shared scanned interfaces this module did not answer on, in scan order.
        for (const InterfaceSnapshot &interface : scanned) {
            if (shared.contains(interface.name) && !names.contains(interface.name))
                missing << interface.name;
        }
        // For example, with eth0 and eth1 shared and 3 modules on both, a module heard only on
        // eth0 gives "... answered only on eth0, not on eth1, while 3 modules answered on both."
        findings << make(
            Finding::Warning, Finding::OnlyOnOneInterface, names.first(),
            QStringLiteral("module %1 answered only on %2, not on %3, while %4 "
                           "answered on %5.")
                .arg(moduleText(first[serial]), names.first(), missing.join(QStringLiteral(", ")),
                     modulesText(onSeveral),
                     shared.size() == 2 ? QStringLiteral("both") : QStringLiteral("several")),
            QStringLiteral("Check the module's cabling and the switch ports between "
                           "it and %1.")
                .arg(missing.join(QStringLiteral(", "))));
    }
    return findings;
}

QList<Finding> analyseScan(const QList<ModuleSnapshot> &answers,
                           const QList<InterfaceSnapshot> &scanned,
                           const QList<InterfaceSnapshot> &all)
{
    QList<Finding> findings = answersPerInterface(answers, scanned);
    findings << modulesOutsideSubnets(answers, all);
    findings << duplicateIpSb(answers);
    findings << answeringOnOneInterfaceOnly(answers, scanned);
    return findings;
}
