/*
 * Reads and writes the interface choice under one settings group and key. Each call opens its own
 * QSettings with the organisation and application names returned here, so the window and the
 * command-line tool share one store.
 */
#include "engine/toolsettings.h"

#include <QSettings>
#include <QVariant>

namespace {

const QString SettingsGroup = QStringLiteral("Interfaces");
const QString SelectionKey = QStringLiteral("selection");

} // namespace

QString toolOrganisation()
{
    return QStringLiteral("Korva Automation GmbH");
}

QString toolApplication()
{
    return QStringLiteral("NX4+ Voriza");
}

QStringList readStoredInterfaceChoice(bool *present)
{
    QSettings settings(toolOrganisation(), toolApplication());
    settings.beginGroup(SettingsGroup);
    // The key may hold an empty list, so present is taken from contains and not from the result:
    // an empty choice gives true, no key gives false.
    if (present)
        *present = settings.contains(SelectionKey);
    QStringList addresses;
    const QVariantList stored = settings.value(SelectionKey).toList();
    for (const QVariant &address : stored)
        addresses.append(address.toString());
    return addresses;
}

void storeInterfaceChoice(const QStringList &hardwareAddresses)
{
    // Stored as a list of values, as the tool always has: a QStringList
    // would be written differently.
    QVariantList selection;
    for (const QString &address : hardwareAddresses)
        selection.append(address);
    QSettings settings(toolOrganisation(), toolApplication());
    settings.beginGroup(SettingsGroup);
    settings.setValue(SelectionKey, selection);
}
