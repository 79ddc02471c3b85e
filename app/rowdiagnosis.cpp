#include "app/mainwindow.h"
#include "app/rowcolour.h"
#include "app/table/devicetablemodel.h"
#include "engine/diagnosis.h"
#include "engine/tablerow.h"
#include "protocol/nx4data.h"

#include <QDebug>

// A row's finding in the window's colours.

QColor rowColour(Severity severity)
{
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

void diagnoseRow(const NX4_Data &record, const AddressUse *use,
                 const QList<QNetworkAddressEntry> &pcSubnets, bool serviceMode, QColor *colour,
                 QString *text)
{
    const Diagnosis diagnosis = diagnose(record, use, pcSubnets, serviceMode);
    *text = diagnosis.toolTip;
    if (diagnosis.severity != Severity::None)
        *colour = rowColour(diagnosis.severity);

    qDebug().nospace().noquote() << "Device " << record.address.ipAddress.toString()
                                 << " Error Code: " << record.errorCode << "Color " << *colour;
}

QVector<DeviceRow> makeDeviceRows(const QList<NX4_Data *> &records, const AddressUse *use,
                                  const QList<QNetworkAddressEntry> &pcSubnets, bool serviceMode)
{
    QVector<DeviceRow> rows(records.size());
    for (int i = 0; i < records.size(); ++i) {
        DeviceRow &row = rows[i];
        row.record = records.at(i);
        row.texts = tableRowTexts(*row.record);
        diagnoseRow(*row.record, use, pcSubnets, serviceMode, &row.background, &row.toolTip);
    }
    return rows;
}

void MainWindow::diagnoseDevice(NX4_Data *device, QColor *colour, QString *text)
{
    if (pcSubnets.isEmpty())
        pcSubnets = readPcSubnets(interfaceList);
    diagnoseRow(*device, addressUse, pcSubnets, serviceMode, colour, text);
}

bool MainWindow::isInPcSubnet(const QHostAddress &address)
{
    if (pcSubnets.isEmpty())
        pcSubnets = readPcSubnets(interfaceList);
    return isInSubnets(address, pcSubnets);
}
