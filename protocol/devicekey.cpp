#include "protocol/devicekey.h"

// Placeholder.
const DeviceSecrets &deviceSecrets()
{
    static const DeviceSecrets secrets;
    return secrets;
}
QByteArray parseHexSecret(const QByteArray &, int) { return {}; }
