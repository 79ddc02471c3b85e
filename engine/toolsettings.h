#pragma once

#include <QString>
#include <QStringList>

// Where the tool keeps what outlives a run, the window's and the command-line
// tool's alike: the settings, and the data location of the journal.
QString toolOrganisation();
QString toolApplication();

// The interfaces the user ticked last in the window's interface dialog, by
// hardware address. *present tells a stored empty choice from none at all.
QStringList readStoredInterfaceChoice(bool *present = nullptr);
void storeInterfaceChoice(const QStringList &hardwareAddresses);
