#include "engine/addressuse.h"

#include "protocol/nx4data.h"

namespace {

bool uses(const NX4_Data *record, const QString &ipText, const QString &text)
{
    return ipText == text
        || (isEthernetProtocol(record->protocolNumber)
            && record->address.ethernetProtocolIp == text);
}

} // namespace

AddressUse::AddressUse(const QList<NX4_Data *> &all)
{
    records.reserve(all.size());
    users.reserve(2 * all.size());
    for (const NX4_Data *record : all) {
        records.insert(record);
        const QString ipText = record->address.ipAddress.toString();
        ++users[ipText];
        if (isEthernetProtocol(record->protocolNumber)
            && record->address.ethernetProtocolIp != ipText)
            ++users[record->address.ethernetProtocolIp];
    }
}

bool AddressUse::isInUseByAnother(const NX4_Data *record, const QHostAddress &address) const
{
    const QString ipText = record->address.ipAddress.toString();
    const QString text = address.isNull() ? ipText : address.toString();
    const int own = uses(record, ipText, text) ? 1 : 0;
    return users.value(text) - own > 0;
}
