/*
 * Returns before with each chosen interface appended that, read again by index, is now not both up
 * and running. Interfaces that are no longer valid are skipped, and no name is added twice.
 */
#include "doctor/linkstate.h"

QStringList scannedWithoutLink(const QList<QNetworkInterface> &interfaces,
                               const QStringList &before)
{
    QStringList names = before;
    for (const QNetworkInterface &chosen : interfaces) {
        // Read again: the list holds the flags of the moment it was made.
        const QNetworkInterface now = QNetworkInterface::interfaceFromIndex(chosen.index());
        if (!now.isValid())
            continue;
        const QNetworkInterface::InterfaceFlags flags = now.flags();
        const bool linked = flags.testFlag(QNetworkInterface::IsUp)
            && flags.testFlag(QNetworkInterface::IsRunning);
        if (!linked && !names.contains(chosen.name()))
            names.append(chosen.name());
    }
    return names;
}
