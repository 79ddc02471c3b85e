/*
 * Reads datagrams through QUdpSocket alone: one receiveDatagram per datagram, at most 64 per
 * batch. It waits by checking for pending datagrams about once a millisecond, and the socket it
 * borrows must outlive the reader.
 */
#include "protocol/datagramreader.h"

#include <QNetworkDatagram>
#include <QThread>
#include <QUdpSocket>

// The portable reader: one datagram per call through Qt, where the system
// offers nothing better.

namespace {

constexpr int MaxDatagram = 65507;
constexpr int BatchSize = 64;

class QtDatagramReader : public DatagramReader
{
public:
    explicit QtDatagramReader(QUdpSocket *socket)
        : socket(socket)
    { }

    int readBatch(const Sink &sink) override
    {
        int read = 0;
        while (read < BatchSize && socket->hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket->receiveDatagram(MaxDatagram);
            // An invalid datagram ends the batch early, and the returned count includes only the
            // datagrams that reached the sink.
            if (!datagram.isValid())
                break;
            ++read;
            const QByteArray data = datagram.data();
            sink(data.constData(), data.size(), datagram.senderAddress(),
                 datagram.interfaceIndex());
        }
        return read;
    }

    bool waitForDatagram(int timeoutMs) override
    {
        // Each round sleeps about 1 ms, so timeoutMs rounds bound the wait. A timeout of 0 or less
        // checks once.
        for (int waited = 0;; ++waited) {
            if (socket->hasPendingDatagrams())
                return true;
            if (waited >= timeoutMs)
                return false;
            QThread::usleep(1000);
        }
    }

private:
    QUdpSocket *const socket;
};

} // namespace

std::unique_ptr<DatagramReader> makeDatagramReader(QUdpSocket *socket)
{
    return std::make_unique<QtDatagramReader>(socket);
}

int requestReceiveBuffer(QUdpSocket *socket, int bytes)
{
    socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, bytes);
    return socket->socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toInt();
}
