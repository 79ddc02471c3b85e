#pragma once

#include "engine/diagnosis.h"

#include <QColor>
#include <QList>
#include <QNetworkAddressEntry>
#include <QString>
#include <QVector>

class AddressUse;
class NX4_Data;
struct DeviceRow;

// The background of a table row whose finding has this severity; the
// manual's colour legend (scripts/screenshots) is drawn with it too.
QColor rowColour(Severity severity);

// A row's colour and tool tip from its record's diagnosis (colour left
// alone when nothing applies), and the debug line that logs it. Uses nothing
// but what it is given.
void diagnoseRow(const NX4_Data &record, const AddressUse *use,
                 const QList<QNetworkAddressEntry> &pcSubnets, bool serviceMode, QColor *colour,
                 QString *text);

// The table's rows over records, in their order: texts, colour and tool tip,
// each row's diagnosis logged as it is made. May run off the GUI thread while
// no one else touches the records.
QVector<DeviceRow> makeDeviceRows(const QList<NX4_Data *> &records, const AddressUse *use,
                                  const QList<QNetworkAddressEntry> &pcSubnets, bool serviceMode);
