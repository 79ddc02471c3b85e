/*
 * Drives a single Module directly, with no network and no real clock. Each call passes an explicit
 * millisecond timestamp, so waits are exact comparisons. send() parses the request text into a
 * Command and hands it to Module::handle() with the PC's address as sender. FakeHost stands in for
 * the module's surroundings: it leases DHCP addresses from a list and records every address taken,
 * service file requested and change reported, so the tests can check those records against the
 * Reply and the module's config(). Every test builds a fresh module from config(), so no state is
 * shared between tests.
 */
#include "sim/answertext.h"
#include "sim/module.h"

#include <QJsonArray>
#include <QtTest>

// A module's behaviour over time, driven with a clock of its own: what the
// later tests of the tool rely on (state that lasts, refusals where the tool
// reads them, scripts consumed one request at a time).
class TestSimModule : public QObject
{
    Q_OBJECT

private slots:
    void scriptStepsAreTakenOneByOneAndTheLastRepeats();
    void scriptedTextChangesNothing();
    void addressChangeLastsAndPollsFollowIt();
    void dataExchangeRefusalAnswersThePoll();
    void dataExchangeRefusalInTheAnswer();
    void dhcpLeaseFromThePoolAndItsFailure();
    void protocolAddressChange();
    void blinkingEndsUnlessKeptAlive();
    void resetRecoveryStatusEndsTheUpdate();
    void deviceName_data();
    void deviceName();
    void serviceFileVersions();
    void malformedCommandsAreRefused();
};

namespace {

// One change reported to the host: its name and new value. The old value the host receives is
// dropped.
struct Change
{
    QString what;
    QJsonValue to;
};

// Host seen by the module, with every callback turned into a list the tests can inspect
// afterwards.
class FakeHost : public ModuleHost
{
public:
    // No module has a partner here, which matches the nullptr that
    // addressChangeLastsAndPollsFollowIt passes to AnswerText::record when it compares records.
    const ModuleConfig *partnerOf(const ModuleConfig &) const override { return nullptr; }
    QHostAddress leaseAddress(const Module &) override
    {
        // Leases go out in list order. An empty pool yields a null QHostAddress, which is how
        // dhcpLeaseFromThePoolAndItsFailure makes the second lease fail and the module fall back
        // to 169.254.1.1.
        return pool.isEmpty() ? QHostAddress() : pool.takeFirst();
    }
    void addressTaken(const Module &module) override { taken << module.config().ip; }
    void serviceFileRequested(const Module &, const QHostAddress &requester) override
    {
        // serviceFileVersions expects exactly one entry, Pc, and no second entry once the module
        // refuses the upload.
        uploads << requester;
    }
    void changed(const Module &, const QString &what, const QJsonValue &,
                 const QJsonValue &to) override
    {
        changes << Change {what, to};
    }

    QList<QHostAddress> pool;
    QList<QHostAddress> taken;
    QList<QHostAddress> uploads;
    QList<Change> changes;
};

// Sender address handed to every command through send(), and the requester that
// serviceFileVersions expects in uploads.
const QHostAddress Pc(QStringLiteral("10.0.0.1"));

ModuleConfig config()
{
    ModuleConfig config;
    config.id = QStringLiteral("A");
    config.serial = "001002003004005";
    config.ip = QHostAddress(QStringLiteral("10.0.0.11"));
    config.gateway = QHostAddress(QStringLiteral("10.0.0.254"));
    config.mac = QByteArray::fromHex("001a2b3c4d5e");
    config.name = "press-1";
    config.rand = 77;
    return config;
}

// The whitespace layout must be exact. malformedCommandsAreRefused collapses the three tabs before
// the net mask into one, and that alone makes the module answer "Error:" and keep 10.0.0.11.
QByteArray changeIpText(const char *address)
{
    return QByteArray("Change_IP:            IP-Addr Service:\t") + address
        + " \n             NetMask:\t\t\t255.255.255.0 \n"
          "             Default Gateway:\t10.0.0.254 \n             DHCP: Disable\n";
}

// now defaults to 0 for tests where timing plays no part. Timed tests pass the same clock value
// they give advance() and isDeaf().
Reply send(Module &module, FakeHost &host, const QByteArray &text, qint64 now = 0)
{
    return module.handle(Command::parse(text), now, Pc, host);
}

} // namespace

// The script has three steps: a default step (normal answer), a Text step "X" with delay 40, and a
// Silent step. By the replies expected, the requests get OK, X, X, then silence for every later
// request, because the last step repeats.
void TestSimModule::scriptStepsAreTakenOneByOneAndTheLastRepeats()
{
    ModuleConfig configured = config();
    configured.script.insert(QStringLiteral("blink"),
                             {ScriptStep {}, ScriptStep {ScriptStep::Text, "X", 40, 2},
                              ScriptStep {ScriptStep::Silent, {}, -1, 1}});
    Module module(configured);
    FakeHost host;
    QCOMPARE(send(module, host, "Blink: 5000\n").text, QByteArray("Blink: OK\n"));
    const Reply scripted = send(module, host, "Blink: 5000\n");
    QCOMPARE(scripted.text, QByteArray("X"));
    QCOMPARE(scripted.delay, 40);
    QCOMPARE(send(module, host, "Blink: 5000\n").text, QByteArray("X"));
    // Three silent replies in a row show the last step repeating rather than the script running
    // out.
    for (int i = 0; i < 3; ++i)
        QVERIFY(send(module, host, "Blink: 5000\n").silent);
    // Other commands have scripts of their own.
    QCOMPARE(send(module, host, "Reboot\n").text, QByteArray("Reboot: OK\n"));

    // A script given anew starts at its first step.
    module.reconfigure(configured, {QStringLiteral("blink")});
    // Naming "blink" in reconfigure rewinds its script, so even "Blink: 0" gets the default step's
    // normal answer.
    QCOMPARE(send(module, host, "Blink: 0\n").text, QByteArray("Blink: OK\n"));
}

void TestSimModule::scriptedTextChangesNothing()
{
    ModuleConfig configured = config();
    configured.script.insert(QStringLiteral("changeIp"),
                             {ScriptStep {ScriptStep::Error, "msg", -1, 1}});
    Module module(configured);
    FakeHost host;
    QCOMPARE(send(module, host, changeIpText("10.0.0.50")).text, QByteArray("Error: msg"));
    QCOMPARE(module.config().ip, QHostAddress(QStringLiteral("10.0.0.11")));
    QVERIFY(host.changes.isEmpty());
}

void TestSimModule::addressChangeLastsAndPollsFollowIt()
{
    ModuleConfig configured = config();
    // With changeDelay 300 and the change sent at 1000, the module is deaf for 1000 to 1299 and
    // hears again from 1300. The poll script answers normally once, then with the pre-change
    // record.
    configured.changeDelay = 300;
    configured.script.insert(QStringLiteral("poll"),
                             {ScriptStep {}, ScriptStep {ScriptStep::Previous, {}, -1, 1}});
    Module module(configured);
    FakeHost host;
    // Accepted without an answer: the polls tell.
    QVERIFY(send(module, host, changeIpText("10.0.0.50"), 1000).silent);
    QCOMPARE(module.config().ip, QHostAddress(QStringLiteral("10.0.0.50")));
    QCOMPARE(host.taken, QList<QHostAddress> {QHostAddress(QStringLiteral("10.0.0.50"))});

    // Taking the address, the module hears nothing for a while.
    QVERIFY(module.isDeaf(1299));
    QVERIFY(!module.isDeaf(1300));

    // The tool polls under the new address; the old one names nobody.
    QVERIFY(module.isNamedBy("10.0.0.50", 77, CommandKind::Poll));
    QVERIFY(!module.isNamedBy("10.0.0.11", 77, CommandKind::Poll));
    QVERIFY(!module.isNamedBy("10.0.0.50", 78, CommandKind::Poll));
    const QByteArray record = send(module, host, "STD_DATA\n", 1400).text;
    QVERIFY(record.contains("IP-Addr: 10.0.0.50\n"));
    QVERIFY(record.contains("DHCP: Disable\n"));
    // The poll answer is exactly the record built from the current config with no partner.
    QCOMPARE(record, AnswerText::record(module.config(), nullptr));
    // "previous": the record from before the change.
    QVERIFY(send(module, host, "STD_DATA\n", 1500).text.contains("IP-Addr: 10.0.0.11\n"));
}

void TestSimModule::dataExchangeRefusalAnswersThePoll()
{
    ModuleConfig configured = config();
    // With data exchange enabled the change is held back: the address stays, but the module
    // answers once under the requested address with a refusal, then stops answering to it.
    configured.dataExchange = true;
    Module module(configured);
    FakeHost host;
    QCOMPARE(send(module, host, "Check Data_Exchange State\n").text,
             QByteArray("Data_Exchange: Enable\n"));
    // The change itself gets no answer; the first poll, under the address
    // asked for, gets the refusal, once.
    QVERIFY(send(module, host, changeIpText("10.0.0.50")).silent);
    QCOMPARE(module.config().ip, QHostAddress(QStringLiteral("10.0.0.11")));
    QVERIFY(module.isNamedBy("10.0.0.50", 77, CommandKind::Poll));
    const QByteArray refusal = send(module, host, "STD_DATA\n").text;
    QVERIFY(refusal.contains("Error"));
    QVERIFY(refusal.contains("Data_Exchange"));
    // The first colon comes after "Error", so the refusal begins with the error word and not with
    // some other key.
    QVERIFY(refusal.indexOf(':') > refusal.indexOf("Error"));
    QVERIFY(!module.isNamedBy("10.0.0.50", 77, CommandKind::Poll));
    QVERIFY(send(module, host, "STD_DATA\n").text.contains("IP-Addr: 10.0.0.11\n"));

    // The DHCP switch is refused the same way, under the current address.
    QVERIFY(send(module, host, "Change_IP: \nDHCP: Enable\n").silent);
    QVERIFY(send(module, host, "STD_DATA\nIP_FROM_DHCP\n").text.contains("Data_Exchange"));
    QCOMPARE(module.config().dhcp, QByteArray("Disable"));
    QVERIFY(host.changes.isEmpty());
}

void TestSimModule::dataExchangeRefusalInTheAnswer()
{
    ModuleConfig configured = config();
    configured.dataExchange = true;
    configured.refuseInAnswer = true;
    Module module(configured);
    FakeHost host;
    const QByteArray answer = send(module, host, changeIpText("10.0.0.50")).text;
    QVERIFY(answer.startsWith("Error:"));
    QVERIFY(answer.contains("Data_Exchange"));
    QVERIFY(!module.isNamedBy("10.0.0.50", 77, CommandKind::Poll));
}

void TestSimModule::dhcpLeaseFromThePoolAndItsFailure()
{
    ModuleConfig configured = config();
    configured.dhcpDelay = 1500;
    Module module(configured);
    FakeHost host;
    host.pool << QHostAddress(QStringLiteral("10.0.0.200"));
    QVERIFY(send(module, host, "Change_IP: \nDHCP: Enable Sync\n", 0).silent);
    QCOMPARE(module.config().dhcp, QByteArray("Enable Sync"));
    QCOMPARE(module.nextDue(), qint64(1500));

    // Until the lease the polls still show the old address.
    module.advance(1499, host);
    QVERIFY(send(module, host, "STD_DATA\nIP_FROM_DHCP\n", 1499).text.contains("10.0.0.11"));
    module.advance(1500, host);
    QCOMPARE(module.config().ip, QHostAddress(QStringLiteral("10.0.0.200")));
    // The tool goes on naming the module by its old address.
    QVERIFY(module.isNamedBy("10.0.0.11", 77, CommandKind::DhcpPoll));
    QVERIFY(!module.isNamedBy("10.0.0.11", 77, CommandKind::GetMac));
    const QByteArray leased = send(module, host, "STD_DATA\nIP_FROM_DHCP\n", 1600).text;
    QVERIFY(leased.contains("IP-Addr: 10.0.0.200\n"));
    QVERIFY(!leased.contains("10.0.0.11"));

    // With the pool used up, the module falls back as a real one does.
    QVERIFY(send(module, host, "Change_IP: \nDHCP: Enable\n", 2000).silent);
    module.advance(3500, host);
    QCOMPARE(module.config().ip, QHostAddress(QStringLiteral("169.254.1.1")));
    QCOMPARE(module.config().dhcp, QByteArray("Enable"));
    QCOMPARE(host.changes.at(host.changes.size() - 2).what, QStringLiteral("dhcp-failed"));
}

void TestSimModule::protocolAddressChange()
{
    ModuleConfig configured = config();
    configured.protocol = 4;
    configured.protocolIp = QHostAddress(QStringLiteral("10.0.0.161"));
    Module module(configured);
    FakeHost host;
    const QByteArray request = "Change_AS_IP:            IP-Addr Service:\t10.0.0.170 \n"
                               "             NetMask:\t\t\t255.255.0.0 \n"
                               "             Default Gateway:\t10.0.0.1 \n"
                               "             DHCP: Enable\n";
    QVERIFY(send(module, host, request, 0).silent);
    QCOMPARE(module.config().protocolIp, QHostAddress(QStringLiteral("10.0.0.170")));
    QCOMPARE(module.config().protocolDhcp, QByteArray("Enable"));
    // The IP-SB stays; the tool polls under it.
    QVERIFY(module.isNamedBy("10.0.0.11", 77, CommandKind::Poll));
    const QByteArray block = send(module, host, "Get_AS_IP\n", 1000).text;
    QVERIFY(block.contains("IP-Addr: 10.0.0.170\n"));
    QVERIFY(block.contains("NetMask: 255.255.0.0\n"));
    QVERIFY(send(module, host, "STD_DATA\n", 1000).text.contains("PROTO_IP: 10.0.0.170\n"));
}

void TestSimModule::blinkingEndsUnlessKeptAlive()
{
    Module module(config());
    FakeHost host;
    // Blink 5000 at 0 would end at 5000. The renewal at 250 moves the end to 5250: still on at
    // 5100, off at 5250. "Blink: 0" at 6100 switches it off at once.
    send(module, host, "Blink: 5000\n", 0);
    QVERIFY(module.isBlinking(4999));
    send(module, host, "Blink: 5000\n", 250);
    module.advance(5100, host);
    QVERIFY(module.isBlinking(5100));
    module.advance(5250, host);
    QVERIFY(!module.isBlinking(5250));
    send(module, host, "Blink: 5000\n", 6000);
    send(module, host, "Blink: 0\n", 6100);
    QVERIFY(!module.isBlinking(6100));
    // The renewal emits no extra LED change, so four runs of the loop give exactly on, off, on,
    // off.
    QStringList leds;
    for (const Change &change : host.changes)
        leds << change.what + QLatin1Char('=')
                + (change.to.toBool() ? QLatin1String("on") : QLatin1String("off"));
    QCOMPARE(leds,
             QStringList({QStringLiteral("led=on"), QStringLiteral("led=off"),
                          QStringLiteral("led=on"), QStringLiteral("led=off")}));
}

void TestSimModule::resetRecoveryStatusEndsTheUpdate()
{
    ModuleConfig configured = config();
    // While swUpdate is set, discovery shows the update text in place of the name. "Reset Recovery
    // Status" clears it without an error, and press-1 reappears.
    configured.swUpdate = true;
    Module module(configured);
    FakeHost host;
    QVERIFY(module.discovery(host).text.contains("Device Name: SW-Upate running\n"));
    QVERIFY(!send(module, host, "Reset Recovery Status\n").text.contains("Error"));
    QVERIFY(module.discovery(host).text.contains("Device Name: press-1\n"));
}

void TestSimModule::deviceName_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("accepted");
    // 240 characters is the longest name accepted. Names with a colon, and the exact type string,
    // are refused.
    QTest::newRow("DNS name") << QByteArray("cpu-1.plant") << true;
    QTest::newRow("240 characters") << QByteArray(240, 'a') << true;
    QTest::newRow("241 characters") << QByteArray(241, 'a') << false;
    QTest::newRow("with a colon") << QByteArray("a:b") << false;
    QTest::newRow("the type string") << QByteArray("KORVA Remote IO") << false;
}

void TestSimModule::deviceName()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, accepted);
    Module module(config());
    FakeHost host;
    // A refused name leaves press-1 in place. Acceptance is read only from the absence of "Error"
    // in the answer.
    const QByteArray answer = send(module, host, "Set Device Name: " + name + '\n').text;
    QCOMPARE(!answer.contains("Error"), accepted);
    QCOMPARE(module.config().name, accepted ? name : QByteArray("press-1"));
}

void TestSimModule::serviceFileVersions()
{
    ModuleConfig configured = config();
    Module module(configured);
    FakeHost host;
    QVERIFY(send(module, host, "Upload Service File: \n").text.contains("Version2"));
    QCOMPARE(host.uploads, QList<QHostAddress> {Pc});
    // Dropping the service file version to 1 makes the module answer without Version2, and no
    // second upload reaches the host.
    configured.serviceFile.version = 1;
    module.reconfigure(configured, {});
    const QByteArray refused = send(module, host, "Upload Service File: \n").text;
    QVERIFY(!refused.isEmpty());
    QVERIFY(!refused.contains("Version2"));
    QCOMPARE(host.uploads.size(), 1);
}

void TestSimModule::malformedCommandsAreRefused()
{
    Module module(config());
    FakeHost host;
    // Refused with an "Error:" reply that also carries a non-empty note.
    const Reply unknown = send(module, host, "Get Mac\r\n");
    QVERIFY(unknown.text.startsWith("Error:"));
    QVERIFY(!unknown.note.isEmpty());
    const Reply wrongFormat = send(module, host, changeIpText("10.0.0.50").replace("\t\t\t", "\t"));
    QVERIFY(wrongFormat.text.startsWith("Error:"));
    QCOMPARE(module.config().ip, QHostAddress(QStringLiteral("10.0.0.11")));
}

// No QApplication is needed, because every wait here is a timestamp passed in rather than an event
// loop.
QTEST_APPLESS_MAIN(TestSimModule)
#include "tst_simmodule.moc"
