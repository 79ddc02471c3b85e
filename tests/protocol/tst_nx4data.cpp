/*
 * Tests the parser of a module's discovery answer. extractValue pulls one trimmed, length-capped
 * value per key from NUL-ended text; ModuleSnapshot::readAnswer fills a record with defaults and
 * derived fields; nextAnswerOffset finds the next answer in one datagram. Answer builds a default
 * answer line by line, which rows edit with set, drop and then. paddedTo pads text to exact byte
 * offsets so rows can place a type string before or after the 250-byte boundary. fieldsOf flattens
 * a parsed record into named strings for the data rows to compare, hostile rows check only
 * invariants, and the last test walks a datagram of three answers.
 */
#include "protocol/nx4data.h"

#include <QtTest>

#include <climits>
#include <memory>

namespace {

// Lets expected values read as "text"_s; the bytes are taken as UTF-8, which the Müller row relies
// on.
QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

// One module's discovery answer, line by line as the firmware sends it.
class Answer
{
public:
    // Default answer that every row starts from; its expected parse is the complete-answer row.
    Answer()
    {
        lines = {
            {"Serial No", "001002003004005"},
            {"BplSerial", "4711"},
            {"Typestring", "KORVA Remote IO 8157 CPU"},
            {"Device Name", "station-1"},
            {"MAC", "00-1A-2B-3C-4D-5E"},
            {"IP-Addr", "192.168.1.10"},
            {"NetMask", "255.255.255.0"},
            {"Gateway", "192.168.1.1"},
            {"DHCP", "Disable"},
            {"Slot", "1"},
            {"PROTO_NR", "4"},
            {"PROTO_IP", "192.168.2.10"},
            {"RS485", "12"},
            {"ErrCode", "0"},
            {"RAND", "123456"},
            {"HW_REV", "65"},
            {"SW_REV", "2.1.7"},
        };
    }

    // Replaces the value of the first line with that key in place, so line order stays the same; a
    // new key is appended after all lines but before the tail.
    Answer &set(const QByteArray &key, const QByteArray &value)
    {
        for (auto &line : lines) {
            if (line.first == key) {
                line.second = value;
                return *this;
            }
        }
        lines.append({key, value});
        return *this;
    }
    // Removes every line with the key; a key that is absent is no error.
    Answer &drop(const QByteArray &key)
    {
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [&key](const auto &line) { return line.first == key; }),
                    lines.end());
        return *this;
    }
    // Raw text behind the key lines.
    Answer &then(const QByteArray &raw)
    {
        tail += raw;
        return *this;
    }
    // Each line becomes key, colon, blank, value and line feed; no NUL is added, and constData
    // supplies the terminator.
    QByteArray text() const
    {
        QByteArray text;
        for (const auto &line : lines)
            text += line.first + ": " + line.second + '\n';
        return text + tail;
    }

private:
    // Ordered pairs rather than a map, so the text keeps the order of the lines.
    QList<QPair<QByteArray, QByteArray>> lines;
    QByteArray tail;
};

// Partner section as it follows a module's own lines: a marker line opens it, and its keys repeat
// those of the module.
const QByteArray Partner = "Redundant Data\n"
                           "Serial No: 4711\n"
                           "Device Name: station-2\n"
                           "IP-Addr: 192.168.1.11\n"
                           "NetMask: 255.255.0.0\n"
                           "Gateway: 192.168.1.254\n"
                           "DHCP: Enable\n"
                           "HW_REV: 67\n"
                           "SW_REV: 3.0\n";

// Appends a filler line so that text is exactly size bytes long.
QByteArray paddedTo(QByteArray text, int size)
{
    const QByteArray start = "Pad: ";
    // Six bytes go to the prefix and the final line feed. Example: 18 bytes padded to 249 gives a
    // fill of 249 - 18 - 6 = 225, so text appended afterwards starts at byte 249.
    const int fill = size - text.size() - start.size() - 1;
    // A text already longer than the target cannot be shortened, so the test aborts rather than
    // shift every offset.
    if (fill < 0)
        qFatal("test text of %d bytes does not fit in %d", int(text.size()), size);
    return text + start + QByteArray(fill, 'p') + '\n';
}

// Every field of a parsed record, as text.
QMap<QString, QString> fieldsOf(const ModuleSnapshot &d, bool lastInTelegram)
{
    const auto yes = [](bool b) { return b ? "true"_s : "false"_s; };
    QMap<QString, QString> f;
    const network_address &a = d.address;
    f["serialNo"_s] = a.serialNo;
    f["bplSerial"_s] = a.bplSerial;
    f["typeString"_s] = a.typeString;
    f["deviceName"_s] = a.deviceName;
    f["macText"_s] = a.macText;
    f["ipAddress"_s] = a.ipAddress.toString();
    f["netMask"_s] = a.netMask.toString();
    f["gateway"_s] = a.gateway.toString();
    f["dhcp"_s] = a.dhcp;
    f["protocolName"_s] = a.protocolName;
    f["ethernetProtocolIp"_s] = a.ethernetProtocolIp;
    f["rs485Text"_s] = a.rs485Text;
    f["revision"_s] = a.revision;
    f["rand"_s] = QString::number(d.rand);
    f["swUpdateRunning"_s] = yes(d.swUpdateRunning);
    f["protocolNumber"_s] = QString::number(d.protocolNumber);
    f["rs485"_s] = QString::number(d.rs485);
    f["protocolIp"_s] = d.protocolIp;
    f["slot"_s] = QString::number(d.slot);
    f["codingImplemented"_s] = yes(d.codingImplemented);
    f["errorCode"_s] = QString::number(d.errorCode);
    f["hasRedundantData"_s] = yes(d.hasRedundantData);
    // Not a record field; readAnswer reports it through its out parameter, so the caller passes it
    // in.
    f["lastInTelegram"_s] = yes(lastInTelegram);
    // The red. entries exist only when a partner section was stored; a row that expects one then
    // fails its contains check.
    if (const PartnerSection *r = d.redundantData ? &*d.redundantData : nullptr) {
        f["red.serialNo"_s] = r->address.serialNo;
        f["red.deviceName"_s] = r->address.deviceName;
        f["red.ipAddress"_s] = r->address.ipAddress.toString();
        f["red.netMask"_s] = r->address.netMask.toString();
        f["red.gateway"_s] = r->address.gateway.toString();
        f["red.dhcp"_s] = r->address.dhcp;
        f["red.typeString"_s] = r->address.typeString;
        f["red.revision"_s] = r->address.revision;
    }
    return f;
}

using Expected = QList<QPair<QString, QString>>;

} // namespace

class TestNx4Data : public QObject
{
    Q_OBJECT

private slots:
    void extractValue_data();
    void extractValue();
    void nullArguments();
    void parse_data();
    void parse();
    void wrongMacIsLogged();
    void newPartnerSectionReplacesOld();
    void nextAnswerOffset_data();
    void nextAnswerOffset();
    void hostileInput_data();
    void hostileInput();
    void scanOverDatagram();
};

void TestNx4Data::extractValue_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("value");

    // Sentinel put in the output before each call; rows that expect it check that a failing call
    // leaves the output untouched.
    const QString unchanged = "(unchanged)"_s;
    // Result codes in these rows: 0 found, -1 key absent, -2 no line feed after the value, -3 a
    // colon in the value, -4 no colon after the key.
    QTest::newRow("found") << QByteArray("Device Name") << QByteArray("A: 1\nDevice Name: abc\n")
                           << 0 << "abc"_s;
    QTest::newRow("key missing") << QByteArray("RAND") << QByteArray("A: 1\n") << -1 << unchanged;
    QTest::newRow("no colon after the key")
        << QByteArray("Slot") << QByteArray("A: 1\nSlot 3\n") << -4 << unchanged;
    QTest::newRow("no line feed") << QByteArray("Slot") << QByteArray("Slot: 3") << -2 << unchanged;
    QTest::newRow("colon in the value")
        << QByteArray("IP-Addr") << QByteArray("IP-Addr: 10.0.0.5:80\n") << -3 << unchanged;
    // The second colon, past the skipped blanks, counts as a colon in the value, so the result is
    // -3.
    QTest::newRow("colon among the leading blanks")
        << QByteArray("A") << QByteArray("A:  :\n") << -3 << unchanged;
    // An empty or all-blank value still succeeds and yields an empty string.
    QTest::newRow("empty value") << QByteArray("A") << QByteArray("A:\n") << 0 << QString();
    QTest::newRow("blanks only") << QByteArray("A") << QByteArray("A: \t  \n") << 0 << QString();
    QTest::newRow("leading blanks and tabs skipped")
        << QByteArray("A") << QByteArray("A: \t \tx y\n") << 0 << "x y"_s;
    // One or two trailing blanks are dropped, and a blank before the carriage return takes it
    // along; a carriage return right after the value stays.
    QTest::newRow("one trailing blank dropped")
        << QByteArray("A") << QByteArray("A:  abc \n") << 0 << "abc"_s;
    QTest::newRow("two trailing blanks dropped")
        << QByteArray("A") << QByteArray("A: abc  \n") << 0 << "abc"_s;
    QTest::newRow("blank and carriage return dropped")
        << QByteArray("A") << QByteArray("A: abc \r\n") << 0 << "abc"_s;
    QTest::newRow("carriage return alone kept")
        << QByteArray("A") << QByteArray("A: abc\r\n") << 0 << "abc\r"_s;
    // A final one-character word survives, so trimming removes blanks and never a short last word.
    QTest::newRow("last word of one character kept")
        << QByteArray("A") << QByteArray("A: Line A\n") << 0 << "Line A"_s;
    QTest::newRow("single blank value") << QByteArray("A") << QByteArray("A:x \n") << 0 << "x"_s;
    // The key is matched as a substring anywhere, so Name finds the Device Name line.
    QTest::newRow("key found inside a longer key")
        << QByteArray("Name") << QByteArray("Device Name: abc\n") << 0 << "abc"_s;
    QTest::newRow("first occurrence wins")
        << QByteArray("A") << QByteArray("A: 1\nA: 2\n") << 0 << "1"_s;
    // A key written with its own colon still finds the value.
    QTest::newRow("key that ends in its colon")
        << QByteArray("ErrCode:") << QByteArray("ErrCode: 12\n") << 0 << "12"_s;
    // Bytes are decoded as Latin-1, so 0xfc becomes ü.
    QTest::newRow("Latin-1 value")
        << QByteArray("A") << QByteArray("A: M\xfcller\n") << 0 << "Müller"_s;
    QTest::newRow("value of 255 bytes kept")
        << QByteArray("A") << "A: " + QByteArray(255, 'v') + '\n'
        << 0 << QString(255, QLatin1Char('v'));
    // Values are capped at 255 bytes; the megabyte row shows the cap holds for any length.
    QTest::newRow("value of 256 bytes cut to 255")
        << QByteArray("A") << "A: " + QByteArray(256, 'v') + '\n'
        << 0 << QString(255, QLatin1Char('v'));
    // 254 v's, a blank and w: the cut at 255 leaves the blank last, then the trim drops it, giving
    // 254 v's.
    QTest::newRow("cut before the trim") << QByteArray("A") << "A: " + QByteArray(254, 'v') + " w\n"
                                         << 0 << QString(254, QLatin1Char('v'));
    QTest::newRow("value of a megabyte cut to 255")
        << QByteArray("A") << "A: " + QByteArray(1 << 20, 'v') + '\n'
        << 0 << QString(255, QLatin1Char('v'));
    // The text is read as a C string, so the B line after the NUL is never seen and the key counts
    // as missing.
    QTest::newRow("text ends at its first NUL")
        << QByteArray("B") << QByteArray("A: 1\n\0B: 2\n", 11) << -1 << unchanged;
}

void TestNx4Data::extractValue()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, text);
    QFETCH(int, result);
    QFETCH(QString, value);

    QString out = "(unchanged)"_s;
    QCOMPARE(::extractValue(key.constData(), text.constData(), &out), result);
    QCOMPARE(out, value);
}

void TestNx4Data::nullArguments()
{
    QString out = "x"_s;
    // A null key or text returns -1 and leaves the output alone; a null output is allowed, and the
    // value is then not stored.
    QCOMPARE(::extractValue(nullptr, "A: 1\n", &out), -1);
    QCOMPARE(::extractValue("A", nullptr, &out), -1);
    QCOMPARE(out, "x"_s);
    QCOMPARE(::extractValue("A", "A: 1\n", nullptr), 0);

    ModuleSnapshot record;
    // Null text and a null flag pointer leave the record at its defaults: the all-zero
    // 11-character serial and a null address.
    record.readAnswer(nullptr, nullptr);
    QCOMPARE(record.address.serialNo, "00000000000"_s);
    QVERIFY(record.address.ipAddress.isNull());
}

void TestNx4Data::parse_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Expected>("expected");

    // The default answer: the serial comes back as an 11-digit rendering, PROTO_NR 4 is named
    // Profinet, and HW_REV 65 with SW_REV 2.1.7 gives Rev A - 2.1.7. Rows below list only the
    // fields they change.
    QTest::newRow("complete answer") << Answer().text()
                                     << Expected {{"serialNo"_s, "00660511029"_s},
                                                  {"bplSerial"_s, "4711"_s},
                                                  {"typeString"_s, "KORVA Remote IO 8157 CPU"_s},
                                                  {"deviceName"_s, "station-1"_s},
                                                  {"macText"_s, "00-1A-2B-3C-4D-5E"_s},
                                                  {"ipAddress"_s, "192.168.1.10"_s},
                                                  {"netMask"_s, "255.255.255.0"_s},
                                                  {"gateway"_s, "192.168.1.1"_s},
                                                  {"dhcp"_s, "Disable"_s},
                                                  {"protocolName"_s, "Profinet"_s},
                                                  {"ethernetProtocolIp"_s, "192.168.2.10"_s},
                                                  {"rs485Text"_s, "12"_s},
                                                  {"revision"_s, "Rev A - 2.1.7"_s},
                                                  {"rand"_s, "123456"_s},
                                                  {"swUpdateRunning"_s, "false"_s},
                                                  {"protocolNumber"_s, "4"_s},
                                                  {"rs485"_s, "12"_s},
                                                  {"protocolIp"_s, "192.168.2.10"_s},
                                                  {"slot"_s, "1"_s},
                                                  {"codingImplemented"_s, "false"_s},
                                                  {"errorCode"_s, "0"_s},
                                                  {"hasRedundantData"_s, "false"_s},
                                                  {"lastInTelegram"_s, "true"_s}};

    // Trimming
    QTest::newRow("leading blanks and one trailing blank")
        << Answer().set("Device Name", " \t station-1 ").text()
        << Expected {{"deviceName"_s, "station-1"_s}};
    QTest::newRow("blank and carriage return at the end")
        << Answer().set("Device Name", "station-1 \r").text()
        << Expected {{"deviceName"_s, "station-1"_s}};
    QTest::newRow("two words, the last of one character")
        << Answer().set("Device Name", "Line A").text() << Expected {{"deviceName"_s, "Line A"_s}};
    // A value with a colon makes extractValue return -3, so the address stays empty instead of
    // taking the part before the colon.
    QTest::newRow("colon in IP-Addr gives no address")
        << Answer().set("IP-Addr", "192.168.1.10:80").text() << Expected {{"ipAddress"_s, ""_s}};
    // A value that is no dotted address gives a null address, shown as an empty string.
    QTest::newRow("text that is no address")
        << Answer().set("NetMask", "mask").text() << Expected {{"netMask"_s, ""_s}};

    // Software update
    QTest::newRow("SW-Upate running")
        << Answer().set("Device Name", "SW-Upate running").text()
        << Expected {{"deviceName"_s, "SW-Update running"_s}, {"swUpdateRunning"_s, "true"_s}};
    // The text SW-Upate running is found anywhere in the name; the whole name then becomes
    // SW-Update running and the flag is set.
    QTest::newRow("SW-Upate running inside a longer name")
        << Answer().set("Device Name", "x SW-Upate running 50%").text()
        << Expected {{"deviceName"_s, "SW-Update running"_s}, {"swUpdateRunning"_s, "true"_s}};
    // Only the SW-Upate spelling raises the flag, even though the resulting name is the same.
    QTest::newRow("SW-Update running spelt right")
        << Answer().set("Device Name", "SW-Update running").text()
        << Expected {{"deviceName"_s, "SW-Update running"_s}, {"swUpdateRunning"_s, "false"_s}};

    // Revision
    QTest::newRow("HW_REV 66, SW_REV of one character")
        << Answer().set("HW_REV", "66").set("SW_REV", "7").text()
        << Expected {{"revision"_s, "Rev B"_s}};
    // A one-character SW_REV adds no suffix, three characters add " - " and the text, and without
    // SW_REV only the letter from HW_REV remains.
    QTest::newRow("HW_REV 66, SW_REV of three characters")
        << Answer().set("HW_REV", "66").set("SW_REV", "1.2").text()
        << Expected {{"revision"_s, "Rev B - 1.2"_s}};
    QTest::newRow("HW_REV without SW_REV") << Answer().set("HW_REV", "66").drop("SW_REV").text()
                                           << Expected {{"revision"_s, "Rev B"_s}};
    // Without HW_REV there is no revision at all, not even the SW_REV part.
    QTest::newRow("no HW_REV") << Answer().drop("HW_REV").text() << Expected {{"revision"_s, ""_s}};

    // Protocol
    QTest::newRow("PROTO_NR 9") << Answer().set("PROTO_NR", "9").text()
                                << Expected {{"protocolName"_s, "na (9)"_s},
                                             {"ethernetProtocolIp"_s, ""_s},
                                             {"protocolIp"_s, "192.168.2.10"_s}};
    // In these rows ethernetProtocolIp takes PROTO_IP for 4, 6 and 7 and stays empty for 5 and 9,
    // while protocolIp holds PROTO_IP in each case.
    QTest::newRow("PROTO_NR 6 with PROTO_IP")
        << Answer().set("PROTO_NR", "6").set("PROTO_IP", "10.9.8.7").text()
        << Expected {{"protocolName"_s, "ModbusTcp"_s}, {"ethernetProtocolIp"_s, "10.9.8.7"_s}};
    QTest::newRow("PROTO_NR 7") << Answer().set("PROTO_NR", "7").text()
                                << Expected {{"protocolName"_s, "EtherNet/IP"_s},
                                             {"ethernetProtocolIp"_s, "192.168.2.10"_s}};
    QTest::newRow("PROTO_NR 5 has no IP-AS") << Answer().set("PROTO_NR", "5").text()
                                             << Expected {{"protocolName"_s, "ModbusRtu"_s},
                                                          {"ethernetProtocolIp"_s, ""_s},
                                                          {"protocolIp"_s, "192.168.2.10"_s}};
    QTest::newRow("PROTO_NR 1") << Answer().set("PROTO_NR", "1").text()
                                << Expected {{"protocolName"_s, "Profibus 1"_s}};
    // Numbers without a name, negative ones too, appear as na with the number in brackets.
    QTest::newRow("PROTO_NR negative")
        << Answer().set("PROTO_NR", "-3").text() << Expected {{"protocolName"_s, "na (-3)"_s}};
    // A missing PROTO_NR reads as 0 and a missing PROTO_IP as empty.
    QTest::newRow("no PROTO_NR, no PROTO_IP")
        << Answer().drop("PROTO_NR").drop("PROTO_IP").text()
        << Expected {
               {"protocolNumber"_s, "0"_s}, {"protocolName"_s, "na (0)"_s}, {"protocolIp"_s, ""_s}};

    // Serial number
    QTest::newRow("no serial") << Answer().drop("Serial No").text()
                               << Expected {{"serialNo"_s, "00000000000"_s}};
    // The largest groups give 13 characters, so the rendering is at least 11 characters, not
    // exactly 11.
    QTest::newRow("serial of the largest groups")
        << Answer().set("Serial No", "255255255255255").text()
        << Expected {{"serialNo"_s, "1677721565535"_s}};
    // A two-digit serial still yields a padded 11-character string, and a serial that is no number
    // falls back to all zeros.
    QTest::newRow("serial of two digits")
        << Answer().set("Serial No", "12").text() << Expected {{"serialNo"_s, "07864320000"_s}};
    QTest::newRow("serial that is no number") << Answer().set("Serial No", "ABCDEFGHIJKLMNO").text()
                                              << Expected {{"serialNo"_s, "00000000000"_s}};

    // MAC
    QTest::newRow("MAC of 17 characters") << Answer().set("MAC", "AA-BB-CC-DD-EE-FF").text()
                                          << Expected {{"macText"_s, "AA-BB-CC-DD-EE-FF"_s}};
    // MAC text of any length other than 17 is dropped.
    QTest::newRow("MAC of 16 characters")
        << Answer().set("MAC", "AA-BB-CC-DD-EE-F").text() << Expected {{"macText"_s, ""_s}};
    QTest::newRow("no MAC") << Answer().drop("MAC").text() << Expected {{"macText"_s, ""_s}};

    // Missing keys and their defaults
    QTest::newRow("no addresses") << Answer().drop("IP-Addr").drop("NetMask").drop("Gateway").text()
                                  << Expected {{"ipAddress"_s, ""_s},
                                               {"netMask"_s, ""_s},
                                               {"gateway"_s, ""_s}};
    QTest::newRow("no Gateway after a NetMask")
        << Answer().drop("Gateway").text()
        << Expected {{"netMask"_s, "255.255.255.0"_s}, {"gateway"_s, ""_s}};
    QTest::newRow("no RAND after an address")
        << Answer().drop("RAND").set("HW_REV", "5").text() << Expected {{"rand"_s, "0"_s}};
    // A missing Slot or RS485 defaults to 255, with rs485Text empty; a missing ErrCode gives 0.
    QTest::newRow("no Slot, RS485, ErrCode")
        << Answer().drop("Slot").drop("RS485").drop("ErrCode").text()
        << Expected {{"slot"_s, "255"_s},
                     {"rs485"_s, "255"_s},
                     {"rs485Text"_s, ""_s},
                     {"errorCode"_s, "0"_s}};
    QTest::newRow("numbers")
        << Answer().set("Slot", "2").set("RS485", "0").set("ErrCode", "129").text()
        << Expected {{"slot"_s, "2"_s}, {"rs485Text"_s, "0"_s}, {"errorCode"_s, "129"_s}};
    // A Slot that is no number reads as 0, not as the 255 default for a missing one.
    QTest::newRow("Slot that is no number")
        << Answer().set("Slot", "left").text() << Expected {{"slot"_s, "0"_s}};
    QTest::newRow("negative RAND")
        << Answer().set("RAND", "-77").text() << Expected {{"rand"_s, "-77"_s}};
    // 3000000000 exceeds the signed 32-bit range and wraps: 3000000000 - 4294967296 = -1294967296.
    QTest::newRow("RAND above 31 bits keeps its bits")
        << Answer().set("RAND", "3000000000").text() << Expected {{"rand"_s, "-1294967296"_s}};
    // The bare line behind the key lines, with no colon, sets codingImplemented.
    QTest::newRow("Coding implemented") << Answer().then("Coding implemented\n").text()
                                        << Expected {{"codingImplemented"_s, "true"_s}};
    // The IP-Addr line after the NUL is not read, so the dropped address stays empty.
    QTest::newRow("text ends at its first NUL")
        << Answer().drop("IP-Addr").then(QByteArray("\0IP-Addr: 10.0.0.1\n", 19)).text()
        << Expected {{"ipAddress"_s, ""_s}};

    // Partner section and several modules in one datagram
    QTest::newRow("partner section")
        << Answer().then(Partner).text()
        << Expected {{"hasRedundantData"_s, "true"_s},    {"serialNo"_s, "00660511029"_s},
                     {"ipAddress"_s, "192.168.1.10"_s},   {"red.serialNo"_s, "00000004711"_s},
                     {"red.deviceName"_s, "station-2"_s}, {"red.ipAddress"_s, "192.168.1.11"_s},
                     {"red.netMask"_s, "255.255.0.0"_s},  {"red.gateway"_s, "192.168.1.254"_s},
                     {"red.dhcp"_s, "Enable"_s},          {"red.revision"_s, "Rev C - 3.0"_s},
                     {"lastInTelegram"_s, "true"_s}};
    // A partner section without Serial No gets the all-zero serial; its Typestring is trimmed of
    // the trailing blank.
    QTest::newRow("partner type string")
        << QByteArray("IP-Addr: 10.0.0.1\nRedundant Data\nTypestring: KORVA Remote IO R \n")
        << Expected {{"red.typeString"_s, "KORVA Remote IO R"_s},
                     {"red.serialNo"_s, "00000000000"_s},
                     {"red.ipAddress"_s, ""_s}};
    // The first answer padded to 400 bytes, so the next one begins at byte 400.
    const QByteArray first = paddedTo(Answer().text(), 400);
    // The partner section belongs to the second module, so the first answer reports none and is
    // not the last.
    QTest::newRow("partner section behind the next module")
        << first + Answer().set("Serial No", "009009009009009").then(Partner).text()
        << Expected {{"hasRedundantData"_s, "false"_s},
                     {"lastInTelegram"_s, "false"_s},
                     {"serialNo"_s, "00660511029"_s}};
    // Here the partner lies inside the first 500 bytes, ahead of the next module's type string, so
    // it is stored.
    QTest::newRow("partner section before the next module")
        << paddedTo(Answer().then(Partner).text(), 500) + Answer().text()
        << Expected {{"hasRedundantData"_s, "true"_s},
                     {"lastInTelegram"_s, "false"_s},
                     {"red.ipAddress"_s, "192.168.1.11"_s}};
    // A marker starting at byte 249 lies within the first 250 bytes and counts as the answer's
    // own, so the answer is the last; at byte 250 it marks a further answer.
    QTest::newRow("type string at byte 249") << paddedTo("IP-Addr: 10.0.0.1\n", 249)
            + "KORVA Remote IO\n" << Expected {{"lastInTelegram"_s, "true"_s}};
    QTest::newRow("type string at byte 250") << paddedTo("IP-Addr: 10.0.0.1\n", 250)
            + "KORVA Remote IO\n" << Expected {{"lastInTelegram"_s, "false"_s}};
    // Padding alone never makes another answer: with only the opening type string, the answer is
    // the last.
    QTest::newRow("own type string only, long answer")
        << paddedTo(Answer().text(), 600) << Expected {{"lastInTelegram"_s, "true"_s}};
}

void TestNx4Data::parse()
{
    QFETCH(QByteArray, text);
    QFETCH(Expected, expected);

    ModuleSnapshot record;
    bool lastInTelegram = false;
    record.readAnswer(text.constData(), &lastInTelegram);
    const QMap<QString, QString> fields = fieldsOf(record, lastInTelegram);
    // Only the listed fields are checked; the contains check makes a missing red. entry fail with
    // its name instead of comparing against an empty value.
    for (const auto &field : expected) {
        QVERIFY2(fields.contains(field.first), qPrintable(field.first));
        // Comparing the pair puts the field's name into the failure message.
        QCOMPARE(qMakePair(field.first, fields.value(field.first)), field);
    }
}

void TestNx4Data::wrongMacIsLogged()
{
    ModuleSnapshot record;
    // The exact debug text for a 16-character MAC; ignoreMessage also fails the test if the
    // message is not emitted.
    QTest::ignoreMessage(QtDebugMsg, "MAC Länge falsch Laenge ist 16");
    record.readAnswer(Answer().set("MAC", "AA-BB-CC-DD-EE-F").text().constData(), nullptr);
    QVERIFY(record.address.macText.isEmpty());
}

void TestNx4Data::newPartnerSectionReplacesOld()
{
    ModuleSnapshot record;
    record.readAnswer(Answer().then(Partner).text().constData(), nullptr);
    QVERIFY(record.hasRedundantData);
    QVERIFY(record.redundantData);

    // Parsing into the same record again: an answer without a partner section clears the flag.
    record.readAnswer(Answer().text().constData(), nullptr);
    QVERIFY(!record.hasRedundantData);

    QByteArray other = Partner;
    other.replace("192.168.1.11", "192.168.1.12");
    // The changed partner address replaces the one stored before.
    record.readAnswer(Answer().then(other).text().constData(), nullptr);
    QVERIFY(record.hasRedundantData);
    QCOMPARE(record.redundantData->address.ipAddress.toString(), "192.168.1.12"_s);
}

void TestNx4Data::nextAnswerOffset_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("offset");

    const QByteArray marker = "KORVA Remote IO";
    const QByteArray own = "Typestring: " + marker + '\n';
    QTest::newRow("short text") << own << 0 << -1;
    // The search starts 250 bytes after position: a marker at 200 or 249 is not found, one at 250
    // is.
    QTest::newRow("marker within the first 250 bytes") << paddedTo(own, 200) + marker << 0 << -1;
    QTest::newRow("marker at 249") << paddedTo(own, 249) + marker << 0 << -1;
    QTest::newRow("marker at 250") << paddedTo(own, 250) + marker << 0 << 250;
    // With markers at 249, 400 and 415, the first at or after 250 is returned, the one at 400.
    QTest::newRow("first marker at or after 250 wins")
        << paddedTo(paddedTo(own, 249) + marker, 400) + marker + marker << 0 << 400;
    // From position 300 the search starts at 550.
    QTest::newRow("from a later position, too close") << paddedTo(own, 549) + marker << 300 << -1;
    QTest::newRow("from a later position") << paddedTo(own, 550) + marker << 300 << 550;
    QTest::newRow("position at the end") << paddedTo(own, 300) << 300 << -1;
    QTest::newRow("position past the end") << paddedTo(own, 300) << 5000 << -1;
    // A negative position and any position past the end give -1, INT_MAX included, where position
    // plus 250 exceeds int.
    QTest::newRow("negative position") << paddedTo(own, 300) + marker << -1 << -1;
    QTest::newRow("largest position") << paddedTo(own, 300) + marker << INT_MAX << -1;
    // Only the full marker counts.
    QTest::newRow("marker cut off at the end") << paddedTo(own, 250) + "KORVA Remote" << 0 << -1;
}

void TestNx4Data::nextAnswerOffset()
{
    QFETCH(QByteArray, text);
    QFETCH(int, position);
    QFETCH(int, offset);
    QCOMPARE(::nextAnswerOffset(text, position), offset);
}

void TestNx4Data::hostileInput_data()
{
    QTest::addColumn<QByteArray>("text");

    // 64 KiB of pseudo-random bytes from a fixed seed, so every run sees the same noise.
    QByteArray noise(1 << 16, '\0');
    quint32 state = 12345;
    for (char &byte : noise) {
        state = state * 1103515245u + 12345u;
        byte = char((state >> 16) % 255 + 1); // no NUL: the whole block is read
    }
    // All key names run together with no colon or line feed, so each key is found but none has a
    // value.
    QByteArray keysOnly;
    for (const char *key : {"Serial No", "BplSerial", "Device Name", "IP-Addr", "NetMask",
                            "Gateway", "DHCP", "MAC", "Slot", "Typestring", "PROTO_NR", "PROTO_IP",
                            "RS485", "ErrCode:", "RAND", "HW_REV", "SW_REV"})
        keysOnly += key;

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("one key, nothing else") << QByteArray("Serial No");
    QTest::newRow("keys without colons or line feeds") << keysOnly;
    QTest::newRow("keys with colons, no line feed")
        << QByteArray("Serial No: 1 IP-Addr: 2 HW_REV:");
    QTest::newRow("colons only") << QByteArray(5000, ':');
    QTest::newRow("line feeds only") << QByteArray(5000, '\n');
    QTest::newRow("noise") << noise;
    QTest::newRow("noise behind an answer") << Answer().text() + noise;
    // Values far beyond the 255-byte cap, including a 70000-byte MAC that must be rejected.
    QTest::newRow("every value huge") << Answer()
                                             .set("Serial No", QByteArray(70000, '9'))
                                             .set("Device Name", QByteArray(70000, 'n'))
                                             .set("MAC", QByteArray(70000, 'm'))
                                             .set("SW_REV", QByteArray(70000, 's'))
                                             .text();
    // Numbers beyond the 64-bit range, in both signs.
    QTest::newRow("numbers far out of range") << Answer()
                                                     .set("HW_REV", "99999999999999999999999")
                                                     .set("Slot", "-99999999999999999999999")
                                                     .set("RAND", "18446744073709551617")
                                                     .set("Serial No", "999999999999999999999")
                                                     .text();
    // 75000 bytes of back-to-back type strings.
    QTest::newRow("type strings everywhere") << QByteArray("KORVA Remote IO").repeated(5000);
    // Partner marker with nothing behind it, not even a line feed.
    QTest::newRow("partner marker at the very end") << Answer().then("Redundant Data").text();
    QTest::newRow("partner marker without lines") << QByteArray("Redundant Data");
    QTest::newRow("truncated key at the end") << Answer().drop("RAND").then("RAN").text();
    QTest::newRow("Latin-1 high bytes") << Answer()
                                               .set("Serial No", QByteArray(15, '\xff'))
                                               .set("Device Name", "\xe4\xf6\xfc")
                                               .text();
}

void TestNx4Data::hostileInput()
{
    QFETCH(QByteArray, text);
    auto record = std::make_unique<ModuleSnapshot>();
    bool lastInTelegram = true;
    record->readAnswer(text.constData(), &lastInTelegram);
    const network_address &a = record->address;
    // Only invariants are checked: whatever the text, a MAC is empty or 17 characters, serials are
    // at least 11 characters, and text values stay within 255.
    QVERIFY(a.macText.isEmpty() || a.macText.size() == 17);
    QVERIFY(a.serialNo.size() >= 11);
    for (const QString &value :
         {a.bplSerial, a.typeString, a.deviceName, a.dhcp, record->protocolIp})
        QVERIFY(value.size() <= 255);
    // The partner serial keeps the same floor when a partner section was stored.
    if (record->redundantData)
        QVERIFY(record->redundantData->address.serialNo.size() >= 11);
}

// The scan's walk over a datagram that carries several answers: each
// answer's parse says whether another follows, and nextAnswerOffset says
// where. The walk must end on any text.
void TestNx4Data::scanOverDatagram()
{
    // Further answers begin with their type string.
    const auto further = [](const QByteArray &serial) {
        // The type string leads as a bare line and the answer's own Typestring line is dropped, so
        // the marker sits exactly at the start of each answer.
        return "KORVA Remote IO 8157 CPU\n"
            + Answer().drop("Typestring").set("Serial No", serial).text();
    };
    // Answers start at bytes 0, 500 and 900; the first carries the partner section.
    const QByteArray datagram = paddedTo(Answer().then(Partner).text(), 500)
        + paddedTo(further("002002002002002"), 400) + further("003003003003003");
    QStringList serials;
    bool partner = false;
    int position = 0;
    // The guard caps the walk at ten answers, so a parser that never reports last cannot loop
    // forever; a negative offset also ends it.
    for (int guard = 0; guard < 10 && position >= 0; ++guard) {
        ModuleSnapshot record;
        bool last = true;
        // Each answer is parsed from its own start to the end of the datagram, which is why last
        // depends on markers further on.
        record.readAnswer(datagram.constData() + position, &last);
        serials.append(record.address.serialNo);
        partner = partner || record.hasRedundantData;
        if (last)
            break;
        // From 0 the search starts at 250 and finds 500; from 500 it starts at 750 and finds 900,
        // where the third answer reports last.
        position = ::nextAnswerOffset(datagram, position);
    }
    // The three serials in datagram order, as rendered for 001002003004005, 002002002002002 and
    // 003003003003003.
    QCOMPARE(serials, QStringList({"00660511029"_s, "01315860514"_s, "01973790771"_s}));
    QVERIFY(partner);
}

QTEST_APPLESS_MAIN(TestNx4Data)
#include "tst_nx4data.moc"
