/*
 * Tests the simulator's fleet description: Fleet::fromJson parsing and validation, the defaults it
 * derives, its warnings, JSON round trips and the fleet generator. Refused inputs must come with
 * an error that names the JSON path of the offending key, matched by substring, so each row lists
 * only the path and the start of the message. Accepted fleets are read back through ModuleConfig
 * and DatagramGroup fields, and generated fleets must pass fromJson again, so generateFleet is
 * held to the parser's rules. The demo fleet under sim/fleets must cover ten diagnostic cases.
 */
#include "sim/fleet.h"
#include "sim/fleetgenerator.h"
#include "tests/support/testpath.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QtTest>

// Fleet files are written by hand in tests and demos: a mistake must be
// refused with the key that holds it, never simulated as something else.
class TestSimFleet : public QObject
{
    Q_OBJECT

private slots:
    void refusesWithThePath_data();
    void refusesWithThePath();
    void fillsWhatFollowsFromSerialAndAddress();
    void readsScriptsAndPool();
    void survivesItsOwnJson();
    void warnsOfCodingReadIntoAnEarlierAnswer();
    void demoFleetShowsEveryDiagnosticCase();
    void generatesAPlant();
    void generatesTheSameFleetFromTheSameSeed();
    void refusesAGeneratedFleetThatDoesNotFit();
};

namespace {

// Builds one valid module and appends keys, which must start with a comma, so each row differs
// from a valid fleet by the added keys alone.
QByteArray withModule(const char *keys)
{
    return QByteArray(R"({"modules": [{"serial": "001002003004005", "ip": "10.0.0.11")") + keys
        + "}]}";
}

} // namespace

void TestSimFleet::refusesWithThePath_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error");

    QTest::newRow("not JSON") << QByteArray("{modules") << QStringLiteral("not JSON");
    QTest::newRow("no modules") << QByteArray("{}") << QStringLiteral("modules: must be a list");
    QTest::newRow("unknown plant key")
        << QByteArray(R"({"modules": [], "sed": 1})") << QStringLiteral("sed: unknown key");
    QTest::newRow("unknown module key")
        << withModule(R"(, "adress": "x")") << QStringLiteral("modules[0].adress: unknown key");
    QTest::newRow("serial missing") << QByteArray(R"({"modules": [{"ip": "10.0.0.1"}]})")
                                    << QStringLiteral("modules[0].serial: missing");
    QTest::newRow("ip missing") << QByteArray(R"({"modules": [{"serial": "001002003004005"}]})")
                                << QStringLiteral("modules[0].ip: missing");
    // Each three-digit group must fit a byte: 256 in the last group is refused although the length
    // is right.
    QTest::newRow("serial group above 255")
        << QByteArray(R"({"modules": [{"serial": "001002003004256", "ip": "10.0.0.1"}]})")
        << QStringLiteral("modules[0].serial: must be 15 digits");
    QTest::newRow("serial of 14 digits")
        << QByteArray(R"({"modules": [{"serial": "00100200300400", "ip": "10.0.0.1"}]})")
        << QStringLiteral("modules[0].serial: must be 15 digits");
    // 256 is out of range for an IPv4 octet.
    QTest::newRow("address out of range") << withModule(R"(, "gateway": "10.0.0.256")")
                                          << QStringLiteral("modules[0].gateway: must be a dotted");
    QTest::newRow("address with a port") << withModule(R"(, "mask": "10.0.0.1:80")")
                                         << QStringLiteral("modules[0].mask: must be a dotted");
    // A ':' or a line feed is refused in a name because the answer reader ends a value at a line
    // feed and rejects a ':' within it.
    QTest::newRow("name with a colon") << withModule(R"(, "name": "a:b")")
                                       << QStringLiteral("modules[0].name: must not contain ':'");
    QTest::newRow("name with a line feed")
        << withModule(R"(, "name": "a\nb")") << QStringLiteral("modules[0].name: must not contain");
    // A name holding the type marker could make the scan see a second answer.
    QTest::newRow("name with the type string")
        << withModule(R"(, "name": "KORVA Remote IO")")
        << QStringLiteral("modules[0].name: must not hold a marker");
    // 240 characters is the longest name, so 241 fails.
    QTest::newRow("name of 241 characters")
        << withModule((R"(, "name": ")" + QByteArray(241, 'n') + "\"").constData())
        << QStringLiteral("modules[0].name: longer than 240");
    // A type must begin with the marker; a type that holds the marker twice is refused with the
    // same message.
    QTest::newRow("type of another family") << withModule(R"(, "type": "Remote IO/Z1")")
                                            << QStringLiteral("modules[0].type: must begin");
    QTest::newRow("type string twice")
        << withModule(R"(, "type": "KORVA Remote IO/KORVA Remote IO")")
        << QStringLiteral("modules[0].type: must begin");
    QTest::newRow("MAC of five bytes") << withModule(R"(, "mac": "00-1A-2B-3C-4D")")
                                       << QStringLiteral("modules[0].mac: must be six hex bytes");
    // 2147483648 is one past the largest qint32.
    QTest::newRow("RAND beyond 32 bits") << withModule(R"(, "rand": 2147483648)")
                                         << QStringLiteral("modules[0].rand: must lie between");
    QTest::newRow("loss above 1") << withModule(R"(, "loss": 1.5)")
                                  << QStringLiteral("modules[0].loss: must be a number");
    QTest::newRow("encrypted answers without coding")
        << withModule(R"(, "encryptAnswers": true)") << QStringLiteral("needs \"coding\"");
    // Exactly five MACs are required, matching the five six-byte MACs of the MAC answer.
    QTest::newRow("four MACs") << withModule(
        R"(, "macs": ["00-00-00-00-00-01", "00-00-00-00-00-02", "00-00-00-00-00-03", "00-00-00-00-00-04"])")
                               << QStringLiteral("modules[0].macs: must be a list of five");
    QTest::newRow("unknown service file key")
        << withModule(R"(, "serviceFile": {"sise": 1})")
        << QStringLiteral("modules[0].serviceFile.sise: unknown key");
    QTest::newRow("script of an unknown command")
        << withModule(R"(, "script": {"blinky": ["silent"]})")
        << QStringLiteral("modules[0].script.blinky: not a command name");
    // A step given as text must name a known answer; "quiet" is not one, while "normal" and
    // "silent" are.
    QTest::newRow("script step of an unknown answer")
        << withModule(R"(, "script": {"blink": ["quiet"]})")
        << QStringLiteral("modules[0].script.blink[0]: a step given as text must be");
    QTest::newRow("script step of two kinds")
        << withModule(R"(, "script": {"blink": [{"text": "a", "error": "b"}]})")
        << QStringLiteral("modules[0].script.blink[0]: a step has one of");
    // Three hex digits cannot form whole bytes.
    QTest::newRow("odd hex") << withModule(R"(, "script": {"getMac": [{"hex": "0a1"}]})")
                             << QStringLiteral("hex must be pairs");
    QTest::newRow("refusal elsewhere")
        << withModule(R"(, "refusal": "mail")") << QStringLiteral("modules[0].refusal: must be");
    // Serials must be unique even when the ids differ.
    QTest::newRow("serial twice")
        << QByteArray(R"({"modules": [{"serial": "001002003004005", "ip": "10.0.0.1"},
                                      {"serial": "001002003004005", "ip": "10.0.0.2", "id": "b"}]})")
        << QStringLiteral("modules[1].serial: 001002003004005 is used twice");
    QTest::newRow("partner missing")
        << withModule(R"(, "partner": "nobody")")
        << QStringLiteral("modules[0].partner: \"nobody\" is no other module");
    // A module naming itself as partner is refused like one naming no module.
    QTest::newRow("partner itself")
        << withModule(R"(, "id": "a", "partner": "a")")
        << QStringLiteral("modules[0].partner: \"a\" is no other module");
    QTest::newRow("datagram of one module")
        << QByteArray(R"({"modules": [], "datagrams": [{"modules": ["a"]}]})")
        << QStringLiteral("datagrams[0].modules: must name two modules");
    // Datagram groups name modules by id, which defaults to the serial.
    QTest::newRow("datagram of an unknown module")
        << QByteArray(R"({"modules": [{"serial": "001002003004005", "ip": "10.0.0.1"}],
                          "datagrams": [{"modules": ["001002003004005", "x"]}]})")
        << QStringLiteral("datagrams[0].modules: \"x\" is no module");
    // Pool entries in list form must be complete dotted addresses.
    QTest::newRow("pool address") << QByteArray(R"({"modules": [], "dhcpPool": ["10.0.0"]})")
                                  << QStringLiteral("dhcpPool[0]: must be a dotted");
}

void TestSimFleet::refusesWithThePath()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, error);
    QString why;
    // On refusal fromJson returns an empty optional and writes the reason to why.
    QVERIFY(!Fleet::fromJson(json, &why));
    QVERIFY2(why.contains(error), qPrintable(why));
}

void TestSimFleet::fillsWhatFollowsFromSerialAndAddress()
{
    QString error;
    const std::optional<Fleet> fleet = Fleet::fromJson(
        R"({"modules": [{"serial": "001002003004005", "ip": "192.168.7.20", "mask": "255.255.0.0"},
                        {"serial": "001002003004006", "ip": "10.0.0.12", "rand": -5}]})",
        &error);
    QVERIFY2(fleet, qPrintable(error));
    const ModuleConfig &first = fleet->modules.at(0);
    // The id defaults to the serial.
    QCOMPARE(first.id, QStringLiteral("001002003004005"));
    QCOMPARE(first.gateway, QHostAddress(QStringLiteral("192.168.255.254")));
    QCOMPARE(first.mac.size(), 6);
    QVERIFY(first.rand != 0);
    QCOMPARE(first.type, QByteArray("KORVA Remote IO/Z1"));
    QCOMPARE(first.protocol, 1);
    QVERIFY(!first.name.isEmpty());
    // Defaults differ per module, so two modules are never alike by accident.
    const ModuleConfig &second = fleet->modules.at(1);
    QVERIFY(first.mac != second.mac);
    // An explicit RAND, even a negative one, is kept.
    QCOMPARE(second.rand, -5);
    QVERIFY(first.name != second.name);
}

void TestSimFleet::readsScriptsAndPool()
{
    QString error;
    const std::optional<Fleet> fleet = Fleet::fromJson(
        R"({"dhcpPool": {"first": "10.0.0.200", "count": 3},
            "modules": [{"serial": "001002003004005", "ip": "10.0.0.11", "errorCode": "0x81",
                         "script": {"blink": ["normal", {"answer": "silent", "times": 3, "delay": 40}],
                                    "getMac": {"hex": "001A2B"}}}]})",
        &error);
    QVERIFY2(fleet, qPrintable(error));
    QCOMPARE(fleet->dhcpPool.size(), 3);
    QCOMPARE(fleet->dhcpPool.last(), QHostAddress(QStringLiteral("10.0.0.202")));
    const ModuleConfig &module = fleet->modules.first();
    // errorCode also accepts a hex string: "0x81" is 129.
    QCOMPARE(module.errorCode, 0x81);
    const QList<ScriptStep> blink = module.script.value(QStringLiteral("blink"));
    QCOMPARE(blink.size(), 2);
    QCOMPARE(blink.at(1).action, ScriptStep::Silent);
    QCOMPARE(blink.at(1).times, 3);
    QCOMPARE(blink.at(1).delay, 40);
    // A script entry given as a single object rather than a list is read as one step, and its hex
    // text becomes raw bytes.
    QCOMPARE(module.script.value(QStringLiteral("getMac")).first().text,
             QByteArray::fromHex("001a2b"));
}

void TestSimFleet::survivesItsOwnJson()
{
    QString error;
    // 40 modules from seed 7.
    const std::optional<Fleet> fleet = generateFleet({40, 7, {}, -1}, &error);
    QVERIFY2(fleet, qPrintable(error));
    Fleet scripted = *fleet;
    // A script and a datagram group are added so the round trip also covers those fields.
    scripted.modules[0].script.insert(QStringLiteral("poll"),
                                      {ScriptStep {ScriptStep::Text, "x\n", 10, 2}});
    scripted.datagrams << DatagramGroup {{scripted.modules.at(1).id, scripted.modules.at(2).id},
                                         300};
    const QByteArray json = QJsonDocument(scripted.toJson()).toJson();
    const std::optional<Fleet> again = Fleet::fromJson(json, &error);
    QVERIFY2(again, qPrintable(error));
    // Comparing serialised bytes rather than structs shows that fromJson followed by toJson
    // neither loses nor reorders anything.
    QCOMPARE(QJsonDocument(again->toJson()).toJson(), json);
}

void TestSimFleet::warnsOfCodingReadIntoAnEarlierAnswer()
{
    QString error;
    // b's answer follows a's in one datagram and only b has coding; since the reader finds a key
    // by first occurrence in text running to the datagram's end, a's lookup of "Coding
    // implemented" would find b's line, so the fleet loads but warns.
    const std::optional<Fleet> fleet = Fleet::fromJson(
        R"({"datagrams": [{"modules": ["a", "b"]}],
            "modules": [{"id": "a", "serial": "001002003004005", "ip": "10.0.0.11"},
                        {"id": "b", "serial": "001002003004006", "ip": "10.0.0.12", "coding": true}]})",
        &error);
    QVERIFY2(fleet, qPrintable(error));
    QCOMPARE(fleet->warnings().size(), 1);
    QVERIFY(fleet->warnings().first().contains(QLatin1String("of b into a")));
}

void TestSimFleet::demoFleetShowsEveryDiagnosticCase()
{
    QFile file(testPath("VORIZA_SOURCE_DIR") + QStringLiteral("/sim/fleets/demo.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QString error;
    const std::optional<Fleet> fleet = Fleet::fromJson(file.readAll(), &error);
    QVERIFY2(fleet, qPrintable(error));
    // The demo must load without warnings, so every oddity it shows is one of the intended cases.
    QVERIFY2(fleet->warnings().isEmpty(), qPrintable(fleet->warnings().join(QLatin1Char('\n'))));

    // The demo PC's subnet; modules outside it form one case.
    const QPair<QHostAddress, int> pcSubnet
        = QHostAddress::parseSubnet(QStringLiteral("10.0.0.0/24"));
    // Protocols 4, 6 and 7 carry a protocol address, and only their IP-AS is counted.
    const auto ethernet = [](const ModuleConfig &module) {
        return module.protocol == 4 || module.protocol == 6 || module.protocol == 7;
    };
    QSet<QString> cases;
    QHash<QHostAddress, int> ipSbs;
    QHash<QHostAddress, int> ipAses;
    // The first pass counts each IP-SB and IP-AS so the second pass can spot duplicates.
    for (const ModuleConfig &module : fleet->modules) {
        ++ipSbs[module.ip];
        if (ethernet(module))
            ++ipAses[module.protocolIp];
    }
    for (const ModuleConfig &module : fleet->modules) {
        const QHostAddress dhcpFailure(QStringLiteral("169.254.1.1"));
        if (module.errorCode != 0)
            cases << QStringLiteral("error");
        if (module.dhcp.contains("nable") && module.ip == dhcpFailure)
            cases << QStringLiteral("DHCP failure");
        if (ipSbs.value(module.ip) > 1)
            cases << QStringLiteral("duplicate IP-SB");
        if (module.protocol == 4 && module.protocolIp == module.ip)
            cases << QStringLiteral("IP-SB equals IP-AS");
        if (ethernet(module) && ipAses.value(module.protocolIp) > 1)
            cases << QStringLiteral("duplicate IP-AS");
        // The DHCP failure address is excluded so that module counts as one case, not also as
        // outside the subnet.
        if (!module.ip.isInSubnet(pcSubnet) && module.ip != dhcpFailure)
            cases << QStringLiteral("outside the subnet");
        // A pair is counted once, from its slot-1 module, and only when the partner sits in slot
        // 2.
        if (!module.partner.isEmpty() && module.slot == 1
            && fleet->modules.at(fleet->indexOf(module.partner)).slot == 2)
            cases << QStringLiteral("redundant pair");
        if (module.coding && module.encryptAnswers)
            cases << QStringLiteral("encrypted");
        if (module.swUpdate)
            cases << QStringLiteral("software update");
        // Healthy means no error, no update, a unique IP-SB inside the subnet and an IP-AS apart
        // from the IP-SB.
        if (module.errorCode == 0 && !module.swUpdate && ipSbs.value(module.ip) == 1
            && module.ip.isInSubnet(pcSubnet) && module.protocolIp != module.ip)
            cases << QStringLiteral("healthy");
    }
    // All ten labels above must occur at least once.
    QCOMPARE(cases.size(), 10);
}

void TestSimFleet::generatesAPlant()
{
    QString error;
    const std::optional<Fleet> fleet = generateFleet({1000, 1, {}, -1}, &error);
    QVERIFY2(fleet, qPrintable(error));
    QCOMPARE(fleet->modules.size(), 1000);
    QSet<QByteArray> serials;
    QSet<QHostAddress> addresses;
    QSet<qint32> rands;
    int pairs = 0;
    int ethernet = 0;
    const QPair<QHostAddress, int> network
        = QHostAddress::parseSubnet(QStringLiteral("10.0.0.0/16"));
    for (const ModuleConfig &module : fleet->modules) {
        serials.insert(module.serial);
        addresses.insert(module.ip);
        rands.insert(module.rand);
        QVERIFY(module.ip.isInSubnet(network));
        if (!module.partner.isEmpty()) {
            ++pairs;
            QVERIFY(module.slot == 1 || module.slot == 2);
            const ModuleConfig &partner = fleet->modules.at(fleet->indexOf(module.partner));
            // Partnering is mutual.
            QCOMPARE(partner.partner, module.id);
        }
        if (module.protocol == 4 || module.protocol == 6 || module.protocol == 7) {
            ++ethernet;
            QVERIFY(!module.protocolIp.isNull());
            // addresses already holds this module's own IP and those of earlier modules, so the
            // protocol address must differ from all of them.
            QVERIFY(!addresses.contains(module.protocolIp));
        }
        // No module answers with zero delay and zero jitter.
        QVERIFY(module.delay + module.jitter > 0);
    }
    QCOMPARE(serials.size(), 1000);
    QCOMPARE(addresses.size(), 1000);
    // RANDs may repeat a few times among 1000 modules.
    QVERIFY(rands.size() > 990);
    // Each pair is counted from both of its modules, so the count is even.
    QVERIFY(pairs > 50 && pairs % 2 == 0);
    QVERIFY(ethernet > 500);
    QVERIFY(!fleet->dhcpPool.isEmpty());
    // Valid by its own rules: what --generate prints loads again.
    QVERIFY2(Fleet::fromJson(QJsonDocument(fleet->toJson()).toJson(), &error), qPrintable(error));
}

void TestSimFleet::generatesTheSameFleetFromTheSameSeed()
{
    QString error;
    // Renders the fleet of 50 modules from a seed as JSON bytes; the same seed must give identical
    // output and another seed a different one.
    const auto json = [&error](quint32 seed) {
        return QJsonDocument(generateFleet({50, seed, {}, -1}, &error)->toJson()).toJson();
    };
    QCOMPARE(json(3), json(3));
    QVERIFY(json(3) != json(4));
    // A small fleet stays in the demo PC's /24.
    const std::optional<Fleet> fleet = generateFleet({50, 3, {}, -1}, &error);
    QVERIFY(fleet->modules.last().ip.isInSubnet(QHostAddress(QStringLiteral("10.0.0.0")), 24));
}

void TestSimFleet::refusesAGeneratedFleetThatDoesNotFit()
{
    QString error;
    QVERIFY(!generateFleet({200, 1, QHostAddress(QStringLiteral("192.168.1.0")), 24}, &error));
    QVERIFY2(error.contains(QLatin1String("do not fit")), qPrintable(error));
}

// Runs the slots without creating an application object.
QTEST_APPLESS_MAIN(TestSimFleet)
#include "tst_simfleet.moc"
