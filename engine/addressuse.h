#pragma once

#include "protocol/nx4data.h"

#include <QHash>
#include <QHostAddress>
#include <QString>
#include <QVector>

// Which address texts the modules of one scan use: each module's IP-SB, and
// the IP-AS of those whose protocol has one, counted once per module. A
// row's conflict check is then a look-up instead of a walk through the whole
// scan for every row, which at plant scale took most of the table build.
// The window keeps one beside its table, the command line makes one per
// listing. A module is told from the others by its key, as isAddressInUse
// tells them.
class AddressUse
{
public:
    explicit AddressUse(const QVector<ModuleSnapshot> &modules);

    // The same answer as isAddressInUse(modules, module, address) over the
    // modules it was made of, for any module: one of them, a copy of one
    // that has changed since, or one not among them (another to all of
    // them).
    bool isInUseByAnother(const ModuleSnapshot &module, const QHostAddress &address) const;

private:
    // The address texts a module of the list counts under: its IP-SB, and
    // its IP-AS where its protocol has one.
    struct OwnAddresses
    {
        QString ip;
        QString protocolIp;
        bool hasProtocolIp = false;
    };

    // By key: a copy of a listed module that has moved since (the dialog's
    // after a change) is still that module, and what it no longer uses is
    // still counted under the list's entry, not under the copy.
    QHash<ModuleKey, OwnAddresses> own;
    QHash<QString, int> users;
};
