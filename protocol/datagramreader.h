#pragma once

#include <QHostAddress>

#include <functional>
#include <memory>

class QUdpSocket;

// Reads the datagrams waiting on a bound UDP socket in batches, for a reader
// that must keep up with a whole plant answering at once: on Linux many
// datagrams per system call (recvmmsg), elsewhere one at a time through Qt.
// An object of this class belongs to the thread that reads the socket, and
// must not outlive it.
class DatagramReader
{
public:
    // One datagram as read: its bytes are valid during the call only.
    using Sink = std::function<void(const char *data, int size, const QHostAddress &sender,
                                    int interfaceIndex)>;

    virtual ~DatagramReader() = default;

    // Hands every waiting datagram of one batch to sink, without waiting;
    // the number read (0: none was waiting).
    virtual int readBatch(const Sink &sink) = 0;
    // Waits up to timeoutMs for a datagram; true when one waits.
    virtual bool waitForDatagram(int timeoutMs) = 0;
};

// The platform's reader of the socket (the longest UDP datagram over IPv4,
// 65,507 bytes, is read whole).
std::unique_ptr<DatagramReader> makeDatagramReader(QUdpSocket *socket);

// Asks the system for a receive buffer of the given size on the socket,
// beyond the usual ceiling where the process may (Linux: with the network
// administration capability); the size granted.
int requestReceiveBuffer(QUdpSocket *socket, int bytes);
