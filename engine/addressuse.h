#pragma once

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QSet>
#include <QString>
#include <QVector>

class NX4_Data;
struct ModuleSnapshot;

// Which address texts the modules of one table build use: each module's
// IP-SB, and the IP-AS of those whose protocol has one, counted once per
// module. A row's conflict check is then a look-up instead of a walk through
// the whole scan for every row, which at plant scale took most of the
// table build. The table keeps one while it fills its rows; the row
// diagnostics use it for the modules of the list it was built from and ask
// that list (isAddressInUse) for any other module.
class AddressUse
{
public:
    // modules must outlive the index and stay as they are meanwhile.
    explicit AddressUse(const QVector<ModuleSnapshot> &modules);
    explicit AddressUse(const QList<NX4_Data *> &records);

    // Whether module is one of the list's own entries (not a copy of one).
    bool covers(const ModuleSnapshot *module) const;
    // Whether another module of the list uses the address (null: module's
    // own IP-SB), as isAddressInUse over the list answers it.
    bool isInUseByAnother(const ModuleSnapshot *module, const QHostAddress &address) const;

private:
    void count(const ModuleSnapshot &module);

    const QVector<ModuleSnapshot> *modules = nullptr;
    QSet<const ModuleSnapshot *> records;
    QHash<QString, int> users;
};
