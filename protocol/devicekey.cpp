#include "protocol/devicekey.h"

#include <QDebug>

#include <cstdio>

namespace {

// Takes the environment's value when it is well-formed; otherwise says why
// (never what the value was) and keeps the build's.
QByteArray provisioned(const char *variable, const char *buildValue, int bytes)
{
    const QByteArray builtIn = parseHexSecret(QByteArray(buildValue), bytes);
    Q_ASSERT_X(!builtIn.isEmpty(), variable, "malformed build-time value");
    if (!qEnvironmentVariableIsSet(variable))
        return builtIn;

    const QByteArray fromEnvironment = parseHexSecret(qgetenv(variable).trimmed(), bytes);
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;

    const QByteArray message = QByteArray(variable) + " must be " + QByteArray::number(2 * bytes)
        + " hexadecimal digits; using the value the program was built with";
    std::fprintf(stderr, "%s\n", message.constData());
    qDebug().noquote() << QString::fromLatin1(message);
    return builtIn;
}

} // namespace

QByteArray parseHexSecret(const QByteArray &hexDigits, int bytes)
{
    if (hexDigits.size() != 2 * bytes)
        return {};
    for (const char c : hexDigits) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex)
            return {};
    }
    return QByteArray::fromHex(hexDigits);
}

const DeviceSecrets &deviceSecrets()
{
    static const DeviceSecrets secrets {provisioned("NX4_DEVICE_KEY", NX4_DEVICE_KEY_DEFAULT, 32),
                                        provisioned("NX4_DEVICE_IV", NX4_DEVICE_IV_DEFAULT, 16)};
    return secrets;
}
