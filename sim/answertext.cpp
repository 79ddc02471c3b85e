/*
 * Builds the byte texts a simulated module answers with: discovery records, protocol-address,
 * version, MAC and data-exchange replies, and encrypted replies behind a plain header. Small
 * helpers write each "key: value" line and the address and MAC forms, so all texts share one line
 * layout. Several records can be packed into one datagram at set spacings, and free texts can be
 * checked for the markers the tool's reader splits on.
 */
#include "sim/answertext.h"

#include "sim/cipher.h"

namespace {

// The least distance between two answers' starts in a shared datagram when no spacing is given.
constexpr int MinimumSpacing = 250;

QByteArray line(const char *key, const QByteArray &value)
{
    return QByteArray(key) + ": " + value + '\n';
}

QByteArray addressText(const QHostAddress &address)
{
    return address.isNull() ? QByteArray("0.0.0.0") : address.toString().toLatin1();
}

QByteArray macText(const QByteArray &mac)
{
    // Six bytes 02 4B 52 03 04 05 become 02-4B-52-03-04-05, upper case.
    return mac.toHex('-').toUpper();
}

QByteArray revisionLines(const ModuleConfig &module)
{
    return line("HW_REV", QByteArray::number(module.hwRev)) + line("SW_REV", module.swRev);
}

} // namespace

bool AnswerText::containsMarker(const QByteArray &text)
{
    for (const char *marker :
         {"KORVA Remote IO", "Redundant Data", "Coding implemented", "EncryptedData"}) {
        if (text.contains(marker))
            return true;
    }
    return false;
}

QByteArray AnswerText::record(const ModuleConfig &module, const ModuleConfig *partner)
{
    QByteArray text = module.type + '\n';
    text += line("Typestring", module.type);
    text += line("Serial No", module.serial);
    text += line("RAND", QByteArray::number(module.rand));
    text += line("IP-Addr", addressText(module.ip));
    text += line("NetMask", addressText(module.mask));
    text += line("Gateway", addressText(module.gateway));
    text += line("DHCP", module.dhcp);
    text += line("MAC", macText(module.mac));
    text += line("BplSerial", module.backplaneSerial);
    text += line("Slot", QByteArray::number(module.slot));
    text += line("PROTO_NR", QByteArray::number(module.protocol));
    // PROTO_IP is left out entirely for a null protocol address, not written as 0.0.0.0.
    if (!module.protocolIp.isNull())
        text += line("PROTO_IP", addressText(module.protocolIp));
    if (module.rs485)
        text += line("RS485", QByteArray::number(*module.rs485));
    text += line("ErrCode", QByteArray::number(module.errorCode));
    text += revisionLines(module);
    if (module.coding)
        text += "Coding implemented\n";
    text += line("Device Name", module.nameOnWire());
    if (partner) {
        text += "Redundant Data\n";
        text += line("Serial No", partner->serial);
        text += line("IP-Addr", addressText(partner->ip));
        text += line("NetMask", addressText(partner->mask));
        text += line("Gateway", addressText(partner->gateway));
        text += line("DHCP", partner->dhcp);
        text += revisionLines(*partner);
        text += line("Device Name", partner->nameOnWire());
    }
    return text;
}

QByteArray AnswerText::shareDatagram(const QList<QByteArray> &answers, int spacing)
{
    QByteArray datagram;
    int start = 0;
    for (const QByteArray &answer : answers) {
        if (!datagram.isEmpty()) {
            // Spacing 0: after a 180-byte answer the next starts at max(180, 250) = 250, so 70
            // line feeds are added; after a 300-byte answer it starts at 300 with no fill. With
            // spacing 200, a 300-byte answer is truncated to 200.
            const int next
                = start + (spacing > 0 ? spacing : qMax(datagram.size() - start, MinimumSpacing));
            if (datagram.size() > next)
                datagram.truncate(next);
            else
                datagram.append(next - datagram.size(), '\n');
            start = next;
        }
        datagram += answer;
    }
    return datagram;
}

QByteArray AnswerText::protocolAddress(const ModuleConfig &module)
{
    return "AS_IP\n" + line("IP-Addr", addressText(module.protocolIp))
        + line("NetMask", addressText(module.protocolMask))
        + line("Default Gateway", addressText(module.protocolGateway))
        + line("DHCP", module.protocolDhcp);
}

QByteArray AnswerText::versions(const ModuleConfig &module)
{
    if (!module.versions.isEmpty())
        return module.versions;
    // Fixed version strings are used when the module has none configured; hwRev 65 prints as "Rev
    // A".
    return "Process Versions\n" + line("Bootloader", "V1.06") + line("Firmware", module.swRev)
        + line("FPGA", "V3.2") + line("Webserver", "V2.0.4")
        + line("Hardware", "Rev " + QByteArray(1, static_cast<char>(module.hwRev)));
}

QByteArray AnswerText::macs(const ModuleConfig &module)
{
    if (module.macs.size() == 5)
        return module.macs.join();
    // One block of five consecutive addresses, as a module's ports get them.
    QByteArray all;
    quint64 base = 0;
    // The MAC bytes form one big-endian number; each of the five values is written back as six
    // bytes, so a last byte of FF plus one carries into the byte before it.
    for (const char byte : module.mac)
        base = (base << 8) | static_cast<quint8>(byte);
    for (quint64 offset = 0; offset < 5; ++offset) {
        const quint64 value = base + offset;
        for (int shift = 40; shift >= 0; shift -= 8)
            all += static_cast<char>((value >> shift) & 0xFF);
    }
    return all;
}

QByteArray AnswerText::dataExchange(const ModuleConfig &module)
{
    return line("Data_Exchange", module.dataExchange ? "Enable" : "Disable");
}

QByteArray AnswerText::encryptedHeader(const ModuleConfig &module)
{
    return "KorvaNX4\n\n" + addressText(module.ip) + "\nRAND: " + QByteArray::number(module.rand)
        + "\n EncryptedData: ";
}

QByteArray AnswerText::encrypted(const QByteArray &header, const QByteArray &text)
{
    // Cipher::encrypt starts with a fresh random block, so the same text gives different bytes on
    // each call.
    return header + Cipher::encrypt(text);
}
