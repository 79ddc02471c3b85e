#include "service/extras.h"

// Placeholder: the device-name rules.
bool Extras::isValidDeviceName(const QString &) { return false; }
