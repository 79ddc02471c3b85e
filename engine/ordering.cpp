#include "engine/ordering.h"

#include "protocol/nx4data.h"

#include <QHash>
#include <QVector>

#include <algorithm>

namespace {

constexpr quint32 NoAddress = 0xFFFFFFFFu;

// The service-bus address as the unsigned 32-bit value the table is ordered
// by (0 for an address that is no IPv4 address).
quint32 orderKey(const NX4_Data *device)
{
    return device->address.ipAddress.toIPv4Address();
}

} // namespace

// Stable, so the earlier answer wins a tie whatever else moved: picking the
// lowest address again and again and swapping it forward would carry a later
// answer past an earlier one with the same address.
void orderAndNumber(QList<NX4_Data *> *devices)
{
    const int count = devices->size();
    QVector<quint32> keys(count);
    QVector<int> byAddress(count);
    // Where each module stands, by the key its partner names it with; of
    // two records of one module the first.
    QHash<ModuleKey, int> positionOf;
    positionOf.reserve(count);
    for (int i = 0; i < count; ++i) {
        keys[i] = orderKey(devices->at(i));
        byAddress[i] = i;
        const ModuleKey key = devices->at(i)->key();
        if (!positionOf.contains(key))
            positionOf.insert(key, i);
    }
    std::stable_sort(byAddress.begin(), byAddress.end(),
                     [&keys](int a, int b) { return keys.at(a) < keys.at(b); });

    QVector<bool> placed(count, false);
    QList<NX4_Data *> ordered;
    ordered.reserve(count);
    int number = 0;
    for (const int i : qAsConst(byAddress)) {
        if (keys.at(i) == NoAddress)
            break;
        if (placed.at(i))
            continue; // a partner placed behind its partner
        NX4_Data *device = devices->at(i);
        placed[i] = true;
        ordered.append(device);
        device->setNumber(++number);

        const int partnerAt = device->partner ? positionOf.value(*device->partner, -1) : -1;
        if (partnerAt < 0 || placed.at(partnerAt))
            continue;
        placed[partnerAt] = true;
        ordered.append(devices->at(partnerAt));
        devices->at(partnerAt)->setNumber(number);
    }
    for (int i = 0; i < count; ++i) {
        if (!placed.at(i))
            ordered.append(devices->at(i));
    }
    *devices = ordered;
}
