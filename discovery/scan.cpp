#include "app/mainwindow.h"
#include "app/messagebox.h"
#include "discovery/addressuse.h"
#include "discovery/ordering.h"
#include "protocol/nx4data.h"
#include "protocol/transport.h"
#include "ui_mainwindow.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QSet>
#include <QUdpSocket>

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
// times, and the window has to stay responsive meanwhile.
constexpr qint64 HandlerBudgetMs = 15;

// While a scan runs, the handler is also called this often. The socket
// reports waiting datagrams only until a notification finds them read
// already (by an earlier call of the handler); it then stays silent until the
// next read, and the answers pile up unread until the kernel drops them.
constexpr int ReaderInterval = 10;
const QString ReaderTimerName = QStringLiteral("scanReaderTimer");

// The answer texts this scan has parsed. Every module answers each of the
// scan's requests, twenty times or more, with the same text; parsing it
// again only to find the record a duplicate costs a walk through all records
// so far, which at plant scale made the handler fall behind the answers. A
// text seen before gives what it gave the first time (the same duplicates or
// the same null address), so it is passed over. Like the socket, one per
// process; emptied when a scan starts and when it ends.
QSet<QByteArray> answersOfThisScan;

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

} // namespace

void MainWindow::on_B_GetDevices_clicked()
{
    // The dialogs work on records that are about to go. Closing lets each
    // finish its business with its module (a blinking LED is switched off);
    // their deferred deletion would come after the records are freed, so
    // they go now.
    const QList<QDialog *> dialogs = findChildren<QDialog *>();
    for (QDialog *dialog : dialogs)
        dialog->close();
    qDeleteAll(findChildren<QDialog *>(QString(), Qt::FindDirectChildrenOnly));

    closeSocket();
    socket = openSocket(&addressEntries);
    if (socket)
        connect(socket, &QUdpSocket::readyRead, this, &MainWindow::processPendingDatagrams,
                Qt::UniqueConnection);

    freeRecords();
    answersOfThisScan.clear();

    int sent = -1;
    if (socket) {
        savedScanButtonText = ui->B_GetDevices->text();
        ui->B_GetDevices->setText(QStringLiteral("searching..."));
        ui->B_GetDevices->setEnabled(false);
        ui->Table->setSortingEnabled(false);
        auto *reader = new QTimer(this);
        reader->setObjectName(ReaderTimerName);
        connect(reader, &QTimer::timeout, this, &MainWindow::processPendingDatagrams);
        reader->start(ReaderInterval);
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
    showMessageBox(QMessageBox::Critical, QStringLiteral("Network Error"),
                   QStringLiteral("Couldn't create a socket.\nPort already in use!"), windowIcon());
}

void MainWindow::processPendingDatagrams()
{
    QUdpSocket *receiver = sharedSocket();
    if (!receiver)
        return;
    QElapsedTimer busy;
    busy.start();
    bool lastInTelegram = true;

    // No event processing in here: the handler runs from an event loop
    // already (a pass's wait, the main loop), and re-entering it from the
    // socket's own readyRead can leave the socket's read notification off for
    // the rest of the scan, so that later answers are never read.
    while (receiver->hasPendingDatagrams()) {
        if (busy.elapsed() >= HandlerBudgetMs)
            return; // the socket or the reader timer calls again

        // At most MaxDatagram bytes as always, but no larger buffer than the
        // datagram needs: a scan receives tens of thousands of them.
        const qint64 size = receiver->pendingDatagramSize();
        const int length = int(qBound<qint64>(1, size, MaxDatagram));
        QByteArray text;
        if (receiveTelegram(&text, length, ReceivePolls) != 0) {
            qDebug("UDP Receive Error");
            continue;
        }
        if (answersOfThisScan.contains(text))
            continue;
        // A copy of its own size: the text may share the receive buffer.
        answersOfThisScan.insert(QByteArray(text.constData(), text.size()));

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
    }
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
    if (auto *reader = findChild<QTimer *>(ReaderTimerName, Qt::FindDirectChildrenOnly)) {
        reader->stop();
        reader->deleteLater();
    }
    answersOfThisScan.clear();
    answersOfThisScan.squeeze();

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

    orderAndNumber(&devices);

    const AddressUse index(devices);
    addressUse = &index;
    for (int i = 0; i < devices.size(); ++i)
        fillRow(devices.at(i), i + 1);
    addressUse = nullptr;

    table->setSortingEnabled(true);
    processEventsOnce();
    searchComplete = true;
}
