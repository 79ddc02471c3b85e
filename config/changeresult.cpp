/*
 * Maps an address command's result code to the box kind, title and text the user is shown. The
 * code alone picks the message, and only a module error uses deviceErrorText. Any code not listed
 * falls to a critical unknown-error message.
 */
#include "config/changeresult.h"

#include "protocol/nx4data.h"

AddressChangeMessage addressChangeMessage(int result, const QByteArray &deviceErrorText)
{
    // The title shared by the three cases about the socket or an address conflict.
    const QString networkError = QStringLiteral("Network Error");
    switch (result) {
    case ChangeOk:
        return {AddressChangeMessage::Information, QStringLiteral("IP Changed"),
                QStringLiteral("IP changed successfully")};
    case ChangeDataExchange:
        return {AddressChangeMessage::Warning, QStringLiteral("CPU is in data exchange"),
                QStringLiteral("IP can not be changed while CPU is in data exchange!")};
    case ChangeNoAnswer:
        return {AddressChangeMessage::Critical, QStringLiteral("Connection Error"),
                QStringLiteral("Can't reach CPU with the set address")};
    case ChangeModuleError:
        return {AddressChangeMessage::Critical, QStringLiteral("Device specific Error"),
                QString::fromLatin1(deviceErrorText)};
    case ChangeNoSocket:
        return {AddressChangeMessage::Critical, networkError,
                QStringLiteral("Error opening socket\nPlease wait until the search has finisched")};
    case ChangeAddressTaken:
        return {
            AddressChangeMessage::Critical, networkError,
            QStringLiteral("Another NX4 Device found with this IP!\nPlease choose antoher one")};
    case ChangeSbEqualsAs:
        return {AddressChangeMessage::Critical, networkError,
                QStringLiteral("SB-IP already used for AS-IP!\nPlease choose antoher one")};
    default:
        return {AddressChangeMessage::Critical, QStringLiteral("Unkown Error"),
                QStringLiteral("Unkown Error occured")};
    }
}
