#pragma once

#include <QByteArray>
#include <QStringList>

// The AES-256 key and the base initial vector (IV0) shared with the module
// firmware. The build provides development values (CMake cache variables
// NX4_DEVICE_KEY and NX4_DEVICE_IV); the environment variables of the same
// names override them at run time. A program refuses to start while
// deviceSecretProblems() has anything to say; should one load the secrets
// anyway, a malformed value is reported on standard error and in the debug
// log, naming the variable (never the value), and the build-time value is
// used instead.
struct DeviceSecrets
{
    QByteArray key; // 32 bytes
    QByteArray iv; // 16 bytes
};

// Loaded once per process, on first use; thread-safe.
const DeviceSecrets &deviceSecrets();

// What is wrong with NX4_DEVICE_KEY and NX4_DEVICE_IV as the environment
// sets them now: one sentence for each variable that is set and malformed,
// naming it and the fault, never its value or a part of it. Empty when both
// are unset or well-formed. With the build's key in place of a malformed
// one, every encrypted command would only time out, saying nothing about the
// key: a program that sends commands refuses to start instead.
QStringList deviceSecretProblems();

// hexDigits must be exactly 2 * bytes hexadecimal digits (either case);
// otherwise the result is empty.
QByteArray parseHexSecret(const QByteArray &hexDigits, int bytes);
