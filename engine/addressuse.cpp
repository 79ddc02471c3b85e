/*
 * Counts, for one scan, how many modules use each address text, so that a conflict check is a hash
 * look-up. The constructor stores each module's own addresses by key and tallies them;
 * isInUseByAnother then takes away the module's own count before asking whether anyone is left.
 */
#include "engine/addressuse.h"

#include "protocol/nx4data.h"

namespace {

// Counts each module's IP-SB, and its IP-AS where its protocol has one.
void count(QHash<QString, int> *users, const ModuleSnapshot &module)
{
    const QString ipText = module.address.ipAddress.toString();
    ++(*users)[ipText];
    // A module whose IP-AS equals its IP-SB adds one to that text, not two.
    if (isEthernetProtocol(module.protocolNumber) && module.address.ethernetProtocolIp != ipText)
        ++(*users)[module.address.ethernetProtocolIp];
}

} // namespace

AddressUse::AddressUse(const QVector<ModuleSnapshot> &modules)
{
    own.reserve(modules.size());
    users.reserve(2 * modules.size());
    for (const ModuleSnapshot &module : modules) {
        own.insert(module.key(),
                   {module.address.ipAddress.toString(), module.address.ethernetProtocolIp,
                    isEthernetProtocol(module.protocolNumber)});
        count(&users, module);
    }
}

bool AddressUse::isInUseByAnother(const ModuleSnapshot &module, const QHostAddress &address) const
{
    // A null address means the module's own IP-SB.
    const QString text
        = address.isNull() ? module.address.ipAddress.toString() : address.toString();
    const auto listed = own.constFind(module.key());
    const bool counted = listed != own.constEnd()
        && (listed->ip == text || (listed->hasProtocolIp && listed->protocolIp == text));
    return users.value(text) - (counted ? 1 : 0) > 0;
}
