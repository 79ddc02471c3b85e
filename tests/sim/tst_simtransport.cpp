#include "protocol/telegram.h"
#include "protocol/transport.h"
#include "tests/support/net/netnsguard.h"
#include "tests/support/net/simplant.h"

#include <QNetworkInterface>
#include <QUdpSocket>
#include <QtTest>

// The tool's transport against the simulated plant, checked on the plant's
// side: what arrives there, on which interface and from which port, what the
// simulator makes of an encrypted command, and what the tool makes of an
// encrypted answer. Runs once with one PC interface and once with two.
class TestSimTransport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void commandReachesThePlantTwicePerInterface();
    void staleAnswerIsDiscarded();
    void simulatorDecryptsWhatTheToolEncrypts_data();
    void simulatorDecryptsWhatTheToolEncrypts();
    void toolReadsWhatTheSimulatorEncrypts();

private:
    bool startPlant(const QJsonObject &more = {});

    SimPlant plant;
    QList<QNetworkAddressEntry> entries;
    UdpTransport transport;
};

namespace {

const QHostAddress Module(QStringLiteral("10.1.0.50"));
constexpr qint32 Rand = -1234567;

// The IPv4 entry of every broadcast-capable interface that is up, as the
// main window picks them.
QList<QNetworkAddressEntry> interfaceEntries()
{
    QList<QNetworkAddressEntry> found;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!(flags & QNetworkInterface::IsUp) || (flags & QNetworkInterface::IsLoopBack)
            || !(flags & QNetworkInterface::CanBroadcast))
            continue;
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                found << entry;
                break;
            }
        }
    }
    return found;
}

} // namespace

void TestSimTransport::initTestCase()
{
    REQUIRE_TEST_NAMESPACE();
    entries = interfaceEntries();
    QVERIFY2(!entries.isEmpty(), "no broadcast interface in this namespace");
}

void TestSimTransport::cleanup()
{
    transport.close();
}

bool TestSimTransport::startPlant(const QJsonObject &more)
{
    QJsonObject keys {{QStringLiteral("rand"), Rand}};
    for (auto it = more.begin(); it != more.end(); ++it)
        keys.insert(it.key(), it.value());
    const bool started = plant.start(
        SimPlant::fleet({SimPlant::module(QStringLiteral("A"), Module.toString(), keys)}));
    if (!started)
        qWarning("%s", qPrintable(plant.errorString()));
    return started && transport.open(entries);
}

void TestSimTransport::commandReachesThePlantTwicePerInterface()
{
    QVERIFY(startPlant());
    QCOMPARE(transport.send("Blink: 0\n", Module, Rand, false), 0);
    QByteArray answer;
    QCOMPARE(transport.receive(&answer, 1024, 1000), 0);

    const int expected = 2 * entries.size();
    QVERIFY(plant.waitFor([&] {
        return plant.requests(QStringLiteral("Blink"), SimPlant::WithCopies).size() >= expected;
    }));
    const QList<QJsonObject> arrived
        = plant.requests(QStringLiteral("Blink"), SimPlant::WithCopies);
    QCOMPARE(arrived.size(), expected);
    // One original; the rest are the same send seen again.
    QCOMPARE(plant.requests(QStringLiteral("Blink")).size(), 1);

    QSet<QString> seen;
    QSet<QString> interfaces;
    for (const QJsonObject &request : arrived) {
        QCOMPARE(request[QStringLiteral("module")].toString(), QStringLiteral("A"));
        QCOMPARE(request[QStringLiteral("encrypted")].toBool(), false);
        seen << QStringLiteral("%1:%2 -> %3")
                    .arg(request[QStringLiteral("from")].toString())
                    .arg(request[QStringLiteral("fromPort")].toInt())
                    .arg(request[QStringLiteral("to")].toString());
        interfaces << request[QStringLiteral("interface")].toString();
    }
    QSet<QString> sent;
    for (const QNetworkAddressEntry &entry : qAsConst(entries)) {
        sent << QStringLiteral("%1:9801 -> %2")
                    .arg(entry.ip().toString(), entry.broadcast().toString());
        sent << QStringLiteral("%1:9800 -> 255.255.255.255").arg(entry.ip().toString());
    }
    QCOMPARE(seen, sent);
    // Each interface's pair arrives over its own link.
    QCOMPARE(interfaces.size(), entries.size());

    // The answer the tool took is the named module's.
    QCOMPARE(answer, QByteArray("Blink: OK\n"));
}

void TestSimTransport::staleAnswerIsDiscarded()
{
    QVERIFY(startPlant());
    // An answer nobody waits for any more, waiting at the PC's port.
    QVERIFY(plant.send(entries.first().ip(), Telegram::LocalPort, "Data_Exchange: Enable\n"));
    QTRY_VERIFY(transport.socket()->hasPendingDatagrams());
    QTest::ignoreMessage(QtDebugMsg, "Removed 22 from udp buf");

    QCOMPARE(transport.send("Check Data_Exchange State\n", Module, Rand, false), 0);
    QByteArray answer;
    QCOMPARE(transport.receive(&answer, 1024, 750), 0);
    QCOMPARE(answer, QByteArray("Data_Exchange: Disable\n"));
}

void TestSimTransport::simulatorDecryptsWhatTheToolEncrypts_data()
{
    QTest::addColumn<QByteArray>("command");
    // "Set Device Name: " and the line feed are 18 bytes: names that put the
    // text just below, at and above the block boundaries.
    QTest::newRow("blink") << QByteArray("Blink: 5000\n");
    QTest::newRow("31 bytes") << QByteArray("Set Device Name: " + QByteArray(13, 'a') + '\n');
    QTest::newRow("32 bytes") << QByteArray("Set Device Name: " + QByteArray(14, 'b') + '\n');
    QTest::newRow("33 bytes") << QByteArray("Set Device Name: " + QByteArray(15, 'c') + '\n');
    QTest::newRow("258 bytes") << QByteArray("Set Device Name: " + QByteArray(240, 'd') + '\n');
    QTest::newRow("address change")
        << QByteArray("Change_IP:            IP-Addr Service:\t10.1.0.60 \n"
                      "             NetMask:\t\t\t255.255.255.0 \n"
                      "             Default Gateway:\t10.1.0.254 \n"
                      "             DHCP: Disable\n");
}

void TestSimTransport::simulatorDecryptsWhatTheToolEncrypts()
{
    QFETCH(QByteArray, command);
    QVERIFY(startPlant({{QStringLiteral("coding"), true}}));
    QCOMPARE(transport.send(command.constData(), Module, Rand, true), 0);

    QVERIFY(plant.waitFor([this] { return !plant.requests().isEmpty(); }));
    const QJsonObject request = plant.requests().first();
    QVERIFY2(!request[QStringLiteral("answer")].toString().contains(QLatin1String("Error")),
             qPrintable(request[QStringLiteral("answer")].toString()));
    QCOMPARE(request[QStringLiteral("encrypted")].toBool(), true);
    QCOMPARE(request[QStringLiteral("command")].toString().toLatin1(), command);
    QVERIFY2(!request.contains(QStringLiteral("problem")),
             qPrintable(request[QStringLiteral("problem")].toString()));
    QCOMPARE(request[QStringLiteral("module")].toString(), QStringLiteral("A"));
}

void TestSimTransport::toolReadsWhatTheSimulatorEncrypts()
{
    QVERIFY(startPlant({{QStringLiteral("coding"), true},
                        {QStringLiteral("encryptAnswers"), true},
                        {QStringLiteral("protocol"), 4},
                        {QStringLiteral("protocolIp"), QStringLiteral("10.1.0.150")}}));
    QCOMPARE(transport.send("Get_AS_IP\n", Module, Rand, true), 0);
    QByteArray answer;
    QCOMPARE(transport.receive(&answer, 1024, 1000), 0);
    QVERIFY(
        plant.waitFor([this] { return !plant.requests(QStringLiteral("Get_AS_IP")).isEmpty(); }));
    const QJsonObject request = plant.requests(QStringLiteral("Get_AS_IP")).first();
    QCOMPARE(request[QStringLiteral("answerEncrypted")].toBool(), true);
    QCOMPARE(answer, request[QStringLiteral("answer")].toString().toLatin1());
    QVERIFY(answer.contains("IP-Addr: 10.1.0.150\n"));

    // The discovery answer too (behind the copies of the command's answer,
    // which a discovery request leaves waiting). A module's record is never
    // a command's reply, so it is read as a status poll reads it.
    QCOMPARE(transport.send(nullptr, QHostAddress(), 0, false), 0);
    for (int read = 0; read < 10 && !answer.startsWith("KORVA Remote IO"); ++read)
        QCOMPARE(transport.receive(&answer, 65500, 1000, UdpTransport::Expect::Record), 0);
    QVERIFY2(answer.startsWith("KORVA Remote IO"), answer.constData());
    QVERIFY(answer.contains("IP-Addr: 10.1.0.50\n"));
    QVERIFY(answer.contains("Coding implemented\n"));
}

QTEST_GUILESS_MAIN(TestSimTransport)
#include "tst_simtransport.moc"
