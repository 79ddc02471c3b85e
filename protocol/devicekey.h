#pragma once

#include <QByteArray>

// The AES-256 key and the base initial vector (IV0) shared with the module
// firmware. The build provides development values (CMake cache variables
// NX4_DEVICE_KEY and NX4_DEVICE_IV); the environment variables of the same
// names override them at run time. A malformed value is reported on standard
// error and in the debug log, naming the variable (never the value), and the
// build-time value is used instead.
struct DeviceSecrets
{
    QByteArray key; // 32 bytes
    QByteArray iv; // 16 bytes
};

// Loaded once per process, on first use; thread-safe.
const DeviceSecrets &deviceSecrets();

// hexDigits must be exactly 2 * bytes hexadecimal digits (either case);
// otherwise the result is empty.
QByteArray parseHexSecret(const QByteArray &hexDigits, int bytes);
