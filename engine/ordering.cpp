#include "engine/ordering.h"

#include "protocol/nx4data.h"

#include <QHash>
#include <QVector>

#include <algorithm>
#include <utility>

namespace {

constexpr quint32 NoAddress = 0xFFFFFFFFu;

} // namespace

// Stable, so the earlier answer wins a tie whatever else moved: picking the
// lowest address again and again and swapping it forward would carry a later
// answer past an earlier one with the same address.
void orderAndNumber(QVector<ModuleSnapshot> *devices)
{
    const int count = devices->size();
    QVector<quint32> keys(count);
    QVector<int> byAddress(count);
    // Where each module stands, by the key its partner names it with; of
    // two entries of one module the first.
    QHash<ModuleKey, int> positionOf;
    positionOf.reserve(count);
    for (int i = 0; i < count; ++i) {
        ModuleSnapshot &module = (*devices)[i];
        // The service-bus address as an unsigned 32-bit value (0 for an
        // address that is no IPv4 address).
        keys[i] = module.address.ipAddress.toIPv4Address();
        byAddress[i] = i;
        const ModuleKey key = module.key();
        if (!positionOf.contains(key))
            positionOf.insert(key, i);
    }
    std::stable_sort(byAddress.begin(), byAddress.end(),
                     [&keys](int a, int b) { return keys.at(a) < keys.at(b); });

    QVector<bool> placed(count, false);
    QVector<int> order;
    order.reserve(count);
    int number = 0;
    for (const int i : qAsConst(byAddress)) {
        if (keys.at(i) == NoAddress)
            break;
        if (placed.at(i))
            continue; // a partner placed behind its partner
        ModuleSnapshot &module = (*devices)[i];
        placed[i] = true;
        order.append(i);
        module.setNumber(++number);

        const int partnerAt = module.partner ? positionOf.value(*module.partner, -1) : -1;
        if (partnerAt < 0 || placed.at(partnerAt))
            continue;
        placed[partnerAt] = true;
        order.append(partnerAt);
        (*devices)[partnerAt].setNumber(number);
    }
    for (int i = 0; i < count; ++i) {
        if (!placed.at(i))
            order.append(i);
    }
    QVector<ModuleSnapshot> ordered;
    ordered.reserve(count);
    for (const int i : qAsConst(order))
        ordered.append(std::move((*devices)[i]));
    *devices = std::move(ordered);
}
