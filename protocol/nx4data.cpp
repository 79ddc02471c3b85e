#include "protocol/nx4data.h"

#include <QDebug>

#include <cstring>

// Answer texts arrive from anyone on the segment. Everything here works on
// bounded QByteArray views of the NUL-terminated text, so no length or content
// can make a read or write leave the text or the value.

namespace {

// Each module's answer carries a type string beginning with this; a further
// module's answer in the same datagram starts at least this many bytes after
// the start of the previous one.
const QByteArray TypeMarker = QByteArrayLiteral("KORVA Remote IO");
constexpr int MinimumAnswerLength = 250;

// The module's value buffer: longer values are cut to its size.
constexpr int MaxValueLength = 255;

QByteArray viewOf(const char *text)
{
    return text ? QByteArray::fromRawData(text, int(qstrlen(text))) : QByteArray();
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The C atoi rules (leading white space, optional sign, digits up to the
// first non-digit, 0 when there are none), without atoi's undefined
// behaviour on overflow: the value wraps to 32 bits, so a RAND sent as an
// unsigned number keeps its bits.
qint32 decimalValue(const QByteArray &text)
{
    int i = 0;
    while (i < text.size()
           && (isBlank(text.at(i)) || text.at(i) == '\n' || text.at(i) == '\r' || text.at(i) == '\v'
               || text.at(i) == '\f'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == '+' || text.at(i) == '-')) {
        negative = text.at(i) == '-';
        ++i;
    }
    quint32 value = 0;
    for (; i < text.size() && text.at(i) >= '0' && text.at(i) <= '9'; ++i)
        value = value * 10u + quint32(text.at(i) - '0');
    if (negative)
        value = 0u - value;
    return qint32(value);
}

qint32 decimalValue(const QString &text)
{
    return decimalValue(text.toLatin1());
}

// Reads "key: value\n" into *out; see extractValue in the header. Works on
// the text in place: a scan reads some twenty values from each of thousands
// of answers, and only the string handed out is allocated.
int readValue(const char *key, const QByteArray &text, QString *out)
{
    if (!key || !*key)
        return -1;
    const int keyAt = text.indexOf(key);
    if (keyAt < 0)
        return -1;
    const int colon = text.indexOf(':', keyAt);
    if (colon < 0)
        return -4;
    const int lineFeed = text.indexOf('\n', colon + 1);
    if (lineFeed < 0)
        return -2;

    int start = colon + 1;
    while (start < lineFeed && isBlank(text.at(start)))
        ++start;
    const char *value = text.constData() + start;
    int n = lineFeed - start;
    if (std::memchr(value, ':', size_t(n)))
        return -3;
    n = qMin(n, MaxValueLength);

    // A line may end in a blank, two blanks, or a blank and a carriage
    // return. Only white space is dropped: a value such as "Line A" keeps
    // its last word.
    if (n >= 1 && value[n - 1] == ' ') {
        n -= n >= 2 && value[n - 2] == ' ' ? 2 : 1;
    } else if (n >= 2 && value[n - 2] == ' ' && (value[n - 1] == '\r' || value[n - 1] == '\t')) {
        n -= 2;
    }

    if (out)
        *out = QString::fromLatin1(value, n);
    return 0;
}

// A value read into a fresh string: empty when the key is missing or its
// line is malformed.
QString valueOf(const char *key, const QByteArray &text, bool *found = nullptr)
{
    QString value;
    const bool ok = readValue(key, text, &value) == 0;
    if (found)
        *found = ok;
    return value;
}

// QHostAddress text parsing; a missing key gives the null address.
QHostAddress addressOf(const char *key, const QByteArray &text)
{
    return QHostAddress(valueOf(key, text));
}

// "Rev " and the letter coded by HW_REV, then " - " and SW_REV when that has
// at least two characters. Left alone without HW_REV.
void readRevision(const QByteArray &text, QString *revision)
{
    bool hasHardware = false;
    const QString hardware = valueOf("HW_REV", text, &hasHardware);
    if (!hasHardware)
        return;
    *revision = QStringLiteral("Rev ") + QChar(ushort(decimalValue(hardware)));
    bool hasSoftware = false;
    const QString software = valueOf("SW_REV", text, &hasSoftware);
    if (hasSoftware && software.size() >= 2)
        *revision += QStringLiteral(" - ") + software;
}

// The module sends its serial as five three-digit groups a.b.c.d.e (each a
// byte); it is shown as the 24-bit number abc followed by the 16-bit number
// de in four digits, at least 11 digits in all.
QString normalisedSerial(const QString &serial)
{
    const QByteArray bytes = serial.toLatin1().left(127);
    quint32 group[5];
    for (int i = 0; i < 5; ++i)
        group[i] = quint32(decimalValue(bytes.mid(3 * i, 3)));
    const quint32 high = group[0] * 65536u + group[1] * 256u + group[2];
    const quint32 low = (group[3] * 256u + group[4]) & 0xFFFFu;
    return (QString::number(high) + QString::number(low).rightJustified(4, QLatin1Char('0')))
        .rightJustified(11, QLatin1Char('0'));
}

QString protocolNameOf(int number)
{
    switch (number) {
    case 1:
        return QStringLiteral("Profibus 1");
    case 2:
        return QStringLiteral("Profibus 2");
    case 3:
        return QStringLiteral("Profibus 3");
    case 4:
        return QStringLiteral("Profinet");
    case 5:
        return QStringLiteral("ModbusRtu");
    case 6:
        return QStringLiteral("ModbusTcp");
    case 7:
        return QStringLiteral("EtherNet/IP");
    default:
        return QStringLiteral("na (%1)").arg(number);
    }
}

} // namespace

int extractValue(const char *key, const char *text, QString *out)
{
    return readValue(key, viewOf(text), out);
}

int nextAnswerOffset(const QByteArray &text, int position)
{
    if (position < 0)
        return -1;
    const qint64 from = qint64(position) + MinimumAnswerLength;
    if (from > text.size())
        return -1;
    return text.indexOf(TypeMarker, int(from));
}

void ModuleSnapshot::readAnswer(const char *answer, bool *lastInTelegram)
{
    const QByteArray text = viewOf(answer);
    if (lastInTelegram)
        *lastInTelegram = true;

    readValue("Serial No", text, &address.serialNo);
    readValue("BplSerial", text, &address.bplSerial);
    readValue("Device Name", text, &address.deviceName);
    address.ipAddress = addressOf("IP-Addr", text);
    address.netMask = addressOf("NetMask", text);
    address.gateway = addressOf("Gateway", text);
    readValue("DHCP", text, &address.dhcp);

    readValue("MAC", text, &address.macText);
    if (address.macText.size() != 17) {
        qDebug("MAC Länge falsch Laenge ist %i", int(address.macText.size()));
        address.macText.clear();
    }

    bool found = false;
    QString value = valueOf("Slot", text, &found);
    slot = found ? decimalValue(value) : 255;
    address.typeString = valueOf("Typestring", text);
    value = valueOf("PROTO_NR", text, &found);
    protocolNumber = found ? decimalValue(value) : 0;
    protocolIp = valueOf("PROTO_IP", text);
    value = valueOf("RS485", text, &found);
    rs485 = found ? decimalValue(value) : 255;
    value = valueOf("ErrCode:", text, &found);
    errorCode = found ? decimalValue(value) : 0;
    codingImplemented = text.contains("Coding implemented");
    rand = decimalValue(valueOf("RAND", text));

    readRevision(text, &address.revision);

    // The firmware misspells the state in the device name while it updates.
    if (address.deviceName.contains(QLatin1String("SW-Upate running"))) {
        swUpdateRunning = true;
        address.deviceName = QStringLiteral("SW-Update running");
    } else {
        swUpdateRunning = false;
    }

    address.serialNo = normalisedSerial(address.serialNo);
    address.rs485Text = rs485 == 255 ? QString() : QString::number(rs485);
    address.protocolName = protocolNameOf(protocolNumber);
    if (isEthernetProtocol(protocolNumber))
        address.ethernetProtocolIp = protocolIp;

    // A partner section belongs to this answer only when it comes before the
    // next module's answer.
    const int nextAnswer = nextAnswerOffset(text, 0);
    const int partnerSection = text.indexOf("Redundant Data");
    if (nextAnswer >= 0 && lastInTelegram)
        *lastInTelegram = false;
    if (partnerSection >= 0 && (nextAnswer < 0 || nextAnswer > partnerSection)) {
        hasRedundantData = true;
        redundantData.emplace();
        redundantData->read(answer + partnerSection);
    } else {
        hasRedundantData = false;
    }
}

void PartnerSection::read(const char *answer)
{
    const QByteArray text = viewOf(answer);
    readValue("Serial No", text, &address.serialNo);
    address.serialNo = address.serialNo.rightJustified(11, QLatin1Char('0'));
    readValue("Device Name", text, &address.deviceName);
    address.ipAddress = addressOf("IP-Addr", text);
    address.netMask = addressOf("NetMask", text);
    address.gateway = addressOf("Gateway", text);
    readValue("DHCP", text, &address.dhcp);
    readValue("Typestring", text, &address.typeString);
    readRevision(text, &address.revision);
}
