/*
 * Turns a module snapshot into the fifteen cell texts of the device table, and those texts into
 * semicolon-separated Latin-1 CSV bytes. tableHeaderTexts and tableRowTexts must keep the same
 * column order, and csvFile runs csvLine over the header and then each row.
 */
#include "engine/tablerow.h"

#include "protocol/nx4data.h"

namespace {

// Slot 1 shows as "L", 2 as "R", 255 as an empty cell, and any other number as its decimal text,
// so 3 gives "3".
QString slotText(int slot)
{
    switch (slot) {
    case 1:
        return QStringLiteral("L");
    case 2:
        return QStringLiteral("R");
    case 255:
        return QString();
    default:
        return QString::number(slot);
    }
}

} // namespace

QStringList tableHeaderTexts()
{
    return {
        QStringLiteral("No."),
        QStringLiteral("CPU Ser. No."),
        QStringLiteral("MAC Address"),
        QStringLiteral("Device Name"),
        QStringLiteral("IP - SB "),
        QStringLiteral("Subn. Mask"),
        QStringLiteral("Def. Gatew."),
        QStringLiteral("DHCP"),
        QStringLiteral("Protocol"),
        QStringLiteral("IP-AS"),
        QStringLiteral("SB / RS485 Addr"),
        QStringLiteral("Slot"),
        QStringLiteral("Type"),
        QStringLiteral("Version"),
        QStringLiteral("Socket Ser. No."),
    };
}

QStringList tableRowTexts(const ModuleSnapshot &device)
{
    const network_address &a = device.address;
    return {
        device.numberText,
        a.serialNo,
        a.macText,
        a.deviceName,
        a.ipAddress.toString(),
        a.netMask.toString(),
        a.gateway.toString(),
        // While an update runs the module's DHCP text is not its mode.
        device.swUpdateRunning ? QString() : a.dhcp,
        a.protocolName,
        a.ethernetProtocolIp,
        a.rs485Text,
        slotText(device.slot),
        a.typeString,
        a.revision,
        a.bplSerial,
    };
}

// Each field ends with its own ";", so "a", "b;c" and "" give "a;b|c;;" and a line feed;
// characters outside Latin-1 do not survive toLatin1.
QByteArray csvLine(const QStringList &fields)
{
    QString line;
    for (const QString &field : fields) {
        QString text = field;
        text.replace(QLatin1Char(';'), QLatin1Char('|'));
        line += text + QLatin1Char(';');
    }
    line += QLatin1Char('\n');
    return line.toLatin1();
}

QByteArray csvFile(const QStringList &header, const QList<QStringList> &rows)
{
    QByteArray bytes = csvLine(header);
    for (const QStringList &row : rows)
        bytes += csvLine(row);
    return bytes;
}
