/*
 * Drives UdpTransport against real sockets in a test network namespace, with the test itself
 * standing in for the modules. Listener objects bind the module port on broadcast addresses to
 * catch what the transport sends. sendTo9801 writes datagrams from loopback to the transport's
 * local port, so receive has something to read. Each test calls open on the shared transport, and
 * cleanup closes it again, so every test starts without a socket. The tests check where commands
 * go and from which address and port, how stale and unwanted datagrams are dropped, and what
 * receive returns: 0 for an answer, -1 without a socket, -2 on time-out and -3 for a zero length.
 */
#include "protocol/telegram.h"
#include "protocol/transport.h"
#include "tests/support/net/netnsguard.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QTest>
#include <QUdpSocket>

#include <memory>

// The transport in a test namespace, without a simulated plant: the test
// plays the module side itself, on the PC's own addresses.
class TestTransport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void withoutInterfacesRequestsGoToTheLimitedBroadcast();
    void takenPortGivesNoSocket();
    void opensOnTheLocalPortWithALargeBuffer();
    void commandGoesOutTwicePerInterface();
    void aChosenInterfaceSendsFromItsOwnAddressOrNotAtAll();
    void commandDropsStaleDatagrams();
    void receive_data();
    void receive();
    void receiveTimesOut();
    void receiveRefusesZeroLength();
    void receiveTakesOnlyWhatCanBeTheAnswer_data();
    void receiveTakesOnlyWhatCanBeTheAnswer();

private:
    // One transport shared by every test function. cleanup closes it after each one, so the next
    // open binds the local port afresh.
    UdpTransport transport;
};

namespace {

// The module that commands are addressed to. Datagrams from sendTo9801 come from the loopback
// address instead, which receiveTakesOnlyWhatCanBeTheAnswer relies on to tell a known module's
// sender from another address.
const QHostAddress Target(QStringLiteral("10.0.0.77"));
const QHostAddress Loopback(QHostAddress::LocalHost);

// The IPv4 entry of every broadcast-capable interface that is up, as the
// main window picks them.
QList<QNetworkAddressEntry> interfaceEntries()
{
    QList<QNetworkAddressEntry> entries;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!(flags & QNetworkInterface::IsUp) || (flags & QNetworkInterface::IsLoopBack)
            || !(flags & QNetworkInterface::CanBroadcast))
            continue;
        // Only the first IPv4 entry of each interface is taken, so an interface with several IPv4
        // addresses counts once in the per-interface checks.
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                entries.append(entry);
                break;
            }
        }
    }
    return entries;
}

// Stands where a module would and collects what reaches it.
class Listener
{
public:
    explicit Listener(const QHostAddress &address)
    {
        // Binding the module port on a broadcast address receives what is broadcast there to that
        // port. bound records the result, so a test can fail with the socket's error instead of
        // waiting for datagrams that never come.
        bound = socket.bind(address, Telegram::ModulePort);
        // Drains every pending datagram on each readyRead, so received grows in arrival order
        // while the QTRY_ macros spin the event loop.
        QObject::connect(&socket, &QUdpSocket::readyRead, [this] {
            while (socket.hasPendingDatagrams())
                received.append(socket.receiveDatagram());
        });
    }

    QUdpSocket socket;
    bool bound = false;
    QList<QNetworkDatagram> received;
};

void sendTo9801(const QByteArray &datagram)
{
    // A fresh socket for each call, so the sender address is loopback and the sender port is
    // whatever the system picks. The compare checks that the whole datagram was written.
    QUdpSocket peer;
    QCOMPARE(peer.writeDatagram(datagram, Loopback, Telegram::LocalPort), qint64(datagram.size()));
}

} // namespace

void TestTransport::initTestCase()
{
    REQUIRE_TEST_NAMESPACE();
    // The tests that send per interface need at least one interface; with none, their loops would
    // pass without checking anything.
    QVERIFY2(!interfaceEntries().isEmpty(), "no broadcast interface in this namespace");
}

void TestTransport::cleanup()
{
    // Closing frees the local port, which takenPortGivesNoSocket binds itself and every other test
    // needs for its own open.
    transport.close();
}

void TestTransport::withoutInterfacesRequestsGoToTheLimitedBroadcast()
{
    Listener limited {QHostAddress(QHostAddress::Broadcast)};
    QVERIFY2(limited.bound, qPrintable(limited.socket.errorString()));

    // An empty interface list makes open fall back to a single entry whose IP is the limited
    // broadcast address.
    QVERIFY(transport.open({}));
    QCOMPARE(transport.entries().size(), 1);
    QCOMPARE(transport.entries().first().ip(), QHostAddress(QHostAddress::Broadcast));

    // A null command with an empty address is the discovery request. It is checked to leave from
    // some port other than the local one.
    QCOMPARE(transport.send(nullptr, QHostAddress(), 0, false), 0);
    QTRY_COMPARE(limited.received.size(), 1);
    QCOMPARE(limited.received.first().data(), Telegram::discoveryRequest());
    QVERIFY(limited.received.first().senderPort() != Telegram::LocalPort);
}

void TestTransport::takenPortGivesNoSocket()
{
    QUdpSocket other; // another instance of the tool
    // Holding the local port on AnyIPv4 makes the transport's own bind fail.
    QVERIFY(other.bind(QHostAddress(QHostAddress::AnyIPv4), Telegram::LocalPort));

    QVERIFY(!transport.open({}));
    QVERIFY(!transport.isOpen());
    QCOMPARE(transport.socket(), nullptr);
    // A command then finds no socket rather than one that hears nothing.
    QCOMPARE(transport.send("Blink: 0\n", Target, 1, false), -1);
    QByteArray answer;
    // receive also gives -1 without a socket, so both calls report the same failure.
    QCOMPARE(transport.receive(&answer, 1024, 10), -1);
}

void TestTransport::opensOnTheLocalPortWithALargeBuffer()
{
    const QList<QNetworkAddressEntry> entries = interfaceEntries();
    // open logs the change of the receive buffer size. Declaring that debug line also makes the
    // test fail if the line is absent.
    QTest::ignoreMessage(
        QtDebugMsg, QRegularExpression(QStringLiteral("^Change Socket Size from \\d+ to \\d+$")));

    QVERIFY(transport.open(entries));
    QUdpSocket *socket = transport.socket();
    QVERIFY(socket);
    QCOMPARE(socket->state(), QAbstractSocket::BoundState);
    QCOMPARE(socket->localPort(), quint16(Telegram::LocalPort));
    // A receive buffer above 256 KiB shows that open has enlarged it.
    QVERIFY(socket->socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toInt()
            > 256 * 1024);
    // A non-empty list is kept as given.
    QCOMPARE(transport.entries(), entries);

    // Opening again binds afresh: the port is free for the new socket.
    QTest::ignoreMessage(
        QtDebugMsg, QRegularExpression(QStringLiteral("^Change Socket Size from \\d+ to \\d+$")));
    QVERIFY(transport.open(entries));
    QCOMPARE(transport.socket()->localPort(), quint16(Telegram::LocalPort));
}

// A subnet-directed broadcast from port 9801 and a limited broadcast from the
// interface's own address and port 9800, on every interface.
void TestTransport::commandGoesOutTwicePerInterface()
{
    const QList<QNetworkAddressEntry> entries = interfaceEntries();
    std::vector<std::unique_ptr<Listener>> subnets;
    for (const QNetworkAddressEntry &entry : entries) {
        // One listener per subnet broadcast, in the order of entries, so index i below matches
        // entry i.
        subnets.push_back(std::make_unique<Listener>(entry.broadcast()));
        QVERIFY2(subnets.back()->bound, qPrintable(subnets.back()->socket.errorString()));
    }
    Listener limited {QHostAddress(QHostAddress::Broadcast)};
    QVERIFY2(limited.bound, qPrintable(limited.socket.errorString()));
    QVERIFY(transport.open(entries));

    // The same Target and -5 go into plainCommand below, so the bytes sent must equal that
    // telegram.
    QCOMPARE(transport.send("STD_DATA\n", Target, -5, false), 0);

    const QByteArray telegram = Telegram::plainCommand(Target, -5, "STD_DATA\n");
    // The limited listener hears one datagram per interface. They are matched to entries by index,
    // so they must arrive in entry order.
    QTRY_COMPARE(limited.received.size(), entries.size());
    for (int i = 0; i < entries.size(); ++i) {
        QTRY_COMPARE(subnets[i]->received.size(), 1);
        const QNetworkDatagram &subnet = subnets[i]->received.first();
        QCOMPARE(subnet.data(), telegram);
        QCOMPARE(subnet.senderAddress(), entries[i].ip());
        // The subnet copy leaves from the local port, while the limited copy below leaves from the
        // module port of the interface's address.
        QCOMPARE(subnet.senderPort(), Telegram::LocalPort);

        const QNetworkDatagram &own = limited.received[i];
        QCOMPARE(own.data(), telegram);
        QCOMPARE(own.senderAddress(), entries[i].ip());
        QCOMPARE(own.senderPort(), Telegram::ModulePort);
    }
}

void TestTransport::aChosenInterfaceSendsFromItsOwnAddressOrNotAtAll()
{
    // constFirst is valid here because initTestCase has checked that the list is not empty.
    const QNetworkAddressEntry entry = interfaceEntries().constFirst();
    Listener subnet {entry.broadcast()};
    QVERIFY2(subnet.bound, qPrintable(subnet.socket.errorString()));
    Listener limited {QHostAddress(QHostAddress::Broadcast)};
    QVERIFY2(limited.bound, qPrintable(limited.socket.errorString()));
    // Something else holds the interface's module port.
    auto holder = std::make_unique<QUdpSocket>();
    // DontShareAddress keeps the transport from binding the same address and port, so its limited
    // broadcast cannot leave from that source.
    QVERIFY(holder->bind(entry.ip(), Telegram::ModulePort, QAbstractSocket::DontShareAddress));
    QVERIFY(transport.open({entry}));

    // The subnet's broadcast goes out; the limited one cannot leave from
    // the interface's address, and leaves from nowhere else.
    QCOMPARE(transport.send("STD_DATA\n", Target, 7, false), 0);
    // Only the subnet broadcast of the first send arrives while the port is held.
    QTRY_COMPARE(subnet.received.size(), 1);
    QCOMPARE(subnet.received.constFirst().data(), Telegram::plainCommand(Target, 7, "STD_DATA\n"));

    // Once the port is free the request goes out from it too; nothing came
    // before from any other port (a datagram of the first send would have).
    holder.reset();
    QCOMPARE(transport.send("STD_DATA\n", Target, 8, false), 0);
    QTRY_VERIFY(!limited.received.isEmpty());
    // The first datagram the limited listener has must come from the second send, from the
    // interface's address and the module port.
    QCOMPARE(limited.received.constFirst().senderAddress(), entry.ip());
    QCOMPARE(limited.received.constFirst().senderPort(), Telegram::ModulePort);
    QCOMPARE(limited.received.constFirst().data(), Telegram::plainCommand(Target, 8, "STD_DATA\n"));
}

void TestTransport::commandDropsStaleDatagrams()
{
    QVERIFY(transport.open({}));
    QUdpSocket *socket = transport.socket();
    // Two datagrams nobody waited for, 11 and 12 bytes long, matching the debug lines expected
    // below.
    sendTo9801("late answer");
    sendTo9801("later answer");
    // Waits until the socket has them, so send finds them pending.
    QTRY_VERIFY(socket->hasPendingDatagrams());
    QTest::ignoreMessage(QtDebugMsg, "Removed 11 from udp buf");
    QTest::ignoreMessage(QtDebugMsg, "Removed 12 from udp buf");

    // With true as the last argument, send first reads and drops the pending datagrams, logging
    // the size of each one.
    QCOMPARE(transport.send("Get Mac\n", Target, 1, true), 0);

    QByteArray answer;
    // Nothing is left to read, so receive times out after 50 ms with -2.
    QCOMPARE(transport.receive(&answer, 1024, 50), -2);

    // A discovery request leaves waiting answers alone: they are the scan's.
    sendTo9801("answer");
    QTRY_VERIFY(socket->hasPendingDatagrams());
    QCOMPARE(transport.send(nullptr, QHostAddress(), 0, false), 0);
    // The answer that was waiting before the request is still there for receive.
    QCOMPARE(transport.receive(&answer, 1024, 1000), 0);
    QCOMPARE(answer, QByteArray("answer"));
}

void TestTransport::receive_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<int>("maxLength");
    QTest::addColumn<QByteArray>("text");

    const QByteArray answer("Data_Exchange: Disable\nIP-Addr: 10.0.0.20\n");
    QTest::newRow("plain answer") << answer << 1024 << answer;
    // Wrapped in a header and an encrypted payload, the answer must still come out as the same
    // plain text.
    QTest::newRow("encrypted answer") << QByteArray(
        "KorvaNX4\n\n10.0.0.20\nRAND: 3\n EncryptedData: " + cryptPayload(false, answer))
                                      << 1024 << answer;
    // With 13 as maxLength, receive keeps only the first 13 bytes and does not leave the rest of
    // the datagram pending.
    QTest::newRow("longer than maxLength") << answer << 13 << answer.left(13);
    QTest::newRow("exactly maxLength") << answer << answer.size() << answer;
    // The explicit size 14 keeps the NUL and the bytes after it in the datagram. receive stops at
    // the NUL.
    QTest::newRow("ends at a NUL")
        << QByteArray("Version2\n\0rest", 14) << 128 << QByteArray("Version2\n");
}

void TestTransport::receive()
{
    QFETCH(QByteArray, datagram);
    QFETCH(int, maxLength);
    QFETCH(QByteArray, text);

    QVERIFY(transport.open({}));
    QUdpSocket *socket = transport.socket();
    sendTo9801(datagram);

    QByteArray answer;
    // 2000 ms leaves plenty of time for the loopback datagram. receive returns 0 once it has
    // copied the text.
    QCOMPARE(transport.receive(&answer, maxLength, 2000), 0);
    QCOMPARE(answer, text);
    // The datagram is consumed whole, even when only part of it was returned.
    QVERIFY(!socket->hasPendingDatagrams());
}

void TestTransport::receiveTimesOut()
{
    QVERIFY(transport.open({}));
    QByteArray answer("untouched");
    QElapsedTimer clock;
    clock.start();

    // The result is -2 after at least the full 750 ms, and answer is left as it was.
    QCOMPARE(transport.receive(&answer, 1024, 750), -2);
    // The elapsed time is printed if the check fails.
    QVERIFY2(clock.elapsed() >= 750, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(answer, QByteArray("untouched"));
}

void TestTransport::receiveRefusesZeroLength()
{
    QByteArray answer;
    QCOMPARE(transport.receive(&answer, 0, 1000), -3); // even without a socket

    QVERIFY(transport.open({}));
    QUdpSocket *socket = transport.socket();
    sendTo9801("waiting");
    QTRY_VERIFY(socket->hasPendingDatagrams());
    // With a datagram waiting, a zero length still gives -3 and the datagram stays pending, so
    // receive checks the length before reading.
    QCOMPARE(transport.receive(&answer, 0, 1000), -3);
    QVERIFY(socket->hasPendingDatagrams());
}

// A command's answer comes from its module and is not a module's record
// (a late answer to a scan) unless the command polls for one; anything else
// is read and dropped, and the wait goes on.
void TestTransport::receiveTakesOnlyWhatCanBeTheAnswer_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("moduleKnown"); // the scan heard it from Target
    QTest::addColumn<int>("expect");
    QTest::addColumn<bool>("taken");

    const QByteArray record = "KORVA Remote IO/Z1\nTypestring: KORVA Remote IO/Z1\n"
                              "Serial No: 001002003004005\nRAND: 5\nIP-Addr: 10.0.0.77\n";
    const QByteArray reply = "Set Device Name: OK\n";
    // Expect travels through the data table as an int and is cast back in the test.
    const int asReply = int(UdpTransport::Expect::Reply);
    const int asRecord = int(UdpTransport::Expect::Record);
    const int fromAnywhere = int(UdpTransport::Expect::RecordFromAnyAddress);
    QTest::newRow("a reply") << reply << false << asReply << true;
    QTest::newRow("a record for a reply") << record << false << asReply << false;
    QTest::newRow("a record for a poll") << record << false << asRecord << true;
    // With moduleKnown, Target is registered as the sender for 5, so a datagram from loopback
    // comes from another address.
    QTest::newRow("a reply from another address") << reply << true << asReply << false;
    QTest::newRow("a poll's answer from another address") << record << true << asRecord << false;
    QTest::newRow("a DHCP poll's answer from a new address")
        << record << true << fromAnywhere << true;
}

void TestTransport::receiveTakesOnlyWhatCanBeTheAnswer()
{
    QFETCH(QByteArray, datagram);
    QFETCH(bool, moduleKnown);
    QFETCH(int, expect);
    QFETCH(bool, taken);

    QVERIFY(transport.open({}));
    if (moduleKnown)
        transport.setModuleSenders({{5, {Target}}});
    QCOMPARE(transport.send("STD_DATA\n", Target, 5, false), 0);
    sendTo9801(datagram); // from the loopback address, not Target's
    QByteArray answer("untouched");
    // A dropped datagram is logged with its size.
    if (!taken)
        QTest::ignoreMessage(QtDebugMsg,
                             QRegularExpression(QStringLiteral("^Dropped \\d+ bytes from")));

    const int result
        = transport.receive(&answer, 1024, 500, static_cast<UdpTransport::Expect>(expect));

    // A taken datagram gives 0 and becomes the answer. A dropped one lets the wait run out to -2
    // and leaves answer unchanged.
    QCOMPARE(result, taken ? 0 : -2);
    QCOMPARE(answer, taken ? datagram : QByteArray("untouched"));
    // Either way nothing stays pending: dropped datagrams are read, not left on the socket.
    QVERIFY(!transport.socket()->hasPendingDatagrams());
}

QTEST_GUILESS_MAIN(TestTransport)
#include "tst_transport.moc"
