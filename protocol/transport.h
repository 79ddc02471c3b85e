#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QNetworkAddressEntry>
#include <QSet>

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

    // What a command takes as its answer. The protocol has no request
    // numbers, and every request is answered once per path it took, so
    // datagrams that cannot be this request's answer are read and dropped:
    enum class Expect {
        // a reply to the command from the module the last request named: a
        // module's record (a late discovery answer) never is one;
        Reply,
        // the answer to a status poll (a record or a refusal) from that
        // module;
        Record,
        // as Record, from any address: a module that has just taken an
        // address by DHCP answers from one nobody knows yet.
        RecordFromAnyAddress,
    };

    // Waits up to timeoutMs for the next datagram the command can take (see
    // Expect; cut to maxLength bytes) and puts its plain answer text into
    // *answer. 0 on success, -1 when the transport is closed, -2 when nothing
    // acceptable arrived in time, -3 when maxLength is 0.
    int receive(QByteArray *answer, int maxLength, int timeoutMs, Expect expect = Expect::Reply);
    // As receive, but *answer is the whole plain datagram, NUL bytes included
    // (decrypted ones keep their zero padding): for binary answers.
    int receiveBytes(QByteArray *answer, int maxLength, int timeoutMs);

    void setLateAnswerWait(int ms) { lateAnswerWait = ms; }
    // Why the last send that returned -1 failed: the address it went from
    // and the system's words ("Network unreachable"); empty after a send
    // that worked.
    QString sendError() const { return lastSendError; }

    // The addresses each module's scan answers came from, by RAND: a module
    // answers from there or from the address a request names it by. A
    // module the scan did not hear from is taken from any address.
    void setModuleSenders(const QHash<qint32, QSet<QHostAddress>> &senders)
    {
        moduleSenders = senders;
    }
    // Tells the transport that an answer was read on its socket by someone
    // else (the scan): the next command waits for the socket to fall quiet.
    void answerSeen() { sinceAnswer.start(); }

private:
    int receive(QByteArray *answer, int maxLength, int timeoutMs, bool whole, Expect expect);
    bool acceptable(const QHostAddress &sender, const QByteArray &text, Expect expect) const;
    void dropStaleAnswers();

    std::unique_ptr<QUdpSocket> bound;
    QElapsedTimer sinceAnswer;
    int lateAnswerWait = 30;
    QList<QNetworkAddressEntry> interfaceEntries;
    QHash<qint32, QSet<QHostAddress>> moduleSenders;
    // Who may answer the request last sent; empty: anyone (a discovery
    // request, or a module the scan did not hear from).
    QSet<QHostAddress> expectedSenders;
    QByteArray readBuffer;
    QString lastSendError;
};
