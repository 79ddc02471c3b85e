/*
 * Checks the three outputs of a scan (CSV, JSON and an aligned text table) from ScanRow values
 * built here rather than from a network. fullRecord fills a ModuleSnapshot, rowOf wraps it with
 * its table cells, a severity and tool tip, and the partner found in a list of records, and the
 * rows go to scanCsv, scanJson or moduleJson, and scanTable. The JSON tests read a module back
 * with readModuleJson and compare it field by field and object by object. Severity names are
 * checked to map to their values and back.
 */
#include "cli/scanformat.h"
#include "engine/tablerow.h"
#include "protocol/nx4data.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <memory>

// The three outputs of scan, from records made here.

namespace {

QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

// A record with every field set to a value of its own.
std::unique_ptr<ModuleSnapshot> fullRecord()
{
    // The values differ from those of a default record, so a field that a format drops or reads
    // into another field shows up in the round trip.
    auto r = std::make_unique<ModuleSnapshot>();
    r->numberText = "  7.L"_s;
    network_address &a = r->address;
    a.serialNo = "00131331004221"_s;
    a.bplSerial = "009017131000101"_s;
    a.typeString = "KORVA Remote IO/Z1"_s;
    // A non-ASCII letter and a semicolon: the CSV expects the letter as one Latin-1 byte and the
    // semicolon, its separator, replaced by '|'.
    a.deviceName = QString::fromUtf8("f\xc3\xbcller;1");
    a.macText = "02-4B-52-11-04-DD"_s;
    a.ipAddress = QHostAddress("10.0.0.21"_s);
    a.netMask = QHostAddress("255.255.255.0"_s);
    a.gateway = QHostAddress("10.0.0.254"_s);
    a.dhcp = "Disable"_s;
    a.protocolName = "Profinet"_s;
    a.ethernetProtocolIp = "10.0.0.121"_s;
    a.rs485Text = "12"_s;
    a.revision = "Rev B - V2.14"_s;
    // A negative value, so the JSON round trip must keep the sign.
    r->rand = -907411320;
    r->dataExchange = true;
    r->swUpdateRunning = true;
    r->protocolNumber = 4;
    r->rs485 = 12;
    r->protocolIp = "10.0.0.121"_s;
    r->slot = 1;
    r->codingImplemented = true;
    r->errorCode = 0x81;
    r->hasRedundantData = true;
    // emplace sets the optional partner data; only its serial and IP are filled, and only those
    // two are compared after the round trip.
    r->redundantData.emplace();
    r->redundantData->address.serialNo = "00131331004222"_s;
    r->redundantData->address.ipAddress = QHostAddress("10.0.0.22"_s);
    r->interfaceName = "pc0"_s;
    return r;
}

// The row holds the record by pointer, so the record must outlive the row; with the default empty
// scan, partnerIn has nothing to find.
ScanRow rowOf(const ModuleSnapshot *record, Severity severity = Severity::None,
              const QString &toolTip = {}, const QVector<ModuleSnapshot> &scan = {})
{
    return {record, tableRowTexts(*record), {severity, toolTip}, partnerIn(scan, *record)};
}

} // namespace

class TestScanFormat : public QObject
{
    Q_OBJECT

private slots:
    void csvIsTheExport();
    void jsonRoundTripsEveryField();
    void jsonNamesPartnerDiagnosisAndInterface();
    void severityNames();
    void tableIsAligned();
    void colourOnlyWhenAsked();
};

void TestScanFormat::csvIsTheExport()
{
    // With no rows the CSV is just the header line, exactly as csvLine writes the header texts.
    QCOMPARE(scanCsv({}), csvLine(tableHeaderTexts()));
    auto record = fullRecord();
    const QByteArray csv = scanCsv({rowOf(record.get(), Severity::Error, "x"_s)});
    // The cells are the table's, not the raw fields: dhcp "Disable" gives an empty cell and slot 1
    // gives "L"; the severity and tool tip reach no column, and every cell, the last too, ends in
    // ';'.
    QCOMPARE(csv,
             QByteArray("No.;CPU Ser. No.;MAC Address;Device Name;IP - SB ;Subn. Mask;Def. Gatew.;"
                        "DHCP;Protocol;IP-AS;SB / RS485 Addr;Slot;Type;Version;Socket Ser. No.;\n"
                        "  7.L;00131331004221;02-4B-52-11-04-DD;f\xfcller|1;10.0.0.21;"
                        "255.255.255.0;10.0.0.254;;Profinet;10.0.0.121;12;L;KORVA Remote IO/Z1;"
                        "Rev B - V2.14;009017131000101;\n"));
}

void TestScanFormat::jsonRoundTripsEveryField()
{
    auto record = fullRecord();
    const QByteArray json = scanJson({rowOf(record.get())});
    // scanJson puts the modules in an array under "modules"; if parsing failed, the array would be
    // empty and the size check would fail.
    const QJsonArray modules = QJsonDocument::fromJson(json).object().value("modules"_s).toArray();
    QCOMPARE(modules.size(), 1);

    ModuleSnapshot back;
    // readModuleJson fills a default record from one module object.
    readModuleJson(modules.first().toObject(), &back);
    const ModuleSnapshot &r = *record;
    QCOMPARE(back.numberText, r.numberText);
    const network_address &a = back.address;
    QCOMPARE(a.serialNo, r.address.serialNo);
    QCOMPARE(a.bplSerial, r.address.bplSerial);
    QCOMPARE(a.typeString, r.address.typeString);
    QCOMPARE(a.deviceName, r.address.deviceName);
    QCOMPARE(a.macText, r.address.macText);
    QCOMPARE(a.ipAddress, r.address.ipAddress);
    QCOMPARE(a.netMask, r.address.netMask);
    QCOMPARE(a.gateway, r.address.gateway);
    QCOMPARE(a.dhcp, r.address.dhcp);
    QCOMPARE(a.protocolName, r.address.protocolName);
    QCOMPARE(a.ethernetProtocolIp, r.address.ethernetProtocolIp);
    QCOMPARE(a.rs485Text, r.address.rs485Text);
    QCOMPARE(a.revision, r.address.revision);
    QCOMPARE(back.rand, r.rand);
    QCOMPARE(back.dataExchange, r.dataExchange);
    QCOMPARE(back.swUpdateRunning, r.swUpdateRunning);
    QCOMPARE(back.protocolNumber, r.protocolNumber);
    QCOMPARE(back.rs485, r.rs485);
    QCOMPARE(back.protocolIp, r.protocolIp);
    QCOMPARE(back.slot, r.slot);
    QCOMPARE(back.codingImplemented, r.codingImplemented);
    QCOMPARE(back.errorCode, r.errorCode);
    QCOMPARE(back.hasRedundantData, r.hasRedundantData);
    QVERIFY(back.redundantData);
    QCOMPARE(back.redundantData->address.serialNo, r.redundantData->address.serialNo);
    QCOMPARE(back.redundantData->address.ipAddress, r.redundantData->address.ipAddress);
    QCOMPARE(back.interfaceName, r.interfaceName);

    // Whatever the document says of a record, it says again of the copy.
    QJsonObject again = moduleJson(rowOf(&back));
    // This catches a field that moduleJson writes but readModuleJson skips, which the field list
    // above could miss.
    QCOMPARE(again, moduleJson(rowOf(record.get())));

    // A record without partner data and with null addresses comes back so.
    ModuleSnapshot bare;
    ModuleSnapshot bareBack;
    readModuleJson(moduleJson(rowOf(&bare)), &bareBack);
    QVERIFY(!bareBack.redundantData);
    QVERIFY(bareBack.address.ipAddress.isNull());
    QCOMPARE(moduleJson(rowOf(&bareBack)), moduleJson(rowOf(&bare)));
}

void TestScanFormat::jsonNamesPartnerDiagnosisAndInterface()
{
    auto left = fullRecord();
    auto right = fullRecord();
    right->numberText = "  7.R"_s;
    right->address.serialNo = "00131331004222"_s;
    // The keys are taken after right's number and serial change, so each link names the record as
    // it stands in scan.
    left->partner = right->key();
    right->partner = left->key();
    const QVector<ModuleSnapshot> scan {*left, *right};
    // A tool tip of several lines must come back unchanged in the diagnosis object.
    const QString tip = "Check that the CPU is plugged correctly.\nTemperature error\n"_s;
    const QJsonObject module = moduleJson(rowOf(left.get(), Severity::Error, tip, scan));

    // The partner's number and serial are those of right as listed in scan.
    const QJsonObject partner = module.value("partner"_s).toObject();
    QCOMPARE(partner.value("number"_s).toString(), "  7.R"_s);
    QCOMPARE(partner.value("serialNo"_s).toString(), "00131331004222"_s);
    const QJsonObject diagnosis = module.value("diagnosis"_s).toObject();
    QCOMPARE(diagnosis.value("severity"_s).toString(), "error"_s);
    QCOMPARE(diagnosis.value("toolTip"_s).toString(), tip);
    QCOMPARE(module.value("interface"_s).toString(), "pc0"_s);
    QCOMPARE(module.value("number"_s).toString(), "  7.L"_s);
    // cells has one entry per table column.
    QCOMPARE(module.value("cells"_s).toArray().size(), TableColumnCount);
    // A partner the scan did not list is named by none.
    QVERIFY(
        moduleJson(rowOf(right.get(), Severity::None, {}, {*right})).value("partner"_s).isNull());
}

void TestScanFormat::severityNames()
{
    for (const Severity severity :
         {Severity::None, Severity::Error, Severity::Warning, Severity::OutsideSubnet}) {
        // back starts at None, so a lookup that returned true without writing would fail for the
        // other three severities.
        Severity back = Severity::None;
        QVERIFY(severityFromName(severityName(severity), &back));
        QCOMPARE(back, severity);
    }
    QCOMPARE(severityName(Severity::OutsideSubnet), "outside-subnet"_s);
    // Only the false return for an unknown name is checked; what is left in the out value is not.
    Severity unknown = Severity::Error;
    QVERIFY(!severityFromName("red"_s, &unknown));
}

void TestScanFormat::tableIsAligned()
{
    auto first = fullRecord();
    auto second = fullRecord();
    // The second row differs in the width of its number, name and IP, so the columns line up only
    // if each is padded to its widest cell.
    second->numberText = " 12"_s;
    second->address.deviceName = "x"_s;
    second->address.ipAddress = QHostAddress("192.168.100.200"_s);
    // false asks for no colour; the bytes are in the local 8-bit encoding, so they are decoded
    // with fromLocal8Bit.
    const QString text = QString::fromLocal8Bit(scanTable(
        {rowOf(first.get(), Severity::Error, "first line\nsecond line\n"_s), rowOf(second.get())},
        false));
    const QStringList lines = text.split(QLatin1Char('\n'));
    QVERIFY2(lines.size() >= 6, qPrintable(text));
    QVERIFY(lines.at(0).startsWith("No."_s));
    QVERIFY(lines.at(0).endsWith("Status"_s));
    // Every column starts where its title starts.
    const int ipColumn = lines.at(0).indexOf("IP - SB"_s);
    QCOMPARE(lines.at(1).indexOf("10.0.0.21"_s), ipColumn);
    QCOMPARE(lines.at(2).indexOf("192.168.100.200"_s), ipColumn);
    QVERIFY(lines.at(1).endsWith("error"_s));
    QVERIFY(lines.at(2).endsWith("none"_s));
    // The finding under the row's number, its lines one under the other.
    QCOMPARE(lines.at(3), QString());
    // The finding starts after the row's number and two spaces; its next line is indented by the
    // width of "  7.L  ", seven characters.
    QVERIFY(lines.at(4).startsWith("  7.L  first line"_s));
    QCOMPARE(lines.at(5), "       second line"_s);
    QVERIFY(!text.contains(QChar(0x1b)));
}

void TestScanFormat::colourOnlyWhenAsked()
{
    auto faulty = fullRecord();
    auto fine = fullRecord();
    // Both rows come from the same record values, so any difference in colour comes from the
    // severity alone.
    const QList<ScanRow> rows {rowOf(faulty.get(), Severity::Warning, "w"_s), rowOf(fine.get())};
    const QList<QByteArray> lines = scanTable(rows, true).split('\n');
    // A warning row is wrapped in yellow (SGR 33) and reset with SGR 0; a row of severity None
    // carries no escape at all.
    QVERIFY(lines.at(1).startsWith("\x1b[33m"));
    QVERIFY(lines.at(1).endsWith("\x1b[0m"));
    QVERIFY(!lines.at(2).contains('\x1b'));
    QVERIFY(!scanTable(rows, false).contains('\x1b'));
}

QTEST_APPLESS_MAIN(TestScanFormat)
#include "tst_scanformat.moc"
