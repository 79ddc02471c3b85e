#include "protocol/nx4data.h"

// Placeholder: the diagnostics come with the scan.
QString NX4_Data::errorText() const { return {}; }
bool NX4_Data::isAddressInUse(const QHostAddress &) const { return false; }
void NX4_Data::findPartner() {}
void NX4_Data::setNumber(int number) { numberText = QString::number(number).rightJustified(3); }
