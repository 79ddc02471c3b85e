/*
 * Turns a module's address block into the entry the address dialog edits, and judges an edited
 * entry against the module's recorded service-bus address. entryFromBlock only copies the three
 * addresses as text and derives the DHCP flag. checkAddressEntry parses the fields, hands them to
 * validateAddress and gatewayDoubt from the rules layer, and picks one of three outcomes. Both
 * functions use usesDhcp, so the shown block and the record are read with the same substring test.
 */
#include "cli/addressentry.h"

#include "protocol/nx4data.h"
#include "rules/addressvalidation.h"

#include <QRegularExpression>

namespace {

// What the dialog's input mask lets through: four groups of digits.
const QRegularExpression
    DottedQuad(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,3}(\\.[0-9]{1,3}){3}")));

// "Enable" and "Enable Sync" both mean the module takes its address from
// DHCP.
bool usesDhcp(const QString &dhcpText)
{
    return dhcpText.contains(QLatin1String("nable"));
}

} // namespace

AddressEntry entryFromBlock(const ModuleSnapshot &record, const network_address &shown,
                            bool protocolAddress)
{
    AddressEntry entry;
    entry.ip = shown.ipAddress.toString();
    entry.mask = shown.netMask.toString();
    entry.gateway = shown.gateway.toString();
    // During a software update the service-bus block's DHCP text is not its mode, so DHCP shows
    // only for a protocol address or when no update runs: with swUpdateRunning true and
    // protocolAddress false, "Enable" still gives dhcp false.
    entry.dhcp = usesDhcp(shown.dhcp) && (protocolAddress || !record.swUpdateRunning);
    return entry;
}

AddressVerdict checkAddressEntry(const ModuleSnapshot &record, const AddressEntry &entry)
{
    const network_address &current = record.address;
    const bool recordUsesDhcp = usesDhcp(current.dhcp);

    bool changed = false;
    bool valid = true;
    QString message;
    QString doubt;
    if (entry.dhcp) {
        changed = !recordUsesDhcp;
    } else {
        // The two arrays go in step, index 0 ip, 1 gateway, 2 mask, the order in which
        // validateAddress and gatewayDoubt take the parsed values.
        const QString texts[] = {entry.ip, entry.gateway, entry.mask};
        const QHostAddress *recorded[] = {&current.ipAddress, &current.gateway, &current.netMask};
        QHostAddress parsed[3];
        bool allParsed = true;
        for (int i = 0; i < 3; ++i) {
            const bool ok = DottedQuad.match(texts[i]).hasMatch()
                && parsed[i].setAddress(normalizeAddress(texts[i]))
                && parsed[i].protocol() == QAbstractSocket::IPv4Protocol;
            // A field that fails any test only clears allParsed and the loop goes on, so changed
            // is still worked out over all three fields.
            if (!ok)
                allParsed = false;
            // The comparison is with the record's service-bus values even when the entry came from
            // the protocol address block.
            changed = changed || parsed[i].toString() != recorded[i]->toString();
        }
        if (!allParsed) {
            valid = false;
            message = QStringLiteral("Address Data not valid!\nPlease enter valid Address Data.");
        } else if (validateAddress(parsed[0], parsed[1], parsed[2], &message) != 0) {
            valid = false;
        } else {
            // Only a valid fixed-address entry gets a gateway doubt; Invalid and Unchanged
            // verdicts always carry an empty one.
            doubt = gatewayDoubt(parsed[0], parsed[1], parsed[2]);
        }
    }

    if (!valid)
        return {AddressVerdict::Invalid, message, QString()};
    // A fixed address for a module that now uses DHCP is a change.
    if ((!entry.dhcp && recordUsesDhcp) || changed || record.swUpdateRunning)
        return {AddressVerdict::Change, entry.dhcp ? QStringLiteral("DHCP is enabeld.") : QString(),
                doubt};
    return {AddressVerdict::Unchanged,
            entry.dhcp ? QStringLiteral("DHCP is enabeld.\nNo changes were made.")
                       : QStringLiteral("No changes were made."),
            QString()};
}
