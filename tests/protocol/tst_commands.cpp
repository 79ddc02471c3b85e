#include "engine/deviceengine.h"
#include "protocol/changelistener.h"
#include "protocol/devicecommands.h"
#include "protocol/modulecommands.h"
#include "protocol/telegram.h"
#include "protocol/transport.h"
#include "tests/support/net/netnsguard.h"
#include "tests/support/net/simplant.h"
#include "tests/support/quicktimings.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QSemaphore>
#include <QUdpSocket>
#include <QtConcurrent>
#include <QtTest>

#include <memory>
#include <vector>

// The device commands against the simulated plant across the namespaces, as
// the tool sends them to found modules. The simulator's request log is the
// witness of what went out: texts, plain or encrypted, targets, counts.
class TestCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void checkDataExchange_data();
    void checkDataExchange();
    void staleDatagramIsNotTakenAsTheAnswer();
    void answerFromAnotherAddressIsNotTheModules();

    void changeIpMovesTheModuleAndReadsItBack();
    void changeIpToTheProtocolAddressSendsNothing();
    void changeIpToAnAddressInUseSendsNothing();
    void changeIpOfASilentModuleTimesOutAfterEightyPolls();
    void abortEndsChangeIpPollingAtTheNextCycle();
    void refusal_data();
    void refusal();

    void enableDhcp_data();
    void enableDhcp();
    void enableDhcpStillAnsweringTheOldAddress_data();
    void enableDhcpStillAnsweringTheOldAddress();
    void enableDhcpTakesALeaseThatBeginsWithTheOldAddress();

    void changeAsIp_data();
    void changeAsIp();
    void changeAsIpNeedsTheRequestedAddress();
    void strayPollAnswerIsNotTheNewState_data();
    void strayPollAnswerIsNotTheNewState();

    void commandLeavesTheRecordToItsOwner_data();
    void commandLeavesTheRecordToItsOwner();
    void requestsQueuedWithoutWaitingEndInOrder();

    void encryption_data();
    void encryption();

    void service_data();
    void service();
    void blinkWithoutSocket();
    void getMac_data();
    void getMac();
    void getAsIp_data();
    void getAsIp();

private:
    bool startPlant(const QJsonArray &modules, const QJsonObject &plantKeys = {},
                    const EngineTimings &timings = quickTimings());
    ModuleSnapshot *find(const QString &ip);
    // The waiting commands to a module of the scan, through the engine that
    // listed it.
    ModuleCommands commandsOf(ModuleSnapshot *module) { return {engine.get(), *module, &modules}; }
    // Runs a step of the test's own on the engine's socket, between commands.
    int onSocket(const std::function<int(UdpTransport &)> &step);
    void settle();
    // Sends a blink and waits until the plant logged it: whatever the
    // commands before it sent is logged before it.
    bool blinkAfterTheCommands(ModuleSnapshot *record);

    std::unique_ptr<DeviceEngine> engine;
    SimPlant plant;
    QList<QNetworkAddressEntry> entries;
    // What a scan lists, in table order, as the tool holds them.
    QVector<ModuleSnapshot> modules;
};

namespace {

const QString IpA = QStringLiteral("10.0.0.11");
const QString IpB = QStringLiteral("10.0.0.12");
const QByteArray Timeout = "Timeout occured!\nPlease try again.";
const QByteArray Untouched = "untouched";

// Whether a datagram arrives within timeoutMs.
bool waitForDatagram(UdpTransport &transport, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (transport.socket() && !transport.socket()->hasPendingDatagrams()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QThread::msleep(1);
    }
    return transport.socket() != nullptr;
}

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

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

// Deaf for 50 ms after an address change instead of the simulator's 300:
// the first polls still meet a deaf module, and no case here is about how
// long it stays deaf.
QJsonObject moduleA(QJsonObject more = {})
{
    if (!more.contains(QStringLiteral("changeDelay")))
        more.insert(QStringLiteral("changeDelay"), 50);
    return SimPlant::module(QStringLiteral("A"), IpA, more);
}

// A case that expects the module's silence waits the short silent-module
// waits: no answer can end them.
EngineTimings timingsFor(bool silent)
{
    return silent ? silentModuleTimings() : quickTimings();
}

QJsonArray script(const QJsonValue &step)
{
    return QJsonArray {step};
}

QString commandOf(const QJsonObject &request)
{
    return request[key("command")].toString();
}

QString targetOf(const QJsonObject &request)
{
    return request[key("target")].toObject()[key("ip")].toString();
}

network_address newAddress(const QString &ip, const QString &mask = QStringLiteral("255.255.255.0"),
                           const QString &gateway = QStringLiteral("10.0.0.254"))
{
    network_address address;
    address.ipAddress = QHostAddress(ip);
    address.netMask = QHostAddress(mask);
    address.gateway = QHostAddress(gateway);
    return address;
}

// The value of one of a module's fields that the commands learn, as text.
QString fieldOf(const ModuleSnapshot &module, const QString &field)
{
    if (field == QLatin1String("ip"))
        return module.address.ipAddress.toString();
    if (field == QLatin1String("protocolIp"))
        return module.protocolIp;
    if (field == QLatin1String("name"))
        return module.address.deviceName;
    if (field == QLatin1String("dataExchange"))
        return module.dataExchange ? QStringLiteral("yes") : QStringLiteral("no");
    return QStringLiteral("no such field");
}

QByteArray changeIpText(const QString &ip)
{
    return "Change_IP:            IP-Addr Service:\t" + ip.toLatin1()
        + " \n             NetMask:\t\t\t255.255.255.0 \n"
          "             Default Gateway:\t10.0.0.254 \n"
          "             DHCP: Disable\n";
}

} // namespace

void TestCommands::initTestCase()
{
    REQUIRE_TEST_NAMESPACE();
    entries = interfaceEntries();
    QVERIFY2(!entries.isEmpty(), "no broadcast interface in this namespace");
}

// The rows of these tables share a simulator, their modules replaced for
// each: none answers with a delay, and none draws on the plant's DHCP pool.
static bool sharesThePlant()
{
    static const QList<QByteArray> functions {
        "checkDataExchange", "refusal", "changeAsIp", "strayPollAnswerIsNotTheNewState",
        "service",           "getMac",  "getAsIp"};
    return functions.contains(QTest::currentTestFunction());
}

void TestCommands::init()
{
    // A case of its own starts without the plant of the table before.
    if (!sharesThePlant())
        plant.stop();
}

void TestCommands::cleanup()
{
    modules.clear();
    engine.reset();
    if (!sharesThePlant())
        plant.stop();
}

// Starts the plant and lists its modules with the engine's scan.
bool TestCommands::startPlant(const QJsonArray &modules, const QJsonObject &plantKeys,
                              const EngineTimings &timings)
{
    const QJsonObject fleet = SimPlant::fleet(modules, plantKeys);
    if (!(sharesThePlant() ? plant.startReusing(fleet) : plant.start(fleet))) {
        qWarning("%s", qPrintable(plant.errorString()));
        return false;
    }
    // The set-up scan listens briefly and again, longer, for a module it
    // missed; the case on the tool's own timings scans as the tool does.
    const bool toolsScan = timings.scan.passes == ScanSchedule().passes
        && timings.scan.passInterval == ScanSchedule().passInterval;
    ScanResult result;
    int broadcasts = 0;
    for (int attempt = 0;
         attempt < (toolsScan ? 5 : SetUpScanAttempts) && this->modules.size() < modules.size();
         ++attempt) {
        // A module's commands go to the engine that listed it.
        this->modules.clear();
        engine.reset();
        EngineTimings attemptTimings = timings;
        if (!toolsScan)
            attemptTimings.scan = setUpScanSchedule(attempt);
        engine = std::make_unique<DeviceEngine>(attemptTimings);
        engine->setInterfaces(entries);
        QFuture<ScanResult> scan = engine->scan();
        if (!QTest::qWaitFor([&] { return scan.isFinished(); }, 10000))
            return false;
        result = scan.result();
        if (result.status == ScanResult::Ok)
            broadcasts += attemptTimings.scan.passes * attemptTimings.scan.sendsPerPass;
        this->modules = result.modules;
    }
    // The simulator logs a request once it has sent the answers: when it
    // has logged every broadcast, no line of the scan can come after the
    // log is reset, and its last answers are on their way.
    plant.waitFor(
        [&] { return plant.requestsOfKind(QStringLiteral("discovery")).size() >= broadcasts; });
    // Late answers to the scan are not the first command's.
    onSocket([](UdpTransport &transport) {
        while (waitForDatagram(transport, 30))
            transport.socket()->receiveDatagram();
        return 0;
    });
    plant.resetLog();
    return result.status == ScanResult::Ok && this->modules.size() == modules.size();
}

int TestCommands::onSocket(const std::function<int(UdpTransport &)> &step)
{
    return engine->run(
        [step](UdpTransport &transport, const CommandWaits &) { return step(transport); });
}

// Each request reaches a module twice (the two broadcasts), so an answered
// command leaves a second answer behind, which the next command drops once
// it has arrived. Commands sent back to back wait for it, as a user would.
void TestCommands::settle()
{
    // Silent commands leave nothing: then the wait simply ends.
    onSocket([](UdpTransport &transport) { return waitForDatagram(transport, 1000) ? 0 : 1; });
}

bool TestCommands::blinkAfterTheCommands(ModuleSnapshot *record)
{
    QByteArray text;
    commandsOf(record).blink(0, &text);
    return plant.waitFor([&] { return !plant.requests(key("Blink")).isEmpty(); });
}

ModuleSnapshot *TestCommands::find(const QString &ip)
{
    for (ModuleSnapshot &module : modules) {
        if (module.address.ipAddress.toString() == ip)
            return &module;
    }
    return nullptr;
}

void TestCommands::checkDataExchange_data()
{
    QTest::addColumn<QJsonObject>("keys");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("dataExchange");
    QTest::addColumn<int>("misses");

    const QJsonObject noKey {{key("text"), key("State: on\n")}};
    QTest::newRow("Enable") << QJsonObject {{key("dataExchange"), true}} << 1 << true << 0;
    QTest::newRow("Disable") << QJsonObject {} << 0 << false << 0;
    QTest::newRow("Enable of an encrypting module")
        << QJsonObject {{key("dataExchange"), true}, {key("coding"), true}} << 1 << true << 0;
    QTest::newRow("key missing three times")
        << QJsonObject {{key("dataExchange"), true},
                        {key("script"), QJsonObject {{key("checkDataExchange"), script(noKey)}}}}
        << -1 << false << 3;
    QTest::newRow("key missing once")
        << QJsonObject {{key("dataExchange"), true},
                        {key("script"),
                         QJsonObject {
                             {key("checkDataExchange"), QJsonArray {noKey, key("normal")}}}}}
        << 1 << true << 1;
    // A silent module leaves the flag as it was.
    QTest::newRow("silent") << QJsonObject {{key("script"),
                                             QJsonObject {{key("checkDataExchange"),
                                                           script(key("silent"))}}}}
                            << -3 << true << 0;
}

void TestCommands::checkDataExchange()
{
    QFETCH(QJsonObject, keys);
    QFETCH(int, result);
    QFETCH(bool, dataExchange);
    QFETCH(int, misses);
    QVERIFY(startPlant({moduleA(keys)}, {}, timingsFor(result == CommandNoAnswer)));
    ModuleSnapshot *record = find(IpA);
    record->dataExchange = true;
    for (int attempt = 0; attempt < misses; ++attempt)
        QTest::ignoreMessage(
            QtDebugMsg,
            qPrintable(QStringLiteral("Reading Data Exchange Mode failed %1").arg(attempt)));

    QCOMPARE(commandsOf(record).checkDataExchange(), result);
    QCOMPARE(record->dataExchange, dataExchange);

    const int requests = result == -1 ? misses : misses + 1;
    QVERIFY(blinkAfterTheCommands(record));
    QList<QJsonObject> sent = plant.requests();
    QCOMPARE(commandOf(sent.takeLast()), key("Blink: 0\n"));
    // A retry follows its answer at once and may take the answer to the
    // previous attempt's second broadcast: one attempt more, never fewer.
    QVERIFY2(sent.size() >= requests && sent.size() <= 3, qPrintable(QString::number(sent.size())));
    if (result == -1)
        QCOMPARE(sent.size(), 3);
    for (const QJsonObject &request : sent) {
        QCOMPARE(commandOf(request), key("Check Data_Exchange State\n"));
        // Always plain, also to a module that takes encrypted commands.
        QCOMPARE(request[key("encrypted")].toBool(), false);
        QCOMPARE(request[key("module")].toString(), key("A"));
    }
}

void TestCommands::staleDatagramIsNotTakenAsTheAnswer()
{
    QVERIFY(startPlant({moduleA()}));
    const QByteArray stale = "Data_Exchange: Enable\n";
    QVERIFY(plant.send(entries.first().ip(), Telegram::LocalPort, stale));
    QCOMPARE(
        onSocket([](UdpTransport &transport) { return waitForDatagram(transport, 5000) ? 0 : 1; }),
        0);
    QTest::ignoreMessage(QtDebugMsg, "Removed 22 from udp buf");

    QCOMPARE(commandsOf(find(IpA)).checkDataExchange(), 0);
    QCOMPARE(find(IpA)->dataExchange, false);
}

// A refusal from another host on the segment while the module takes its
// time: the command waits for the module's own answer.
void TestCommands::answerFromAnotherAddressIsNotTheModules()
{
    const QJsonArray slowly {QJsonObject {{key("answer"), key("normal")}, {key("delay"), 400}}};
    QVERIFY(startPlant({moduleA({{key("script"), QJsonObject {{key("setDeviceName"), slowly}}}})}));
    ModuleSnapshot *record = find(IpA);
    QByteArray text = Untouched;

    QFutureWatcher<int> watcher;
    watcher.setFuture(
        QtConcurrent::run([&] { return commandsOf(record).setDeviceName("Station 7", &text); }));
    QVERIFY(plant.waitFor([&] { return !plant.requests(key("Set Device Name")).isEmpty(); }));
    // From the plant's own address, not the module's.
    QVERIFY(plant.send(entries.first().ip(), Telegram::LocalPort, "Error: Name rejected\n"));
    QTRY_VERIFY_WITH_TIMEOUT(watcher.isFinished(), 10000);

    QCOMPARE(watcher.result(), int(CommandOk));
    QCOMPARE(text, Untouched);
    QCOMPARE(plant.state(key("A"))[key("name")].toString(), key("Station 7"));
}

// Real time: the tool's own scan and waits.
void TestCommands::changeIpMovesTheModuleAndReadsItBack()
{
    QVERIFY(startPlant({moduleA({{key("rand"), -77}})}, {}, EngineTimings()));
    ModuleSnapshot *record = find(IpA);
    const network_address request = newAddress(QStringLiteral("10.0.0.31"));
    QByteArray text = Untouched;

    QCOMPARE(commandsOf(record).changeIp(&request, &text, nullptr), int(ChangeOk));

    QCOMPARE(text, Untouched);
    QCOMPARE(record->address.ipAddress, QHostAddress(QStringLiteral("10.0.0.31")));
    QCOMPARE(record->address.gateway, QHostAddress(QStringLiteral("10.0.0.254")));
    QCOMPARE(record->rand, -77);
    const QList<QJsonObject> change = plant.requests(key("Change_IP"));
    QCOMPARE(change.size(), 1);
    QCOMPARE(commandOf(change.first()).toLatin1(), changeIpText(QStringLiteral("10.0.0.31")));
    QVERIFY2(!change.first().contains(key("problem")),
             qPrintable(change.first()[key("problem")].toString()));
    QCOMPARE(targetOf(change.first()), IpA);
    // The polls name the module by its new address until it answers there.
    const QList<QJsonObject> polls = plant.requestsOfKind(key("poll"));
    QVERIFY(!polls.isEmpty());
    for (const QJsonObject &poll : polls)
        QCOMPARE(targetOf(poll), key("10.0.0.31"));
    QCOMPARE(polls.last()[key("answered")].toBool(), true);
    QCOMPARE(plant.state(key("A"))[key("ip")].toString(), key("10.0.0.31"));
}

void TestCommands::changeIpToTheProtocolAddressSendsNothing()
{
    QVERIFY(startPlant({moduleA({{key("protocol"), 4}, {key("protocolIp"), key("10.0.0.60")}})}));
    ModuleSnapshot *record = find(IpA);
    const network_address request = newAddress(QStringLiteral("10.0.0.60"));
    QByteArray text = Untouched;

    QCOMPARE(commandsOf(record).changeIp(&request, &text, nullptr), int(ChangeSbEqualsAs));

    QCOMPARE(text, Untouched);
    QCOMPARE(record->address.ipAddress, QHostAddress(IpA));
    // Anything the change had sent would be logged before this blink.
    QCOMPARE(commandsOf(record).blink(0, &text), int(CommandOk));
    QVERIFY(plant.waitFor([&] { return !plant.requests(key("Blink")).isEmpty(); }));
    QCOMPARE(plant.requests().size(), 1);
}

void TestCommands::changeIpToAnAddressInUseSendsNothing()
{
    QVERIFY(startPlant({moduleA(), SimPlant::module(key("B"), IpB)}));
    ModuleSnapshot *record = find(IpA);
    QVERIFY(isAddressInUse(modules, *record, QHostAddress(IpB)));
    const network_address request = newAddress(IpB);
    QByteArray text = Untouched;

    QCOMPARE(commandsOf(record).changeIp(&request, &text, nullptr), int(ChangeAddressTaken));

    QCOMPARE(commandsOf(record).blink(0, &text), int(CommandOk));
    QVERIFY(plant.waitFor([&] { return !plant.requests(key("Blink")).isEmpty(); }));
    QCOMPARE(plant.requests().size(), 1);
    QCOMPARE(plant.state(key("A"))[key("ip")].toString(), IpA);
}

void TestCommands::changeIpOfASilentModuleTimesOutAfterEightyPolls()
{
    // It takes the change without a word, as a module does, then never
    // answers a poll.
    EngineTimings timings = silentModuleTimings();
    timings.commands.changeAnswerWait = changeTakenTimings().commands.changeAnswerWait;
    QVERIFY(
        startPlant({moduleA({{key("script"), QJsonObject {{key("poll"), script(key("silent"))}}}})},
                   {}, timings));
    ModuleSnapshot *record = find(IpA);
    const network_address request = newAddress(QStringLiteral("10.0.0.31"));
    QByteArray text;
    QElapsedTimer clock;
    clock.start();

    QCOMPARE(commandsOf(record).changeIp(&request, &text, nullptr), int(ChangeNoAnswer));

    const qint64 elapsed = clock.elapsed();
    qInfo("80 silent polls took %lld ms", elapsed);
    QVERIFY(elapsed >= 80 * engine->timings().commands.changePollWait);
    QCOMPARE(text, Timeout);
    QVERIFY(plant.waitFor([&] { return plant.requestsOfKind(key("poll")).size() >= 80; }));
    QTest::qWait(200);
    QCOMPARE(plant.requestsOfKind(key("poll")).size(), 80);
    // The record keeps what it knew.
    QCOMPARE(record->address.ipAddress, QHostAddress(IpA));
}

// The address change runs on a worker thread, which blocks while the engine
// serves it; this thread serves events and sets the flag.
void TestCommands::abortEndsChangeIpPollingAtTheNextCycle()
{
    // Polls of 100 ms, so that the log's count at the abort is the engine's.
    EngineTimings timings = changeTakenTimings();
    timings.commands.changePollWait = 100;
    QVERIFY(
        startPlant({moduleA({{key("script"), QJsonObject {{key("poll"), script(key("silent"))}}}})},
                   {}, timings));
    ModuleSnapshot *record = find(IpA);
    const network_address request = newAddress(QStringLiteral("10.0.0.31"));
    QByteArray text = Untouched;
    std::atomic_bool abort {false};

    QFutureWatcher<int> watcher;
    watcher.setFuture(
        QtConcurrent::run([&] { return commandsOf(record).changeIp(&request, &text, &abort); }));
    QVERIFY(plant.waitFor([&] { return plant.requestsOfKind(key("poll")).size() >= 3; }));
    abort = true;
    const int pollsAtAbort = plant.requestsOfKind(key("poll")).size();
    QTRY_VERIFY_WITH_TIMEOUT(watcher.isFinished(), 10000);

    QCOMPARE(watcher.result(), int(ChangeOk));
    QCOMPARE(text, Untouched);
    QTest::qWait(300);
    // At most the poll of the cycle running when the flag was set, and one
    // the log may not have shown yet then; without the flag 80 would follow.
    QVERIFY2(plant.requestsOfKind(key("poll")).size() <= pollsAtAbort + 2,
             qPrintable(QString::number(plant.requestsOfKind(key("poll")).size())));
    QCOMPARE(record->address.ipAddress, QHostAddress(IpA));
}

// Refusals of the two address changes: in the change's own answer, which
// ends it at once, or in the first poll's.
void TestCommands::refusal_data()
{
    QTest::addColumn<bool>("asIp");
    QTest::addColumn<QJsonObject>("keys");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("polled");

    const QJsonObject rejected {
        {key("script"),
         QJsonObject {
             {key("changeIp"), script(QJsonObject {{key("error"), key("Address rejected")}})},
             {key("changeAsIp"), script(QJsonObject {{key("error"), key("Address rejected")}})}}}};
    QTest::newRow("changeIp answered Error: msg")
        << false << rejected << int(ChangeModuleError) << QByteArray(" Address rejected") << false;
    QTest::newRow("changeAsIp answered Error: msg")
        << true << rejected << int(ChangeModuleError) << QByteArray(" Address rejected") << false;

    const QJsonObject busyPoll {
        {key("script"),
         QJsonObject {{key("poll"), script(QJsonObject {{key("error"), key("Busy\n")}})}}}};
    QTest::newRow("changeIp poll answered Error: msg")
        << false << busyPoll << int(ChangeModuleError) << QByteArray(" Busy\n") << true;

    const QJsonObject inPoll {{key("dataExchange"), true}};
    QTest::newRow("changeIp in data exchange")
        << false << inPoll << int(ChangeDataExchange) << Untouched << true;
    QTest::newRow("changeAsIp in data exchange")
        << true << inPoll << int(ChangeDataExchange) << Untouched << true;
    const QJsonObject inAnswer {{key("dataExchange"), true}, {key("refusal"), key("answer")}};
    QTest::newRow("changeIp in data exchange, said at once")
        << false << inAnswer << int(ChangeDataExchange) << Untouched << false;
    QTest::newRow("changeAsIp in data exchange, said at once")
        << true << inAnswer << int(ChangeDataExchange) << Untouched << false;
}

void TestCommands::refusal()
{
    QFETCH(bool, asIp);
    QFETCH(QJsonObject, keys);
    QFETCH(int, result);
    QFETCH(QByteArray, text);
    QFETCH(bool, polled);
    keys.insert(key("protocol"), 4);
    keys.insert(key("protocolIp"), key("10.0.0.60"));
    // A module that says its refusal in a poll took the change without a
    // word: no answer can end the change's own wait.
    QVERIFY(startPlant({moduleA(keys)}, {}, polled ? changeTakenTimings() : quickTimings()));
    ModuleSnapshot *record = find(IpA);
    QByteArray message = Untouched;

    if (asIp) {
        QCOMPARE(commandsOf(record).changeAsIp(key("10.0.0.61"), key("255.255.255.0"),
                                               key("10.0.0.254"), 0, &message),
                 result);
    } else {
        const network_address request = newAddress(QStringLiteral("10.0.0.31"));
        QCOMPARE(commandsOf(record).changeIp(&request, &message, nullptr), result);
    }

    QCOMPARE(message, text);
    QCOMPARE(record->address.ipAddress, QHostAddress(IpA));
    QCOMPARE(record->protocolIp, key("10.0.0.60"));
    if (polled) {
        QVERIFY(plant.waitFor([&] { return !plant.requestsOfKind(key("poll")).isEmpty(); }));
        return;
    }
    // Anything polled would be logged before this blink.
    settle();
    QCOMPARE(commandsOf(record).blink(0, &message), int(CommandOk));
    QVERIFY(plant.waitFor([&] { return !plant.requests(key("Blink")).isEmpty(); }));
    QVERIFY(plant.requestsOfKind(key("poll")).isEmpty());
}

void TestCommands::enableDhcp_data()
{
    QTest::addColumn<bool>("sync");
    QTest::addColumn<bool>("coding");
    QTest::addColumn<QString>("dhcp");

    QTest::newRow("Enable, plain module") << false << false << key("Enable");
    QTest::newRow("Enable Sync, plain module") << true << false << key("Enable Sync");
    QTest::newRow("Enable, encrypting module") << false << true << key("Enable");
}

void TestCommands::enableDhcp()
{
    QFETCH(bool, sync);
    QFETCH(bool, coding);
    QFETCH(QString, dhcp);
    QVERIFY(startPlant({moduleA({{key("coding"), coding}, {key("dhcpDelay"), 600}})},
                       {{key("dhcpPool"), QJsonArray {key("10.0.0.200")}}}));
    ModuleSnapshot *record = find(IpA);
    QByteArray text = Untouched;
    std::atomic_bool abort {false};

    QCOMPARE(commandsOf(record).enableDhcp(&text, &abort, sync), int(ChangeOk));

    QCOMPARE(text, Untouched);
    QCOMPARE(record->address.ipAddress, QHostAddress(QStringLiteral("10.0.0.200")));
    QCOMPARE(record->address.dhcp, dhcp);
    const QList<QJsonObject> switches = plant.requestsOfKind(key("enableDhcp"));
    QCOMPARE(switches.size(), 1);
    QCOMPARE(commandOf(switches.first()), QStringLiteral("Change_IP: \nDHCP: %1\n").arg(dhcp));
    // The switch always goes encrypted; the polls always plain, to the old address.
    QCOMPARE(switches.first()[key("encrypted")].toBool(), true);
    QCOMPARE(switches.first()[key("module")].toString(), key("A"));
    const QList<QJsonObject> polls = plant.requestsOfKind(key("dhcpPoll"));
    QVERIFY(polls.size() >= 2); // the lease takes 0.6 s, a poll 0.25 s
    QVERIFY(polls.size() <= 8);
    for (const QJsonObject &poll : polls) {
        QCOMPARE(commandOf(poll), key("STD_DATA\nIP_FROM_DHCP\n"));
        QCOMPARE(poll[key("encrypted")].toBool(), false);
        QCOMPARE(targetOf(poll), IpA);
    }
}

void TestCommands::enableDhcpStillAnsweringTheOldAddress_data()
{
    QTest::addColumn<QJsonObject>("behaviour");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("dhcp");
    QTest::addColumn<QByteArray>("text");

    // DHCP on, the lease not come within the eight polls: the switch took.
    QTest::newRow("lease pending")
        << QJsonObject {{key("dhcpDelay"), 60000}} << int(ChangeOk) << key("Enable") << Untouched;
    // The module answers the switch but never makes it (it could not read it):
    // the polls show DHCP off at the old address, which is no success.
    QTest::newRow("switch not taken")
        << QJsonObject {{key("script"),
                         QJsonObject {{key("enableDhcp"),
                                       script(QJsonObject {{key("text"), key("OK\n")}})}}}}
        << int(ChangeModuleError) << key("Disable")
        << QByteArray("The module did not switch to DHCP: it still answers with DHCP: Disable.");
}

void TestCommands::enableDhcpStillAnsweringTheOldAddress()
{
    QFETCH(QJsonObject, behaviour);
    QFETCH(int, result);
    QFETCH(QString, dhcp);
    QFETCH(QByteArray, text);
    // Every poll must be answered for the verdict, so each waits as long as
    // any answered command does; a quick poll missed on a busy machine would
    // end the switch as unanswered. No lease comes in either row, so the
    // polls need not be spread out to give it time.
    EngineTimings timings = quickTimings();
    timings.commands.dhcpPollWait = 500;
    timings.commands.dhcpPollCycle = 30;
    QVERIFY(startPlant({moduleA(behaviour)}, {{key("dhcpPool"), QJsonArray {key("10.0.0.200")}}},
                       timings));
    ModuleSnapshot *record = find(IpA);
    QCOMPARE(record->address.dhcp, key("Disable"));
    QByteArray message = Untouched;

    QCOMPARE(commandsOf(record).enableDhcp(&message, nullptr, false), result);

    QCOMPARE(plant.requestsOfKind(key("dhcpPoll")).size(), 8);
    // The last answer was parsed: the record says what the module reports.
    QCOMPARE(record->address.dhcp, dhcp);
    QCOMPARE(record->address.ipAddress, QHostAddress(IpA));
    QCOMPARE(message, text);
    QCOMPARE(plant.state(key("A"))[key("ip")].toString(), IpA);
}

// The lease is told by the address the answer names, not by a text search:
// 10.0.0.110 holds the text of the old 10.0.0.11.
void TestCommands::enableDhcpTakesALeaseThatBeginsWithTheOldAddress()
{
    // The one poll's answer decides the count, so it waits as long as any
    // answered command: a poll missed on a busy machine would be repeated.
    EngineTimings timings = quickTimings();
    timings.commands.dhcpPollWait = 500;
    QVERIFY(startPlant({moduleA({{key("dhcpDelay"), 0}})},
                       {{key("dhcpPool"), QJsonArray {key("10.0.0.110")}}}, timings));
    ModuleSnapshot *record = find(IpA);
    QByteArray text = Untouched;

    QCOMPARE(commandsOf(record).enableDhcp(&text, nullptr, false), int(ChangeOk));

    QCOMPARE(record->address.ipAddress, QHostAddress(key("10.0.0.110")));
    // The first poll after the switch already names the lease.
    QVERIFY(blinkAfterTheCommands(record));
    QCOMPARE(plant.requestsOfKind(key("dhcpPoll")).size(), 1);
}

void TestCommands::changeAsIp_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("dhcp");

    QTest::newRow("0") << 0 << key("Disable");
    QTest::newRow("1") << 1 << key("Enable");
    QTest::newRow("2") << 2 << key("Enable Sync");
    QTest::newRow("3") << 3 << key("Enable Sync");
    QTest::newRow("4") << 4 << key("Enable");
}

void TestCommands::changeAsIp()
{
    QFETCH(int, mode);
    QFETCH(QString, dhcp);
    QVERIFY(startPlant({moduleA({{key("protocol"), 6}, {key("protocolIp"), key("10.0.0.60")}})}, {},
                       changeTakenTimings()));
    ModuleSnapshot *record = find(IpA);
    QByteArray text = Untouched;

    QCOMPARE(commandsOf(record).changeAsIp(key("10.0.0.61"), key("255.255.0.0"), key("10.0.0.1"),
                                           mode, &text),
             int(ChangeOk));

    QCOMPARE(text, Untouched);
    QCOMPARE(record->protocolIp, key("10.0.0.61"));
    QCOMPARE(record->address.ethernetProtocolIp, key("10.0.0.61"));
    const QList<QJsonObject> change = plant.requests(key("Change_AS_IP"));
    QCOMPARE(change.size(), 1);
    QCOMPARE(commandOf(change.first()),
             QStringLiteral("Change_AS_IP:            IP-Addr Service:\t10.0.0.61 \n"
                            "             NetMask:\t\t\t255.255.0.0 \n"
                            "             Default Gateway:\t10.0.0.1 \n"
                            "             DHCP: %1\n")
                 .arg(dhcp));
    QVERIFY(!change.first().contains(key("problem")));
    const QJsonObject state = plant.state(key("A"));
    QCOMPARE(state[key("protocolDhcp")].toString(), dhcp);
    // The service address stays: the polls name it.
    for (const QJsonObject &poll : plant.requestsOfKind(key("poll")))
        QCOMPARE(targetOf(poll), IpA);
}

// The module answers its polls, but with the protocol address it had: the
// change did not take, whatever the answer says otherwise.
void TestCommands::changeAsIpNeedsTheRequestedAddress()
{
    QVERIFY(startPlant(
        {moduleA({{key("protocol"), 6},
                  {key("protocolIp"), key("10.0.0.60")},
                  {key("script"), QJsonObject {{key("poll"), script(key("previous"))}}}})},
        {}, changeTakenTimings()));
    ModuleSnapshot *record = find(IpA);
    const QString serial = record->address.serialNo;
    QByteArray text = Untouched;

    QCOMPARE(commandsOf(record).changeAsIp(key("10.0.0.61"), key("255.255.0.0"), key("10.0.0.1"), 0,
                                           &text),
             int(ChangeNoAnswer));

    QCOMPARE(text, Timeout);
    QCOMPARE(record->protocolIp, key("10.0.0.60"));
    QCOMPARE(record->address.serialNo, serial);
    QCOMPARE(record->address.ipAddress, QHostAddress(IpA));
}

// An answer that is not the polled module's record (a late answer to some
// other request) does not end the polls, and never empties the record.
void TestCommands::strayPollAnswerIsNotTheNewState_data()
{
    QTest::addColumn<bool>("asIp");
    QTest::newRow("changeIp") << false;
    QTest::newRow("changeAsIp") << true;
}

void TestCommands::strayPollAnswerIsNotTheNewState()
{
    QFETCH(bool, asIp);
    const QJsonArray polls {QJsonObject {{key("text"), key("Blink: OK\n")}}, key("normal")};
    QVERIFY(startPlant({moduleA({{key("protocol"), 6},
                                 {key("protocolIp"), key("10.0.0.60")},
                                 {key("script"), QJsonObject {{key("poll"), polls}}}})},
                       {}, changeTakenTimings()));
    ModuleSnapshot *record = find(IpA);
    const QString serial = record->address.serialNo;
    QByteArray text = Untouched;

    if (asIp) {
        QCOMPARE(commandsOf(record).changeAsIp(key("10.0.0.61"), key("255.255.255.0"),
                                               key("10.0.0.254"), 0, &text),
                 int(ChangeOk));
        QCOMPARE(record->protocolIp, key("10.0.0.61"));
        QCOMPARE(record->address.ipAddress, QHostAddress(IpA));
    } else {
        const network_address request = newAddress(QStringLiteral("10.0.0.31"));
        QCOMPARE(commandsOf(record).changeIp(&request, &text, nullptr), int(ChangeOk));
        QCOMPARE(record->address.ipAddress, QHostAddress(QStringLiteral("10.0.0.31")));
    }
    QCOMPARE(text, Untouched);
    QCOMPARE(record->address.serialNo, serial);
    QCOMPARE(record->address.gateway, QHostAddress(QStringLiteral("10.0.0.254")));
    QCOMPARE(record->address.protocolName, key("ModbusTcp"));
    QVERIFY(plant.requestsOfKind(key("poll")).size() >= 2);
}

// A command runs on a worker while the record's owner may read the record:
// it works from its own copy and hands what it learned back as a value,
// which only the owner writes into the record.
void TestCommands::commandLeavesTheRecordToItsOwner_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QJsonObject>("keys");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");

    const QJsonObject modbus {{key("protocol"), 6}, {key("protocolIp"), key("10.0.0.60")}};
    QTest::newRow("changeIp") << key("changeIp") << QJsonObject {} << key("ip") << IpA
                              << key("10.0.0.31");
    QTest::newRow("changeAsIp") << key("changeAsIp") << modbus << key("protocolIp")
                                << key("10.0.0.60") << key("10.0.0.61");
    QTest::newRow("enableDhcp") << key("enableDhcp") << QJsonObject {{key("dhcpDelay"), 0}}
                                << key("ip") << IpA << key("10.0.0.200");
    QTest::newRow("setDeviceName")
        << key("setDeviceName") << QJsonObject {{key("name"), key("tank-a")}} << key("name")
        << key("tank-a") << key("Station 7");
    QTest::newRow("checkDataExchange")
        << key("checkDataExchange") << QJsonObject {{key("dataExchange"), true}}
        << key("dataExchange") << key("no") << key("yes");
}

void TestCommands::commandLeavesTheRecordToItsOwner()
{
    QFETCH(QString, command);
    QFETCH(QJsonObject, keys);
    QFETCH(QString, field);
    QFETCH(QString, before);
    QFETCH(QString, after);
    QVERIFY(startPlant({moduleA(keys)}, {{key("dhcpPool"), QJsonArray {key("10.0.0.200")}}},
                       changeTakenTimings()));
    ModuleSnapshot *record = find(IpA);
    record->dataExchange = false;
    QCOMPARE(fieldOf(*record, field), before);

    const DeviceCommands commands(engine.get(), *record);
    QFutureWatcher<CommandResult> watcher;
    watcher.setFuture([&commands, command] {
        if (command == QLatin1String("changeIp"))
            return commands.changeIp(newAddress(QStringLiteral("10.0.0.31")), nullptr);
        if (command == QLatin1String("changeAsIp"))
            return commands.changeAsIp(key("10.0.0.61"), key("255.255.255.0"), key("10.0.0.1"), 0);
        if (command == QLatin1String("enableDhcp"))
            return commands.enableDhcp(nullptr, false);
        if (command == QLatin1String("setDeviceName"))
            return commands.setDeviceName("Station 7");
        return commands.checkDataExchange();
    }());
    QTRY_VERIFY_WITH_TIMEOUT(watcher.isFinished(), 20000);
    const CommandResult result = watcher.result();

    QVERIFY(result.code == CommandOk
            || (command == QLatin1String("checkDataExchange") && result.code == 1));
    QVERIFY(!result.message);
    // The module has changed; its record has not, until the owner says so.
    QCOMPARE(fieldOf(*record, field), before);
    // An address change learns the module's whole record from its polls.
    const bool wholeRecord = command != QLatin1String("setDeviceName")
        && command != QLatin1String("checkDataExchange");
    QCOMPARE(bool(result.state), wholeRecord);
    if (wholeRecord) {
        QCOMPARE(fieldOf(*result.state, field), after);
        QCOMPARE(result.state->address.serialNo, record->address.serialNo);
    }

    // Meanwhile the owner renumbered the table and, unless this command
    // learns the name, applied another command's new name: applying this
    // one changes only what it learned.
    record->numberText = key("7.L");
    if (!wholeRecord && field != QLatin1String("name"))
        record->address.deviceName = key("renamed meanwhile");
    record->apply(result);
    QCOMPARE(fieldOf(*record, field), after);
    QCOMPARE(record->numberText, key("7.L"));
    if (!wholeRecord && field != QLatin1String("name"))
        QCOMPARE(record->address.deviceName, key("renamed meanwhile"));
}

namespace {

// The changes a runner reports, with how many of the requests had ended for
// their callers when each was heard.
class ChangeLog : public ChangeListener
{
public:
    void changeSent(const ModuleSnapshot &module, const SentChange &change) override
    {
        QMutexLocker lock(&guard);
        QVector<bool> ended;
        for (const QFuture<CommandResult> &request : qAsConst(requests))
            ended.append(request.isFinished());
        heard.append({module.address.deviceName, change.to[key("name")].toString(), ended});
    }
    struct Heard
    {
        QString from;
        QString to;
        // Whether each request had ended when the change was heard.
        QVector<bool> ended;
    };
    void watch(const QList<QFuture<CommandResult>> &made)
    {
        QMutexLocker lock(&guard);
        requests = made;
    }
    QList<Heard> changes()
    {
        QMutexLocker lock(&guard);
        return heard;
    }

private:
    QMutex guard;
    QList<QFuture<CommandResult>> requests;
    QList<Heard> heard;
};

} // namespace

// Requests made one after the other on this thread, none waited for: the
// engine serves them in that order, each future ends in that order, and
// each change reaches the listener (the journal) before its caller sees
// its result, so an intent written before it is paired with it.
void TestCommands::requestsQueuedWithoutWaitingEndInOrder()
{
    QVERIFY(startPlant({moduleA()}));
    ChangeLog log;
    engine->setChangeListener(&log);
    const DeviceCommands commands(engine.get(), *find(IpA));

    // The engine is held until the listener knows the requests, so that it
    // can tell whether a change's own request had ended when it was heard.
    QSemaphore gate;
    engine->submit([&gate](UdpTransport &, const CommandWaits &) {
        gate.acquire();
        return 0;
    });
    const QList<QFuture<CommandResult>> requests {
        commands.setDeviceName("first"), commands.blink(5000), commands.setDeviceName("second")};
    log.watch(requests);
    gate.release();
    QStringList ended;
    std::vector<std::unique_ptr<QFutureWatcher<CommandResult>>> watchers;
    for (int index = 0; index < requests.size(); ++index) {
        watchers.push_back(std::make_unique<QFutureWatcher<CommandResult>>());
        QFutureWatcher<CommandResult> *watcher = watchers.back().get();
        connect(watcher, &QFutureWatcher<CommandResult>::finished, this,
                [&, index] { ended.append(QString::number(index)); });
        watcher->setFuture(requests.at(index));
    }
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 3, 20000);
    engine->setChangeListener(nullptr);

    QCOMPARE(ended, QStringList({key("0"), key("1"), key("2")}));
    for (const QFuture<CommandResult> &request : requests)
        QCOMPARE(request.result().code, int(CommandOk));
    QStringList sent;
    for (const QJsonObject &request : plant.requests())
        sent.append(commandOf(request));
    QCOMPARE(sent,
             QStringList({key("Set Device Name: first\n"), key("Blink: 5000\n"),
                          key("Set Device Name: second\n")}));
    QCOMPARE(plant.state(key("A"))[key("name")].toString(), key("second"));
    // Each change was heard before its own request had ended; both came
    // from the same copy of the record; the LED is no change.
    const QList<ChangeLog::Heard> heard = log.changes();
    QCOMPARE(heard.size(), 2);
    QCOMPARE(heard.at(0).to, key("first"));
    QCOMPARE(heard.at(0).ended, QVector<bool>({false, false, false}));
    QCOMPARE(heard.at(1).to, key("second"));
    QCOMPARE(heard.at(1).ended, QVector<bool>({true, true, false}));
    QCOMPARE(heard.at(1).from, heard.at(0).from);
}

void TestCommands::encryption_data()
{
    QTest::addColumn<bool>("coding");
    QTest::newRow("Coding implemented") << true;
    QTest::newRow("plain module") << false;
}

// Every command the tool has for one module, and how each went out. The
// lease comes at once: how the DHCP poll goes out is the question here, not
// how long the polls go on.
void TestCommands::encryption()
{
    QFETCH(bool, coding);
    QVERIFY(startPlant({moduleA({{key("coding"), coding},
                                 {key("encryptAnswers"), coding},
                                 {key("protocol"), 4},
                                 {key("protocolIp"), key("10.0.0.60")},
                                 {key("rebootTime"), 0},
                                 {key("dhcpDelay"), 0}})},
                       {{key("dhcpPool"), QJsonArray {key("10.0.0.200")}}}, changeTakenTimings()));
    ModuleSnapshot *record = find(IpA);
    QCOMPARE(record->codingImplemented, coding);
    QByteArray text;
    network_address asAddress;

    QCOMPARE(commandsOf(record).checkDataExchange(), 0);
    settle();
    QCOMPARE(commandsOf(record).getAsIp(&asAddress, &text), 0);
    settle();
    QCOMPARE(commandsOf(record).setDeviceName("station-7", &text), 0);
    settle();
    QCOMPARE(commandsOf(record).getProcessVersions(&text, 1024), 0);
    settle();
    QCOMPARE(commandsOf(record).getMac(&text, 1024), 0);
    settle();
    QCOMPARE(commandsOf(record).blink(5000, &text), 0);
    settle();
    QCOMPARE(commandsOf(record).resetRecoveryStatus(&text), 0);
    settle();
    QCOMPARE(commandsOf(record).uploadServiceFile(&text), 0);
    settle();
    QCOMPARE(commandsOf(record).reboot(&text), 0);
    settle();
    QCOMPARE(commandsOf(record).changeAsIp(key("10.0.0.61"), key("255.255.255.0"),
                                           key("10.0.0.254"), 0, &text),
             int(ChangeOk));
    settle();
    const network_address request = newAddress(QStringLiteral("10.0.0.31"));
    QCOMPARE(commandsOf(record).changeIp(&request, &text, nullptr), int(ChangeOk));
    settle();
    QCOMPARE(commandsOf(record).enableDhcp(&text, nullptr, false), int(ChangeOk));
    settle();
    QVERIFY(blinkAfterTheCommands(record));

    const QStringList perModule {key("getAsIp"),
                                 key("setDeviceName"),
                                 key("getProcessVersions"),
                                 key("getMac"),
                                 key("blink"),
                                 key("resetRecoveryStatus"),
                                 key("uploadServiceFile"),
                                 key("reboot"),
                                 key("changeAsIp"),
                                 key("changeIp"),
                                 key("poll")};
    const QList<QJsonObject> sent = plant.requests();
    QSet<QString> kinds;
    for (const QJsonObject &request : sent) {
        const QString kind = request[key("kind")].toString();
        kinds << kind;
        QVERIFY2(!request.contains(key("problem")), qPrintable(request[key("problem")].toString()));
        bool encrypted = coding;
        if (kind == QLatin1String("checkDataExchange") || kind == QLatin1String("dhcpPoll"))
            encrypted = false;
        else if (kind == QLatin1String("enableDhcp"))
            encrypted = true;
        else
            QVERIFY2(perModule.contains(kind), qPrintable(kind));
        QCOMPARE(request[key("encrypted")].toBool(), encrypted);
    }
    for (const QString &kind : perModule)
        QVERIFY2(kinds.contains(kind), qPrintable(kind));
    QVERIFY(kinds.contains(key("dhcpPoll")));
}

void TestCommands::service_data()
{
    QTest::addColumn<QJsonObject>("keys");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("argument");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("sent");

    auto scripted = [](const char *command, const QJsonValue &step) {
        return QJsonObject {{key("script"), QJsonObject {{key(command), script(step)}}}};
    };

    QTest::newRow("blink") << QJsonObject {} << key("blink") << QByteArray("5000") << 0 << Untouched
                           << key("Blink: 5000\n");
    QTest::newRow("blink off, encrypted") << QJsonObject {{key("coding"), true}} << key("blink")
                                          << QByteArray("0") << 0 << Untouched << key("Blink: 0\n");
    QTest::newRow("reboot unanswered") << scripted("reboot", key("silent")) << key("reboot")
                                       << QByteArray() << -3 << Timeout << key("Reboot\n");
    QTest::newRow("reset recovery status refused")
        << scripted("resetRecoveryStatus", QJsonObject {{key("error"), key("Not now\n")}})
        << key("resetRecoveryStatus") << QByteArray() << -4 << QByteArray(" Not now\n")
        << key("Reset Recovery Status\n");
    QTest::newRow("refusal without a colon")
        << scripted("reboot", QJsonObject {{key("text"), key("Reboot Error\n")}}) << key("reboot")
        << QByteArray() << -4 << QByteArray("Error\n") << key("Reboot\n");
    QTest::newRow("upload from a Version2 module")
        << QJsonObject {} << key("uploadServiceFile") << QByteArray() << 0 << Untouched
        << key("Upload Service File: \n");
    QTest::newRow("upload without Version2")
        << QJsonObject {{key("serviceFile"), QJsonObject {{key("version"), 1}}}}
        << key("uploadServiceFile") << QByteArray() << -5
        << QByteArray("Function not supported by the device.") << key("Upload Service File: \n");
    QTest::newRow("upload unanswered")
        << scripted("uploadServiceFile", key("silent")) << key("uploadServiceFile") << QByteArray()
        << -3 << Timeout << key("Upload Service File: \n");

    QTest::newRow("device name") << QJsonObject {} << key("setDeviceName")
                                 << QByteArray("Station 7") << 0 << Untouched
                                 << key("Set Device Name: Station 7\n");
    const QByteArray longest(240, 'n');
    QTest::newRow("device name of 240 characters, encrypted")
        << QJsonObject {{key("coding"), true}} << key("setDeviceName") << longest << 0 << Untouched
        << QStringLiteral("Set Device Name: %1\n").arg(QString::fromLatin1(longest));
    QTest::newRow("device name refused")
        << scripted("setDeviceName", QJsonObject {{key("error"), key("Invalid device name\n")}})
        << key("setDeviceName") << QByteArray("Station 7") << 21
        << QByteArray(" Invalid device name\n") << key("Set Device Name: Station 7\n");
    QTest::newRow("device name refused without a message")
        << scripted("setDeviceName", QJsonObject {{key("text"), key("Error:")}})
        << key("setDeviceName") << QByteArray("Station 7") << 1 << QByteArray()
        << key("Set Device Name: Station 7\n");
    QTest::newRow("device name unanswered")
        << scripted("setDeviceName", key("silent")) << key("setDeviceName")
        << QByteArray("Station 7") << -3 << Timeout << key("Set Device Name: Station 7\n");
    const QJsonObject versions {{key("versions"), key("Firmware: V9.1\n")}};
    QTest::newRow("process versions")
        << versions << key("getProcessVersions") << QByteArray("1024") << 0
        << QByteArray("Firmware: V9.1\n") << key("Get Process Versions\n");
    QTest::newRow("process versions cut to the caller's buffer")
        << versions << key("getProcessVersions") << QByteArray("8") << 0 << QByteArray("Firmware")
        << key("Get Process Versions\n");
    QTest::newRow("process versions unanswered")
        << scripted("getProcessVersions", key("silent")) << key("getProcessVersions")
        << QByteArray("1024") << -3 << QByteArray() << key("Get Process Versions\n");
    QTest::newRow("null device name")
        << QJsonObject {} << key("setDeviceName") << QByteArray() << -1 << Untouched << QString();
}

void TestCommands::service()
{
    QFETCH(QJsonObject, keys);
    QFETCH(QString, command);
    QFETCH(QByteArray, argument);
    QFETCH(int, result);
    QFETCH(QByteArray, text);
    QFETCH(QString, sent);
    QVERIFY(startPlant({moduleA(keys)}, {}, timingsFor(result == CommandNoAnswer)));
    ModuleSnapshot *record = find(IpA);
    const QString nameBefore = record->address.deviceName;
    QByteArray message = Untouched;

    int got = 0;
    if (command == QLatin1String("blink"))
        got = commandsOf(record).blink(argument.toInt(), &message);
    else if (command == QLatin1String("reboot"))
        got = commandsOf(record).reboot(&message);
    else if (command == QLatin1String("resetRecoveryStatus"))
        got = commandsOf(record).resetRecoveryStatus(&message);
    else if (command == QLatin1String("uploadServiceFile"))
        got = commandsOf(record).uploadServiceFile(&message);
    else if (command == QLatin1String("setDeviceName"))
        got = commandsOf(record).setDeviceName(argument, &message);
    else if (command == QLatin1String("getProcessVersions"))
        got = commandsOf(record).getProcessVersions(&message, argument.toInt());
    QCOMPARE(got, result);
    QCOMPARE(message, text);

    if (command == QLatin1String("setDeviceName")) {
        QCOMPARE(record->address.deviceName,
                 result == 0 ? QString::fromLatin1(argument) : nameBefore);
        if (result == 0)
            QCOMPARE(plant.state(key("A"))[key("name")].toString(), QString::fromLatin1(argument));
    }
    if (sent.isEmpty()) {
        QCOMPARE(commandsOf(record).blink(0, &message), 0);
        QVERIFY(plant.waitFor([&] { return !plant.requests(key("Blink")).isEmpty(); }));
        QCOMPARE(plant.requests().size(), 1);
        return;
    }
    QVERIFY(plant.waitFor([&] { return !plant.requests().isEmpty(); }));
    const QList<QJsonObject> requests = plant.requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(commandOf(requests.first()), sent);
    QCOMPARE(requests.first()[key("module")].toString(), key("A"));
    QCOMPARE(requests.first()[key("encrypted")].toBool(), keys[key("coding")].toBool());
}

void TestCommands::blinkWithoutSocket()
{
    QVERIFY(startPlant({moduleA()}));
    onSocket([](UdpTransport &transport) {
        transport.close();
        return 0;
    });
    QByteArray text;

    QCOMPARE(commandsOf(find(IpA)).blink(5000, &text), int(CommandNoSocket));

    QCOMPARE(text, QByteArray("Can't create a socket!\nPlease restart the program."));
    QByteArray other = Untouched;
    QCOMPARE(commandsOf(find(IpA)).reboot(&other), int(CommandNoSocket));
    QCOMPARE(other, Untouched);
    QTest::qWait(300);
    QVERIFY(plant.requests().isEmpty());
}

void TestCommands::getMac_data()
{
    QTest::addColumn<QJsonObject>("keys");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("text");

    const QJsonArray macs {key("00-1A-2B-3C-4D-5E"), key("00-00-00-00-00-01"),
                           key("FF-EE-DD-CC-BB-AA"), key("02-00-00-00-00-00"),
                           key("00-1A-2B-3C-4D-62")};
    const QByteArray lines = "Device     \t00-1A-2B-3C-4D-5E\n"
                             "Port1     \t00-00-00-00-00-01\n"
                             "Port2     \tFF-EE-DD-CC-BB-AA\n"
                             "ServBus     \t02-00-00-00-00-00\n"
                             "Debug     \t00-1A-2B-3C-4D-62\n";
    QTest::newRow("five addresses") << QJsonObject {{key("macs"), macs}} << 1024 << 0 << lines;
    QTest::newRow("five addresses, encrypted both ways")
        << QJsonObject {{key("macs"), macs}, {key("coding"), true}, {key("encryptAnswers"), true}}
        << 1024 << 0 << lines;
    QTest::newRow("limit above the buffer")
        << QJsonObject {{key("macs"), macs}} << 100000 << 0 << lines;
    const QByteArray shortLines = "Device     \t00-1A-2B-3C-00-00\n"
                                  "Port1     \t00-00-00-00-00-00\n"
                                  "Port2     \t00-00-00-00-00-00\n"
                                  "ServBus     \t00-00-00-00-00-00\n"
                                  "Debug     \t00-00-00-00-00-00\n";
    QTest::newRow("answer of four bytes")
        << QJsonObject {{key("script"),
                         QJsonObject {
                             {key("getMac"), script(QJsonObject {{key("hex"), key("001a2b3c")}})}}}}
        << 1024 << 0 << shortLines;
    QTest::newRow("limit of four bytes")
        << QJsonObject {{key("macs"), macs}} << 4 << 0 << shortLines;
    QTest::newRow("refused")
        << QJsonObject {{key("script"),
                         QJsonObject {
                             {key("getMac"),
                              script(QJsonObject {{key("error"), key("Not allowed\n")}})}}}}
        << 1024 << -4 << QByteArray("Error: Not allowed\n");
    QTest::newRow("unanswered")
        << QJsonObject {{key("script"), QJsonObject {{key("getMac"), script(key("silent"))}}}}
        << 1024 << -3 << Untouched;
}

void TestCommands::getMac()
{
    QFETCH(QJsonObject, keys);
    QFETCH(int, length);
    QFETCH(int, result);
    QFETCH(QByteArray, text);
    QVERIFY(startPlant({moduleA(keys)}, {}, timingsFor(result == CommandNoAnswer)));
    QByteArray lines = Untouched;

    QCOMPARE(commandsOf(find(IpA)).getMac(&lines, length), result);

    QCOMPARE(lines, text);
    QVERIFY(plant.waitFor([&] { return !plant.requests().isEmpty(); }));
    QCOMPARE(commandOf(plant.requests().first()), key("Get Mac\n"));
}

void TestCommands::getAsIp_data()
{
    QTest::addColumn<QJsonObject>("keys");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("requests");

    const QByteArray answer = "AS_IP\nIP-Addr: 10.0.0.60\nNetMask: 255.255.0.0\n"
                              "Default Gateway: 10.0.0.254\nDHCP: Disable\n";
    QTest::newRow("answered") << QJsonObject {} << 0 << answer << 1;
    QTest::newRow("answered after two silent attempts")
        << QJsonObject {{key("script"),
                         QJsonObject {{key("getAsIp"),
                                       QJsonArray {QJsonObject {{key("answer"), key("silent")},
                                                                {key("times"), 2}},
                                                   key("normal")}}}}}
        << 0 << answer << 3;
    QTest::newRow("answer without AS_IP")
        << QJsonObject {{key("script"),
                         QJsonObject {{key("getAsIp"),
                                       script(QJsonObject {{key("text"), key("No protocol\n")}})}}}}
        << -1 << QByteArray("No protocol\n") << 1;
    QTest::newRow("silent") << QJsonObject {{key("script"),
                                             QJsonObject {{key("getAsIp"), script(key("silent"))}}}}
                            << -1 << Timeout << 10;
}

void TestCommands::getAsIp()
{
    QFETCH(QJsonObject, keys);
    QFETCH(int, result);
    QFETCH(QByteArray, text);
    QFETCH(int, requests);
    keys.insert(key("protocol"), 4);
    keys.insert(key("protocolIp"), key("10.0.0.60"));
    keys.insert(key("protocolMask"), key("255.255.0.0"));
    keys.insert(key("protocolGateway"), key("10.0.0.254"));
    keys.insert(key("protocolDhcp"), key("Disable"));
    QVERIFY(startPlant({moduleA(keys)}, {}, timingsFor(text == Timeout)));
    network_address asAddress;
    QByteArray message = Untouched;
    if (text.startsWith("No protocol"))
        QTest::ignoreMessage(QtDebugMsg, "Reading AS IP failed with: No protocol\n");
    QElapsedTimer clock;
    clock.start();

    QCOMPARE(commandsOf(find(IpA)).getAsIp(&asAddress, &message), result);

    if (requests == 10) {
        qInfo("ten silent attempts took %lld ms", clock.elapsed());
        QVERIFY(clock.elapsed() >= 10 * engine->timings().commands.asIpWait);
    }
    QCOMPARE(message, text);
    if (result == 0) {
        QCOMPARE(asAddress.ipAddress, QHostAddress(QStringLiteral("10.0.0.60")));
        QCOMPARE(asAddress.netMask, QHostAddress(QStringLiteral("255.255.0.0")));
        QCOMPARE(asAddress.gateway, QHostAddress(QStringLiteral("10.0.0.254")));
        QCOMPARE(asAddress.dhcp, key("Disable"));
    } else {
        QVERIFY(asAddress.ipAddress.isNull());
    }
    QVERIFY(blinkAfterTheCommands(find(IpA)));
    QList<QJsonObject> sent = plant.requests();
    QCOMPARE(commandOf(sent.takeLast()), key("Blink: 0\n"));
    QCOMPARE(sent.size(), requests);
    for (const QJsonObject &request : sent)
        QCOMPARE(commandOf(request), key("Get_AS_IP\n"));
}

QTEST_GUILESS_MAIN(TestCommands)
#include "tst_commands.moc"
