#include "engine/addressuse.h"

#include "protocol/nx4data.h"

namespace {

bool uses(const ModuleSnapshot &module, const QString &ipText, const QString &text)
{
    return ipText == text
        || (isEthernetProtocol(module.protocolNumber) && module.address.ethernetProtocolIp == text);
}

// Counts each module's IP-SB, and its IP-AS where its protocol has one.
void count(QHash<QString, int> *users, const ModuleSnapshot &module)
{
    const QString ipText = module.address.ipAddress.toString();
    ++(*users)[ipText];
    if (isEthernetProtocol(module.protocolNumber) && module.address.ethernetProtocolIp != ipText)
        ++(*users)[module.address.ethernetProtocolIp];
}

// Whether another user than module has the address, given whether module
// itself was counted.
bool usedByAnother(const QHash<QString, int> &users, const ModuleSnapshot &module, bool counted,
                   const QHostAddress &address)
{
    const QString ipText = module.address.ipAddress.toString();
    const QString text = address.isNull() ? ipText : address.toString();
    const int own = counted && uses(module, ipText, text) ? 1 : 0;
    return users.value(text) - own > 0;
}

} // namespace

AddressUse::AddressUse(const QList<NX4_Data *> &all)
{
    records.reserve(all.size());
    users.reserve(2 * all.size());
    for (const NX4_Data *record : all) {
        records.insert(record);
        count(&users, *record);
    }
}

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

bool AddressUse::isInUseByAnother(const NX4_Data *record, const QHostAddress &address) const
{
    return usedByAnother(users, *record, true, address);
}

bool AddressUse::isInUseByAnother(const ModuleSnapshot &module, const QHostAddress &address) const
{
    const QString text
        = address.isNull() ? module.address.ipAddress.toString() : address.toString();
    const auto listed = own.constFind(module.key());
    const bool counted = listed != own.constEnd()
        && (listed->ip == text || (listed->hasProtocolIp && listed->protocolIp == text));
    return users.value(text) - (counted ? 1 : 0) > 0;
}
