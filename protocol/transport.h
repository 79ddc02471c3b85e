#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QNetworkAddressEntry>

#include <memory>

class QUdpSocket;

// The tool's UDP socket (bound to port 9801) and the address entries
// requests are broadcast on. An object of this class belongs to the thread
// that opens it: in the tool, the device engine's I/O thread, which serves
// one transaction at a time, so no command ever reads another's answer.
class UdpTransport
{
public:
    UdpTransport();
    ~UdpTransport();
    UdpTransport(const UdpTransport &) = delete;
    UdpTransport &operator=(const UdpTransport &) = delete;

    // Binds a new socket to port 9801 (closing an open one first) and
    // stores the entries (empty: the limited broadcast address alone). False
    // when the port cannot be bound; the transport is closed then.
    bool open(const QList<QNetworkAddressEntry> &entries);
    void close();
    bool isOpen() const;
    // The bound socket, or null: for the scan's reader, on this thread only.
    QUdpSocket *socket() const;
    QList<QNetworkAddressEntry> entries() const { return interfaceEntries; }

    // Broadcasts a discovery request (command null) or a command telegram for
    // the module named by target and rand, on every entry: a subnet-directed
    // broadcast from the bound socket and a limited broadcast from a socket
    // bound to the interface's own address. A command first waits until the
    // socket has been quiet for lateAnswerWait ms after the last answer
    // received (every request goes out more than once, and so is answered
    // more than once), then drops whatever waits on the socket. 0 when every
    // send was handed to the network stack, -1 otherwise (also when the
    // transport is closed).
    int send(const char *command, const QHostAddress &target, qint32 rand, bool encrypted);

    // Waits up to timeoutMs for the next datagram (at most maxLength bytes)
    // and puts its plain answer text into *answer. 0 on success, -1 when the
    // transport is closed, -2 when nothing arrived in time, -3 when maxLength
    // is 0.
    int receive(QByteArray *answer, int maxLength, int timeoutMs);
    // As receive, but *answer is the whole plain datagram, NUL bytes included
    // (decrypted ones keep their zero padding): for binary answers.
    int receiveBytes(QByteArray *answer, int maxLength, int timeoutMs);

    void setLateAnswerWait(int ms) { lateAnswerWait = ms; }
    // Why the last send that returned -1 failed: the address it went from
    // and the system's words ("Network unreachable"); empty after a send
    // that worked.
    QString sendError() const { return lastSendError; }

private:
    int receive(QByteArray *answer, int maxLength, int timeoutMs, bool whole);
    void dropStaleAnswers();

    std::unique_ptr<QUdpSocket> bound;
    QElapsedTimer sinceAnswer;
    int lateAnswerWait = 30;
    QList<QNetworkAddressEntry> interfaceEntries;
    QString lastSendError;
};
