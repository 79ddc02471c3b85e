#include "app/mainwindow.h"
#include "engine/diagnosis.h"
#include "protocol/nx4data.h"

#include <QDebug>

// A row's finding in the window's colours.

void MainWindow::diagnoseDevice(NX4_Data *device, QColor *colour, QString *text)
{
    if (pcSubnets.isEmpty())
        pcSubnets = readPcSubnets(interfaceList);
    const Diagnosis diagnosis = diagnose(*device, addressUse, pcSubnets, serviceMode);
    *text = diagnosis.toolTip;
    switch (diagnosis.severity) {
    case Severity::None:
        break;
    case Severity::Error:
        *colour = Qt::red;
        break;
    case Severity::Warning:
        *colour = Qt::yellow;
        break;
    case Severity::OutsideSubnet:
        *colour = Qt::gray;
        break;
    }

    qDebug().nospace().noquote() << "Device " << device->address.ipAddress.toString()
                                 << " Error Code: " << device->errorCode << "Color " << *colour;
}

bool MainWindow::isInPcSubnet(const QHostAddress &address)
{
    if (pcSubnets.isEmpty())
        pcSubnets = readPcSubnets(interfaceList);
    return isInSubnets(address, pcSubnets);
}
