#pragma once

#include <QVector>

struct ModuleSnapshot;

// Puts the modules of a scan in table order and gives each its number
// (ModuleSnapshot::setNumber): by service-bus address as an unsigned 32-bit
// value, of equal addresses the one that stands first in the list (after a
// scan, the one that answered first) first, and a module's redundancy
// partner directly behind it with the same number. 255.255.255.255 is never
// chosen: modules with it keep their order at the end, and their old number
// text.
void orderAndNumber(QVector<ModuleSnapshot> *modules);
