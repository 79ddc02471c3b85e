#include "protocol/transport.h"

#include "protocol/answers.h"
#include "protocol/datagramreader.h"
#include "protocol/telegram.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QThread>
#include <QUdpSocket>

namespace {

constexpr int ReceiveBufferSize = 16 * 1024 * 1024;
constexpr int CommandBufferSize = 1024;
// The longest UDP payload over IPv4: a datagram is judged whole, whatever
// part of it the command keeps.
constexpr int MaxDatagram = 65507;

bool bindLocalPort(QUdpSocket *socket)
{
    return socket->bind(QHostAddress(QHostAddress::AnyIPv4), Telegram::LocalPort);
}

} // namespace

UdpTransport::UdpTransport() = default;

UdpTransport::~UdpTransport() = default;

bool UdpTransport::open(const QList<QNetworkAddressEntry> &entries)
{
    close();
    interfaceEntries = entries;
    if (interfaceEntries.isEmpty()) {
        // Without a chosen interface, requests go out as limited broadcasts
        // through whatever interface the system routes them to.
        QNetworkAddressEntry fallback;
        fallback.setIp(QHostAddress(QHostAddress::Broadcast));
        interfaceEntries.append(fallback);
    }

    auto socket = std::make_unique<QUdpSocket>();
    if (!bindLocalPort(socket.get())) {
        socket->close();
        if (!bindLocalPort(socket.get())) {
            qDebug() << "Binding UDP port" << Telegram::LocalPort
                     << "failed:" << socket->errorString();
            // An unbound socket would send from a random port and never see
            // an answer: report no socket at all instead.
            return false;
        }
    }

    // Many modules answer a discovery broadcast at once, and the kernel
    // charges every datagram its bookkeeping as well, so the buffer holds
    // far fewer answers than its size suggests: it is asked for generously
    // (the system may grant less), and the scan reads as the answers come.
    const int oldSize
        = socket->socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toInt();
    if (oldSize != ReceiveBufferSize) {
        const int granted = requestReceiveBuffer(socket.get(), ReceiveBufferSize);
        qDebug() << "Change Socket Size from" << oldSize << "to" << granted;
    }
    bound = std::move(socket);
    return true;
}

void UdpTransport::close()
{
    if (bound)
        bound->close();
    bound.reset();
}

bool UdpTransport::isOpen() const
{
    return bound != nullptr;
}

QUdpSocket *UdpTransport::socket() const
{
    return bound.get();
}

int UdpTransport::send(const char *command, const QHostAddress &target, qint32 rand, bool encrypted)
{
    lastSendError.clear();
    if (!bound) {
        lastSendError = QStringLiteral("because the socket is closed");
        return -1;
    }

    if (command) {
        dropStaleAnswers();
        expectedSenders = moduleSenders.value(rand);
        if (!expectedSenders.isEmpty())
            expectedSenders.insert(target);
    } else {
        expectedSenders.clear();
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
    for (const QNetworkAddressEntry &entry : qAsConst(interfaceEntries)) {
        if (!entry.broadcast().isNull())
            bound->writeDatagram(telegram, entry.broadcast(), Telegram::ModulePort);
        if (!limited.bind(entry.ip(), Telegram::ModulePort)) {
            // An unbound socket sends wherever the routing table points, which
            // for a chosen interface is another one: the request would go out
            // on a network the user did not choose.
            if (entry.ip() != QHostAddress(QHostAddress::Broadcast)) {
                qDebug() << "Binding" << entry.ip().toString() << "port" << Telegram::ModulePort
                         << "failed:" << limited.errorString();
                // Another program holds the module port on this address: the
                // subnet's broadcast went out, only modules outside the
                // subnet miss this request.
                if (limited.error() == QAbstractSocket::AddressInUseError) {
                    limited.close();
                    continue;
                }
                // The address is gone (the adapter unplugged, a VPN down).
                lastSendError = QStringLiteral("from %1: %2")
                                    .arg(entry.ip().toString(), limited.errorString());
                return -1;
            }
            limited.close();
        }
        if (limited.writeDatagram(telegram, QHostAddress(QHostAddress::Broadcast),
                                  Telegram::ModulePort)
            < 0) {
            qDebug() << "Broadcast from" << entry.ip().toString()
                     << "failed:" << limited.errorString();
            lastSendError
                = QStringLiteral("from %1: %2").arg(entry.ip().toString(), limited.errorString());
            return -1;
        }
        limited.close();
    }
    return 0;
}

// A late answer to an earlier request must not pass for this one's.
void UdpTransport::dropStaleAnswers()
{
    char stale[CommandBufferSize];
    const auto drop = [this, &stale] {
        const qint64 length = bound->readDatagram(stale, sizeof stale);
        qDebug() << "Removed" << length << "from udp buf";
    };
    // The further answers to the last request (or the scan) come a few
    // milliseconds after the first; a plant that keeps sending is not waited
    // for beyond a bound, and what it sends then is told apart by receive.
    const qint64 limit = 10 * qint64(lateAnswerWait);
    QElapsedTimer waited;
    waited.start();
    while (sinceAnswer.isValid() && sinceAnswer.elapsed() < lateAnswerWait
           && waited.elapsed() < limit) {
        if (bound->hasPendingDatagrams()) {
            drop();
            sinceAnswer.start();
        } else {
            QThread::usleep(1000);
        }
    }
    sinceAnswer.invalidate();
    while (waited.elapsed() < limit && bound->hasPendingDatagrams())
        drop();
}

int UdpTransport::receive(QByteArray *answer, int maxLength, int timeoutMs, bool whole,
                          Expect expect)
{
    if (maxLength <= 0)
        return -3;
    if (!bound)
        return -1;

    QElapsedTimer clock;
    clock.start();
    if (readBuffer.size() != MaxDatagram)
        readBuffer.resize(MaxDatagram);
    for (;;) {
        // Polled, not waited for in an event loop: the transaction owns this
        // thread until it ends, and the check is one system call.
        while (!bound->hasPendingDatagrams()) {
            if (clock.elapsed() > timeoutMs)
                return -2;
            QThread::usleep(1000);
        }
        QHostAddress sender;
        const qint64 length = bound->readDatagram(readBuffer.data(), MaxDatagram, &sender);
        if (length < 0)
            continue;
        sinceAnswer.start();
        // Longer datagrams lose their tail: a reader never takes more than
        // its buffer.
        const QByteArray datagram(readBuffer.constData(), int(qMin<qint64>(length, maxLength)));
        if (acceptable(
                sender,
                Telegram::answerText(QByteArray::fromRawData(readBuffer.constData(), int(length))),
                expect)) {
            *answer = whole ? Telegram::answerBytes(datagram) : Telegram::answerText(datagram);
            return 0;
        }
        qDebug().noquote() << "Dropped" << length << "bytes from" << sender.toString()
                           << "that are not the answer to this request";
        // A segment that keeps sending does not hold the command beyond its
        // wait.
        if (clock.elapsed() > timeoutMs)
            return -2;
    }
}

bool UdpTransport::acceptable(const QHostAddress &sender, const QByteArray &text,
                              Expect expect) const
{
    if (expect != Expect::RecordFromAnyAddress && !expectedSenders.isEmpty()
        && !expectedSenders.contains(sender))
        return false;
    return expect != Expect::Reply || !isModuleRecord(text);
}

int UdpTransport::receive(QByteArray *answer, int maxLength, int timeoutMs, Expect expect)
{
    return receive(answer, maxLength, timeoutMs, false, expect);
}

int UdpTransport::receiveBytes(QByteArray *answer, int maxLength, int timeoutMs)
{
    return receive(answer, maxLength, timeoutMs, true, Expect::Reply);
}
