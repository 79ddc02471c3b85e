#include "app/mainwindow.h"
#include "protocol/nx4data.h"
#include "protocol/transport.h"
#include "ui_mainwindow.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QUdpSocket>

#include <utility>

// The network scan: five passes of two discovery broadcasts, the answers
// turned into records as they arrive, and a timer that ends the scan by
// ordering, numbering and listing the records.

namespace {

constexpr int Passes = 5;
constexpr int PassInterval = 150; // ms between passes
constexpr int CollectTime = 100; // ms after the last pass until the table is built
constexpr int MaxDatagram = 65500;
constexpr int ReceivePolls = 1000;

// The handler returns to the event loop after this long even when more
// datagrams wait: a plant of a thousand modules answers twenty thousand
// times, and the window has to stay responsive meanwhile. The socket reports
// the rest at once again.
constexpr qint64 HandlerBudgetMs = 15;

constexpr quint32 NoAddress = 0xFFFFFFFFu;

void processEventsOnce()
{
    QCoreApplication::processEvents();
}

// Waits while serving events, so that answers are read as they arrive: a
// blocked thread leaves them to the kernel's receive buffer, which overflows
// at plant scale and drops the later modules in every pass.
void waitServingEvents(int ms)
{
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(ms);
    loop.exec();
}

// The service-bus address as the unsigned 32-bit value the table is ordered
// by (0 for an address that is no IPv4 address).
quint32 orderKey(const NX4_Data *device)
{
    return device->address.ipAddress.toIPv4Address();
}

} // namespace

void MainWindow::on_B_GetDevices_clicked()
{
    // The dialogs work on records that are about to go.
    const QList<QDialog *> dialogs = findChildren<QDialog *>();
    for (QDialog *dialog : dialogs)
        dialog->close();

    closeSocket();
    socket = openSocket(&addressEntries);
    if (socket)
        connect(socket, &QUdpSocket::readyRead, this, &MainWindow::processPendingDatagrams,
                Qt::UniqueConnection);

    qDeleteAll(devices);
    devices.clear();

    int sent = -1;
    if (socket) {
        savedScanButtonText = ui->B_GetDevices->text();
        ui->B_GetDevices->setText(QStringLiteral("searching..."));
        ui->B_GetDevices->setEnabled(false);
        ui->Table->setSortingEnabled(false);
        processEventsOnce();

        for (int pass = 0; pass < Passes; ++pass) {
            sendTelegram(nullptr, QHostAddress(), 0, false);
            sent = sendTelegram(nullptr, QHostAddress(), 0, false);
            waitServingEvents(PassInterval);
            processEventsOnce();
        }

        searchComplete = false;
        connect(&scanTimer, &QTimer::timeout, this, &MainWindow::SortTable, Qt::UniqueConnection);
        scanTimer.start(CollectTime);
        if (sent >= 0)
            return;
    }

    ui->B_GetDevices->setEnabled(true);
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Network Error"),
                    QStringLiteral("Couldn't create a socket.\nPort already in use!"),
                    QMessageBox::Ok, nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.setDefaultButton(QMessageBox::Ok);
    box.setWindowIcon(windowIcon());
    box.exec();
}

void MainWindow::processPendingDatagrams()
{
    QUdpSocket *receiver = sharedSocket();
    if (!receiver)
        return;
    QElapsedTimer busy;
    busy.start();
    bool lastInTelegram = true;

    while (receiver->hasPendingDatagrams()) {
        QByteArray text;
        if (receiveTelegram(&text, MaxDatagram, ReceivePolls) != 0) {
            qDebug("UDP Receive Error");
            if (!receiver->hasPendingDatagrams())
                break;
            continue;
        }

        // Each datagram is parsed from its own first byte.
        int position = 0;
        for (;;) {
            auto *record = new NX4_Data;
            if (!devices.isEmpty()) {
                record->previous = devices.last();
                devices.last()->next = record;
            }
            if (record->parseResponse(text.constData() + position, &lastInTelegram)) {
                delete record; // this module is listed already
            } else if (record->address.ipAddress.isNull()) {
                qDebug("IP is NULL");
                delete record;
            } else {
                if (record->redundantData) {
                    qDebug().nospace().noquote()
                        << "NX4 gefunden. Serial " << record->address.serialNo
                        << " Red: " << record->redundantData->address.serialNo;
                    record->findPartner();
                } else {
                    qDebug().nospace().noquote()
                        << "NX4 gefunden. Serial " << record->address.serialNo;
                }
                devices.append(record);
            }
            if (lastInTelegram)
                break;
            position = nextAnswerOffset(text, position);
            if (position < 0)
                break;
            qDebug("Weitere NX4 in Telegramm");
        }

        if (busy.elapsed() >= HandlerBudgetMs)
            break;
    }
    processEventsOnce();
}

void MainWindow::SortTable()
{
    disconnect(&scanTimer, &QTimer::timeout, this, &MainWindow::SortTable);
    scanTimer.stop();
    ui->B_GetDevices->setEnabled(true);
    if (!savedScanButtonText.isEmpty())
        ui->B_GetDevices->setText(savedScanButtonText);
    // Later answers stay unread: a command's answer must never end up here.
    if (socket && socket == sharedSocket())
        disconnect(socket, &QUdpSocket::readyRead, this, &MainWindow::processPendingDatagrams);

    QTableWidget *table = ui->Table;
    table->clearContents();
    table->setRowCount(0);
    table->setSortingEnabled(false);
    // The PC's subnets as they are now, read again by the first row that
    // asks (isInPcSubnet).
    pcSubnets.clear();

    if (devices.isEmpty()) {
        table->setSortingEnabled(true);
        processEventsOnce();
        searchComplete = true;
        return;
    }

    // Selection by the lowest address, so that of equal addresses the one
    // that answered first comes first; a redundant partner follows its
    // partner with the same number.
    QVector<quint32> keys;
    keys.reserve(devices.size());
    for (const NX4_Data *device : qAsConst(devices))
        keys.append(orderKey(device));
    const auto swapPositions = [this, &keys](int a, int b) {
        if (a == b)
            return;
        devices.swapItemsAt(a, b);
        std::swap(keys[a], keys[b]);
    };

    int number = 0;
    for (int i = 0; i < devices.size();) {
        quint32 lowest = NoAddress;
        int chosen = -1;
        for (int j = i; j < devices.size(); ++j) {
            if (keys.at(j) < lowest) {
                lowest = keys.at(j);
                chosen = j;
            }
        }
        if (chosen < 0)
            break; // only 255.255.255.255 is left: those keep their order

        swapPositions(i, chosen);
        NX4_Data *device = devices.at(i);
        device->setNumber(++number);

        int partnerAt = -1;
        if (device->partner) {
            for (int j = i + 1; j < devices.size(); ++j) {
                if (devices.at(j) == device->partner) {
                    partnerAt = j;
                    break;
                }
            }
        }
        if (partnerAt < 0) {
            ++i;
            continue;
        }
        swapPositions(i + 1, partnerAt);
        devices.at(i + 1)->setNumber(number);
        i += 2;
    }

    for (int i = 0; i < devices.size(); ++i)
        fillRow(devices.at(i), i + 1);

    table->setSortingEnabled(true);
    processEventsOnce();
    searchComplete = true;
}
