#include "engine/deviceengine.h"
#include "engine/scanrecords.h"
#include "protocol/datagramreader.h"
#include "protocol/nx4data.h"
#include "tests/support/net/netnsguard.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QNetworkInterface>
#include <QTextStream>
#include <QThread>
#include <QUdpSocket>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

// The engine on a busy or hostile segment, without a window:
//   parse64k    one datagram of 65,507 bytes of repeated answer headers
//               through the scan's reader (median of 51)
//   read_rate   datagrams per second the scan's reader takes off the socket
//               (batched reads and the duplicate check) while a sender in
//               the namespace keeps it full
//   flood_scan  a whole scan (the tool's schedule) while 2000 datagrams of
//               64 KB a second arrive, and the process's peak memory
// Run by scripts/bench inside the test namespaces (PC side).

namespace {

QByteArray repeatedHeaders(int length)
{
    const QByteArray header = "KORVA Remote IO\nRedundant Data\n";
    QByteArray datagram;
    while (datagram.size() + header.size() <= length)
        datagram += header;
    return datagram;
}

QHostAddress pcAddress(QNetworkAddressEntry *entryOut)
{
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        if (interface.flags() & QNetworkInterface::IsLoopBack)
            continue;
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol
                && !entry.broadcast().isNull()) {
                *entryOut = entry;
                return entry.ip();
            }
        }
    }
    return {};
}

qint64 peakMemoryKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

double parse64k()
{
    const QByteArray datagram = repeatedHeaders(65507);
    std::vector<double> times;
    for (int run = 0; run < 51; ++run) {
        ScanRecords records;
        QElapsedTimer clock;
        clock.start();
        records.addDatagram(datagram);
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Sends small distinct module-sized datagrams as fast as it can, many per
// system call, until stopped.
class Sender
{
public:
    // distinct: how many different datagrams it cycles through (0: no two
    // alike).
    Sender(const QHostAddress &target, int size, int perSecond, int distinct,
           std::atomic_bool *stop)
    {
        thread = std::thread([=] {
            QUdpSocket socket;
            socket.bind(QHostAddress(QHostAddress::AnyIPv4), 0);
            const int descriptor = int(socket.socketDescriptor());
            sockaddr_in to {};
            to.sin_family = AF_INET;
            to.sin_port = htons(9801);
            to.sin_addr.s_addr = htonl(target.toIPv4Address());
            constexpr int Batch = 64;
            // Repeated answer headers behind a serial number of its own:
            // no two datagrams alike.
            std::vector<QByteArray> payloads(Batch, repeatedHeaders(size).leftJustified(size, 'x'));
            std::vector<iovec> vectors(Batch);
            std::vector<mmsghdr> messages(Batch);
            QElapsedTimer clock;
            clock.start();
            quint64 serial = 0;
            while (!stop->load()) {
                if (perSecond > 0 && sent * 1000 > clock.elapsed() * qint64(perSecond)) {
                    QThread::usleep(200);
                    continue;
                }
                for (int i = 0; i < Batch; ++i) {
                    ++serial;
                    const QByteArray number
                        = QByteArray::number(distinct > 0 ? serial % quint64(distinct) : serial)
                        + '\n';
                    memcpy(payloads[i].data(), number.constData(), size_t(number.size()));
                    vectors[i] = {payloads[i].data(), size_t(payloads[i].size())};
                    messages[i] = {};
                    messages[i].msg_hdr.msg_name = &to;
                    messages[i].msg_hdr.msg_namelen = sizeof to;
                    messages[i].msg_hdr.msg_iov = &vectors[i];
                    messages[i].msg_hdr.msg_iovlen = 1;
                }
                const int count = perSecond > 0 ? 1 : Batch;
                const int done = ::sendmmsg(descriptor, messages.data(), count, 0);
                if (done > 0)
                    sent += done;
            }
        });
    }
    ~Sender() { thread.join(); }
    std::atomic<qint64> sent {0};

private:
    std::thread thread;
};

// Datagrams per second the scan's reader and duplicate check take while the
// socket is kept full.
double readRate(const QHostAddress &address, qint64 *drops)
{
    QUdpSocket socket;
    if (!socket.bind(QHostAddress(QHostAddress::AnyIPv4), 9801))
        return -1;
    requestReceiveBuffer(&socket, 16 * 1024 * 1024);
    const std::unique_ptr<DatagramReader> reader = makeDatagramReader(&socket);
    ScanRecords records;
    std::atomic_bool stop {false};
    qint64 read = 0;
    {
        // A plant's worth of answers: every module's text comes twenty times.
        Sender sender(address, 400, 0, 10000, &stop);
        const DatagramReader::Sink sink
            = [&](const char *data, int size, const QHostAddress &from, int) {
                  ++read;
                  records.addDatagram(QByteArray::fromRawData(data, size), QString(), from);
              };
        // Warm up, then count for two seconds.
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 300) {
            if (reader->readBatch(sink) == 0)
                reader->waitForDatagram(5);
        }
        read = 0;
        clock.start();
        while (clock.elapsed() < 2000) {
            if (reader->readBatch(sink) == 0)
                reader->waitForDatagram(5);
        }
        const double rate = double(read) * 1000.0 / double(clock.elapsed());
        stop.store(true);
        *drops = sender.sent.load() - read;
        return rate;
    }
}

double floodScan(const QHostAddress &address, const QNetworkAddressEntry &entry, int *modules)
{
    std::atomic_bool stop {false};
    Sender flood(address, 65507, 2000, 0, &stop);
    QThread::msleep(300);
    DeviceEngine engine;
    engine.setInterfaces({entry});
    QElapsedTimer clock;
    clock.start();
    const ScanResult result = engine.scanAndWait();
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    *modules = result.modules.size();
    stop.store(true);
    return ms;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    QString why;
    if (!NetnsGuard::inTestNamespace(&why))
        qFatal("refusing to open sockets here: %s", qPrintable(why));
    QNetworkAddressEntry entry;
    const QHostAddress address = pcAddress(&entry);

    const double parse = parse64k();
    qint64 unread = 0;
    const double rate = readRate(address, &unread);
    int modules = 0;
    const double scanMs = floodScan(address, entry, &modules);
    const ScanSchedule schedule;
    const int scheduleMs = schedule.passes * schedule.passInterval + schedule.collectTime;

    QTextStream out(stdout);
    out << QStringLiteral("RESULT parse64k_ms=%1 read_rate=%2 read_unread=%3 flood_scan_ms=%4 "
                          "schedule_ms=%5 flood_modules=%6 peak_kib=%7\n")
               .arg(parse, 0, 'f', 3)
               .arg(qint64(rate))
               .arg(unread)
               .arg(scanMs, 0, 'f', 1)
               .arg(scheduleMs)
               .arg(modules)
               .arg(peakMemoryKiB());
    return 0;
}
