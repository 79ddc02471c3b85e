/*
 * Maps an address-change result code to the title and text the user is shown, with one fixed pair
 * per known code and the module's own refusal text for ChangeModuleError.
 */
#include "rules/changeresult.h"

#include "protocol/nx4data.h"

ChangeResultText changeResultText(int result, const QByteArray &deviceErrorText)
{
    // One title shared by the socket and address-conflict cases, so they read as one kind of
    // failure.
    const QString networkError = QStringLiteral("Network Error");
    switch (result) {
    case ChangeOk:
        return {QStringLiteral("IP Changed"), QStringLiteral("IP changed successfully")};
    case ChangeDataExchange:
        return {QStringLiteral("CPU is in data exchange"),
                QStringLiteral("IP can not be changed while CPU is in data exchange!")};
    case ChangeNoAnswer:
        return {QStringLiteral("Connection Error"),
                QStringLiteral("Can't reach CPU with the set address")};
    case ChangeModuleError:
        return {QStringLiteral("Device specific Error"), QString::fromLatin1(deviceErrorText)};
    case ChangeNoSocket:
        return {networkError,
                QStringLiteral("Error opening socket\nPlease wait until the search has finisched")};
    case ChangeAddressTaken:
        return {
            networkError,
            QStringLiteral("Another NX4 Device found with this IP!\nPlease choose antoher one")};
    case ChangeSbEqualsAs:
        return {networkError,
                QStringLiteral("SB-IP already used for AS-IP!\nPlease choose antoher one")};
    // Any code not listed, negative or new, falls through to the generic unknown-error pair.
    default:
        return {QStringLiteral("Unkown Error"), QStringLiteral("Unkown Error occured")};
    }
}
