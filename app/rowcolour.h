#pragma once

#include "engine/diagnosis.h"
#include "protocol/nx4data.h"

#include <QColor>
#include <QList>
#include <QNetworkAddressEntry>
#include <QString>
#include <QVector>

class AddressUse;
struct DeviceRow;

// The background of a table row whose finding has this severity; the
// manual's colour legend (scripts/screenshots) is drawn with it too.
QColor rowColour(Severity severity);

// A row's colour and tool tip from its module's diagnosis (colour left
// alone when nothing applies), and the debug line that logs it. Uses nothing
// but what it is given.
void diagnoseRow(const ModuleSnapshot &module, const AddressUse &use,
                 const QList<QNetworkAddressEntry> &pcSubnets, bool serviceMode, QColor *colour,
                 QString *text);

// The table's rows over modules, in their order: texts, colour and tool tip,
// each row's diagnosis logged as it is made. Uses nothing but what it is
// given, so it may run off the GUI thread.
QVector<DeviceRow> makeDeviceRows(const QVector<ModuleSnapshot> &modules, const AddressUse &use,
                                  const QList<QNetworkAddressEntry> &pcSubnets, bool serviceMode);
