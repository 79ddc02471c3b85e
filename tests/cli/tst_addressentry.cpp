#include "cli/addressentry.h"
#include "protocol/nx4data.h"
#include "tests/support/addresscases.h"

#include <QtTest>

// The address dialog's verdict on an entry, without the dialog: what
// set-address and protocol-address decide before anything is sent.

namespace {

// Turns a UTF-8 literal into a QString using the literal's exact byte length, so rows and expected
// messages can be written as plain literals.
QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

// The generic message for an entry that is not four dotted numbers or has an empty field. It is
// compared verbatim, so any change to the tool's wording must be made here too.
const QString NotValid = "Address Data not valid!\nPlease enter valid Address Data."_s;
// Shown when the entry equals the module's current settings; the DHCP row below appends it after
// its own line with a newline.
const QString NoChange = "No changes were made."_s;

} // namespace

class TestAddressEntry : public QObject
{
    Q_OBJECT

private slots:
    void verdict_data();
    void verdict();
    void unreachableAddresses_data();
    void unreachableAddresses();
    void gatewayIsQuestioned_data();
    void gatewayIsQuestioned();
    void entryStartsFromTheShownBlock();
};

// Each row gives the record's DHCP text, whether a software update runs, the entry (DHCP box, IP,
// mask, gateway), the expected outcome, and the exact message; an empty message means the verdict
// carries none.
void TestAddressEntry::verdict_data()
{
    QTest::addColumn<QString>("recordDhcp");
    QTest::addColumn<bool>("updating");
    QTest::addColumn<bool>("dhcp");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("message");

    const QString off = "Disable"_s;
    const int invalid = AddressVerdict::Invalid;
    const int unchanged = AddressVerdict::Unchanged;
    const int change = AddressVerdict::Change;
    // The module: 10.0.0.21/24, gateway 10.0.0.254.
    QTest::newRow("new address") << off << false << false << "10.0.0.40"_s
                                 << "255.255.255.0"_s
                                 << "10.0.0.254"_s << change << QString();
    QTest::newRow("leading zeros, same address") << off << false << false << "010.000.000.021"_s
                                                 << "255.255.255.000"_s
                                                 << "010.000.000.254"_s << unchanged << NoChange;
    // A running update turns the same address into a change; in both rows that set the flag the
    // verdict is Change, not Unchanged.
    QTest::newRow("same address during an update") << off << true << false << "10.0.0.21"_s
                                                   << "255.255.255.0"_s
                                                   << "10.0.0.254"_s << change << QString();
    // With the record on DHCP, a static entry equal to its addresses still switches the mode, so
    // it counts as a change.
    QTest::newRow("same address, module on DHCP") << "Enable"_s << false << false << "10.0.0.21"_s
                                                  << "255.255.255.0"_s
                                                  << "10.0.0.254"_s << change << QString();
    // Three blocks are not an address, which gets the generic invalid message rather than a
    // block-specific one.
    QTest::newRow("not an address") << off << false << false << "10.0.0"_s
                                    << "255.255.255.0"_s
                                    << "10.0.0.254"_s << invalid << NotValid;
    QTest::newRow("empty gateway") << off << false << false << "10.0.0.40"_s
                                   << "255.255.255.0"_s << QString() << invalid << NotValid;
    QTest::newRow("first block 224") << off << false << false << "224.0.0.1"_s
                                     << "0.0.0.0"_s
                                     << "240.1.1.1"_s << invalid
                                     << "Error in IP Address: The first value has to be "
                                        "between 1 and 223"_s;
    QTest::newRow("gateway 240") << off << false << false << "10.0.0.40"_s
                                 << "255.255.255.0"_s
                                 << "240.1.1.1"_s << invalid
                                 << "Error in Gateway Address: The first value has to be "
                                    "between 1 and 223"_s;
    QTest::newRow("no gateway") << off << false << false << "10.0.0.40"_s
                                << "255.255.255.0"_s
                                << "0.0.0.0"_s << change << QString();
    // The last block 254 is not in the allowed list, which stops at 252, so /31 is refused; /32
    // gets the same text in the end-to-end refusals.
    QTest::newRow("mask /31") << off << false << false << "10.0.0.40"_s
                              << "255.255.255.254"_s
                              << "10.0.0.254"_s << invalid
                              << "Error in Subnet Mask: Only values 0, 128, 192, 224, 240, 248, "
                                 "252 are allowed in the last block"_s;
    // A mask whose ones are not contiguous gets only the short message, without naming a block.
    QTest::newRow("mask with a gap") << off << false << false << "10.0.0.40"_s
                                     << "255.0.255.0"_s
                                     << "10.0.0.254"_s << invalid << "Error in Subnet Mask."_s;
    // With the DHCP box ticked the address fields are empty and unused. The message is
    // informational, even though the outcome is Change.
    QTest::newRow("DHCP on") << off << false << true << QString() << QString() << QString()
                             << change << "DHCP is enabeld."_s;
    // The record text "Enable Sync" counts as DHCP already on, so nothing is sent and both lines
    // are joined with a newline.
    QTest::newRow("DHCP on, already on")
        << "Enable Sync"_s << false << true << QString() << QString() << QString() << unchanged
        << "DHCP is enabeld.\nNo changes were made."_s;
    // A running update again turns an unchanged DHCP entry into a change, as with the static rows.
    QTest::newRow("DHCP on, already on, during an update")
        << "Enable"_s << true << true << QString() << QString() << QString() << change
        << "DHCP is enabeld."_s;
}

// Builds the same record for every row and compares the outcome as an int, since the rows carry it
// in an int column.
void TestAddressEntry::verdict()
{
    QFETCH(QString, recordDhcp);
    QFETCH(bool, updating);
    QFETCH(bool, dhcp);
    QFETCH(QString, ip);
    QFETCH(QString, mask);
    QFETCH(QString, gateway);
    QFETCH(int, outcome);
    QFETCH(QString, message);

    ModuleSnapshot record;
    record.address.ipAddress = QHostAddress("10.0.0.21"_s);
    record.address.netMask = QHostAddress("255.255.255.0"_s);
    record.address.gateway = QHostAddress("10.0.0.254"_s);
    record.address.dhcp = recordDhcp;
    record.swUpdateRunning = updating;

    // The braces list IP, mask, gateway and the DHCP box in that order; the check sees only the
    // record and the entry.
    const AddressVerdict verdict = checkAddressEntry(record, {ip, mask, gateway, dhcp});
    QCOMPARE(int(verdict.outcome), outcome);
    QCOMPARE(verdict.message, message);
}

// Rows come from AddressCases, shared with the end-to-end tests: ip, mask, and the expected
// message, empty when the address is acceptable.
void TestAddressEntry::unreachableAddresses_data()
{
    AddressCases::addColumnsAndRows();
}

void TestAddressEntry::unreachableAddresses()
{
    QFETCH(QString, ip);
    QFETCH(QString, mask);
    QFETCH(QString, message);

    ModuleSnapshot record;
    record.address.ipAddress = QHostAddress("10.0.0.21"_s);
    record.address.netMask = QHostAddress("255.255.255.0"_s);
    record.address.gateway = QHostAddress("10.0.0.254"_s);
    record.address.dhcp = "Disable"_s;
    // The gateway is AddressCases::NoGateway, so each verdict is about the address and mask alone
    // and raises no gateway doubt.
    const AddressVerdict verdict
        = checkAddressEntry(record, {ip, mask, AddressCases::NoGateway, false});
    // An empty expected message means the entry is acceptable and so a Change; any message means
    // Invalid.
    QCOMPARE(int(verdict.outcome),
             int(message.isEmpty() ? AddressVerdict::Change : AddressVerdict::Invalid));
    QCOMPARE(verdict.message, message);
    QCOMPARE(verdict.gatewayDoubt, QString());
}

// Rows give an entered gateway, the DHCP box, and whether a gateway doubt (a question for the
// user) is expected.
void TestAddressEntry::gatewayIsQuestioned_data()
{
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<bool>("dhcp");
    QTest::addColumn<bool>("asked");

    QTest::newRow("outside") << "192.168.1.1"_s << false << true;
    QTest::newRow("the module's new address") << "10.0.0.40"_s << false << true;
    QTest::newRow("broadcast") << "10.0.0.255"_s << false << true;
    QTest::newRow("inside") << "10.0.0.1"_s << false << false;
    QTest::newRow("none") << "0.0.0.0"_s << false << false;
    // DHCP sends no gateway of the form's.
    QTest::newRow("DHCP") << "192.168.1.1"_s << true << false;
}

// The doubt never changes the outcome: every row must still be a Change, and only whether
// gatewayDoubt is non-empty is compared.
void TestAddressEntry::gatewayIsQuestioned()
{
    QFETCH(QString, gateway);
    QFETCH(bool, dhcp);
    QFETCH(bool, asked);

    ModuleSnapshot record;
    record.address.ipAddress = QHostAddress("10.0.0.21"_s);
    record.address.netMask = QHostAddress("255.255.255.0"_s);
    record.address.gateway = QHostAddress("10.0.0.254"_s);
    record.address.dhcp = "Disable"_s;
    const AddressVerdict verdict
        = checkAddressEntry(record, {"10.0.0.40"_s, "255.255.255.0"_s, gateway, dhcp});
    QCOMPARE(int(verdict.outcome), int(AddressVerdict::Change));
    QCOMPARE(!verdict.gatewayDoubt.isEmpty(), asked);
}

// Checks the fields an entry starts from. The last argument of entryFromBlock is false with the
// record's own block and true with the protocol block passed below.
void TestAddressEntry::entryStartsFromTheShownBlock()
{
    ModuleSnapshot record;
    record.address.ipAddress = QHostAddress("10.0.0.21"_s);
    record.address.netMask = QHostAddress("255.255.255.0"_s);
    record.address.dhcp = "Enable"_s; // no gateway: an empty field
    // The record's gateway is unset, which must come out as an empty field rather than 0.0.0.0.
    const AddressEntry serviceBus = entryFromBlock(record, record.address, false);
    QCOMPARE(serviceBus.ip, "10.0.0.21"_s);
    QCOMPARE(serviceBus.gateway, QString());
    QVERIFY(serviceBus.dhcp);

    // During an update the service-bus DHCP text is not the module's mode;
    // the protocol address's is.
    record.swUpdateRunning = true;
    // The same "Enable" text now gives DHCP off, because the record reports a running update.
    QVERIFY(!entryFromBlock(record, record.address, false).dhcp);
    network_address protocol;
    protocol.ipAddress = QHostAddress("10.0.0.121"_s);
    protocol.dhcp = "Enable"_s;
    // With the protocol block and true, both the IP and the DHCP state come from that block, not
    // from the record's address.
    const AddressEntry asEntry = entryFromBlock(record, protocol, true);
    QCOMPARE(asEntry.ip, "10.0.0.121"_s);
    QVERIFY(asEntry.dhcp);
}

// No QApplication is created: the functions under test need neither an event loop nor widgets.
QTEST_APPLESS_MAIN(TestAddressEntry)
#include "tst_addressentry.moc"
