#include "engine/addressuse.h"

#include "protocol/nx4data.h"

#include <functional>

namespace {

bool uses(const ModuleSnapshot &module, const QString &ipText, const QString &text)
{
    return ipText == text
        || (isEthernetProtocol(module.protocolNumber) && module.address.ethernetProtocolIp == text);
}

} // namespace

AddressUse::AddressUse(const QVector<ModuleSnapshot> &all)
    : modules(&all)
{
    users.reserve(2 * all.size());
    for (const ModuleSnapshot &module : all)
        count(module);
}

AddressUse::AddressUse(const QList<NX4_Data *> &all)
{
    records.reserve(all.size());
    users.reserve(2 * all.size());
    for (const NX4_Data *record : all) {
        records.insert(record);
        count(*record);
    }
}

void AddressUse::count(const ModuleSnapshot &module)
{
    const QString ipText = module.address.ipAddress.toString();
    ++users[ipText];
    if (isEthernetProtocol(module.protocolNumber) && module.address.ethernetProtocolIp != ipText)
        ++users[module.address.ethernetProtocolIp];
}

bool AddressUse::covers(const ModuleSnapshot *module) const
{
    if (modules) {
        const std::less<const ModuleSnapshot *> before;
        return !before(module, modules->constData())
            && before(module, modules->constData() + modules->size());
    }
    return records.contains(module);
}

bool AddressUse::isInUseByAnother(const ModuleSnapshot *module, const QHostAddress &address) const
{
    if (modules && !covers(module))
        return isAddressInUse(*modules, *module, address);
    const QString ipText = module->address.ipAddress.toString();
    const QString text = address.isNull() ? ipText : address.toString();
    const int own = uses(*module, ipText, text) ? 1 : 0;
    return users.value(text) - own > 0;
}
