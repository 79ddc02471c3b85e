/*
 * Linux-only helpers for the simulator. They check that the process runs inside a namespace
 * created with ip netns, send UDP datagrams from a chosen source address, bulk-add /32 addresses
 * to lo through one ip process, and tie the process's life to its parent. ReadyDescriptors turns a
 * single epoll descriptor, watched by one QSocketNotifier, into a readable(fd) signal for each
 * registered descriptor. StdinReader splits standard input into lines.
 */
#include "sim/linuxhost.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// Two paths name the same namespace when stat reports the same device and inode, so each entry of
// /run/netns is compared with /proc/self/ns/net.
bool LinuxHost::inNamedNamespace(QString *why)
{
    struct stat own
    {
    };
    if (stat("/proc/self/ns/net", &own) != 0) {
        *why = QStringLiteral("cannot read /proc/self/ns/net");
        return false;
    }
    const QStringList names
        = QDir(QStringLiteral("/run/netns")).entryList(QDir::Files | QDir::System);
    for (const QString &name : names) {
        struct stat named
        {
        };
        const QByteArray path = QFile::encodeName(QStringLiteral("/run/netns/") + name);
        if (stat(path.constData(), &named) == 0 && named.st_dev == own.st_dev
            && named.st_ino == own.st_ino)
            return true;
    }
    *why = QStringLiteral("this is no network namespace of /run/netns (ip netns)");
    return false;
}

// The socket may be bound to any address; the IP_PKTINFO control message makes this one datagram
// leave with `from` as its source. The send never blocks because of MSG_DONTWAIT, and it is
// retried only on EINTR. The result is true only if the whole datagram was accepted, so a full
// send buffer yields false.
bool LinuxHost::sendFrom(qintptr descriptor, const QByteArray &bytes, const QHostAddress &to,
                         quint16 port, const QHostAddress &from)
{
    sockaddr_in destination {};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(port);
    destination.sin_addr.s_addr = htonl(to.toIPv4Address());
    iovec data {const_cast<char *>(bytes.constData()), static_cast<size_t>(bytes.size())};
    // The buffer is aligned for cmsghdr, and CMSG_SPACE includes the padding the CMSG macros
    // expect.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message {};
    message.msg_name = &destination;
    message.msg_namelen = sizeof(destination);
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    cmsghdr *header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info {};
    // The source of an outgoing datagram is ipi_spec_dst; ipi_addr is only
    // read on receiving.
    info.ipi_spec_dst.s_addr = htonl(from.toIPv4Address());
    std::memcpy(CMSG_DATA(header), &info, sizeof(info));
    ssize_t sent;
    do {
        sent = ::sendmsg(static_cast<int>(descriptor), &message, MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    return sent == bytes.size();
}

bool LinuxHost::assignAddresses(const QList<QHostAddress> &addresses, QString *error)
{
    if (addresses.isEmpty())
        return true;
    QByteArray batch;
    for (const QHostAddress &address : addresses)
        batch += "address add " + address.toString().toLatin1() + "/32 dev lo\n";
    QProcess ip;
    // -force: go on after an error, so one address already present does not
    // stop the others.
    ip.start(QStringLiteral("ip"),
             {QStringLiteral("-force"), QStringLiteral("-batch"), QStringLiteral("-")});
    if (!ip.waitForStarted()) {
        *error = QStringLiteral("cannot run ip: %1").arg(ip.errorString());
        return false;
    }
    ip.write(batch);
    ip.closeWriteChannel();
    // The wait allows up to 60 s, as large batches can take a while.
    ip.waitForFinished(60000);
    const QByteArray output = ip.readAllStandardError();
    for (const QByteArray &line : output.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        // Lines reporting an address that already exists, and the "Command failed" lines ip adds
        // after each error, are ignored. The first other non-empty line becomes the error.
        if (trimmed.isEmpty() || trimmed.contains("File exists")
            || trimmed.contains("Address already assigned") || trimmed.startsWith("Command failed"))
            continue;
        *error = QStringLiteral("ip: %1").arg(QString::fromLocal8Bit(trimmed));
        return false;
    }
    return true;
}

void LinuxHost::exitWithParent()
{
    // The kernel sends SIGTERM to this process when the parent thread exits.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have died before the call.
    if (getppid() == 1)
        std::raise(SIGTERM);
}

ReadyDescriptors::ReadyDescriptors(QObject *parent)
    : QObject(parent)
    , poller(epoll_create1(EPOLL_CLOEXEC))
{
    // If epoll creation failed, no notifier is made and add() returns false for every descriptor.
    if (poller < 0)
        return;
    notifier = new QSocketNotifier(poller, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &ReadyDescriptors::collect);
}

ReadyDescriptors::~ReadyDescriptors()
{
    delete notifier;
    if (poller >= 0)
        ::close(poller);
}

bool ReadyDescriptors::add(qintptr descriptor)
{
    epoll_event event {};
    event.events = EPOLLIN;
    event.data.fd = static_cast<int>(descriptor);
    return poller >= 0
        && epoll_ctl(poller, EPOLL_CTL_ADD, static_cast<int>(descriptor), &event) == 0;
}

void ReadyDescriptors::remove(qintptr descriptor)
{
    if (poller >= 0)
        epoll_ctl(poller, EPOLL_CTL_DEL, static_cast<int>(descriptor), nullptr);
}

// The epoll descriptor is readable while any registered descriptor is. Without EPOLLET it stays
// level-triggered, so descriptors beyond the 64 taken here, or ones not drained, are reported on
// the next activation. A timeout of 0 keeps the call from blocking.
void ReadyDescriptors::collect()
{
    epoll_event events[64];
    const int count = epoll_wait(poller, events, 64, 0);
    for (int i = 0; i < count; ++i)
        emit readable(events[i].data.fd);
}

StdinReader::StdinReader(QObject *parent)
    : QObject(parent)
    , notifier(STDIN_FILENO, QSocketNotifier::Read)
{
    connect(&notifier, &QSocketNotifier::activated, this, &StdinReader::readAvailable);
}

// Emits each complete line without its '\n' and keeps an unterminated tail in pending. On end of
// file or a read error, the notifier is disabled, any leftover tail is emitted as a last line, and
// closed() follows.
void StdinReader::readAvailable()
{
    char buffer[4096];
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (count <= 0) {
        notifier.setEnabled(false);
        if (!pending.isEmpty())
            emit line(pending);
        pending.clear();
        emit closed();
        return;
    }
    pending.append(buffer, static_cast<int>(count));
    int end;
    while ((end = pending.indexOf('\n')) >= 0) {
        const QByteArray complete = pending.left(end);
        pending.remove(0, end + 1);
        emit line(complete);
    }
}
