/*
 * Classifies a command-line target as a CPU serial, a MAC address or an IPv4 address, and finds
 * the scanned modules it names. targetKind tries those forms in that order. findTargets brings the
 * text into each form's compared shape and checks it against each module's address.
 */
#include "cli/target.h"

#include "protocol/nx4data.h"
#include "rules/addressvalidation.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace {

// The shortest serial the table shows: "123" is padded to "00000000123", and a longer serial is
// left unchanged.
constexpr int SerialDigits = 11;

const QRegularExpression Digits(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+")));
// The back-reference makes every separator repeat the first one, so a mix of "-" and ":" is not a
// MAC address.
const QRegularExpression Mac(QRegularExpression::anchoredPattern(
    QStringLiteral("[0-9A-Fa-f]{2}([-:])[0-9A-Fa-f]{2}(\\1[0-9A-Fa-f]{2}){4}")));
const QRegularExpression
    DottedQuad(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,3}(\\.[0-9]{1,3}){3}")));

QString bareMac(const QString &text)
{
    // Case and separators are ignored, so "aa:bb:cc:dd:ee:ff" and "AA-BB-CC-DD-EE-FF" compare
    // equal.
    QString hex = text.toUpper();
    hex.remove(QLatin1Char('-'));
    hex.remove(QLatin1Char(':'));
    return hex;
}

QHostAddress ipv4(const QString &text)
{
    QHostAddress address;
    // A null address means the text did not parse, or parsed to something other than IPv4.
    if (!address.setAddress(normalizeAddress(text))
        || address.protocol() != QAbstractSocket::IPv4Protocol)
        return QHostAddress();
    return address;
}

} // namespace

TargetKind targetKind(const QString &text)
{
    // Digits are checked first, so text made only of digits is always taken as a serial.
    if (Digits.match(text).hasMatch())
        return TargetKind::SerialNumber;
    if (Mac.match(text).hasMatch())
        return TargetKind::MacAddress;
    // The text must have the dotted shape and also parse, so a part above 255 makes it Invalid.
    if (DottedQuad.match(text).hasMatch() && !ipv4(text).isNull())
        return TargetKind::IpAddress;
    return TargetKind::Invalid;
}

QList<int> findTargets(const QVector<ModuleSnapshot> &modules, const QString &text)
{
    const TargetKind kind = targetKind(text);
    const QString serial = text.rightJustified(SerialDigits, QLatin1Char('0'));
    const QString mac = bareMac(text);
    const QHostAddress ip = ipv4(text);

    QList<int> found;
    for (int i = 0; i < modules.size(); ++i) {
        const network_address &a = modules.at(i).address;
        bool match = false;
        switch (kind) {
        case TargetKind::SerialNumber:
            match = a.serialNo == serial;
            break;
        case TargetKind::MacAddress:
            // A module without MAC text never matches a MAC target.
            match = !a.macText.isEmpty() && bareMac(a.macText) == mac;
            break;
        case TargetKind::IpAddress:
            match = a.ipAddress.protocol() == QAbstractSocket::IPv4Protocol
                && a.ipAddress.toIPv4Address() == ip.toIPv4Address();
            break;
        case TargetKind::Invalid:
            break;
        }
        if (match)
            found.append(i);
    }
    return found;
}
