/*
 * Turns a module's diagnosis into a row's background colour and tool tip, both for the whole table
 * in makeDeviceRows, which may run off the GUI thread, and for one row in the window. Both paths
 * go through diagnoseRow, which logs each result; the window's two members fill its cached PC
 * subnets on first use.
 */
#include "app/mainwindow.h"
#include "app/rowcolour.h"
#include "app/table/devicetablemodel.h"
#include "engine/addressuse.h"
#include "engine/diagnosis.h"
#include "engine/tablerow.h"
#include "protocol/nx4data.h"

#include <QDebug>

// A row's finding in the window's colours.

QColor rowColour(Severity severity)
{
    // Severity None, and any value not listed, give white.
    switch (severity) {
    case Severity::Error:
        return Qt::red;
    case Severity::Warning:
        return Qt::yellow;
    case Severity::OutsideSubnet:
        return Qt::gray;
    case Severity::None:
        break;
    }
    return Qt::white;
}

void diagnoseRow(const ModuleSnapshot &module, const AddressUse &use,
                 const QList<QNetworkAddressEntry> &pcSubnets, bool serviceMode, QColor *colour,
                 QString *text)
{
    const Diagnosis diagnosis = diagnose(module, use, pcSubnets, serviceMode);
    *text = diagnosis.toolTip;
    // The colour is changed only when a severity applies, so the caller's colour stays for None;
    // the text is always replaced.
    if (diagnosis.severity != Severity::None)
        *colour = rowColour(diagnosis.severity);

    // The logged colour is the one the row ends with, the caller's own when nothing applied.
    qDebug().nospace().noquote() << "Device " << module.address.ipAddress.toString()
                                 << " Error Code: " << module.errorCode << "Color " << *colour;
}

QVector<DeviceRow> makeDeviceRows(const QVector<ModuleSnapshot> &modules, const AddressUse &use,
                                  const QList<QNetworkAddressEntry> &pcSubnets, bool serviceMode)
{
    // Rows are sized to the modules and filled by index, so row i belongs to module i.
    QVector<DeviceRow> rows(modules.size());
    for (int i = 0; i < modules.size(); ++i) {
        DeviceRow &row = rows[i];
        const ModuleSnapshot &module = modules.at(i);
        row.module = module.key();
        row.texts = tableRowTexts(module);
        diagnoseRow(module, use, pcSubnets, serviceMode, &row.background, &row.toolTip);
    }
    return rows;
}

void MainWindow::diagnoseDevice(const ModuleSnapshot &device, QColor *colour, QString *text)
{
    // The subnets are read from the chosen interfaces once and kept; an empty result is read again
    // on the next call.
    if (pcSubnets.isEmpty())
        pcSubnets = readPcSubnets(interfaceList);
    // SortTable indexes the addresses once for the whole table; a row on
    // its own is judged against the modules of the last scan.
    if (addressUse) {
        diagnoseRow(device, *addressUse, pcSubnets, serviceMode, colour, text);
        return;
    }
    // Without the table's index, one is built from every module of the last scan just for this
    // row.
    const AddressUse use(modules());
    diagnoseRow(device, use, pcSubnets, serviceMode, colour, text);
}

bool MainWindow::isInPcSubnet(const QHostAddress &address)
{
    // Shares the subnet cache that diagnoseDevice fills.
    if (pcSubnets.isEmpty())
        pcSubnets = readPcSubnets(interfaceList);
    return isInSubnets(address, pcSubnets);
}
