#include "engine/deviceengine.h"
#include "protocol/nx4data.h"
#include "tests/support/net/netnsguard.h"
#include "tests/support/net/simplant.h"

#include <QNetworkInterface>
#include <QUdpSocket>
#include <QtTest>

#include <memory>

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

// One line per record: number, serial's module id, IP-SB.
QStringList lines(const QList<NX4_Data *> &records)
{
    QStringList found;
    for (const NX4_Data *record : records)
        found << record->numberText + QLatin1Char('|') + record->address.ipAddress.toString();
    return found;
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
    void sendFailureIsNamedByItsCause_data();
    void sendFailureIsNamedByItsCause();

private:
    ScanResult scan(const EngineTimings &timings = {});

    SimPlant plant;
    std::unique_ptr<DeviceEngine> engine;
    QList<NX4_Data *> taken;
};

void TestEngineScan::initTestCase()
{
    REQUIRE_TEST_NAMESPACE();
    QVERIFY2(pcInterface().isValid(), "no broadcast interface in this namespace");
}

void TestEngineScan::cleanup()
{
    qDeleteAll(taken);
    taken.clear();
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
    taken = result.records;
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
    QCOMPARE(lines(result.records), expected);
    for (const NX4_Data *record : result.records) {
        // Partners point at each other, everyone else at no one.
        if (record->partner)
            QCOMPARE(record->partner->partner, record);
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
    QCOMPARE(lines(result.records), QStringList {"  1|10.0.0.70"_s});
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
    QCOMPARE(result.records.size(), burst.size());
}

void TestEngineScan::recordsKnowTheirEngineAndInterface()
{
    QVERIFY2(plant.start(SimPlant::fleet({SimPlant::module("a"_s, "10.0.0.11"_s)})),
             qPrintable(plant.errorString()));
    const ScanResult result = scan();
    QCOMPARE(result.records.size(), 1);
    NX4_Data *record = result.records.constFirst();
    QCOMPARE(record->runner, static_cast<CommandRunner *>(engine.get()));
    QCOMPARE(record->interfaceName, pcInterface().name());
    // Its commands go to that engine.
    QByteArray text;
    QCOMPARE(record->blink(0, &text), int(CommandOk));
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
    QVERIFY(result.records.isEmpty());
    QVERIFY(plant.requestsOfKind("discovery"_s, SimPlant::WithCopies).isEmpty());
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
