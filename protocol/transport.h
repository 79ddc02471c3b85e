#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QNetworkAddressEntry>

class QThread;
class QUdpSocket;

// The process-wide UDP socket (bound to port 9801) and the list of address
// entries requests are broadcast on. At most one transaction uses the socket
// at a time; the scan's readyRead handler is connected only while a scan
// runs, so it never takes a command's answer.

// Creates and binds the shared socket if needed; stores *entries as the
// interface list when given (null: keep the stored list, or fall back to the
// limited broadcast address). Null when port 9801 cannot be bound.
QUdpSocket *openSocket(const QList<QNetworkAddressEntry> *entries);
void closeSocket();
// Stores or defaults the interface list as openSocket does; returns socket.
QUdpSocket *checkSocket(QUdpSocket *socket, const QList<QNetworkAddressEntry> *entries = nullptr);
// The shared socket, or null when none is open.
QUdpSocket *sharedSocket();
// The stored interface list.
QList<QNetworkAddressEntry> selectedEntries();

// Broadcasts a discovery request (command null) or a command telegram for
// the module named by target and rand, on every selected interface: a
// subnet-directed broadcast from the shared socket and a limited broadcast
// from a socket bound to the interface's own address. 0 when every send was
// handed to the network stack, -1 otherwise.
int sendTelegram(const char *command, const QHostAddress &target, qint32 rand, bool encrypted);

// Waits up to timeout polls of 1 ms for the next datagram (at most maxLength
// bytes) and puts its plain answer text into *answer. 0 on success, -1 when
// no socket is open, -2 when nothing arrived in time, -3 when maxLength is 0.
int receiveTelegram(QByteArray *answer, int maxLength, int timeout);
// As receiveTelegram, but *answer is the whole plain datagram, NUL bytes
// included (decrypted ones keep their zero padding): for binary answers.
int receiveTelegramBytes(QByteArray *answer, int maxLength, int timeout);

// A QObject may only be used from the thread it lives in. A command that
// runs on a worker thread holds a SocketLease for its whole transaction: the
// shared socket is moved to the worker for that time and back afterwards.
// The socket's home thread must be serving events while the lease is taken
// (the GUI thread sits in a modal box's event loop then). No-op when the
// caller already owns the socket or none is open.
class SocketLease
{
public:
    SocketLease();
    ~SocketLease();
    SocketLease(const SocketLease &) = delete;
    SocketLease &operator=(const SocketLease &) = delete;

private:
    QUdpSocket *leased = nullptr;
    QThread *home = nullptr;
};
