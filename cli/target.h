#pragma once

#include <QList>
#include <QString>
#include <QVector>

struct ModuleSnapshot;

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

// Where the modules the target names stand in modules, in their order (none
// when it is invalid).
QList<int> findTargets(const QVector<ModuleSnapshot> &modules, const QString &text);
