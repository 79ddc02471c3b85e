#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSocketNotifier>
#include <QString>

// Everything in the simulator that only works on Linux. The simulator is
// test infrastructure that runs in network namespaces; keeping these few
// calls here leaves the rest of it plain Qt.
namespace LinuxHost {

// True when this process runs in a named network namespace (one of
// /run/netns, as "ip netns exec" gives), never the machine's own with its
// real interfaces; otherwise *why says what is wrong.
bool inNamedNamespace(QString *why);

// Puts each address as a /32 on the loopback device of this namespace
// ("ip addr add"), so that TCP to a module's address is answered here. An
// address that is already there is fine. False with *error when `ip` fails
// for another reason.
bool assignAddresses(const QList<QHostAddress> &addresses, QString *error);

// Sends a UDP datagram on `descriptor` (an IPv4 socket) with `from` as its
// source address (IP_PKTINFO), which must be one of this host's. False with
// errno set when the kernel refused; EAGAIN and ENOBUFS mean try again.
bool sendFrom(qintptr descriptor, const QByteArray &bytes, const QHostAddress &to, quint16 port,
              const QHostAddress &from);

// Ends the process with SIGTERM when its parent dies, so a crashed test
// leaves no simulator behind.
void exitWithParent();

} // namespace LinuxHost

// Tells which of many descriptors has something to read while the event
// loop watches only one: a plant listens on TCP at thousands of module
// addresses, and polling each of them on every turn of the loop costs more
// than answering the scans.
class ReadyDescriptors : public QObject
{
    Q_OBJECT
public:
    explicit ReadyDescriptors(QObject *parent = nullptr);
    ~ReadyDescriptors() override;
    Q_DISABLE_COPY_MOVE(ReadyDescriptors)

    bool add(qintptr descriptor);
    void remove(qintptr descriptor);

signals:
    // Level-triggered: emitted again while the descriptor stays readable.
    void readable(qintptr descriptor);

private:
    void collect();

    int poller;
    QSocketNotifier *notifier = nullptr;
};

// Lines from standard input, as they arrive, without blocking the event
// loop.
class StdinReader : public QObject
{
    Q_OBJECT
public:
    explicit StdinReader(QObject *parent = nullptr);
    Q_DISABLE_COPY_MOVE(StdinReader)

signals:
    void line(const QByteArray &line);
    void closed();

private:
    void readAvailable();

    QSocketNotifier notifier;
    QByteArray pending;
};
