/*
 * Reads UDP datagrams on Linux in batches. The constructor takes the socket's descriptor and turns
 * on IP_PKTINFO. readBatch points up to 32 message headers at fixed slices of buffers allocated
 * once, takes whatever recvmmsg returns without blocking, and hands each datagram to the sink with
 * its sender and the interface it arrived on. waitForDatagram polls the same descriptor, so a
 * caller can block until readBatch has something to read. The socket must be open when the reader
 * is made.
 */
#include "protocol/datagramreader.h"

#include <QUdpSocket>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <vector>

// The Linux reader: up to a batch of datagrams per recvmmsg call into
// buffers allocated once, with the interface each came in on (IP_PKTINFO).

namespace {

constexpr int MaxDatagram = 65507;
constexpr int BatchSize = 32;
// Room in each slot for a packet-info control message plus one int-sized control message, so that
// neither is cut off.
constexpr size_t ControlSize = CMSG_SPACE(sizeof(in_pktinfo)) + CMSG_SPACE(sizeof(int));

class LinuxDatagramReader : public DatagramReader
{
public:
    explicit LinuxDatagramReader(QUdpSocket *socket)
        : descriptor(int(socket->socketDescriptor()))
        , buffers(size_t(BatchSize) * MaxDatagram)
        , controls(size_t(BatchSize) * ControlSize)
        , vectors(BatchSize)
        , senders(BatchSize)
        , messages(BatchSize)
    {
        const int on = 1;
        ::setsockopt(descriptor, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    }

    int readBatch(const Sink &sink) override
    {
        // Every header is rebuilt before each call because recvmmsg writes the lengths it actually
        // used into msg_namelen and msg_controllen. Left as they are, those lengths would shrink
        // the room the next batch gets.
        for (int i = 0; i < BatchSize; ++i) {
            vectors[i].iov_base = buffers.data() + size_t(i) * MaxDatagram;
            vectors[i].iov_len = MaxDatagram;
            msghdr &header = messages[i].msg_hdr;
            header = msghdr();
            header.msg_name = &senders[i];
            header.msg_namelen = sizeof(sockaddr_in);
            header.msg_iov = &vectors[i];
            header.msg_iovlen = 1;
            header.msg_control = controls.data() + size_t(i) * ControlSize;
            header.msg_controllen = ControlSize;
            messages[i].msg_len = 0;
        }
        // With MSG_DONTWAIT an empty socket fails at once with -1, which counts as an empty batch,
        // just like 0.
        const int read = ::recvmmsg(descriptor, messages.data(), BatchSize, MSG_DONTWAIT, nullptr);
        if (read <= 0)
            return 0;
        for (int i = 0; i < read; ++i) {
            msghdr &header = messages[i].msg_hdr;
            // Stays 0 when the datagram carries no packet-info message.
            int interfaceIndex = 0;
            for (cmsghdr *control = CMSG_FIRSTHDR(&header); control;
                 control = CMSG_NXTHDR(&header, control)) {
                if (control->cmsg_level == IPPROTO_IP && control->cmsg_type == IP_PKTINFO) {
                    in_pktinfo info;
                    memcpy(&info, CMSG_DATA(control), sizeof info);
                    interfaceIndex = info.ipi_ifindex;
                }
            }
            // Most datagrams of a scan come from a few senders: the address
            // object is made again only when the sender changes.
            const quint32 from
                = header.msg_namelen >= sizeof(sockaddr_in) && senders[i].sin_family == AF_INET
                ? ntohl(senders[i].sin_addr.s_addr)
                : 0;
            if (from != lastSenderIp || sender.isNull()) {
                lastSenderIp = from;
                sender = from ? QHostAddress(from) : QHostAddress();
            }
            // The data points into the reused slot, so the sink must copy what it keeps before the
            // next readBatch overwrites it. The length is capped at the slot size.
            sink(static_cast<const char *>(vectors[i].iov_base),
                 int(qMin<unsigned>(messages[i].msg_len, MaxDatagram)), sender, interfaceIndex);
        }
        return read;
    }

    bool waitForDatagram(int timeoutMs) override
    {
        pollfd waiting {descriptor, POLLIN, 0};
        // A negative timeout would make poll wait forever, so it is raised to 0, which means a
        // single check.
        return ::poll(&waiting, 1, qMax(0, timeoutMs)) > 0 && (waiting.revents & POLLIN);
    }

private:
    const int descriptor;
    std::vector<char> buffers;
    std::vector<char> controls;
    std::vector<iovec> vectors;
    std::vector<sockaddr_in> senders;
    std::vector<mmsghdr> messages;
    QHostAddress sender;
    quint32 lastSenderIp = 0;
};

} // namespace

std::unique_ptr<DatagramReader> makeDatagramReader(QUdpSocket *socket)
{
    return std::make_unique<LinuxDatagramReader>(socket);
}

int requestReceiveBuffer(QUdpSocket *socket, int bytes)
{
    const int descriptor = int(socket->socketDescriptor());
    // The kernel doubles the size for its bookkeeping and caps what an
    // ordinary process may ask for (net.core.rmem_max); the forced form
    // lifts the cap where the process may.
    if (::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    // Stays 0 if the query fails; otherwise it holds the kernel's figure, which is what the caller
    // is told it got.
    int granted = 0;
    socklen_t length = sizeof granted;
    ::getsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &granted, &length);
    return granted;
}
