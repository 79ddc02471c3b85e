/*
 * Runs the simulator plant inside the test network namespace and talks to it the way the tool
 * does: a UDP socket bound to port 9801 acts as the PC, and TCP is used for service files. Each
 * telegram normally goes out by two paths, so the plant sees an original and a copy. The tests
 * check two things: the answer datagrams, counted only when they come from port 9800, and the
 * plant's log of requests (copy, answered, module, kind) and events. startPlant() rebuilds the
 * fleet for each test, init() drains stale datagrams, and answers() also waits briefly to prove
 * that no extra answer follows.
 */
#include "sim/answertext.h"
#include "sim/cipher.h"
#include "sim/servicefileserver.h"
#include "tests/support/net/netnsguard.h"
#include "tests/support/net/simplant.h"

#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtEndian>
#include <QtTest>

// The running simulator, seen from the PC namespace through raw sockets
// that send what the tool sends: each request as a subnet-directed
// broadcast from port 9801 and as a limited broadcast from 10.0.0.1:9800.
class TestSimPlant : public QObject
{
    Q_OBJECT

private slots:
    // Binds once for the whole run. The socket's error text is reported if port 9801 is already in
    // use.
    void initTestCase();
    // Discards answers that arrived late from the previous test so they are not counted as this
    // test's.
    void init();
    void discoveryIsAnsweredByEveryModuleForEachBroadcast();
    void answersLeaveFromTheModulesAddress();
    void sharedDatagramCarriesBothAnswers();
    void onlyTheNamedModuleAnswers();
    void encryptedCommandIsDecrypted();
    void malformedTelegramIsLoggedNotAnswered();
    void copiesDoNotAdvanceScripts();
    void askingAgainByTheSamePathIsANewRequest();
    void lateCopyIsStillACopy();
    void copiesBelongToTheirSending();
    void addressChangeLastsAndIsReachable();
    void serviceFile_data();
    void serviceFile();
    void refusedWhenNotListening();
    void removedModuleServesNoFile();
    void controlCommands();
    void removedPartnerLeavesItsPartnerAlone();

private:
    // Sends one original and one copy: the log then shows two entries per telegram, as the
    // logged(2) checks expect.
    void broadcast(const QByteArray &telegram);
    // The two paths of broadcast(), one at a time.
    void sendSubnet(const QByteArray &telegram);
    void sendLimited(const QByteArray &telegram);
    // Collects up to count answers from port 9800, then fails the count by returning one extra if
    // another datagram follows.
    QList<QByteArray> answers(int count, int timeoutMs = 10000);
    // Waits until the plant has logged this many requests, copies included.
    // The log says what the plant does with each (its "answered"): the
    // witness that nothing is sent, where a wait would only hope so.
    bool logged(int requests);
    // Keeps the built fleet in the fleet member. A failed start only logs a warning, so each test
    // asserts isRunning() itself.
    QJsonObject startPlant(const QJsonArray &modules, const QJsonObject &plantKeys = {});

    SimPlant plant;
    QUdpSocket pc;
    QJsonObject fleet;
};

namespace {

// Source address for the limited-broadcast path, and the "from" every logged request shows.
const QHostAddress PcAddress(QStringLiteral("10.0.0.1"));
const QHostAddress SubnetBroadcast(QStringLiteral("10.0.0.255"));

QByteArray plain(const QString &ip, qint32 rand, const QByteArray &command)
{
    return "KorvaNX4\n\n" + ip.toLatin1() + "\nRAND: " + QByteArray::number(rand) + "\n " + command
        + '\n' + QByteArray(1, '\0');
}

// The command goes through Cipher::encrypt after the marker, and nothing is appended after the
// ciphertext.
QByteArray encrypted(const QString &ip, qint32 rand, const QByteArray &command)
{
    return "KorvaNX4\n\n" + ip.toLatin1() + "\nRAND: " + QByteArray::number(rand)
        + "\n EncryptedData: " + Cipher::encrypt(command);
}

// The plain text of an answer datagram, decrypted when it carries the marker.
QByteArray answerText(const QByteArray &datagram)
{
    const int marker = datagram.indexOf("EncryptedData: ");
    if (marker < 0)
        return datagram;
    QString problem;
    // 15 is the length of "EncryptedData: ", so decryption starts right after the marker. The
    // problem text is not checked.
    const QByteArray plain = Cipher::decrypt(datagram.mid(marker + 15), &problem);
    // The text is cut at the first NUL. With no NUL, indexOf gives -1 and left() returns the whole
    // text.
    return plain.left(plain.indexOf('\0'));
}

} // namespace

void TestSimPlant::initTestCase()
{
    REQUIRE_TEST_NAMESPACE();
    // Binds to any IPv4 address so that answers to both broadcast paths reach the one socket.
    QVERIFY2(pc.bind(QHostAddress::AnyIPv4, 9801), qPrintable(pc.errorString()));
}

void TestSimPlant::init()
{
    while (pc.hasPendingDatagrams())
        pc.receiveDatagram();
}

QJsonObject TestSimPlant::startPlant(const QJsonArray &modules, const QJsonObject &plantKeys)
{
    // SimPlant::fleet() builds the fleet from the module list and plant keys.
    fleet = SimPlant::fleet(modules, plantKeys);
    if (!plant.start(fleet))
        qWarning("%s", qPrintable(plant.errorString()));
    return fleet;
}

void TestSimPlant::broadcast(const QByteArray &telegram)
{
    sendSubnet(telegram);
    sendLimited(telegram);
}

void TestSimPlant::sendSubnet(const QByteArray &telegram)
{
    // This path leaves from port 9801, the PC socket's own port, towards 10.0.0.255.
    QCOMPARE(pc.writeDatagram(telegram, SubnetBroadcast, 9800), qint64(telegram.size()));
}

void TestSimPlant::sendLimited(const QByteArray &telegram)
{
    QUdpSocket limited;
    QVERIFY(limited.bind(PcAddress, 9800));
    QCOMPARE(limited.writeDatagram(telegram, QHostAddress::Broadcast, 9800),
             qint64(telegram.size()));
}

bool TestSimPlant::logged(int requests)
{
    // Counts copies too, because each broadcast() adds two entries. Gives up after 10 s and
    // returns false.
    return plant.waitFor(
        [&] { return plant.requests(QString(), SimPlant::WithCopies).size() >= requests; }, 10000);
}

QList<QByteArray> TestSimPlant::answers(int count, int timeoutMs)
{
    QList<QByteArray> received;
    QElapsedTimer clock;
    clock.start();
    // The remaining time is recomputed on each pass, so several short waits never add up to more
    // than timeoutMs.
    while (received.size() < count && clock.elapsed() < timeoutMs) {
        if (!pc.hasPendingDatagrams()
            && !pc.waitForReadyRead(timeoutMs - static_cast<int>(clock.elapsed())))
            break;
        while (pc.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = pc.receiveDatagram();
            // Datagrams from any other port are read and dropped, which keeps stray traffic out of
            // the count.
            if (datagram.senderPort() == 9800)
                received << datagram.data();
        }
    }
    // Nothing more than asked for may come.
    if (received.size() == count && pc.waitForReadyRead(count == 0 ? timeoutMs : 100))
        received << pc.receiveDatagram().data();
    return received;
}

void TestSimPlant::discoveryIsAnsweredByEveryModuleForEachBroadcast()
{
    // Three modules times two paths gives six answers. Only B encrypts its answers, so the
    // datagram is encrypted exactly when it carries B's 10.0.0.12.
    startPlant({SimPlant::module(QStringLiteral("A"), QStringLiteral("10.0.0.11")),
                SimPlant::module(
                    QStringLiteral("B"), QStringLiteral("10.0.0.12"),
                    {{QStringLiteral("coding"), true}, {QStringLiteral("encryptAnswers"), true}}),
                SimPlant::module(QStringLiteral("C"), QStringLiteral("192.168.5.20"))});
    QVERIFY(plant.isRunning());
    broadcast(QByteArray("KorvaNX4\n\0", 10));
    const QList<QByteArray> received = answers(6);
    QCOMPARE(received.size(), 6);
    QStringList addresses;
    for (const QByteArray &datagram : received) {
        const QByteArray text = answerText(datagram);
        QVERIFY2(text.startsWith("KORVA Remote IO"), datagram.constData());
        QCOMPARE(datagram.contains("EncryptedData: "), text.contains("IP-Addr: 10.0.0.12\n"));
        addresses << QString::fromLatin1(
            text.mid(text.indexOf("IP-Addr: ") + 9).split('\n').first());
    }
    addresses.sort();
    QCOMPARE(addresses,
             QStringList({QStringLiteral("10.0.0.11"), QStringLiteral("10.0.0.11"),
                          QStringLiteral("10.0.0.12"), QStringLiteral("10.0.0.12"),
                          QStringLiteral("192.168.5.20"), QStringLiteral("192.168.5.20")}));

    const QList<QJsonObject> requests
        = plant.requestsOfKind(QStringLiteral("discovery"), SimPlant::WithCopies);
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0)[QStringLiteral("copy")].toBool(), false);
    QCOMPARE(requests.at(1)[QStringLiteral("copy")].toBool(), true);
    QSet<int> ports;
    QSet<QString> destinations;
    for (const QJsonObject &request : requests) {
        QCOMPARE(request[QStringLiteral("from")].toString(), QStringLiteral("10.0.0.1"));
        QCOMPARE(request[QStringLiteral("interface")].toString(), QStringLiteral("plant0"));
        QCOMPARE(request[QStringLiteral("answered")].toInt(), 3);
        ports << request[QStringLiteral("fromPort")].toInt();
        destinations << request[QStringLiteral("to")].toString();
    }
    QCOMPARE(ports, QSet<int>({9800, 9801}));
    QCOMPARE(destinations,
             QSet<QString>({QStringLiteral("10.0.0.255"), QStringLiteral("255.255.255.255")}));
}

// The PC's reverse-path filter and firewall see the module's address as the
// source, as with a real module; the simulator has it on its loopback.
void TestSimPlant::answersLeaveFromTheModulesAddress()
{
    startPlant({SimPlant::module(QStringLiteral("A"), QStringLiteral("10.0.0.11")),
                SimPlant::module(QStringLiteral("C"), QStringLiteral("192.168.5.20"))});
    QVERIFY(plant.isRunning());
    // Only the subnet path is used, so exactly one answer per module is expected.
    sendSubnet(QByteArray("KorvaNX4\n\0", 10));
    QStringList pairs;
    QElapsedTimer clock;
    clock.start();
    while (pairs.size() < 2 && clock.elapsed() < 10000) {
        // A quiet second is retried rather than treated as the end; only the 10 s clock stops the
        // loop.
        if (!pc.hasPendingDatagrams() && !pc.waitForReadyRead(1000))
            continue;
        const QNetworkDatagram datagram = pc.receiveDatagram();
        const QByteArray text = answerText(datagram.data());
        pairs << QString::fromLatin1(text.mid(text.indexOf("IP-Addr: ") + 9).split('\n').first())
                + QStringLiteral(" from ") + datagram.senderAddress().toString();
    }
    pairs.sort();
    QCOMPARE(pairs,
             QStringList({QStringLiteral("10.0.0.11 from 10.0.0.11"),
                          QStringLiteral("192.168.5.20 from 192.168.5.20")}));
}

void TestSimPlant::sharedDatagramCarriesBothAnswers()
{
    // The plant key packs B's and A's answers into one datagram, B first, with A's answer starting
    // at offset 300.
    startPlant({SimPlant::module(QStringLiteral("A"), QStringLiteral("10.0.0.11")),
                SimPlant::module(QStringLiteral("B"), QStringLiteral("10.0.0.12"))},
               {{QStringLiteral("datagrams"),
                 QJsonArray {QJsonObject {{QStringLiteral("modules"),
                                           QJsonArray {QStringLiteral("B"), QStringLiteral("A")}},
                                          {QStringLiteral("spacing"), 300}}}}});
    QVERIFY(plant.isRunning());
    // Sent by one path only, so exactly one datagram is expected.
    pc.writeDatagram(QByteArray("KorvaNX4\n\0", 10), SubnetBroadcast, 9800);
    const QList<QByteArray> received = answers(1);
    QCOMPARE(received.size(), 1);
    const QByteArray datagram = received.first();
    QVERIFY(datagram.startsWith("KORVA Remote IO"));
    QCOMPARE(datagram.indexOf("IP-Addr: 10.0.0.12"), datagram.indexOf("IP-Addr: "));
    // The search starts from 250 and finds the next header at 300, so nothing else starts between
    // 250 and 300.
    QCOMPARE(datagram.indexOf("KORVA Remote IO", 250), 300);
    QVERIFY(datagram.mid(300).contains("IP-Addr: 10.0.0.11\n"));
}

void TestSimPlant::onlyTheNamedModuleAnswers()
{
    // Two modules at one address: only the RAND tells them apart.
    startPlant({SimPlant::module(QStringLiteral("A"), QStringLiteral("10.0.0.20"),
                                 {{QStringLiteral("rand"), 1}}),
                SimPlant::module(QStringLiteral("B"), QStringLiteral("10.0.0.20"),
                                 {{QStringLiteral("rand"), -2},
                                  {QStringLiteral("mac"), QStringLiteral("00-1A-2B-3C-4D-5E")}})});
    QVERIFY(plant.isRunning());
    // The RAND -2 selects B. The answer is 30 bytes long and begins with B's six-byte MAC.
    broadcast(plain(QStringLiteral("10.0.0.20"), -2, "Get Mac\n"));
    const QList<QByteArray> received = answers(2);
    QCOMPARE(received.size(), 2);
    QCOMPARE(received.first().size(), 30);
    QCOMPARE(received.first().left(6), QByteArray::fromHex("001a2b3c4d5e"));
    // requests() without WithCopies lists only the original, so the copy's answer appears in the
    // datagrams but not here.
    const QList<QJsonObject> requests = plant.requests(QStringLiteral("Get Mac"));
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first()[QStringLiteral("module")].toString(), QStringLiteral("B"));
    QCOMPARE(requests.first()[QStringLiteral("kind")].toString(), QStringLiteral("getMac"));
    QCOMPARE(requests.first()[QStringLiteral("encrypted")].toBool(), false);

    plant.resetLog();
    // RAND 3 matches neither module: the request is logged with a null module and is not answered.
    broadcast(plain(QStringLiteral("10.0.0.20"), 3, "Get Mac\n"));
    QVERIFY(logged(2));
    QCOMPARE(plant.requests(QStringLiteral("Get Mac")).size(), 1);
    QVERIFY(plant.requests(QStringLiteral("Get Mac")).first()[QStringLiteral("module")].isNull());
    QCOMPARE(plant.requests(QStringLiteral("Get Mac")).first()[QStringLiteral("answered")].toBool(),
             false);
}

void TestSimPlant::encryptedCommandIsDecrypted()
{
    startPlant({SimPlant::module(QStringLiteral("A"), QStringLiteral("10.0.0.11"),
                                 {{QStringLiteral("rand"), 5},
                                  {QStringLiteral("coding"), true},
                                  {QStringLiteral("encryptAnswers"), true}})});
    QVERIFY(plant.isRunning());
    // The log shows the decrypted command and both directions marked as encrypted. The LED state
    // confirms the command took effect.
    broadcast(encrypted(QStringLiteral("10.0.0.11"), 5, "Blink: 5000\n"));
    const QList<QByteArray> received = answers(2);
    QCOMPARE(received.size(), 2);
    QVERIFY(received.first().contains("EncryptedData: "));
    QCOMPARE(answerText(received.first()), QByteArray("Blink: OK\n"));
    const QJsonObject request = plant.requests(QStringLiteral("Blink")).first();
    QCOMPARE(request[QStringLiteral("command")].toString(), QStringLiteral("Blink: 5000\n"));
    QCOMPARE(request[QStringLiteral("encrypted")].toBool(), true);
    QCOMPARE(request[QStringLiteral("answerEncrypted")].toBool(), true);
    QCOMPARE(plant.state(QStringLiteral("A"))[QStringLiteral("runtime")]
                 .toObject()[QStringLiteral("led")]
                 .toBool(),
             true);
}

void TestSimPlant::malformedTelegramIsLoggedNotAnswered()
{
    startPlant({SimPlant::module(QStringLiteral("A"), QStringLiteral("10.0.0.11"),
                                 {{QStringLiteral("rand"), 5}})});
    QVERIFY(plant.isRunning());
    // The command without the telegram's closing line feed.
    broadcast(QByteArray("KorvaNX4\n\n10.0.0.11\nRAND: 5\n Reboot\n\0", 36));
    QVERIFY(logged(2));
    const QList<QJsonObject> malformed = plant.requestsOfKind(QStringLiteral("malformed"));
    QCOMPARE(malformed.size(), 1);
    QVERIFY(!malformed.first()[QStringLiteral("problem")].toString().isEmpty());
    QVERIFY(!malformed.first()[QStringLiteral("answered")].toBool());
    // logged(2) has already shown both paths handled, so an empty socket here means nothing was
    // sent and not merely that it has not arrived yet.
    QVERIFY(!pc.hasPendingDatagrams());
}

void TestSimPlant::copiesDoNotAdvanceScripts()
{
    startPlant({SimPlant::module(QStringLiteral("A"), QStringLiteral("10.0.0.11"),
                                 {{QStringLiteral("rand"), 5}})});
    QVERIFY(plant.isRunning());
    // Script: the first request is answered normally and every later one is silent.
    QVERIFY(plant.script(QStringLiteral("A"), QStringLiteral("blink"),
                         {QStringLiteral("normal"), QStringLiteral("silent")}));
    broadcast(plain(QStringLiteral("10.0.0.11"), 5, "Blink: 5000\n"));
    QCOMPARE(answers(2).size(), 2);
    broadcast(plain(QStringLiteral("10.0.0.11"), 5, "Blink: 5000\n"));
    QVERIFY(logged(4));
    const QList<QJsonObject> all = plant.requests(QStringLiteral("Blink"), SimPlant::WithCopies);
    QCOMPARE(all.size(), 4);
    // The first copy is answered like its original. The second original gets the silent step,
    // which it could only get if the first copy had not consumed a step.
    QCOMPARE(all.at(1)[QStringLiteral("copy")].toBool(), true);
    QCOMPARE(all.at(1)[QStringLiteral("answered")].toBool(), true);
    QCOMPARE(all.at(2)[QStringLiteral("copy")].toBool(), false);
    QCOMPARE(all.at(2)[QStringLiteral("answered")].toBool(), false);
    QCOMPARE(all.at(3)[QStringLiteral("answered")].toBool(), false);
}

// The tool retries at once (a state query whose answer lacked its key): the
// same bytes by the same path, however soon.
void TestSimPlant::askingAgainByTheSamePathIsANewRequest()
{
    startPlant({SimPlant::module(QStringLiteral("A"), QStringLiteral("10.0.0.11"),
                                 {{QStringLiteral("rand"), 5}})});
    QVERIFY(plant.isRunning());
    QVERIFY(plant.script(QStringLiteral("A"), QStringLiteral("blink"),
                         {QStringLiteral("normal"), QStringLiteral("silent")}));
    const QByteArray telegram = plain(QStringLiteral("10.0.0.11"), 5, "Blink: 5000\n");
    // The same bytes by the same path twice: the second is a new request that takes the silent
    // step, so only one answer comes.
    pc.writeDatagram(telegram, SubnetBroadcast, 9800);
    pc.writeDatagram(telegram, SubnetBroadcast, 9800);
    QCOMPARE(answers(1).size(), 1);
    QVERIFY(logged(2));
    const QList<QJsonObject> all = plant.requests(QStringLiteral("Blink"), SimPlant::WithCopies);
    QCOMPARE(all.size(), 2);
    QCOMPARE(all.at(1)[QStringLiteral("copy")].toBool(), false);
    QCOMPARE(all.at(1)[QStringLiteral("answered")].toBool(), false);
}

// On a loaded machine the second path's datagram may come long after the
// first: it is a copy all the same, answered as the original was.
void TestSimPlant::lateCopyIsStillACopy()
{
    startPlant({SimPlant::module(QStringLiteral("A"), QStringLiteral("10.0.0.11"),
                                 {{QStringLiteral("rand"), 5}})});
    QVERIFY(plant.isRunning());
    QVERIFY(plant.script(QStringLiteral("A"), QStringLiteral("blink"),
                         {QStringLiteral("normal"), QStringLiteral("silent")}));
    const QByteArray telegram = plain(QStringLiteral("10.0.0.11"), 5, "Blink: 5000\n");
    sendSubnet(telegram);
    QCOMPARE(answers(1).size(), 1);
    // Late by any measure: the original has long been answered.
    QTest::qWait(500);
    sendLimited(telegram);
    QVERIFY(plant.waitFor(
        [&] { return plant.requests(QStringLiteral("Blink"), SimPlant::WithCopies).size() == 2; }));
    const QList<QJsonObject> all = plant.requests(QStringLiteral("Blink"), SimPlant::WithCopies);
    QCOMPARE(all.at(1)[QStringLiteral("copy")].toBool(), true);
    QCOMPARE(all.at(1)[QStringLiteral("answered")].toBool(), true);
    // The late copy gets its own answer, the same as the original's.
    QCOMPARE(answers(1).size(), 1);
}

// The n-th arrival by a path belongs to the n-th sending, whatever the
// order in which the paths deliver: a retry that overtakes the first
// sending's copy is still a request, and each copy is answered as its own
// sending was.
void TestSimPlant::copiesBelongToTheirSending()
{
    startPlant({SimPlant::module(QStringLiteral("A"), QStringLiteral("10.0.0.11"),
                                 {{QStringLiteral("rand"), 5}})});
    QVERIFY(plant.isRunning());
    // Three steps, each request taking the next. The pairing shows the n-th arrival by each path
    // being answered with the n-th step's text.
    QVERIFY(plant.script(QStringLiteral("A"), QStringLiteral("blink"),
                         {QJsonObject {{QStringLiteral("text"), QStringLiteral("first")}},
                          QJsonObject {{QStringLiteral("text"), QStringLiteral("second")}},
                          QStringLiteral("silent")}));
    const QByteArray telegram = plain(QStringLiteral("10.0.0.11"), 5, "Blink: 5000\n");
    // Both subnet sendings go out before either limited one, so the copies arrive after the retry.
    sendSubnet(telegram);
    sendSubnet(telegram);
    sendLimited(telegram);
    sendLimited(telegram);
    QVERIFY(plant.waitFor(
        [&] { return plant.requests(QStringLiteral("Blink"), SimPlant::WithCopies).size() == 4; }));
    QList<bool> copies;
    QStringList answered;
    for (const QJsonObject &request :
         plant.requests(QStringLiteral("Blink"), SimPlant::WithCopies)) {
        copies << request[QStringLiteral("copy")].toBool();
        answered << request[QStringLiteral("answer")].toString();
    }
    QCOMPARE(copies, QList<bool>({false, false, true, true}));
    QCOMPARE(answered,
             QStringList({QStringLiteral("first"), QStringLiteral("second"),
                          QStringLiteral("first"), QStringLiteral("second")}));
    QCOMPARE(answers(4).size(), 4);
}

void TestSimPlant::addressChangeLastsAndIsReachable()
{
    // changeDelay 100 gives a short deaf window after the module takes 10.0.0.77.
    startPlant(
        {SimPlant::module(QStringLiteral("A"), QStringLiteral("10.0.0.11"),
                          {{QStringLiteral("rand"), 5}, {QStringLiteral("changeDelay"), 100}})});
    QVERIFY(plant.isRunning());
    broadcast(plain(QStringLiteral("10.0.0.11"), 5,
                    "Change_IP:            IP-Addr Service:\t10.0.0.77 \n"
                    "             NetMask:\t\t\t255.255.255.0 \n"
                    "             Default Gateway:\t10.0.0.254 \n"
                    "             DHCP: Disable\n"));
    QVERIFY(logged(2));
    // Whether the change itself is answered is read from the log, so the test holds whatever the
    // module does. Any such answers are consumed before polling starts.
    int changeAnswers = 0;
    for (const QJsonObject &request :
         plant.requests(QStringLiteral("Change_IP"), SimPlant::WithCopies))
        changeAnswers += request[QStringLiteral("answered")].toBool() ? 1 : 0;
    if (changeAnswers > 0)
        QCOMPARE(answers(changeAnswers).size(), changeAnswers);
    // Polled as the tool polls, until the module has taken the address: the
    // log says whether a poll was heard, however long the module took.
    QList<QByteArray> polled;
    QElapsedTimer clock;
    clock.start();
    // Each poll adds two log entries, hence the wait for 2 * poll. The last original's "answered"
    // decides whether both answers are there to collect.
    for (int poll = 1; polled.isEmpty() && clock.elapsed() < 10000; ++poll) {
        broadcast(plain(QStringLiteral("10.0.0.77"), 5, "STD_DATA\n"));
        QVERIFY(plant.waitFor([&] {
            return plant.requests(QStringLiteral("STD_DATA"), SimPlant::WithCopies).size()
                == 2 * poll;
        }));
        if (plant.requests(QStringLiteral("STD_DATA")).last()[QStringLiteral("answered")].toBool())
            polled = answers(2);
    }
    QVERIFY(!polled.isEmpty());
    QVERIFY(polled.first().contains("IP-Addr: 10.0.0.77\n"));
    // The first "change" event carries the new address.
    QCOMPARE(plant.events(QStringLiteral("change")).first()[QStringLiteral("to")].toString(),
             QStringLiteral("10.0.0.77"));

    // A rescan shows it, and TCP reaches the new address.
    broadcast(QByteArray("KorvaNX4\n\0", 10));
    // One module by two paths gives two answers, both under the new address.
    const QList<QByteArray> scanned = answers(2);
    QCOMPARE(scanned.size(), 2);
    QVERIFY(scanned.first().contains("IP-Addr: 10.0.0.77\n"));
    QTcpSocket tcp;
    // 9802 is the service file port that serviceFile also connects to.
    tcp.connectToHost(QHostAddress(QStringLiteral("10.0.0.77")), 9802);
    QVERIFY2(tcp.waitForConnected(2000), qPrintable(tcp.errorString()));
}

void TestSimPlant::serviceFile_data()
{
    QTest::addColumn<QJsonObject>("file");
    QTest::addColumn<int>("size");
    QTest::addColumn<qint32>("prefix");
    QTest::addColumn<bool>("firstReadIsHalfThePrefix");
    // size -1 means no stream is expected at all, and prefix is then unused.
    QTest::addColumn<int>("atLeastMs"); // a paced file takes at least this long

    QTest::newRow("3 MB") << QJsonObject {{QStringLiteral("size"), 3000000}} << 3000000 << 3000000
                          << false << 0;
    // 40 kB at 100 kB/s: 400 ms, less the first 20 ms worth sent at once.
    QTest::newRow("paced") << QJsonObject {{QStringLiteral("size"), 40000},
                                           {QStringLiteral("rate"), 100000}}
                           << 40000 << 40000 << false << 350;
    // The split prefix makes the first read exactly 2 bytes, half of the 4-byte length.
    QTest::newRow("split prefix") << QJsonObject {{QStringLiteral("size"), 1000},
                                                  {QStringLiteral("splitPrefix"), true}}
                                  << 1000 << 1000 << true << 0;
    // The prefix claims 5 while 1000 bytes follow; the test checks both values as sent.
    QTest::newRow("prefix that lies")
        << QJsonObject {{QStringLiteral("size"), 1000}, {QStringLiteral("lengthPrefix"), 5}} << 1000
        << 5 << false << 0;
    QTest::newRow("given content")
        << QJsonObject {{QStringLiteral("content"), QStringLiteral("abc\n")}} << 4 << 4 << false
        << 0;
    QTest::newRow("closed at once")
        << QJsonObject {{QStringLiteral("closeImmediately"), true}} << -1 << 0 << false << 0;
}

void TestSimPlant::serviceFile()
{
    QFETCH(QJsonObject, file);
    QFETCH(int, size);
    QFETCH(qint32, prefix);
    QFETCH(bool, firstReadIsHalfThePrefix);
    QFETCH(int, atLeastMs);
    const QJsonObject module
        = SimPlant::module(QStringLiteral("A"), QStringLiteral("10.0.0.11"),
                           {{QStringLiteral("rand"), 5}, {QStringLiteral("serviceFile"), file}});
    startPlant({module});
    QVERIFY(plant.isRunning());

    // As the tool does: connect first, then ask.
    QTcpSocket tcp;
    // The connection is open before the request goes out, so the transfer has somewhere to go at
    // once.
    tcp.connectToHost(QHostAddress(QStringLiteral("10.0.0.11")), 9802);
    QVERIFY2(tcp.waitForConnected(2000), qPrintable(tcp.errorString()));
    QElapsedTimer clock;
    clock.start();
    broadcast(plain(QStringLiteral("10.0.0.11"), 5, "Upload Service File: \n"));

    QByteArray stream;
    bool firstRead = true;
    // The waits are the verdict's witnesses, not its measure: a loaded
    // machine may take long to push megabytes through the plant.
    while (tcp.state() == QAbstractSocket::ConnectedState && tcp.waitForReadyRead(30000)) {
        if (firstRead)
            QCOMPARE(tcp.bytesAvailable() == 2, firstReadIsHalfThePrefix);
        firstRead = false;
        stream += tcp.readAll();
    }
    // Picks up bytes still buffered when the loop ended on disconnection.
    stream += tcp.readAll();
    if (tcp.state() != QAbstractSocket::UnconnectedState)
        QVERIFY(tcp.waitForDisconnected(30000));
    // The clock started before the request, so a paced file must have taken at least atLeastMs
    // from the ask.
    QVERIFY2(clock.elapsed() >= atLeastMs, qPrintable(QString::number(clock.elapsed())));
    const QList<QByteArray> received = answers(2);
    QCOMPARE(received.size(), 2);
    // The UDP answer names Version2 even when the TCP side closes at once.
    QVERIFY(received.first().contains("Version2"));
    if (size < 0) {
        QVERIFY(stream.isEmpty());
        return;
    }
    // The stream is a big-endian qint32 prefix followed by the body. For "given content" that is 4
    // + 4 = 8 bytes.
    QCOMPARE(stream.size(), 4 + size);
    QCOMPARE(qFromBigEndian<qint32>(stream.constData()), prefix);
    // Without given content, the expected body is what ServiceFileServer::generated returns for
    // the module's serial and this size.
    const QByteArray expected = file.contains(QStringLiteral("content"))
        ? file.value(QStringLiteral("content")).toString().toLatin1()
        : ServiceFileServer::generated(module.value(QStringLiteral("serial")).toString().toLatin1(),
                                       0, size);
    QVERIFY(stream.mid(4) == expected);
    QVERIFY(plant.waitFor([this] { return !plant.events(QStringLiteral("tcp-end")).isEmpty(); }));
    const QJsonObject end = plant.events(QStringLiteral("tcp-end")).first();
    // The plant's own count and hash of what it sent must match the body the test received.
    QCOMPARE(end[QStringLiteral("bytes")].toInt(), size);
    QCOMPARE(end[QStringLiteral("sha256")].toString().toLatin1(),
             QCryptographicHash::hash(expected, QCryptographicHash::Sha256).toHex());
}

void TestSimPlant::refusedWhenNotListening()
{
    // With listening false, nothing accepts on 9802, so the connect fails with
    // ConnectionRefusedError rather than timing out.
    startPlant({SimPlant::module(
        QStringLiteral("A"), QStringLiteral("10.0.0.11"),
        {{QStringLiteral("serviceFile"), QJsonObject {{QStringLiteral("listening"), false}}}})});
    QVERIFY(plant.isRunning());
    QTcpSocket tcp;
    tcp.connectToHost(QHostAddress(QStringLiteral("10.0.0.11")), 9802);
    QVERIFY(!tcp.waitForConnected(2000));
    QCOMPARE(tcp.error(), QAbstractSocket::ConnectionRefusedError);
}

// A module pulled out while its file waits for the tool's connection: the
// transfer ends with it, and a module put in at its address later does not
// serve the file the first one was asked for.
void TestSimPlant::removedModuleServesNoFile()
{
    startPlant({SimPlant::module(QStringLiteral("A"), QStringLiteral("10.0.0.11"),
                                 {{QStringLiteral("rand"), 5}})});
    QVERIFY(plant.isRunning());
    // The upload is asked for but no TCP connection is ever made, so the transfer is still waiting
    // when the module is removed.
    broadcast(plain(QStringLiteral("10.0.0.11"), 5, "Upload Service File: \n"));
    QCOMPARE(answers(2).size(), 2);
    QVERIFY(plant
                .control({{QStringLiteral("cmd"), QStringLiteral("remove")},
                          {QStringLiteral("module"), QStringLiteral("A")}})[QStringLiteral("ok")]
                .toBool());
    QVERIFY(plant.waitFor([this] { return !plant.events(QStringLiteral("tcp-end")).isEmpty(); }));
    const QJsonObject end = plant.events(QStringLiteral("tcp-end")).first();
    QCOMPARE(end[QStringLiteral("module")].toString(), QStringLiteral("A"));
    QCOMPARE(end[QStringLiteral("how")].toString(), QStringLiteral("module removed"));
    // The end event names the module and the reason, with no bytes sent.
    QCOMPARE(end[QStringLiteral("bytes")].toInt(), 0);
}

void TestSimPlant::controlCommands()
{
    startPlant({SimPlant::module(QStringLiteral("A"), QStringLiteral("10.0.0.11"),
                                 {{QStringLiteral("rand"), 5}})});
    QVERIFY(plant.isRunning());
    // A stale answer planted at the PC's port.
    QVERIFY(plant.send(PcAddress, 9801, "stale\n"));
    QCOMPARE(answers(1), QList<QByteArray> {"stale\n"});

    // One set() changes two fields: the next answer and the plant's state both reflect them.
    QVERIFY(plant.set(QStringLiteral("A"),
                      {{QStringLiteral("name"), QStringLiteral("renamed")},
                       {QStringLiteral("dataExchange"), true}}));
    broadcast(plain(QStringLiteral("10.0.0.11"), 5, "Check Data_Exchange State\n"));
    QCOMPARE(answers(2).first(), QByteArray("Data_Exchange: Enable\n"));
    QCOMPARE(plant.state(QStringLiteral("A"))[QStringLiteral("name")].toString(),
             QStringLiteral("renamed"));

    // A refused change names the key, and leaves the module as it was.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("fields.mask: must be a dotted")));
    QVERIFY(!plant.set(QStringLiteral("A"), {{QStringLiteral("mask"), QStringLiteral("x")}}));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("unknown command")));
    QCOMPARE(
        plant.control({{QStringLiteral("cmd"), QStringLiteral("frobnicate")}})[QStringLiteral("ok")]
            .toBool(),
        false);
    // "mark" echoes its id back and adds exactly one "mark" event.
    QCOMPARE(plant
                 .control({{QStringLiteral("cmd"), QStringLiteral("mark")},
                           {QStringLiteral("id"), 7}})[QStringLiteral("id")]
                 .toInt(),
             7);
    QCOMPARE(plant.events(QStringLiteral("mark")).size(), 1);
}

// A redundant pair loses one module: the other answers without a partner
// section from then on, and the plant still takes changes.
void TestSimPlant::removedPartnerLeavesItsPartnerAlone()
{
    // Each module names the other as its partner. Removing R must leave L working and still open
    // to changes.
    startPlant({SimPlant::module(QStringLiteral("L"), QStringLiteral("10.0.0.11"),
                                 {{QStringLiteral("slot"), 1},
                                  {QStringLiteral("partner"), QStringLiteral("R")}}),
                SimPlant::module(QStringLiteral("R"), QStringLiteral("10.0.0.12"),
                                 {{QStringLiteral("slot"), 2},
                                  {QStringLiteral("partner"), QStringLiteral("L")}})});
    QVERIFY(plant.isRunning());
    QVERIFY(plant
                .control({{QStringLiteral("cmd"), QStringLiteral("remove")},
                          {QStringLiteral("module"), QStringLiteral("R")}})[QStringLiteral("ok")]
                .toBool());
    QVERIFY(plant.set(QStringLiteral("L"), {{QStringLiteral("name"), QStringLiteral("alone")}}));
    QVERIFY(!plant.state(QStringLiteral("L")).contains(QStringLiteral("partner")));

    // Only L is left, so the two answers are L's by each path, both under the new name and without
    // the partner section.
    broadcast(QByteArray("KorvaNX4\n\0", 10));
    const QList<QByteArray> received = answers(2);
    QCOMPARE(received.size(), 2);
    for (const QByteArray &datagram : received) {
        QVERIFY2(datagram.contains("alone"), datagram.constData());
        QVERIFY2(!datagram.contains("Redundant Data"), datagram.constData());
    }
}

// Creates a QCoreApplication, unlike the module test, for the sockets and the plant's waits.
QTEST_GUILESS_MAIN(TestSimPlant)
#include "tst_simplant.moc"
