#include "engine/deviceengine.h"
#include "protocol/datagramreader.h"
#include "protocol/modulecommands.h"
#include "protocol/nx4data.h"
#include "tests/support/net/netnsguard.h"
#include "tests/support/net/simplant.h"

#include <QNetworkInterface>
#include <QUdpSocket>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

// The scan through the engine alone, no window: voriza-sim answers from the
// plant namespace; the records come back ordered, numbered and whole.

namespace {

QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

QJsonObject keys(std::initializer_list<QPair<QString, QJsonValue>> pairs)
{
    QJsonObject object;
    for (const auto &pair : pairs)
        object.insert(pair.first, pair.second);
    return object;
}

// An answer that leaves at a fixed time after each request.
QJsonObject fixedDelay(int ms, QJsonObject more = {})
{
    more.insert("delay"_s, ms);
    more.insert("jitter"_s, 0);
    return more;
}

// The PC namespace's interface and its address entry.
QNetworkInterface pcInterface()
{
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        if (interface.flags() & QNetworkInterface::IsLoopBack)
            continue;
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol
                && !entry.broadcast().isNull())
                return interface;
        }
    }
    return {};
}

// One line per module: number, IP-SB.
QStringList lines(const QVector<ModuleSnapshot> &modules)
{
    QStringList found;
    for (const ModuleSnapshot &module : modules)
        found << module.numberText + QLatin1Char('|') + module.address.ipAddress.toString();
    return found;
}

// One module's discovery answer.
const QByteArray ModuleAnswer = "KORVA Remote IO/Z1\nTypestring: KORVA Remote IO/Z1\n"
                                "Serial No: 001002003004005\nRAND: 7\nIP-Addr: 10.0.0.99\n"
                                "NetMask: 255.255.255.0\nGateway: 10.0.0.254\n";

// A reader that always has datagrams waiting: the module's answer and bytes
// no module sent, different every time, as many as the scan will take.
class EndlessReader : public DatagramReader
{
public:
    explicit EndlessReader(std::atomic_bool *alive)
        : alive(alive)
    {
        alive->store(true);
    }
    ~EndlessReader() override { alive->store(false); }

    int readBatch(const Sink &sink) override
    {
        const QHostAddress sender(QStringLiteral("10.0.0.99"));
        sink(ModuleAnswer.constData(), ModuleAnswer.size(), sender, 0);
        for (int i = 0; i < 15; ++i) {
            const QByteArray junk
                = "KORVA Remote IO\nRedundant Data\n" + QByteArray::number(++count);
            sink(junk.constData(), junk.size(), sender, 0);
        }
        return 16;
    }
    bool waitForDatagram(int) override { return true; }

private:
    std::atomic_bool *const alive;
    quint64 count = 0;
};

// Sends datagrams of repeated answer headers, 64 KB each, to the PC's port
// 9801 from a thread of its own until stopped.
class Flood
{
public:
    explicit Flood(const QHostAddress &target)
    {
        QByteArray datagram;
        while (datagram.size() + 32 <= 65507)
            datagram += "KORVA Remote IO\nRedundant Data\n";
        sender = std::thread([this, target, datagram] {
            QUdpSocket socket;
            while (!stopping.load()) {
                if (socket.writeDatagram(datagram, target, 9801) > 0)
                    ++sent;
            }
        });
    }
    ~Flood()
    {
        stopping.store(true);
        sender.join();
    }
    std::atomic<qint64> sent {0};

private:
    std::atomic_bool stopping {false};
    std::thread sender;
};

QList<QNetworkAddressEntry> pcEntries()
{
    QList<QNetworkAddressEntry> entries;
    for (const QNetworkAddressEntry &entry : pcInterface().addressEntries()) {
        if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
            entries << entry;
    }
    return entries;
}

} // namespace

class TestEngineScan : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void records_data();
    void records();
    void lateAnswerInsideTheWindowIsKept();
    void burstIsReadWhole();
    void recordsKnowTheirEngineAndInterface();
    void takenPortGivesNoRecords();
    void enoughModulesEndTheScan_data();
    void enoughModulesEndTheScan();
    void scanEndsWhateverKeepsArriving();
    void scanEndsDuringAFlood();
    void closingDuringAFloodReleasesThePort();
    void sendFailureIsNamedByItsCause_data();
    void sendFailureIsNamedByItsCause();

private:
    ScanResult scan(const EngineTimings &timings = {});

    SimPlant plant;
    std::unique_ptr<DeviceEngine> engine;
};

void TestEngineScan::initTestCase()
{
    REQUIRE_TEST_NAMESPACE();
    QVERIFY2(pcInterface().isValid(), "no broadcast interface in this namespace");
}

void TestEngineScan::cleanup()
{
    engine.reset();
    plant.stop();
}

ScanResult TestEngineScan::scan(const EngineTimings &timings)
{
    engine = std::make_unique<DeviceEngine>(timings);
    const QNetworkInterface interface = pcInterface();
    QList<QNetworkAddressEntry> entries;
    for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
        if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
            entries << entry;
    }
    engine->setInterfaces(entries);
    QFuture<ScanResult> future = engine->scan();
    if (!QTest::qWaitFor([&] { return future.isFinished(); }, 20000))
        return {};
    const ScanResult result = future.result();
    return result;
}

void TestEngineScan::records_data()
{
    QTest::addColumn<QJsonArray>("modules");
    QTest::addColumn<QJsonObject>("plantKeys");
    QTest::addColumn<QStringList>("expected");

    const auto module = [](const char *id, const char *ip, const QJsonObject &more = {}) {
        return SimPlant::module(QString::fromLatin1(id), QString::fromLatin1(ip), more);
    };

    QTest::newRow("one module") << QJsonArray {module("a", "10.0.0.11")} << QJsonObject {}
                                << QStringList {"  1|10.0.0.11"_s};
    QTest::newRow("two modules in one datagram")
        << QJsonArray {module("a", "10.0.0.52", fixedDelay(2)),
                       module("b", "10.0.0.51", fixedDelay(2))}
        << keys({{"datagrams"_s,
                  QJsonArray {
                      keys({{"modules"_s, QJsonArray {"a"_s, "b"_s}}, {"spacing"_s, 300}})}}})
        << QStringList {"  1|10.0.0.51"_s, "  2|10.0.0.52"_s};
    QTest::newRow("a redundant pair, the right CPU answering first")
        << QJsonArray {module("L", "10.0.0.31",
                              fixedDelay(30, keys({{"slot"_s, 1}, {"partner"_s, "R"_s}}))),
                       module("R", "10.0.0.40",
                              fixedDelay(2, keys({{"slot"_s, 2}, {"partner"_s, "L"_s}}))),
                       module("T", "10.0.0.35", fixedDelay(10))}
        << QJsonObject {}
        << QStringList {"  1.L|10.0.0.31"_s, "  1.R|10.0.0.40"_s, "  2|10.0.0.35"_s};
    QTest::newRow("every answer twice: listed once")
        << QJsonArray {module("a", "10.0.0.11", keys({{"answerTwice"_s, true}}))} << QJsonObject {}
        << QStringList {"  1|10.0.0.11"_s};
    QTest::newRow("an encrypted answer") << QJsonArray {module(
        "s", "10.0.0.62", keys({{"coding"_s, true}, {"encryptAnswers"_s, true}}))}
                                         << QJsonObject {} << QStringList {"  1|10.0.0.62"_s};
}

void TestEngineScan::records()
{
    QFETCH(QJsonArray, modules);
    QFETCH(QJsonObject, plantKeys);
    QFETCH(QStringList, expected);
    QVERIFY2(plant.start(SimPlant::fleet(modules, plantKeys)), qPrintable(plant.errorString()));

    const ScanResult result = scan();

    QCOMPARE(result.status, ScanResult::Ok);
    QCOMPARE(lines(result.modules), expected);
    for (const ModuleSnapshot &module : result.modules) {
        // Partners name each other, everyone else no one.
        if (module.partner) {
            const ModuleSnapshot *partner = partnerIn(result.modules, module);
            QVERIFY(partner);
            QCOMPARE(partner->partner, module.key());
        }
    }
}

// An answer that comes after the last request but before the window closes
// is listed; one that comes after the window is not. The margins are seconds
// wide, so that a slowed simulator still lands each answer on its side.
void TestEngineScan::lateAnswerInsideTheWindowIsKept()
{
    QVERIFY2(plant.start(
                 SimPlant::fleet({SimPlant::module("late"_s, "10.0.0.70"_s, fixedDelay(1500)),
                                  SimPlant::module("never"_s, "10.0.0.71"_s, fixedDelay(30000))})),
             qPrintable(plant.errorString()));
    // The last request goes out at 600 ms, the window closes at 4750 ms.
    EngineTimings timings;
    timings.scan.collectTime = 4000;
    const ScanResult result = scan(timings);
    QCOMPARE(result.status, ScanResult::Ok);
    QCOMPARE(lines(result.modules), QStringList {"  1|10.0.0.70"_s});
}

// Three hundred modules answer all at once: every answer of the burst is
// read, also those still waiting in the socket while the reader parses the
// first ones. The window is kept open long after the burst, so that a
// simulator slowed by a loaded machine or the sanitizers still gets it out
// in time: the verdict must not depend on the machine's speed.
void TestEngineScan::burstIsReadWhole()
{
    QJsonArray burst;
    for (int i = 0; i < 300; ++i) {
        const QString ip = "10.0.%1.%2"_s.arg(1 + i / 200).arg(10 + i % 200);
        burst.append(SimPlant::module("m%1"_s.arg(i), ip, fixedDelay(600)));
    }
    QVERIFY2(plant.start(SimPlant::fleet(burst)), qPrintable(plant.errorString()));
    EngineTimings timings;
    timings.scan.collectTime = 5000;
    const ScanResult result = scan(timings);
    QCOMPARE(result.status, ScanResult::Ok);
    QCOMPARE(result.modules.size(), burst.size());
}

void TestEngineScan::recordsKnowTheirEngineAndInterface()
{
    QVERIFY2(plant.start(SimPlant::fleet({SimPlant::module("a"_s, "10.0.0.11"_s)})),
             qPrintable(plant.errorString()));
    const ScanResult result = scan();
    QCOMPARE(result.modules.size(), 1);
    ModuleSnapshot module = result.modules.constFirst();
    QCOMPARE(module.interfaceName, pcInterface().name());
    // Its commands go to the engine that scanned it.
    QByteArray text;
    QCOMPARE(ModuleCommands(engine.get(), module).blink(0, &text), int(CommandOk));
    QVERIFY(plant.waitFor([&] { return plant.requests("Blink: 0"_s).size() == 1; }));
}

void TestEngineScan::takenPortGivesNoRecords()
{
    QVERIFY2(plant.start(SimPlant::fleet({SimPlant::module("a"_s, "10.0.0.11"_s)})),
             qPrintable(plant.errorString()));
    QUdpSocket other; // another instance of the tool
    QVERIFY2(other.bind(QHostAddress(QHostAddress::AnyIPv4), 9801),
             qPrintable(other.errorString()));
    const ScanResult result = scan();
    QCOMPARE(result.status, ScanResult::PortInUse);
    QVERIFY(result.modules.isEmpty());
    QVERIFY(plant.requestsOfKind("discovery"_s, SimPlant::WithCopies).isEmpty());
}

void TestEngineScan::enoughModulesEndTheScan_data()
{
    QTest::addColumn<QJsonArray>("modules");
    QTest::addColumn<int>("enough");
    QTest::addColumn<int>("lateAnswerWait");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("passesSent");

    const auto module = [](const char *id, const char *ip, int delay) {
        return SimPlant::module(QString::fromLatin1(id), QString::fromLatin1(ip),
                                fixedDelay(delay));
    };
    const QJsonArray two {module("a", "10.0.0.11", 2), module("b", "10.0.0.12", 20)};
    const QStringList both {"  1|10.0.0.11"_s, "  2|10.0.0.12"_s};

    // The passes are seconds apart, so the answers to the first are in
    // long before the second is due, however slow the simulator.
    QTest::newRow("all expected answer: one pass") << two << 2 << 30 << both << 1;
    // Listening on while answers still come: the count is a floor.
    QTest::newRow("more answer than expected: all listed") << two << 1 << 1000 << both << 1;
    QTest::newRow("one expected stays silent: the whole schedule")
        << QJsonArray {module("a", "10.0.0.11", 2), module("b", "10.0.0.12", 2),
                       module("c", "10.0.0.13", 30000)}
        << 3 << 30 << both << 3;
    QTest::newRow("off: the whole schedule") << two << 0 << 30 << both << 3;
}

// A scan told how many modules to expect ends once they are listed and the
// socket has been quiet for the late-answer wait; a module missing leaves
// the schedule to run out. What the plant heard is the witness: the
// discovery broadcasts of each pass that went out (each reaches it on two
// paths, the subnet's and the limited broadcast: the copies are not counted).
void TestEngineScan::enoughModulesEndTheScan()
{
    QFETCH(QJsonArray, modules);
    QFETCH(int, enough);
    QFETCH(int, lateAnswerWait);
    QFETCH(QStringList, expected);
    QFETCH(int, passesSent);
    QVERIFY2(plant.start(SimPlant::fleet(modules)), qPrintable(plant.errorString()));

    EngineTimings timings;
    timings.scan.passes = 3;
    timings.scan.passInterval = enough > 0 && passesSent == 1 ? 5000 : 300;
    timings.scan.collectTime = 100;
    timings.scan.enoughModules = enough;
    timings.commands.lateAnswerWait = lateAnswerWait;
    const ScanResult result = scan(timings);

    QCOMPARE(result.status, ScanResult::Ok);
    QCOMPARE(lines(result.modules), expected);
    const int sent = passesSent * timings.scan.sendsPerPass;
    QVERIFY(plant.waitFor([&] { return plant.requestsOfKind("discovery"_s).size() >= sent; }));
    QCOMPARE(plant.requestsOfKind("discovery"_s).size(), sent);
}

// The reading stops when the schedule says, not when the socket is empty.
void TestEngineScan::scanEndsWhateverKeepsArriving()
{
    engine = std::make_unique<DeviceEngine>();
    std::atomic_bool readerAlive {false};
    engine->setReaderFactory(
        [&readerAlive](QUdpSocket *) { return std::make_unique<EndlessReader>(&readerAlive); });
    engine->setInterfaces(pcEntries());
    QFuture<ScanResult> future = engine->scan();
    QVERIFY(QTest::qWaitFor([&] { return future.isFinished(); }, 60000));
    // Nobody reads on after the result.
    QVERIFY(!readerAlive.load());
    const ScanResult result = future.result();
    QCOMPARE(result.status, ScanResult::Ok);
    QCOMPARE(lines(result.modules), QStringList {"  1|10.0.0.99"_s});
}

// The same with the real socket and a sender in the namespace that keeps
// it full: the scan ends while the flood goes on.
void TestEngineScan::scanEndsDuringAFlood()
{
    QVERIFY2(plant.start(SimPlant::fleet({SimPlant::module("a"_s, "10.0.0.11"_s)})),
             qPrintable(plant.errorString()));
    Flood flood(pcEntries().constFirst().ip());
    QVERIFY(QTest::qWaitFor([&] { return flood.sent.load() > 100; }, 20000));
    const ScanResult result = scan();
    const qint64 sentAtEnd = flood.sent.load();
    QCOMPARE(result.status, ScanResult::Ok);
    QCOMPARE(lines(result.modules), QStringList {"  1|10.0.0.11"_s});
    // Still flooding: the scan did not wait for the segment to fall quiet.
    QVERIFY(QTest::qWaitFor([&] { return flood.sent.load() > sentAtEnd; }, 20000));
}

// Closing the engine in the middle of a long scan during a flood releases
// port 9801 at once, as closing the window or a signal must.
void TestEngineScan::closingDuringAFloodReleasesThePort()
{
    Flood flood(pcEntries().constFirst().ip());
    EngineTimings timings;
    timings.scan.collectTime = 600000;
    engine = std::make_unique<DeviceEngine>(timings);
    engine->setInterfaces(pcEntries());
    QFuture<ScanResult> future = engine->scan();
    // Bound by the scan: nobody else can take the port.
    QVERIFY(QTest::qWaitFor(
        [] {
            QUdpSocket probe;
            return !probe.bind(QHostAddress(QHostAddress::AnyIPv4), 9801);
        },
        20000));
    engine.reset();
    QVERIFY(future.isFinished());
    QUdpSocket next; // the next copy of the tool
    QVERIFY2(next.bind(QHostAddress(QHostAddress::AnyIPv4), 9801), qPrintable(next.errorString()));
}

void TestEngineScan::sendFailureIsNamedByItsCause_data()
{
    QTest::addColumn<QStringList>("host"); // the PC's addresses after the failure
    QTest::addColumn<bool>("gone");
    QTest::addColumn<QString>("cause");

    QTest::newRow("the interface went away") << QStringList {"127.0.0.1"_s, "10.1.0.1"_s} << true
                                             << "The interface with 10.0.0.1 is gone"_s;
    QTest::newRow("the network refused")
        << QStringList {"127.0.0.1"_s, "10.0.0.1"_s, "10.1.0.1"_s} << false
        << "Sending failed from 10.0.0.1: Network unreachable."_s;
}

// Only a port really taken is "Port already in use!": a send that fails
// says why.
void TestEngineScan::sendFailureIsNamedByItsCause()
{
    QFETCH(QStringList, host);
    QList<QHostAddress> addresses;
    for (const QString &address : host)
        addresses << QHostAddress(address);
    QFETCH(bool, gone);
    QFETCH(QString, cause);
    const QList<QNetworkAddressEntry> scanned = [] {
        QList<QNetworkAddressEntry> entries;
        for (const char *address : {"10.0.0.1", "10.1.0.1"}) {
            QNetworkAddressEntry entry;
            entry.setIp(QHostAddress(QLatin1String(address)));
            entry.setPrefixLength(24);
            entries << entry;
        }
        return entries;
    }();
    bool isGone = !gone;
    const QString text
        = sendFailureCause(scanned, addresses, "from 10.0.0.1: Network unreachable"_s, &isGone);
    QCOMPARE(isGone, gone);
    QVERIFY2(text.startsWith(cause), qPrintable(text));
    QVERIFY(!text.contains("Port already in use"_s));
}

QTEST_GUILESS_MAIN(TestEngineScan)
#include "tst_enginescan.moc"
