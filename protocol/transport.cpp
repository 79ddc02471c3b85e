#include "protocol/transport.h"

#include "protocol/telegram.h"

#include <QDebug>
#include <QMetaObject>
#include <QThread>
#include <QUdpSocket>

namespace {

constexpr int ReceiveBufferSize = 1024000;
constexpr int CommandBufferSize = 1024;

// Process-wide, without a lock: one transaction at a time uses them.
QUdpSocket *theSocket = nullptr;
QList<QNetworkAddressEntry> theEntries;

void storeEntries(const QList<QNetworkAddressEntry> *entries)
{
    if (entries) {
        if (*entries != theEntries)
            theEntries = *entries;
    } else if (theEntries.isEmpty()) {
        // Without a chosen interface, requests go out as limited broadcasts
        // through whatever interface the system routes them to.
        QNetworkAddressEntry fallback;
        fallback.setIp(QHostAddress(QHostAddress::Broadcast));
        theEntries.append(fallback);
    }
}

bool bindLocalPort(QUdpSocket *socket)
{
    return socket->bind(QHostAddress(QHostAddress::AnyIPv4), Telegram::LocalPort);
}

} // namespace

QUdpSocket *openSocket(const QList<QNetworkAddressEntry> *entries)
{
    storeEntries(entries);
    if (!theSocket)
        theSocket = new QUdpSocket;
    if (theSocket->state() == QAbstractSocket::BoundState)
        return theSocket;

    if (!bindLocalPort(theSocket)) {
        theSocket->close();
        if (!bindLocalPort(theSocket)) {
            qDebug() << "Binding UDP port" << Telegram::LocalPort
                     << "failed:" << theSocket->errorString();
            // An unbound socket would send from a random port and never see
            // an answer: report no socket at all instead.
            delete theSocket;
            theSocket = nullptr;
            return nullptr;
        }
    }

    // Many modules answer a discovery broadcast at once; the default buffer
    // would drop some of them before the scan gets to read.
    const int oldSize
        = theSocket->socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toInt();
    if (oldSize != ReceiveBufferSize) {
        theSocket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption,
                                   ReceiveBufferSize);
        qDebug() << "Change Socket Size from" << oldSize << "to"
                 << theSocket->socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toInt();
    }
    return theSocket;
}

void closeSocket()
{
    if (!theSocket)
        return;
    theSocket->close();
    theSocket->deleteLater();
    theSocket = nullptr;
}

QUdpSocket *checkSocket(QUdpSocket *socket, const QList<QNetworkAddressEntry> *entries)
{
    storeEntries(entries);
    return socket;
}

QUdpSocket *sharedSocket()
{
    return theSocket;
}

QList<QNetworkAddressEntry> selectedEntries()
{
    return theEntries;
}

int sendTelegram(const char *command, const QHostAddress &target, qint32 rand, bool encrypted)
{
    if (!theSocket && !openSocket(nullptr))
        return -1;

    if (command) {
        // A late answer to an earlier request must not pass for this one's.
        char stale[CommandBufferSize];
        while (theSocket->hasPendingDatagrams()) {
            const qint64 length = theSocket->readDatagram(stale, sizeof stale);
            qDebug() << "Removed" << length << "from udp buf";
        }
    }

    QByteArray telegram;
    if (!command)
        telegram = Telegram::discoveryRequest();
    else if (encrypted)
        telegram = Telegram::encryptedCommand(target, rand, QByteArray(command));
    else
        telegram = Telegram::plainCommand(target, rand, QByteArray(command));
    if (telegram.isEmpty())
        return -1;

    // Every interface gets the request twice: as a subnet-directed broadcast
    // from port 9801, and as a limited broadcast from the interface's own
    // address, which reaches a module whose address lies outside the subnet.
    QUdpSocket limited;
    for (const QNetworkAddressEntry &entry : qAsConst(theEntries)) {
        if (!entry.broadcast().isNull())
            theSocket->writeDatagram(telegram, entry.broadcast(), Telegram::ModulePort);
        if (!limited.bind(entry.ip(), Telegram::ModulePort))
            limited.close();
        if (limited.writeDatagram(telegram, QHostAddress(QHostAddress::Broadcast),
                                  Telegram::ModulePort)
            < 0) {
            qDebug() << "Broadcast from" << entry.ip().toString()
                     << "failed:" << limited.errorString();
            return -1;
        }
        limited.close();
    }
    return 0;
}

namespace {

int receive(QByteArray *answer, int maxLength, int timeout, bool whole)
{
    if (maxLength <= 0)
        return -3;
    if (!theSocket)
        return -1;

    QByteArray datagram(maxLength, '\0');
    qint64 length = -1;
    while (length < 0) {
        int polls = 0;
        while (!theSocket->hasPendingDatagrams()) {
            ++polls;
            QThread::usleep(1000);
            if (polls > timeout)
                return -2;
        }
        // Longer datagrams lose their tail: a reader never takes more than
        // its buffer.
        length = theSocket->readDatagram(datagram.data(), maxLength);
    }
    datagram.truncate(int(length));
    *answer = whole ? Telegram::answerBytes(datagram) : Telegram::answerText(datagram);
    return 0;
}

} // namespace

int receiveTelegram(QByteArray *answer, int maxLength, int timeout)
{
    return receive(answer, maxLength, timeout, false);
}

int receiveTelegramBytes(QByteArray *answer, int maxLength, int timeout)
{
    return receive(answer, maxLength, timeout, true);
}

SocketLease::SocketLease()
{
    QUdpSocket *socket = theSocket;
    QThread *self = QThread::currentThread();
    if (!socket || socket->thread() == self)
        return;
    home = socket->thread();
    // Only the owning thread may hand an object over; it does so while it
    // waits in its event loop.
    QMetaObject::invokeMethod(
        socket, [socket, self] { socket->moveToThread(self); }, Qt::BlockingQueuedConnection);
    leased = socket;
}

SocketLease::~SocketLease()
{
    if (leased && leased->thread() == QThread::currentThread())
        leased->moveToThread(home);
}
