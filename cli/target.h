#pragma once

#include <QList>
#include <QString>

class NX4_Data;

// How the command line names a module.
enum class TargetKind {
    Invalid,
    // Digits: the CPU serial as the table shows it (at least 11 digits; a
    // shorter one is read with the leading zeros the table shows).
    SerialNumber,
    MacAddress, // six hex pairs, separated by "-" or ":"
    IpAddress, // the IP-SB, dotted (leading zeros allowed)
};

TargetKind targetKind(const QString &text);

// The records the target names, in their order (none when it is invalid).
QList<NX4_Data *> findTargets(const QList<NX4_Data *> &records, const QString &text);
