#include "service/tcpclient.h"

#include "app/messagebox.h"

#include <QDebug>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

namespace {

constexpr int PrefixSize = 4;
// Read and written in pieces, so a large file never sits in memory whole.
constexpr qint64 ChunkSize = 64 * 1024;
} // namespace

TcpClient::TcpClient(const QHostAddress &address, quint16 port, const QString &text, int statusHold)
    : savedText(text)
    , statusHold(statusHold)
{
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
    if (file.isOpen())
        file.close();
}

bool TcpClient::createFile(const QString &fileName)
{
    file.setFileName(fileName);
    // Unbuffered, so a full disk shows at the write that hits it.
    if (!fileError
        && !file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        fileError = true;
        showMessageBox(QMessageBox::Critical, QStringLiteral("File Error"),
                       QStringLiteral("Couldn't create file.\nPlease check that the Path to the "
                                      "File is correct and that the file isn't in use."));
    }
    return fileError;
}

void TcpClient::startTransfer()
{
    if (expectingLength) {
        // The prefix may come in pieces; its bytes stay queued until all
        // four are there.
        if (socket->bytesAvailable() < PrefixSize)
            return;
        const QByteArray prefix = socket->read(PrefixSize);
        bytesToRead = qFromBigEndian<qint32>(prefix.constData());
        bytesReceived = 0;
        expectingLength = false;
        qDebug() << "Bytes to read: " << bytesToRead << " ReadData: " << prefix;
    }
    // Bytes that came with the prefix are taken now: no further readyRead
    // announces them if the module has already sent its last segment.
    if (socket->bytesAvailable() > 0) {
        appendAvailable();
        if (writeFailed)
            return;
        qDebug("%lli Bytes received\r", static_cast<long long>(bytesReceived));
    }
    emit statusUpdate(
        QStringLiteral("Received %1 Bytes from %2 Bytes").arg(bytesReceived).arg(bytesToRead),
        Progress);
}

void TcpClient::appendAvailable()
{
    while (socket->bytesAvailable() > 0) {
        const QByteArray bytes = socket->read(ChunkSize);
        if (bytes.isEmpty())
            break;
        if (file.isOpen() && file.write(bytes) != bytes.size()) {
            failWriting();
            return;
        }
        bytesReceived += bytes.size();
    }
}

void TcpClient::failWriting()
{
    // A file that lacks part of the transfer must not pass for the service
    // file: the transfer ends here, reported as failed.
    writeFailed = true;
    const QString reason = file.errorString();
    qDebug() << "Writing the service file failed:" << reason;
    file.close();
    emit statusUpdate(QStringLiteral("The following error occurred: %1.").arg(reason), Failed);
    socket->abort();
    release();
}

void TcpClient::endTransfer()
{
    qDebug() << "End Transfer";
    // What the last segment brought may still be queued.
    if (!writeFailed && socket->bytesAvailable() > 0)
        startTransfer();
    if (writeFailed)
        return;
    emit statusUpdate(QStringLiteral("Transfer finished. Client disconnected"), Finished);
    file.close();
    release();
}

void TcpClient::onError(QAbstractSocket::SocketError socketError)
{
    switch (socketError) {
    case QAbstractSocket::RemoteHostClosedError:
        // The normal end of a transfer; endTransfer reports it.
        return;
    case QAbstractSocket::HostNotFoundError:
        emit statusUpdate(QStringLiteral("The host was not found. Please check the host name and "
                                         "port settings."),
                          Failed);
        break;
    case QAbstractSocket::ConnectionRefusedError:
        emit statusUpdate(
            QStringLiteral("The connection was refused by the peer. Make sure the fortune server "
                           "is running, and check that the host name and port settings are "
                           "correct."),
            Failed);
        break;
    default:
        emit statusUpdate(
            QStringLiteral("The following error occurred: %1.").arg(socket->errorString()), Failed);
        break;
    }
    // Deferred: a connection that was up still reports its end through
    // endTransfer first.
    release();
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
