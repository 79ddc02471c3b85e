#pragma once

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QSet>
#include <QString>

class NX4_Data;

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

    bool covers(const NX4_Data *record) const { return records.contains(record); }
    // The same answer as record->isAddressInUse(address), for a covered
    // record: whether another record of the scan uses the address.
    bool isInUseByAnother(const NX4_Data *record, const QHostAddress &address) const;

private:
    QSet<const NX4_Data *> records;
    QHash<QString, int> users;
};
