#include "engine/tcpclient.h"

#include <QDebug>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>

namespace {

// Read and written in pieces, so a large file never sits in memory whole.
constexpr qint64 ChunkSize = 64 * 1024;
} // namespace

TcpClient::TcpClient(const QHostAddress &address, quint16 port, const QString &text, int statusHold,
                     int silenceLimit, int closeLimit)
    : savedText(text)
    , statusHold(statusHold)
    , silenceLimit(silenceLimit)
    , closeLimit(closeLimit)
{
    silence.setSingleShot(true);
    connect(&silence, &QTimer::timeout, this, &TcpClient::silenceEnded);
    silence.start(silenceLimit);
    socket = new QTcpSocket(this);
    // A system or application proxy would never reach the module.
    socket->setProxy(QNetworkProxy(QNetworkProxy::NoProxy, QString(), 0, QString(), QString()));
    socket->connectToHost(address, port, QIODevice::ReadWrite);
    connect(socket, &QTcpSocket::disconnected, this, &TcpClient::endTransfer);
    connect(socket, &QTcpSocket::readyRead, this, &TcpClient::startTransfer);
    connect(socket, &QTcpSocket::errorOccurred, this, &TcpClient::onError);
    emit statusUpdate(QStringLiteral("New Client connected"), Connected);
}

TcpClient::~TcpClient()
{
    qDebug() << "TcpServer Destructor";
    emit statusUpdate(savedText, Finished);
    // An unfinished transfer's temporary file goes with the receiver.
}

bool TcpClient::createFile(const QString &fileName)
{
    if (!fileError && !receiver.open(fileName)) {
        fileError = true;
        qDebug() << "Creating the service file failed:" << receiver.errorString();
    }
    return fileError;
}

void TcpClient::startTransfer()
{
    if (ended)
        return;
    while (socket->bytesAvailable() > 0) {
        const QByteArray bytes = socket->read(ChunkSize);
        if (bytes.isEmpty())
            break;
        if (!receiver.receive(bytes)) {
            failTransfer();
            return;
        }
    }
    // The prefix may come in pieces; nothing to report until all four bytes
    // are there.
    if (!receiver.hasLength()) {
        silence.start(silenceLimit);
        return;
    }
    // Once the whole file is there, only the close is missing.
    silence.start(receiver.received() == receiver.announced() ? closeLimit : silenceLimit);
    if (expectingLength) {
        expectingLength = false;
        qDebug() << "Bytes to read: " << receiver.announced();
    }
    qDebug("%lli Bytes received\r", static_cast<long long>(receiver.received()));
    emit statusUpdate(QStringLiteral("Received %1 Bytes from %2 Bytes")
                          .arg(receiver.received())
                          .arg(receiver.announced()),
                      Progress);
}

void TcpClient::silenceEnded()
{
    if (ended)
        return;
    if (receiver.hasLength() && receiver.received() == receiver.announced()) {
        // The length says the file is whole: it is kept, but the user hears
        // that the module never ended the transfer.
        disconnect(socket, nullptr, this, nullptr);
        socket->abort();
        if (!receiver.finish()) {
            failTransfer();
            return;
        }
        ended = true;
        emit statusUpdate(QStringLiteral("Received %1 Bytes from %1 Bytes. The file is saved, but "
                                         "the module did not close the connection.")
                              .arg(receiver.received()),
                          Finished);
        release();
        return;
    }
    receiver.abandon(QStringLiteral("Timeout occured!\nPlease try again."));
    failTransfer();
}

void TcpClient::failTransfer()
{
    ended = true;
    silence.stop();
    qDebug() << "Service file transfer failed:" << receiver.failureText();
    emit statusUpdate(receiver.failureText(), Failed);
    socket->abort();
    release();
}

void TcpClient::endTransfer()
{
    qDebug() << "End Transfer";
    // What the last segment brought may still be queued.
    if (!ended && socket->bytesAvailable() > 0)
        startTransfer();
    if (ended)
        return;
    if (!receiver.finish()) {
        failTransfer();
        return;
    }
    ended = true;
    silence.stop();
    emit statusUpdate(QStringLiteral("Transfer finished. Client disconnected"), Finished);
    release();
}

void TcpClient::onError(QAbstractSocket::SocketError socketError)
{
    if (ended)
        return;
    QString text;
    switch (socketError) {
    case QAbstractSocket::RemoteHostClosedError:
        // The normal end of a transfer; endTransfer decides whether it is
        // complete.
        return;
    case QAbstractSocket::HostNotFoundError:
        text = QStringLiteral(
            "The host was not found. Please check the host name and port settings.");
        break;
    case QAbstractSocket::ConnectionRefusedError:
        text = QStringLiteral(
            "The connection was refused by the peer. Make sure the fortune server is running, "
            "and check that the host name and port settings are correct.");
        break;
    default:
        text = QStringLiteral("The following error occurred: %1.").arg(socket->errorString());
        break;
    }
    receiver.abandon(text);
    failTransfer();
}

void TcpClient::release()
{
    if (releasing)
        return;
    releasing = true;
    // The last status stays readable for a while; the destructor then puts
    // the saved text back.
    QTimer::singleShot(statusHold, this, &QObject::deleteLater);
}
