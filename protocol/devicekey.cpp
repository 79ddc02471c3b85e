/*
 * Provides the module key and IV. Each is parsed from the hexadecimal value built into the
 * program, then replaced by the environment variable's value when that value parses, and the pair
 * is made once on first call. deviceSecretProblems checks the same variables against the same
 * length and digit rules, but describes what is wrong instead of falling back.
 */
#include "protocol/devicekey.h"

#include <QDebug>

#include <cstdio>

namespace {

struct Variable
{
    const char *name;
    int bytes;
};
// These byte counts must match those given to provisioned in deviceSecrets: 32 bytes means 64
// digits, and 16 bytes means 32.
const Variable Variables[] = {{"NX4_DEVICE_KEY", 32}, {"NX4_DEVICE_IV", 16}};

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Takes the environment's value when it is well-formed; otherwise says why
// (never what the value was) and keeps the build's.
QByteArray provisioned(const char *variable, const char *buildValue, int bytes)
{
    const QByteArray builtIn = parseHexSecret(QByteArray(buildValue), bytes);
    // Q_ASSERT_X compiles to nothing in release builds.
    Q_ASSERT_X(!builtIn.isEmpty(), variable, "malformed build-time value");
    if (!qEnvironmentVariableIsSet(variable))
        return builtIn;

    // Whitespace around the value, such as a trailing newline, is dropped before parsing.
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
    // The digits are checked first because QByteArray::fromHex skips characters it cannot read
    // instead of failing, so one bad digit would otherwise yield a shorter secret.
    for (const char c : hexDigits) {
        if (!isHexDigit(c))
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

QStringList deviceSecretProblems()
{
    QStringList problems;
    for (const Variable &variable : Variables) {
        if (!qEnvironmentVariableIsSet(variable.name))
            continue;
        const QByteArray value = qgetenv(variable.name).trimmed();
        const int digits = 2 * variable.bytes;
        // Where the fault is, never what is there: the position and the
        // length tell nothing of the secret.
        QString fault;
        if (value.size() != digits) {
            fault = QStringLiteral("it has %1 characters").arg(value.size());
        } else {
            // Only the first bad character is reported, by its 1-based position.
            for (int i = 0; i < value.size() && fault.isEmpty(); ++i) {
                if (!isHexDigit(value.at(i)))
                    fault = QStringLiteral("character %1 is no hexadecimal digit").arg(i + 1);
            }
        }
        if (!fault.isEmpty())
            problems << QStringLiteral("%1 must be %2 hexadecimal digits, but %3.")
                            .arg(QString::fromLatin1(variable.name))
                            .arg(digits)
                            .arg(fault);
    }
    return problems;
}
