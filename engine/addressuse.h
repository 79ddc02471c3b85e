#pragma once

#include "protocol/nx4data.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QSet>
#include <QString>
#include <QVector>

// Which address texts the records of one table build use: each record's
// IP-SB, and the IP-AS of those whose protocol has one, counted once per
// record. A row's conflict check is then a look-up instead of a walk through
// the whole scan for every row, which at plant scale took most of the
// table build. SortTable keeps one while it fills the table; the row
// diagnostics use it for the records it covers and ask the record itself
// for any other.
class AddressUse
{
public:
    explicit AddressUse(const QList<NX4_Data *> &records);
    // The same over a list of module values; a module is told from the
    // others by its key.
    explicit AddressUse(const QVector<ModuleSnapshot> &modules);

    bool covers(const NX4_Data *record) const { return records.contains(record); }
    // The same answer as record->isAddressInUse(address), for a covered
    // record: whether another record of the scan uses the address.
    bool isInUseByAnother(const NX4_Data *record, const QHostAddress &address) const;
    // The same answer as isAddressInUse(modules, module, address) over the
    // modules it was made of, for any module (one not among them is another
    // to all of them).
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

    QSet<const NX4_Data *> records;
    // By key: a copy of a listed module that has moved since (the dialog's
    // after a change) is still that module, and what it no longer uses is
    // still counted under the list's entry, not under the copy.
    QHash<ModuleKey, OwnAddresses> own;
    QHash<QString, int> users;
};
