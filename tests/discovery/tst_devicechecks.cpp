/*
 * Checks, through Qt Test data tables, the rules a ModuleSnapshot keeps about itself and about the
 * other records of its scan: error-code texts, address conflicts, refusal of address changes,
 * pairing of redundant partners, row numbering and table order. Each case builds a QVector of
 * records with addModule, which gives every record a distinct serial in append order, then calls
 * the engine's free functions and compares the result. Pairing tests call pairWithPartner once per
 * record in answer order, so a partner that answers later is found only when its own record is
 * paired. Ordering tests rename serials to single letters so partner keys can be written in the
 * data rows.
 */
#include "engine/addressuse.h"
#include "engine/ordering.h"
#include "protocol/answers.h"
#include "protocol/devicecommands.h"
#include "protocol/nx4data.h"

#include <QtTest>

// The checks a record makes on itself and the other records of its scan:
// error texts, address conflicts, partner pairing, numbering. No widgets.

namespace {

// Turns a UTF-8 literal into a QString using the length the compiler supplies.
QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

// Expected lines of errorText, one per known error line; each ends in a newline so the texts of
// several set bits concatenate into the full message in the order the rows below fix.
const QString Plugged = "Check that the CPU is plugged correctly and check Power Module LEDs. If "
                        "both are green the CPU, otherwise the Power Module may be broken.\n"_s;
const QString Backup
    = "Backup file system unreachable. Replace the socket if the fault is permanent.\n"_s;
const QString BackupPower = "Backup file system unreachable. Interrupt the power supply of the "
                            "System. Replace the socket if the fault is permanent.\n"_s;
const QString Slot = "Check CPU Slot. The CPU may only be plugged into the first two slots!\n"_s;
const QString Protocol = "Invalid protocol selected or protocol change during operation.\n"_s;
const QString PowerModule = "Power Module fault. Please replace both Power Modules!\n"_s;
const QString AddressChange = "Invalid servicebus address change during normal operation.\n"_s;
const QString Temperature = "Temperature error\n"_s;
const QString Observation = "Redundant PM observation deactivated\n"_s;
const QString Internal = "Internal CPU Error. Please restart the System!\n If the error still "
                         "occurs you have to make a firmware update!\n"_s;

QLatin1Char operator""_L1(char c)
{
    return QLatin1Char(c);
}

// Sets both the flag and the partner section naming the partner's serial;
// noPartnerWithoutRedundantData clears only the flag to show pairing needs it too.
void giveRedundantData(ModuleSnapshot *record, const QString &partnerSerial)
{
    record->hasRedundantData = true;
    record->redundantData.emplace();
    record->redundantData->address.serialNo = partnerSerial;
}

// Modules in reception order, as a scan lists them: each gets a serial of
// its own.
ModuleSnapshot &addModule(QVector<ModuleSnapshot> *modules, const QString &ip)
{
    modules->append(ModuleSnapshot());
    ModuleSnapshot &module = modules->last();
    module.address.ipAddress = QHostAddress(ip);
    // The serial is the new list size padded to 11 digits: the third module added gets
    // 00000000003, so tests can name a partner by serial before it is added.
    module.address.serialNo = QString::number(modules->size()).rightJustified(11, '0'_L1);
    return module;
}

} // namespace

// Each private slot is a test; a slot ending in _data fills the table that Qt Test runs the slot
// of the same name over, once per row.
class TestDeviceChecks : public QObject
{
    Q_OBJECT

private slots:
    void errorText_data();
    void errorText();
    void addressInUse_data();
    void addressInUse();
    void addressChangeRefusal_data();
    void addressChangeRefusal();
    void partnerFoundLater();
    void partnerNamedAsTheModuleSendsItsSerial();
    void noPartnerWithoutRedundantData();
    void secondClaimOnAPartnerUnpairsTheFirst();
    void setNumber_data();
    void setNumber();
    void order_data();
    void order();
    void partnerIsFoundByKeyInANewerRecord();
};

void TestDeviceChecks::errorText_data()
{
    QTest::addColumn<bool>("updating");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    // A zero code gives an empty text, not an empty line.
    QTest::newRow("no error") << false << 0 << QString();
    QTest::newRow("0x81: plug-in and temperature") << false << 0x81 << Plugged + Temperature;
    // With 0x80 set the backup line of 0x100 is left out, so 0x180 yields only the plug-in line.
    QTest::newRow("0x180: 0x100 suppressed by 0x80") << false << 0x180 << Plugged;
    QTest::newRow("0x100 alone") << false << 0x100 << Backup;
    // 0x200 overrides the other bits: in 0x204 the 0x04 temperature line is dropped.
    QTest::newRow("0x204: internal error only") << false << 0x204 << Internal;
    QTest::newRow("0x200 alone") << false << 0x200 << Internal;
    // 0x01, 0x02, 0x04 and 0x08 all map to the one temperature line, printed once however many are
    // set.
    QTest::newRow("temperature bits once") << false << 0x0F << Temperature;
    QTest::newRow("0x1000 has no line") << false << 0x1000 << QString();
    // With 0x400 the backup line takes the wording that asks to interrupt the power; the expected
    // order is the order of the lines, not of the bit values.
    QTest::newRow("every line in its order")
        << false << (0x80 | 0x400 | 0x40 | 0x10 | 0x800 | 0x20 | 0x08 | 0x2000)
        << Plugged + BackupPower + Slot + Protocol + PowerModule + AddressChange + Temperature
            + Observation;
    // A bit with no line of its own gives an Unknown Error line.
    QTest::newRow("unknown bit") << false << 0x4000 << "Unknown Error 4000 occurred!\n"_s;
    // The unknown line prints the whole code in hex, 10041, not just the unknown 0x10000, after
    // the lines of the known 0x40 and 0x01.
    QTest::newRow("unknown bit with known ones")
        << false << 0x10041 << Slot + Temperature + "Unknown Error 10041 occurred!\n"_s;
    // -1 sets every bit, 0x200 among them, so only the internal-error line remains; the sign bit
    // alone has no line and prints as 80000000.
    QTest::newRow("negative code") << false << -1 << Internal;
    QTest::newRow("sign bit only")
        << false << int(0x80000000u) << "Unknown Error 80000000 occurred!\n"_s;

    const QString corrupt = "File system is corrupt! Please load a valid firmware File!"_s;
    // While an update runs the code is a plain number, not a bit set: 1, 3 and 4 share the corrupt
    // text, 5 has its own, others print in lowercase hex with the firmware hint, so 0x200 is just
    // 200 here.
    QTest::newRow("update: none") << true << 0 << QString();
    QTest::newRow("update: 1") << true << 1 << corrupt;
    QTest::newRow("update: 3") << true << 3 << corrupt;
    QTest::newRow("update: 4") << true << 4 << corrupt;
    QTest::newRow("update: 5")
        << true << 5 << "Maximum boot count reached. Please load a valid firmware File!"_s;
    QTest::newRow("update: 7") << true << 7
                               << "Unknown Error 7 occurred! Please load a valid firmware File!"_s;
    QTest::newRow("update: 0x2a in hex")
        << true << 0x2a << "Unknown Error 2a occurred! Please load a valid firmware File!"_s;
    QTest::newRow("update: 0x200 is a number then")
        << true << 0x200 << "Unknown Error 200 occurred! Please load a valid firmware File!"_s;
}

void TestDeviceChecks::errorText()
{
    QFETCH(bool, updating);
    QFETCH(int, code);
    QFETCH(QString, text);

    ModuleSnapshot record;
    record.swUpdateRunning = updating;
    record.errorCode = code;
    QCOMPARE(record.errorText(), text);
}

void TestDeviceChecks::addressInUse_data()
{
    // Records of a scan: "ip" or "ip/protocol/protocol ip"; the record asked
    // and the address it asks about ("" for the null address).
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<int>("asking");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("inUse");

    // An empty address asks about the asking record's own address; alone in the scan it conflicts
    // with nothing.
    QTest::newRow("alone") << QStringList {"10.0.0.1"_s} << 0 << QString() << false;
    QTest::newRow("own address is not another's")
        << QStringList {"10.0.0.1"_s, "10.0.0.2"_s} << 0 << "10.0.0.1"_s << false;
    // Record 2 repeats record 0's address: the conflict is found whether the other holder comes
    // before or after the asking record.
    QTest::newRow("earlier record")
        << QStringList {"10.0.0.1"_s, "10.0.0.2"_s, "10.0.0.1"_s} << 2 << "10.0.0.1"_s << true;
    QTest::newRow("later record") << QStringList {"10.0.0.1"_s, "10.0.0.2"_s, "10.0.0.1"_s} << 0
                                  << "10.0.0.1"_s << true;
    QTest::newRow("null address: the record's own")
        << QStringList {"10.0.0.1"_s, "10.0.0.2"_s, "10.0.0.1"_s} << 1 << QString() << false;
    QTest::newRow("null address: own used twice")
        << QStringList {"10.0.0.1"_s, "10.0.0.2"_s, "10.0.0.1"_s} << 2 << QString() << true;
    // A peer's IP-AS counts as taken under protocols 4, 6 and 7; under protocol 2 it is ignored
    // even though the text is filled.
    QTest::newRow("another's Profinet IP-AS")
        << QStringList {"10.0.0.1"_s, "10.0.0.2/4/10.0.0.1"_s} << 0 << "10.0.0.1"_s << true;
    QTest::newRow("another's ModbusTcp IP-AS")
        << QStringList {"10.0.0.1/6/10.0.0.9"_s, "10.0.0.2/6/10.0.0.7"_s} << 0 << "10.0.0.7"_s
        << true;
    QTest::newRow("another's EtherNet/IP IP-AS")
        << QStringList {"10.0.0.2/7/10.0.0.8"_s, "10.0.0.1"_s} << 1 << "10.0.0.8"_s << true;
    QTest::newRow("protocol 2 has no IP-AS")
        << QStringList {"10.0.0.1"_s, "10.0.0.2/2/10.0.0.1"_s} << 0 << "10.0.0.1"_s << false;
    // The asking record's own IP-AS never conflicts with itself.
    QTest::newRow("own IP-AS is not another's")
        << QStringList {"10.0.0.1/4/10.0.0.5"_s, "10.0.0.2"_s} << 0 << "10.0.0.5"_s << false;
    // Unparsable text gives null addresses; records 0 and 2 both hold one, so the null address
    // counts as used by another.
    QTest::newRow("two null addresses are the same")
        << QStringList {"nonsense"_s, "10.0.0.2"_s, "nonsense"_s} << 0 << QString() << true;
}

void TestDeviceChecks::addressInUse()
{
    QFETCH(QStringList, records);
    QFETCH(int, asking);
    QFETCH(QString, address);
    QFETCH(bool, inUse);

    QVector<ModuleSnapshot> modules;
    for (const QString &description : records) {
        // Splits "ip" or "ip/protocol/ip-as"; any other part count leaves the protocol fields at
        // their defaults.
        const QStringList parts = description.split('/'_L1);
        // The pointer is used only before the next append, which may move the list's storage.
        ModuleSnapshot *record = &addModule(&modules, parts.at(0));
        if (parts.size() == 3) {
            record->protocolNumber = parts.at(1).toInt();
            record->protocolIp = parts.at(2);
            // The parser fills the IP-AS text for every protocol number it
            // sees; only those with an IP-AS may count.
            record->address.ethernetProtocolIp = parts.at(2);
        }
    }
    // Asked twice, by the free function scanning the list and by an AddressUse index built once
    // from it; both must agree on every row.
    QCOMPARE(isAddressInUse(modules, modules.at(asking), QHostAddress(address)), inUse);
    // The table build's index answers the same.
    const AddressUse index(modules);
    QCOMPARE(index.isInUseByAnother(modules.at(asking), QHostAddress(address)), inUse);
}

void TestDeviceChecks::addressChangeRefusal_data()
{
    // The modules of a scan ("ip" or "ip/protocol/protocol ip"), the one
    // changed as it is now (the same serial as the first, so the same
    // module), the address it is to take.
    QTest::addColumn<QStringList>("modules");
    QTest::addColumn<QString>("changed");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("refusal");

    const QStringList scan {"10.0.0.1/4/10.0.0.5"_s, "10.0.0.2"_s, "10.0.0.3/6/10.0.0.7"_s};
    QTest::newRow("free") << scan << "10.0.0.1/4/10.0.0.5"_s
                          << "10.0.0.9"_s << int(ChangeOk);
    QTest::newRow("its own IP-SB") << scan << "10.0.0.1/4/10.0.0.5"_s
                                   << "10.0.0.1"_s << int(ChangeOk);
    // Taking its own IP-AS as service-bus address is refused with a reason of its own, but only
    // under a protocol that has an IP-AS.
    QTest::newRow("its own IP-AS") << scan << "10.0.0.1/4/10.0.0.5"_s
                                   << "10.0.0.5"_s << int(ChangeSbEqualsAs);
    QTest::newRow("its IP-AS under a protocol without one") << scan << "10.0.0.1/2/10.0.0.5"_s
                                                            << "10.0.0.5"_s << int(ChangeOk);
    QTest::newRow("another's IP-SB") << scan << "10.0.0.1/4/10.0.0.5"_s
                                     << "10.0.0.2"_s << int(ChangeAddressTaken);
    QTest::newRow("another's IP-AS") << scan << "10.0.0.1/4/10.0.0.5"_s
                                     << "10.0.0.7"_s << int(ChangeAddressTaken);
    // The holder's list may hold the module as it was before a change: it
    // is still the same module, not another one using the old address.
    QTest::newRow("its own earlier state in the list") << scan << "10.0.0.8/4/10.0.0.5"_s
                                                       << "10.0.0.1"_s << int(ChangeOk);
    QTest::newRow("own IP-AS is judged first")
        << QStringList {"10.0.0.1/4/10.0.0.5"_s, "10.0.0.5"_s} << "10.0.0.1/4/10.0.0.5"_s
        << "10.0.0.5"_s << int(ChangeSbEqualsAs);
    // An empty scan refuses nothing.
    QTest::newRow("alone") << QStringList() << "10.0.0.1"_s
                           << "10.0.0.2"_s << int(ChangeOk);
}

void TestDeviceChecks::addressChangeRefusal()
{
    QFETCH(QStringList, modules);
    QFETCH(QString, changed);
    QFETCH(QString, address);
    QFETCH(int, refusal);

    // Applies the same description format to a list entry and to the changed module.
    const auto describe = [](ModuleSnapshot *module, const QString &description) {
        const QStringList parts = description.split('/'_L1);
        module->address.ipAddress = QHostAddress(parts.at(0));
        if (parts.size() == 3) {
            module->protocolNumber = parts.at(1).toInt();
            module->protocolIp = parts.at(2);
            module->address.ethernetProtocolIp = parts.at(2);
        }
    };
    QVector<ModuleSnapshot> scan;
    // Scan entries get serials 1, 2, 3 in order; the changed module below shares serial 1, so it
    // is the list's first entry in a possibly newer state.
    for (const QString &description : modules)
        describe(&addModule(&scan, QString()), description);
    ModuleSnapshot module;
    module.address.serialNo = "00000000001"_s;
    describe(&module, changed);

    // The global-scope qualifier is needed: unqualified, the name would find this test slot
    // instead of the free function.
    QCOMPARE(::addressChangeRefusal(scan, module, QHostAddress(address)), refusal);
}

void TestDeviceChecks::partnerFoundLater()
{
    // A, B (the partner of A, answering later), C: B's answer pairs them.
    QVector<ModuleSnapshot> scan;
    giveRedundantData(&addModule(&scan, "10.0.0.31"_s), "00000000002"_s);
    // B is not in the list yet, so A stays unpaired; pairing happens per record as answers arrive.
    pairWithPartner(&scan, 0);
    QVERIFY(!scan.at(0).partner);

    giveRedundantData(&addModule(&scan, "10.0.0.32"_s), "00000000001"_s);
    // ignoreMessage makes the test fail unless pairing B logs exactly this debug line.
    QTest::ignoreMessage(QtDebugMsg, "CPU with IP 10.0.0.32 is the partner to 10.0.0.31");
    pairWithPartner(&scan, 1);
    addModule(&scan, "10.0.0.33"_s);
    // C has no redundant section, so pairing it links nothing.
    pairWithPartner(&scan, 2);

    ModuleSnapshot &a = scan[0];
    ModuleSnapshot &b = scan[1];
    ModuleSnapshot &c = scan[2];
    // Pairing links both directions by key, and partnerIn resolves a key back to the record in the
    // list.
    QCOMPARE(a.partner, b.key());
    QCOMPARE(b.partner, a.key());
    QVERIFY(!c.partner);
    QCOMPARE(partnerIn(scan, a), &b);
    QCOMPARE(partnerIn(scan, b), &a);
    QCOMPARE(partnerIn(scan, c), nullptr);

    // Slots 1 and 2 give the .L and .R suffixes; the pair shares number 1, right-justified to
    // width 3.
    a.slot = 1;
    b.slot = 2;
    a.setNumber(1);
    b.setNumber(1);
    c.setNumber(2);
    QCOMPARE(a.numberText, "  1.L"_s);
    QCOMPARE(b.numberText, "  1.R"_s);
    QCOMPARE(c.numberText, "  2"_s);
}

void TestDeviceChecks::partnerNamedAsTheModuleSendsItsSerial()
{
    // The partner section may carry the serial as five groups of three
    // digits, the way a module sends its own; the table shows it converted.
    QVector<ModuleSnapshot> scan;
    // Module 0's serial is set as the table shows it; module 2's partner section gives it in the
    // five-group form, and pairing must match the two.
    addModule(&scan, "10.0.0.31"_s).address.serialNo = "00660511029"_s; // sent as 001002003004005
    addModule(&scan, "10.0.0.40"_s);
    giveRedundantData(&addModule(&scan, "10.0.0.32"_s), "001002003004005"_s);
    pairWithPartner(&scan, 2);
    QCOMPARE(scan.at(2).partner, scan.at(0).key());
    QCOMPARE(scan.at(0).partner, scan.at(2).key());
    // Module 1 lies between the pair and stays unlinked.
    QVERIFY(!scan.at(1).partner);
}

void TestDeviceChecks::noPartnerWithoutRedundantData()
{
    QVector<ModuleSnapshot> scan;
    addModule(&scan, "10.0.0.31"_s);
    ModuleSnapshot &b = addModule(&scan, "10.0.0.32"_s);
    // A stale partner record from an earlier answer without the section.
    giveRedundantData(&b, scan.at(0).address.serialNo);
    // The partner's serial is present, but with the flag cleared pairing ignores the section and
    // leaves both records unpaired.
    b.hasRedundantData = false;
    pairWithPartner(&scan, 1);
    QVERIFY(!scan.at(1).partner);
    QVERIFY(!scan.at(0).partner);
}

void TestDeviceChecks::secondClaimOnAPartnerUnpairsTheFirst()
{
    // Two answers name the same partner (a bogus or duplicated answer): the
    // partner goes with the later one, and no link points one way only.
    QVector<ModuleSnapshot> scan;
    // b keeps module 0's serial as a value, not as a reference into the list.
    const QString b = addModule(&scan, "10.0.0.32"_s).address.serialNo;
    giveRedundantData(&addModule(&scan, "10.0.0.31"_s), b);
    pairWithPartner(&scan, 1);
    QCOMPARE(scan.at(1).partner, scan.at(0).key());
    giveRedundantData(&addModule(&scan, "10.0.0.33"_s), b);
    // The second claim moves module 0 to record 2 and clears record 1's link, so no record points
    // at a partner that points elsewhere.
    pairWithPartner(&scan, 2);

    QCOMPARE(scan.at(2).partner, scan.at(0).key());
    QCOMPARE(scan.at(0).partner, scan.at(2).key());
    QVERIFY(!scan.at(1).partner);
}

void TestDeviceChecks::setNumber_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("paired");
    QTest::addColumn<int>("slot");
    QTest::addColumn<QString>("text");

    // Numbers are right-justified to width 3; a partner adds a suffix, L for slot 1, R for slot 2,
    // otherwise the slot number itself, 255 included.
    QTest::newRow("single") << 1 << false << 1 << "  1"_s;
    QTest::newRow("single, two digits") << 12 << false << 255 << " 12"_s;
    QTest::newRow("left") << 7 << true << 1 << "  7.L"_s;
    QTest::newRow("right") << 7 << true << 2 << "  7.R"_s;
    QTest::newRow("paired, other slot") << 3 << true << 5 << "  3.5"_s;
    QTest::newRow("paired, no slot") << 3 << true << 255 << "  3.255"_s;
    // Wider numbers are kept whole, not cut to three characters.
    QTest::newRow("wider than three") << 1000 << false << 1 << "1000"_s;
    QTest::newRow("wider than three, paired") << 1234 << true << 2 << "1234.R"_s;
}

void TestDeviceChecks::setNumber()
{
    QFETCH(int, number);
    QFETCH(bool, paired);
    QFETCH(int, slot);
    QFETCH(QString, text);

    ModuleSnapshot record;
    ModuleSnapshot other;
    // other is never in a list: setNumber needs only the partner field to be set, not a partner it
    // can find.
    other.address.serialNo = "00000000002"_s;
    record.slot = slot;
    if (paired)
        record.partner = other.key();
    record.setNumber(number);
    QCOMPARE(record.numberText, text);
}

void TestDeviceChecks::order_data()
{
    // The records in the order they answered, named a, b, c, ...: "ip",
    // "ip partner-letter slot" for a redundant CPU, or "ip =number" for a
    // record that carries a number from an earlier table.
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<QStringList>("table"); // "number letter" per row

    QTest::newRow("by address") << QStringList {"10.0.0.3"_s, "10.0.0.1"_s, "10.0.0.2"_s}
                                << QStringList {"  1 b"_s, "  2 c"_s, "  3 a"_s};
    QTest::newRow("by value, not text")
        << QStringList {"10.0.0.10"_s, "10.0.0.9"_s, "9.255.255.255"_s}
        << QStringList {"  1 c"_s, "  2 b"_s, "  3 a"_s};
    // Equal addresses keep answer order, a before b.
    QTest::newRow("equal addresses in answer order")
        << QStringList {"10.0.0.20"_s, "10.0.0.20"_s, "10.0.0.19"_s}
        << QStringList {"  1 c"_s, "  2 a"_s, "  3 b"_s};
    // A pair takes the place of its lower address and the partner follows at once with the same
    // number; b gets the next one.
    QTest::newRow("pair, partner below the third")
        << QStringList {"10.0.0.31 c 1"_s, "10.0.0.35"_s, "10.0.0.32 a 2"_s}
        << QStringList {"  1.L a"_s, "  1.R c"_s, "  2 b"_s};
    // a at .40 moves up next to c at .31, ahead of b at .35.
    QTest::newRow("pair, partner above the third")
        << QStringList {"10.0.0.40 c 2"_s, "10.0.0.35"_s, "10.0.0.31 a 1"_s}
        << QStringList {"  1.L c"_s, "  1.R a"_s, "  2 b"_s};
    QTest::newRow("pair with a slot of its own") << QStringList {"10.0.0.2 b 3"_s, "10.0.0.1 a 4"_s}
                                                 << QStringList {"  1.4 b"_s, "  1.3 a"_s};
    QTest::newRow("255.255.255.255 is never chosen")
        << QStringList {"255.255.255.255 =  7"_s, "10.0.0.5"_s, "255.255.255.255"_s}
        << QStringList {"  1 b"_s, "  7 a"_s, " c"_s};
    QTest::newRow("partner at 255.255.255.255 follows its partner")
        << QStringList {"255.255.255.255 b 2"_s, "10.0.0.5 a 1"_s}
        << QStringList {"  1.L b"_s, "  1.R a"_s};
    // An unparsable address sorts as 0, ahead of every real address.
    QTest::newRow("no IPv4 address counts 0")
        << QStringList {"10.0.0.5"_s, "nonsense"_s} << QStringList {"  1 b"_s, "  2 a"_s};
}

void TestDeviceChecks::order()
{
    QFETCH(QStringList, records);
    QFETCH(QStringList, table);

    QVector<ModuleSnapshot> modules;
    // Only the first space-separated field is the address; the rest is read once all serials are
    // letters.
    for (const QString &description : records)
        addModule(&modules, description.section(' '_L1, 0, 0));
    // Named first: a partner is named by its key.
    for (int i = 0; i < records.size(); ++i)
        modules[i].address.serialNo = QString(QLatin1Char(char('a' + i)));
    for (int i = 0; i < records.size(); ++i) {
        const QString rest = records.at(i).section(' '_L1, 1);
        ModuleSnapshot &record = modules[i];
        if (rest.startsWith('='_L1)) {
            // mid(1) keeps the leading spaces, so "=  7" gives the text "  7".
            record.numberText = rest.mid(1);
        } else if (!rest.isEmpty()) {
            // The letter indexes the list: 'c' - 'a' is record 2, whose key is taken after its
            // serial became a letter.
            record.partner = modules.at(rest.at(0).toLatin1() - 'a').key();
            record.slot = rest.section(' '_L1, 1).toInt();
        }
    }

    // Sorts the vector in place and writes the numbers the rows expect.
    orderAndNumber(&modules);
    QStringList rows;
    // Each row joins number and serial, so one comparison checks order and numbering together.
    for (const ModuleSnapshot &module : qAsConst(modules))
        rows << module.numberText + QLatin1Char(' ') + module.address.serialNo;
    QCOMPARE(rows, table);
}

// The watch hands a row its module's newer record, from a later scan: a
// module still names its partner, whichever record of the partner the
// table holds now.
void TestDeviceChecks::partnerIsFoundByKeyInANewerRecord()
{
    QVector<ModuleSnapshot> earlier;
    // The serial is copied before the second module is added: a reference
    // into the list would not survive the append.
    const QString leftSerial = addModule(&earlier, "10.0.0.31"_s).address.serialNo;
    giveRedundantData(&addModule(&earlier, "10.0.0.32"_s), leftSerial);
    QTest::ignoreMessage(QtDebugMsg, "CPU with IP 10.0.0.32 is the partner to 10.0.0.31");
    // Pairs the two earlier records by serial and logs the pairing.
    pairWithPartner(&earlier, 1);
    earlier[0].slot = 1;
    earlier[1].slot = 2;

    ModuleSnapshot middle;
    middle.address.ipAddress = QHostAddress("10.0.0.20"_s);
    middle.address.serialNo = "00000000099"_s;
    // The copy keeps the partner key while taking a new address, as a later scan of the same
    // module would.
    ModuleSnapshot newerLeft = earlier.at(0);
    newerLeft.address.ipAddress = QHostAddress("10.0.0.40"_s);

    // The table mixes the newer left record with the earlier right one; the middle record at .20
    // sorts first.
    QVector<ModuleSnapshot> table {newerLeft, middle, earlier.at(1)};
    orderAndNumber(&table);
    QStringList rows;
    for (const ModuleSnapshot &module : qAsConst(table))
        rows << module.numberText + QLatin1Char(' ') + module.address.ipAddress.toString();
    // The pair sorts by its lower address .32, so the right record comes first; both get number 2
    // and their slot suffixes.
    QCOMPARE(rows, QStringList({"  1 10.0.0.20"_s, "  2.R 10.0.0.32"_s, "  2.L 10.0.0.40"_s}));
    // partnerIn still resolves both ways, so the key survives the address change.
    QCOMPARE(partnerIn(table, table.at(1)), &table.at(2));
    QCOMPARE(partnerIn(table, table.at(2)), &table.at(1));
}

// Runs the slots without creating an application object, which these checks do not need.
QTEST_APPLESS_MAIN(TestDeviceChecks)
#include "tst_devicechecks.moc"
