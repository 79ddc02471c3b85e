/*
 * Checks the simulator's answer texts and cipher against two readers that are built apart from the
 * simulator: the Reader namespace, which restates the tool's rules for discovery answers, and the
 * tool's own ModuleSnapshot::readAnswer, nextAnswerOffset and cryptPayload. Each answer test
 * builds ModuleConfig values with the local module() helper, renders them with AnswerText and
 * reads them back key by key. theToolsParserReadsTheRecord reuses recordReadsBack's rows and
 * cipherAgreesWithTheTools reuses the cipher length rows, so both readers face the same inputs.
 * The cipher tests fix the encrypted length for each plain length and require round trips in both
 * directions.
 */
#include "protocol/devicekey.h"
#include "protocol/nx4data.h"
#include "protocol/telegram.h"
#include "sim/answertext.h"
#include "sim/cipher.h"
#include "sim/fleet.h"

#include <QtTest>

// The tool reads a discovery answer with rules of its own, restated here
// from its protocol so that the simulator's layout is checked against them
// rather than against itself:
//  - a key is found by its first occurrence anywhere in the text it is
//    given; the value runs from the first ':' behind it to the next line
//    feed, loses leading blanks and trailing blanks, and must hold no ':';
//  - the text it is given runs from the answer's start to the datagram's end;
//  - another module's answer follows when "KORVA Remote IO" occurs 250 bytes
//    or more into that text, and the scan then parses from the first such
//    occurrence found from 250 bytes after the current start;
//  - "Redundant Data" belongs to the answer when no such next answer comes
//    before it; the partner's keys are read from there on.
namespace Reader {

// The marker the scan looks for to find where a module's answer begins; every record opens with a
// type string that starts with it.
const QByteArray TypePrefix = "KORVA Remote IO";

// Returns 0 and sets *out on success, or a code that says why it failed: -1 when the key is
// absent, -4 when no ':' follows it, -2 when no line feed follows the colon, -3 when the value
// holds another ':'. *out stays untouched on failure. The key matches anywhere, even inside
// another key or a value, so callers pick keys whose first occurrence is the one they mean.
int value(const QByteArray &text, const char *key, QByteArray *out)
{
    const int at = text.indexOf(key);
    if (at < 0)
        return -1;
    // The colon is searched from the key's own start, so a key that ends in ':' (as "ErrCode:"
    // does) takes its own colon.
    const int colon = text.indexOf(':', at);
    if (colon < 0)
        return -4;
    const int end = text.indexOf('\n', colon + 1);
    if (end < 0)
        return -2;
    // The value excludes both the colon and the line feed.
    QByteArray raw = text.mid(colon + 1, end - colon - 1);
    if (raw.contains(':'))
        return -3;
    // All leading spaces and tabs go, while the trailing trim below removes at most two
    // characters, so a value padded with more trailing blanks keeps the rest.
    while (raw.startsWith(' ') || raw.startsWith('\t'))
        raw.remove(0, 1);
    if (raw.endsWith(' '))
        raw.chop(raw.size() >= 2 && raw.at(raw.size() - 2) == ' ' ? 2 : 1);
    else if (raw.size() >= 2 && raw.at(raw.size() - 2) == ' ')
        raw.chop(2);
    *out = raw;
    return 0;
}

// Any failure yields "<missing>", which lets tests assert that a key is absent, as for PROTO_IP
// and RS485.
QByteArray value(const QByteArray &text, const char *key)
{
    QByteArray out;
    return value(text, key, &out) == 0 ? out : QByteArray("<missing>");
}

// Searching from offset 250 skips the type string at the answer's own start, so only a later
// answer counts.
bool followedByAnother(const QByteArray &textFromStart)
{
    return textFromStart.indexOf(TypePrefix, 250) >= 0;
}

// The start offsets the scan parses a datagram's answers from.
QList<int> answerStarts(const QByteArray &datagram)
{
    // Each pass re-tests from the last start found. With answers at 0 and 300, the first pass
    // finds the marker at 300, and the second pass, searching the datagram from 550, finds none,
    // giving {0, 300}. With the second answer at 200, nothing lies at or beyond 250, so the result
    // is {0}.
    QList<int> starts {0};
    while (followedByAnother(datagram.mid(starts.last())))
        starts << datagram.indexOf(TypePrefix, starts.last() + 250);
    return starts;
}

// Returns the text from "Redundant Data" on, or empty when the answer has none or the next
// module's answer comes first, so a partner section of a later answer is never credited to this
// one.
QByteArray partnerSection(const QByteArray &textFromStart)
{
    const int redundant = textFromStart.indexOf("Redundant Data");
    const int next = textFromStart.indexOf(TypePrefix, 250);
    if (redundant < 0 || (next >= 0 && next < redundant))
        return {};
    return textFromStart.mid(redundant);
}

} // namespace Reader

// Registers ModuleConfig so it can serve as a QTest data column and be read with QFETCH.
Q_DECLARE_METATYPE(ModuleConfig)

namespace {

// The encrypted part of "Get Mac\n" under the development key and IV with
// the random block 00..0f (see cipherKnownAnswer).
const char KnownAnswer[] = "52a2b08025ca225b86c70017323de3d0f9eebf82356ce5f414c0703f2fd015a4";

} // namespace

// QtTest pairs each _data slot with the slot of the same name and runs that slot once per row.
class TestSimAnswers : public QObject
{
    Q_OBJECT

private slots:
    void recordReadsBack_data();
    void recordReadsBack();
    void partnerSectionIsTheModulesOwn();
    void sharedDatagramSplitsWhereTheScanLooks_data();
    void sharedDatagramSplitsWhereTheScanLooks();
    void theToolsParserReadsTheRecord_data();
    void theToolsParserReadsTheRecord();
    void theToolsScanSplitsASharedDatagram_data();
    void theToolsScanSplitsASharedDatagram();
    void answersOfOtherCommands();
    void cipherKnownAnswer();
    void cipherRoundTripAndLengths_data();
    void cipherRoundTripAndLengths();
    void cipherAgreesWithTheTools_data();
    void cipherAgreesWithTheTools();
};

namespace {

// Fixes the backplane serial, gateway, MAC, name and RAND; only the serial (also used as id) and
// the IP vary, so tests that need two distinguishable modules also change the name where answers
// are told apart by it.
ModuleConfig module(const char *serial, const char *ip)
{
    ModuleConfig config;
    config.id = QString::fromLatin1(serial);
    config.serial = serial;
    config.backplaneSerial = "009002003004005";
    config.ip = QHostAddress(QString::fromLatin1(ip));
    config.gateway = QHostAddress(QStringLiteral("10.0.0.254"));
    config.mac = QByteArray::fromHex("001a2b3c4d5e");
    config.name = "press-line-1";
    config.rand = 123456;
    return config;
}

} // namespace

void TestSimAnswers::recordReadsBack_data()
{
    QTest::addColumn<ModuleConfig>("config");

    QTest::newRow("plain") << module("001002003004005", "10.0.0.11");
    ModuleConfig profinet = module("001002003004005", "10.0.0.11");
    profinet.protocol = 4;
    profinet.protocolIp = QHostAddress(QStringLiteral("10.0.0.161"));
    profinet.errorCode = 0x81;
    QTest::newRow("Profinet with an error") << profinet;
    // Pushes each field to its limit: a 240-character name (the fleet's maximum), a long type,
    // software revision and backplane serial, and the most negative RAND, which prints with a
    // sign.
    ModuleConfig longest = module("255255255255255", "255.255.255.255");
    longest.type = "KORVA Remote IO/" + QByteArray(64, 'X');
    longest.name = QByteArray(240, 'n');
    longest.swRev = QByteArray(40, 'v');
    longest.backplaneSerial = QByteArray(40, '9');
    longest.rand = std::numeric_limits<qint32>::min();
    longest.rs485 = 254;
    longest.protocol = 7;
    longest.protocolIp = QHostAddress(QStringLiteral("255.255.255.254"));
    longest.coding = true;
    longest.dhcp = "Enable Sync";
    QTest::newRow("every field at its longest") << longest;
    // During an update the record shows a fixed notice in place of the configured name, checked
    // below.
    ModuleConfig updating = module("001002003004005", "10.0.0.11");
    updating.swUpdate = true;
    QTest::newRow("software update running") << updating;
}

void TestSimAnswers::recordReadsBack()
{
    QFETCH(ModuleConfig, config);
    // The partner's 240-character name makes the record with a partner as long as it gets; even
    // then no second type marker may appear 250 bytes or more in.
    ModuleConfig partner = module("001002003004006", "10.0.0.12");
    partner.name = QByteArray(240, 'p');
    // Each row is checked twice, without and with a partner section; the cast gives the braced
    // list a single element type.
    for (const ModuleConfig *withPartner :
         {static_cast<const ModuleConfig *>(nullptr), &std::as_const(partner)}) {
        const QByteArray text = AnswerText::record(config, withPartner);
        QVERIFY(text.startsWith(config.type + '\n'));
        // Its own type string is the only one the scan may see, and the
        // key that holds it lies where the parser is handed the text.
        QVERIFY2(!Reader::followedByAnother(text), text.constData());
        // Only offset 0 may be found, or the tool would read part of this record as another
        // module's answer.
        QCOMPARE(Reader::answerStarts(text), QList<int> {0});
        QCOMPARE(Reader::value(text, "Typestring"), config.type);
        QCOMPARE(Reader::value(text, "Serial No"), config.serial);
        QCOMPARE(Reader::value(text, "BplSerial"), config.backplaneSerial);
        QCOMPARE(Reader::value(text, "RAND"), QByteArray::number(config.rand));
        QCOMPARE(Reader::value(text, "IP-Addr"), config.ip.toString().toLatin1());
        QCOMPARE(Reader::value(text, "NetMask"), config.mask.toString().toLatin1());
        QCOMPARE(Reader::value(text, "Gateway"), config.gateway.toString().toLatin1());
        QCOMPARE(Reader::value(text, "DHCP"), config.dhcp);
        // The six MAC bytes appear as upper-case hex pairs joined by '-'.
        QCOMPARE(Reader::value(text, "MAC"), QByteArray("00-1A-2B-3C-4D-5E"));
        QCOMPARE(Reader::value(text, "Slot"), QByteArray::number(config.slot));
        QCOMPARE(Reader::value(text, "PROTO_NR"), QByteArray::number(config.protocol));
        // PROTO_IP is written only when a protocol address is set, and RS485 only when the
        // optional holds a value.
        QCOMPARE(Reader::value(text, "PROTO_IP"),
                 config.protocolIp.isNull() ? QByteArray("<missing>")
                                            : config.protocolIp.toString().toLatin1());
        QCOMPARE(Reader::value(text, "RS485"),
                 config.rs485 ? QByteArray::number(*config.rs485) : QByteArray("<missing>"));
        QCOMPARE(Reader::value(text, "ErrCode:"), QByteArray::number(config.errorCode));
        QCOMPARE(Reader::value(text, "HW_REV"), QByteArray::number(config.hwRev));
        QCOMPARE(Reader::value(text, "SW_REV"), config.swRev);
        QCOMPARE(text.contains("Coding implemented"), config.coding);
        QCOMPARE(Reader::value(text, "Device Name"),
                 config.swUpdate ? QByteArray("SW-Upate running") : config.name);
        // A partner section appears exactly when a partner is passed.
        QCOMPARE(Reader::partnerSection(text).isEmpty(), withPartner == nullptr);
    }
}

// The partner's lines reuse the module's key names, so only the text cut at "Redundant Data"
// yields them, while the full text yields the module's own values because they come first.
void TestSimAnswers::partnerSectionIsTheModulesOwn()
{
    ModuleConfig left = module("001002003004005", "10.0.0.31");
    ModuleConfig right = module("001002003004006", "10.0.0.32");
    left.slot = 1;
    right.slot = 2;
    right.name = "press-line-1-r";
    right.hwRev = 66;
    right.swRev = "V2.15";
    const QByteArray text = AnswerText::record(left, &right);
    const QByteArray section = Reader::partnerSection(text);
    QCOMPARE(Reader::value(section, "Serial No"), right.serial);
    QCOMPARE(Reader::value(section, "IP-Addr"), QByteArray("10.0.0.32"));
    QCOMPARE(Reader::value(section, "Device Name"), right.name);
    QCOMPARE(Reader::value(section, "HW_REV"), QByteArray("66"));
    QCOMPARE(Reader::value(section, "SW_REV"), QByteArray("V2.15"));
    // The module's own values are found first.
    QCOMPARE(Reader::value(text, "Serial No"), left.serial);
    QCOMPARE(Reader::value(text, "IP-Addr"), QByteArray("10.0.0.31"));
}

void TestSimAnswers::sharedDatagramSplitsWhereTheScanLooks_data()
{
    QTest::addColumn<int>("spacing");
    QTest::addColumn<QList<int>>("starts");

    // -1 is a placeholder for the first record's length, filled in by the test, because with no
    // spacing the second answer starts right behind the first.
    QTest::newRow("right behind") << 0 << QList<int> {0, -1};
    QTest::newRow("300 bytes apart") << 300 << QList<int> {0, 300};
    QTest::newRow("600 bytes apart") << 600 << QList<int> {0, 600};
    // Under 250 bytes the tool takes only the first.
    QTest::newRow("200 bytes apart") << 200 << QList<int> {0};
}

void TestSimAnswers::sharedDatagramSplitsWhereTheScanLooks()
{
    QFETCH(int, spacing);
    QFETCH(QList<int>, starts);
    ModuleConfig first = module("001002003004005", "10.0.0.11");
    ModuleConfig second = module("001002003004006", "10.0.0.12");
    second.name = "press-line-2";
    const QByteArray firstText = AnswerText::record(first, nullptr);
    const QByteArray secondText = AnswerText::record(second, nullptr);
    // With a positive spacing the second answer starts at offset spacing, otherwise directly after
    // the first, as the comparison below checks.
    const QByteArray datagram = AnswerText::shareDatagram({firstText, secondText}, spacing);

    if (starts.last() == -1)
        starts.last() = firstText.size();
    QCOMPARE(Reader::answerStarts(datagram), starts);
    QCOMPARE(datagram.indexOf(secondText), spacing > 0 ? spacing : firstText.size());
    // On the whole datagram the first occurrence wins, so the first module's address is read
    // although the second's follows.
    QCOMPARE(Reader::value(datagram, "IP-Addr"), QByteArray("10.0.0.11"));
    if (starts.size() == 2) {
        // Parsing from the second start sees only the second answer.
        const QByteArray rest = datagram.mid(starts.at(1));
        QCOMPARE(Reader::value(rest, "IP-Addr"), QByteArray("10.0.0.12"));
        QCOMPARE(Reader::value(rest, "Typestring"), second.type);
        QCOMPARE(Reader::value(rest, "Device Name"), QByteArray("press-line-2"));
        // The first answer keeps every line of its own.
        QCOMPARE(Reader::value(datagram, "Device Name"), QByteArray("press-line-1"));
    }
}

void TestSimAnswers::theToolsParserReadsTheRecord_data()
{
    // Same rows as recordReadsBack, so the tool's parser reads exactly the records the Reader
    // rules accepted.
    recordReadsBack_data();
}

void TestSimAnswers::theToolsParserReadsTheRecord()
{
    QFETCH(ModuleConfig, config);
    ModuleConfig partner = module("001002003004006", "10.0.0.12");
    // A partner is always given, so the redundant-data path of readAnswer runs for every row.
    const QByteArray text = AnswerText::record(config, &partner);
    ModuleSnapshot record;
    bool last = false;
    // readAnswer sets last when no further answer follows in the text it is given; a lone record
    // must report it.
    record.readAnswer(text.constData(), &last);
    QVERIFY(last);
    QCOMPARE(record.address.ipAddress, config.ip);
    QCOMPARE(record.address.netMask, config.mask);
    QCOMPARE(record.address.gateway, config.gateway);
    QCOMPARE(record.address.typeString.toLatin1(), config.type);
    QCOMPARE(record.address.bplSerial.toLatin1(), config.backplaneSerial);
    QCOMPARE(record.address.macText, QStringLiteral("00-1A-2B-3C-4D-5E"));
    QCOMPARE(record.address.dhcp.toLatin1(), config.dhcp);
    QCOMPARE(record.rand, config.rand);
    QCOMPARE(record.slot, config.slot);
    QCOMPARE(record.protocolNumber, config.protocol);
    QCOMPARE(record.protocolIp,
             config.protocolIp.isNull() ? QString() : config.protocolIp.toString());
    // The tool stores 255 when the record has no RS485 line.
    QCOMPARE(record.rs485, config.rs485.value_or(255));
    QCOMPARE(record.errorCode, config.errorCode);
    QCOMPARE(record.codingImplemented, config.coding);
    QCOMPARE(record.swUpdateRunning, config.swUpdate);
    QCOMPARE(record.address.deviceName.toLatin1(),
             config.swUpdate ? QByteArray("SW-Update running") : config.name);
    // With the hardware revision these rows keep, the tool prefixes the software revision with
    // "Rev A - ".
    QCOMPARE(record.address.revision.toLatin1(), "Rev A - " + config.swRev);
    QVERIFY(record.hasRedundantData);
    QCOMPARE(record.redundantData->address.serialNo, QStringLiteral("001002003004006"));
    QCOMPARE(record.redundantData->address.ipAddress, partner.ip);
    QCOMPARE(record.redundantData->address.deviceName.toLatin1(), partner.name);
    // The tool turns the 15-digit serial into a text form of its own; the expected text is pinned
    // for this one serial only.
    if (config.serial == "001002003004005")
        QCOMPARE(record.address.serialNo, QStringLiteral("00660511029"));
}

void TestSimAnswers::theToolsScanSplitsASharedDatagram_data()
{
    QTest::addColumn<int>("spacing");
    QTest::addColumn<QStringList>("addresses");
    QTest::newRow("right behind") << 0
                                  << QStringList {QStringLiteral("10.0.0.11"),
                                                  QStringLiteral("10.0.0.12")};
    QTest::newRow("300 bytes apart")
        << 300 << QStringList {QStringLiteral("10.0.0.11"), QStringLiteral("10.0.0.12")};
    QTest::newRow("200 bytes apart") << 200 << QStringList {QStringLiteral("10.0.0.11")};
}

void TestSimAnswers::theToolsScanSplitsASharedDatagram()
{
    QFETCH(int, spacing);
    QFETCH(QStringList, addresses);
    ModuleConfig first = module("001002003004005", "10.0.0.11");
    ModuleConfig second = module("001002003004006", "10.0.0.12");
    ModuleConfig third = module("001002003004007", "10.0.0.13");
    // A redundant pair's answers are long: only unspaced ones keep all
    // their lines (a fixed spacing cuts an answer that is longer).
    const bool pair = spacing == 0;
    const QByteArray datagram
        = AnswerText::shareDatagram({AnswerText::record(first, pair ? &second : nullptr),
                                     AnswerText::record(second, pair ? &first : nullptr)},
                                    spacing);
    // As the scan walks a datagram: parse, and move on while another follows.
    QStringList found;
    QVector<ModuleSnapshot> records;
    int position = 0;
    // The loop stops once readAnswer reports the last answer or nextAnswerOffset returns a
    // negative offset.
    for (bool last = false; !last && position >= 0;
         position = nextAnswerOffset(datagram, position)) {
        ModuleSnapshot record;
        // Each answer is handed the text from its own start to the datagram's end, as the reader
        // rules describe.
        record.readAnswer(datagram.constData() + position, &last);
        // Two answers of one datagram are two modules, never one answering
        // twice.
        for (const ModuleSnapshot &earlier : qAsConst(records))
            QVERIFY(!earlier.sameModule(record));
        found << record.address.ipAddress.toString();
        records << record;
    }
    QCOMPARE(found, addresses);
    for (int i = 0; i < records.size(); ++i) {
        const ModuleSnapshot &record = records.at(i);
        // With spacing, no partner sections are rendered, so none may be read. With spacing 0,
        // each answer's partner is the other module, which shows that each section was cut at the
        // next answer and not read from it.
        QCOMPARE(record.hasRedundantData, pair);
        if (pair) {
            QVERIFY(record.redundantData);
            QCOMPARE(record.redundantData->address.serialNo,
                     QString::fromLatin1(i == 0 ? second.serial : first.serial));
        }
    }
    // A datagram after it starts from its own first byte.
    ModuleSnapshot alone;
    bool last = false;
    // The third module is rendered on its own buffer; a fresh readAnswer must finish at once and
    // find no partner.
    alone.readAnswer(AnswerText::record(third, nullptr).constData(), &last);
    QVERIFY(last);
    QCOMPARE(alone.address.ipAddress, third.ip);
    QVERIFY(!alone.hasRedundantData);
}

void TestSimAnswers::answersOfOtherCommands()
{
    ModuleConfig config = module("001002003004005", "10.0.0.11");
    config.protocol = 4;
    config.protocolIp = QHostAddress(QStringLiteral("10.0.0.161"));
    config.protocolGateway = QHostAddress(QStringLiteral("10.0.0.1"));
    config.protocolDhcp = "Enable Sync";
    // The protocol-address answer reuses the record's key names for the protocol side and names
    // its gateway "Default Gateway".
    const QByteArray asIp = AnswerText::protocolAddress(config);
    QVERIFY(asIp.contains("AS_IP"));
    QCOMPARE(Reader::value(asIp, "IP-Addr"), QByteArray("10.0.0.161"));
    QCOMPARE(Reader::value(asIp, "NetMask"), QByteArray("255.255.255.0"));
    QCOMPARE(Reader::value(asIp, "Default Gateway"), QByteArray("10.0.0.1"));
    QCOMPARE(Reader::value(asIp, "DHCP"), QByteArray("Enable Sync"));

    // Five six-byte MACs make 30 bytes: the first is the module's own and each next one adds one,
    // so 001a2b3c4d5e gives 001a2b3c4d62 at offset 24 (5e + 4).
    const QByteArray macs = AnswerText::macs(config);
    QCOMPARE(macs.size(), 30);
    QCOMPARE(macs.left(6), config.mac);
    QCOMPARE(macs.mid(24, 6), QByteArray::fromHex("001a2b3c4d62"));
    // The increment carries across bytes: 0000000000ff plus one is 000000000100.
    config.mac = QByteArray::fromHex("0000000000ff");
    QCOMPARE(AnswerText::macs(config).mid(6, 6), QByteArray::fromHex("000000000100"));

    // Data_Exchange reads "Disable" until dataExchange is set.
    QCOMPARE(Reader::value(AnswerText::dataExchange(config), "Data_Exchange"),
             QByteArray("Disable"));
    config.dataExchange = true;
    QCOMPARE(Reader::value(AnswerText::dataExchange(config), "Data_Exchange"),
             QByteArray("Enable"));

    const QByteArray versions = AnswerText::versions(config);
    QVERIFY(!versions.contains("KORVA Remote IO/Z2"));
    QVERIFY(!versions.contains("Error"));
}

void TestSimAnswers::cipherKnownAnswer()
{
    // Computed with `openssl enc -aes-256-cbc -nopad` from the development
    // key and IV: the random block 00..0f under IV0, then "Get Mac\n"
    // zero-padded under 00..0f xor IV0.
    if (deviceSecrets().key.toHex()
            != "09a5563795ff5aff63129a04c0a5cb3e6d1e5df110e1b56b0c1e5760e4678c8c"
        || deviceSecrets().iv.toHex() != "8a3b54fcf4b20dd461be9be791f94885")
        QSKIP("built or run with a key other than the development key");
    // A fixed random block makes the output deterministic, so it can match KnownAnswer; the 8-byte
    // command pads to one block behind the random one, giving 32 bytes.
    const QByteArray random = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    const QByteArray part = Cipher::encrypt("Get Mac\n", random);
    QCOMPARE(part.toHex(), QByteArray(KnownAnswer));
}

void TestSimAnswers::cipherRoundTripAndLengths_data()
{
    // The output is a 16-byte random block plus the text zero-padded to the next multiple of 16,
    // always with at least one pad byte: 15 gives 16 + 16 = 32, 16 gives 16 + 32 = 48, 1000 gives
    // 16 + 1008 = 1024, and empty text still takes one padding block, 32.
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("encrypted");
    QTest::newRow("empty") << 0 << 32;
    QTest::newRow("15") << 15 << 32;
    QTest::newRow("16") << 16 << 48;
    QTest::newRow("32") << 32 << 64;
    QTest::newRow("1000") << 1000 << 1024;
}

void TestSimAnswers::cipherRoundTripAndLengths()
{
    QFETCH(int, length);
    QFETCH(int, encrypted);
    const QByteArray text(length, 'x');
    const QByteArray part = Cipher::encrypt(text);
    QCOMPARE(part.size(), encrypted);
    // Two encryptions of the same text differ because each draws a fresh random block.
    QVERIFY(part != Cipher::encrypt(text));
    QString problem;
    const QByteArray plain = Cipher::decrypt(part, &problem);
    QVERIFY(problem.isEmpty());
    // Decryption keeps the zero padding: encrypted - 16 - length trailing zeros, for example one
    // zero for 15 bytes.
    QCOMPARE(plain, text + QByteArray(encrypted - 16 - length, '\0'));
    // A length that is not a whole number of blocks fails with an empty result and a message.
    QVERIFY(Cipher::decrypt(part.left(part.size() - 1), &problem).isEmpty());
    QVERIFY(!problem.isEmpty());
}

void TestSimAnswers::cipherAgreesWithTheTools_data()
{
    cipherRoundTripAndLengths_data();
}

// Each side decrypts what the other encrypts; neither is built on the other.
void TestSimAnswers::cipherAgreesWithTheTools()
{
    QFETCH(int, length);
    QFETCH(int, encrypted);
    // A repeating A to Z pattern, unlike the uniform 'x' of the round-trip test, so a block
    // decrypted out of place would show.
    QByteArray text(length, '\0');
    for (int i = 0; i < length; ++i)
        text[i] = static_cast<char>('A' + i % 26);
    const QByteArray padding(encrypted - 16 - length, '\0');

    QString problem;
    // cryptPayload's first argument selects the direction, false encrypting and true decrypting,
    // as the two calls here use it.
    const QByteArray fromTool = cryptPayload(false, text);
    QCOMPARE(fromTool.size(), encrypted);
    QCOMPARE(Cipher::decrypt(fromTool, &problem), text + padding);
    QVERIFY(problem.isEmpty());
    QCOMPARE(cryptPayload(true, Cipher::encrypt(text)), text + padding);
}

// Runs the slots without creating an application object.
QTEST_APPLESS_MAIN(TestSimAnswers)
#include "tst_simanswers.moc"
