#include "app/mainwindow.h"
#include "app/rowcolour.h"
#include "engine/diagnosis.h"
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

void MainWindow::diagnoseDevice(NX4_Data *device, QColor *colour, QString *text)
{
    if (pcSubnets.isEmpty())
        pcSubnets = readPcSubnets(interfaceList);
    const Diagnosis diagnosis = diagnose(*device, addressUse, pcSubnets, serviceMode);
    *text = diagnosis.toolTip;
    if (diagnosis.severity != Severity::None)
        *colour = rowColour(diagnosis.severity);

    qDebug().nospace().noquote() << "Device " << device->address.ipAddress.toString()
                                 << " Error Code: " << device->errorCode << "Color " << *colour;
}

bool MainWindow::isInPcSubnet(const QHostAddress &address)
{
    if (pcSubnets.isEmpty())
        pcSubnets = readPcSubnets(interfaceList);
    return isInSubnets(address, pcSubnets);
}
