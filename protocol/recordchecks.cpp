#include "protocol/nx4data.h"

#include <QDebug>

#include <cstdlib>

// The checks on a module value and against the other modules of its scan:
// error texts, address conflicts, partner pairing and the table number. No
// widgets here: the command set uses them as well.

namespace {

QString hex(qint32 code)
{
    return QString::number(quint32(code), 16);
}

// While a software update runs the module reports a plain number.
QString updateErrorText(qint32 code)
{
    if (code == 0)
        return QString();
    if (code >= 1 && code <= 4)
        return QStringLiteral("File system is corrupt! Please load a valid firmware File!");
    if (code == 5)
        return QStringLiteral("Maximum boot count reached. Please load a valid firmware File!");
    return QStringLiteral("Unknown Error %1 occurred! Please load a valid firmware File!")
        .arg(hex(code));
}

struct ErrorLine
{
    quint32 bits;
    const char *text;
};

// In the order the lines are shown. 0x100 is handled on its own: a CPU that
// is not plugged in correctly cannot reach the backup file system either.
const ErrorLine ErrorLines[] = {
    {0x80,
     "Check that the CPU is plugged correctly and check Power Module LEDs. If both are green the "
     "CPU, otherwise the Power Module may be broken.\n"},
    {0x100, "Backup file system unreachable. Replace the socket if the fault is permanent.\n"},
    {0x400,
     "Backup file system unreachable. Interrupt the power supply of the System. Replace the "
     "socket if the fault is permanent.\n"},
    {0x40, "Check CPU Slot. The CPU may only be plugged into the first two slots!\n"},
    {0x10, "Invalid protocol selected or protocol change during operation.\n"},
    {0x800, "Power Module fault. Please replace both Power Modules!\n"},
    {0x20, "Invalid servicebus address change during normal operation.\n"},
    {0x0F, "Temperature error\n"},
    {0x2000, "Redundant PM observation deactivated\n"},
};

constexpr quint32 InternalCpuError = 0x200;
constexpr quint32 NotPlugged = 0x80;
constexpr quint32 BackupUnreachable = 0x100;
constexpr quint32 UnknownBits = ~quint32(0x3FFF);

QString bitErrorText(qint32 code)
{
    const quint32 bits = quint32(code);
    if (bits & InternalCpuError)
        return QStringLiteral("Internal CPU Error. Please restart the System!\n If the error still "
                              "occurs you have to make a firmware update!\n");
    QString text;
    for (const ErrorLine &line : ErrorLines) {
        if (!(bits & line.bits))
            continue;
        if (line.bits == BackupUnreachable && (bits & NotPlugged))
            continue;
        text += QLatin1String(line.text);
    }
    if (bits & UnknownBits)
        text += QStringLiteral("Unknown Error %1 occurred!\n").arg(hex(code));
    return text;
}

// Compared as dotted text, so two null addresses are the same. Two IPv4
// addresses compare by value, which gives the same answer without writing
// out the text of every module visited.
bool sameAddress(const QHostAddress &a, const QHostAddress &b, const QString &bText)
{
    if (a.protocol() == QAbstractSocket::IPv4Protocol
        && b.protocol() == QAbstractSocket::IPv4Protocol)
        return a.toIPv4Address() == b.toIPv4Address();
    return a.toString() == bText;
}

bool usesAddress(const ModuleSnapshot &module, const QHostAddress &address, const QString &text)
{
    return sameAddress(module.address.ipAddress, address, text)
        || (isEthernetProtocol(module.protocolNumber) && module.address.ethernetProtocolIp == text);
}

// Forgets the partner of the modules with key module where that partner is
// partnerKey.
void unpair(QVector<ModuleSnapshot> *modules, const ModuleKey &module, const ModuleKey &partnerKey)
{
    for (ModuleSnapshot &candidate : *modules) {
        if (candidate.partner == partnerKey && candidate.key() == module)
            candidate.partner.reset();
    }
}

} // namespace

QString partnerSerialText(const QString &serial)
{
    if (serial.size() != 15)
        return serial;
    // The answer parser does the same with the module's own serial.
    const QByteArray bytes = serial.toLatin1();
    quint32 group[5];
    for (int i = 0; i < 5; ++i)
        group[i] = quint32(std::atoi(bytes.mid(3 * i, 3).constData()));
    const quint32 high = group[0] * 65536u + group[1] * 256u + group[2];
    const quint32 low = (group[3] * 256u + group[4]) & 0xFFFFu;
    return (QString::number(high) + QString::number(low).rightJustified(4, QLatin1Char('0')))
        .rightJustified(11, QLatin1Char('0'));
}

QString ModuleSnapshot::errorText() const
{
    return swUpdateRunning ? updateErrorText(errorCode) : bitErrorText(errorCode);
}

bool isAddressInUse(const QVector<ModuleSnapshot> &modules, const ModuleSnapshot &module,
                    const QHostAddress &address)
{
    const QHostAddress wanted = address.isNull() ? module.address.ipAddress : address;
    const QString text = wanted.toString();
    const ModuleKey own = module.key();
    for (const ModuleSnapshot &other : modules) {
        if (usesAddress(other, wanted, text) && other.key() != own)
            return true;
    }
    return false;
}

const ModuleSnapshot *partnerIn(const QVector<ModuleSnapshot> &modules,
                                const ModuleSnapshot &module)
{
    if (!module.partner)
        return nullptr;
    for (const ModuleSnapshot &candidate : modules) {
        if (candidate.key() == *module.partner)
            return &candidate;
    }
    return nullptr;
}

void pairWithPartner(QVector<ModuleSnapshot> *modules, int index)
{
    ModuleSnapshot &module = (*modules)[index];
    if (!module.hasRedundantData || !module.redundantData)
        return;
    // The partner section may give the serial in the form the table shows,
    // or as the module sends its own: five groups of three digits.
    const QString asSent = module.redundantData->address.serialNo;
    const QString converted = partnerSerialText(asSent);
    for (int i = index - 1; i >= 0 && !module.partner; --i) {
        ModuleSnapshot &earlier = (*modules)[i];
        const QString &serial = earlier.address.serialNo;
        if (serial == asSent || serial == converted) {
            // Partners always name each other: a module that was paired
            // before (two answers naming the same partner) lets go of the
            // old one, which would otherwise name a partner that names
            // another.
            if (earlier.partner)
                unpair(modules, *earlier.partner, earlier.key());
            module.partner = earlier.key();
            earlier.partner = module.key();
            qDebug().nospace().noquote()
                << "CPU with IP " << module.address.ipAddress.toString() << " is the partner to "
                << earlier.address.ipAddress.toString();
        }
    }
}

void ModuleSnapshot::setNumber(int number)
{
    numberText = QString::number(number).rightJustified(3, QLatin1Char(' '));
    if (!partner)
        return;
    switch (slot) {
    case 1:
        numberText += QLatin1String(".L");
        break;
    case 2:
        numberText += QLatin1String(".R");
        break;
    default:
        numberText += QLatin1Char('.') + QString::number(slot);
        break;
    }
}
