#include "engine/scanrecords.h"
#include "protocol/nx4data.h"
#include "protocol/telegram.h"

#include <QtTest>

// The scan's datagram reader on its own: what a datagram costs to read, and
// what a scan keeps, whatever arrives.

namespace {

// As the module sends it: five three-digit groups.
QByteArray serialSent(int module)
{
    return "001002003004" + QByteArray::number(100 + module);
}

QByteArray answer(int module, const QByteArray &more = {})
{
    return "KORVA Remote IO/Z1\nTypestring: KORVA Remote IO/Z1\nSerial No: " + serialSent(module)
        + "\nRAND: " + QByteArray::number(module) + "\nIP-Addr: 10.0.1."
        + QByteArray::number(module) + "\nNetMask: 255.255.255.0\nGateway: 10.0.1.254\n" + more;
}

// The encrypted form of a datagram, with a fresh random block each time.
QByteArray encrypted(const QByteArray &text)
{
    return "KorvaNX4\n\n10.0.0.1\nRAND: 1\n EncryptedData: " + cryptPayload(false, text);
}

} // namespace

class TestScanRecords : public QObject
{
    Q_OBJECT

private slots:
    void parseWorkGrowsWithTheLength_data();
    void parseWorkGrowsWithTheLength();
    void answersReadWithinTheirOwnExtent();
    void identicalDatagramsAreParsedOnce_data();
    void identicalDatagramsAreParsedOnce();
    void copiesOfAListedAnswerInOneDatagram();
    void moduleCap_data();
    void moduleCap();
    void sendersOfTheListedModules();
    void sameModuleListedOnce();
    void partnersPairedByKey_data();
    void partnersPairedByKey();
};

// Repeated answer headers, each answer 250 bytes after the one before: the
// parser is handed every byte of the datagram once, not the rest of the
// datagram for every answer in it.
void TestScanRecords::parseWorkGrowsWithTheLength_data()
{
    QTest::addColumn<int>("length");
    for (int length : {1024, 4096, 16384, 32768, 65507})
        QTest::newRow(qPrintable(QString::number(length))) << length;
}

void TestScanRecords::parseWorkGrowsWithTheLength()
{
    QFETCH(int, length);
    const QByteArray header = "KORVA Remote IO\nRedundant Data\n";
    QByteArray datagram;
    while (datagram.size() + header.size() <= length)
        datagram += header;
    ScanRecords records;
    records.addDatagram(datagram);
    QVERIFY(records.modules().isEmpty());
    QVERIFY2(records.bytesParsed() <= datagram.size(),
             qPrintable(QStringLiteral("%1 bytes parsed of a datagram of %2")
                            .arg(records.bytesParsed())
                            .arg(datagram.size())));
    // Every answer of it was looked at.
    QVERIFY(records.bytesParsed() >= datagram.size() - 250);
}

// A key missing from one answer is not taken from the next one's.
void TestScanRecords::answersReadWithinTheirOwnExtent()
{
    QByteArray first = answer(1);
    first.replace("Gateway: 10.0.1.254\n", "");
    first = first.leftJustified(300, ' ');
    ScanRecords records;
    records.addDatagram(first + answer(2));
    QCOMPARE(records.modules().size(), 2);
    QVERIFY(records.modules().at(0).address.gateway.isNull());
    QCOMPARE(records.modules().at(1).address.gateway, QHostAddress(QStringLiteral("10.0.1.254")));
}

void TestScanRecords::identicalDatagramsAreParsedOnce_data()
{
    QTest::addColumn<bool>("encrypt");
    QTest::newRow("plain") << false;
    QTest::newRow("encrypted, a fresh block in every copy") << true;
}

void TestScanRecords::identicalDatagramsAreParsedOnce()
{
    QFETCH(bool, encrypt);
    const QByteArray text = answer(1);
    ScanRecords records;
    records.addDatagram(encrypt ? encrypted(text) : text);
    const qint64 once = records.bytesParsed();
    QVERIFY(once > 0);
    for (int copy = 0; copy < 20; ++copy)
        records.addDatagram(encrypt ? encrypted(text) : text);
    QCOMPARE(records.bytesParsed(), once);
    QCOMPARE(records.modules().size(), 1);
    // Another module's answer is read.
    records.addDatagram(answer(2));
    QCOMPARE(records.modules().size(), 2);
}

// A datagram of many copies of one module's answer: one record, and the
// copies are known by serial and RAND before they are parsed in full.
void TestScanRecords::copiesOfAListedAnswerInOneDatagram()
{
    const QByteArray copy = answer(1).leftJustified(260, ' ');
    QByteArray datagram;
    while (datagram.size() + copy.size() <= 65507)
        datagram += copy;
    ScanRecords records;
    records.addDatagram(answer(1), QString(), QHostAddress(QStringLiteral("10.0.1.1")));
    records.addDatagram(datagram, QString(), QHostAddress(QStringLiteral("10.0.0.2")));
    QCOMPARE(records.modules().size(), 1);
    QCOMPARE(records.senders().value(1),
             (QSet<QHostAddress> {QHostAddress(QStringLiteral("10.0.1.1")),
                                  QHostAddress(QStringLiteral("10.0.0.2"))}));
}

void TestScanRecords::moduleCap_data()
{
    QTest::addColumn<int>("cap");
    QTest::addColumn<int>("listed");
    QTest::addColumn<bool>("reached");
    QTest::newRow("below") << 10 << 5 << false;
    QTest::newRow("exactly") << 5 << 5 << false;
    QTest::newRow("above") << 3 << 3 << true;
}

void TestScanRecords::moduleCap()
{
    QFETCH(int, cap);
    QFETCH(int, listed);
    QFETCH(bool, reached);
    ScanRecords records(cap);
    for (int round = 0; round < 2; ++round) {
        for (int module = 1; module <= 5; ++module)
            records.addDatagram(
                answer(module, "Device Name: x" + QByteArray::number(round) + "\n"));
    }
    QCOMPARE(records.modules().size(), listed);
    QCOMPARE(records.moduleCapReached(), reached);
    // The first ones answered are the ones listed.
    QCOMPARE(records.modules().constLast().rand, listed);
    QCOMPARE(records.take().size(), listed);
    QVERIFY(records.modules().isEmpty());
    QVERIFY(!records.moduleCapReached());
    // Afresh: the modules listed before count no more.
    records.addDatagram(answer(1, "Device Name: again\n"));
    QCOMPARE(records.modules().size(), 1);
}

// Where each listed module answered from, for the commands to come: every
// path counts, also a copy read before.
void TestScanRecords::sendersOfTheListedModules()
{
    const QHostAddress first(QStringLiteral("10.1.0.2"));
    const QHostAddress second(QStringLiteral("10.2.0.2"));
    ScanRecords records;
    records.addDatagram(answer(1) + QByteArray(300, ' ') + answer(2), QString(), first);
    records.addDatagram(answer(1) + QByteArray(300, ' ') + answer(2), QString(), second);
    records.addDatagram("Data_Exchange: Enable\n", QString(),
                        QHostAddress(QStringLiteral("10.9.9.9")));
    QCOMPARE(records.senders().size(), 2);
    QCOMPARE(records.senders().value(1), (QSet<QHostAddress> {first, second}));
    QCOMPARE(records.senders().value(2), (QSet<QHostAddress> {first, second}));
}

// A module answers every broadcast, on every interface it is reached on:
// one with the serial and RAND of a module listed before is that module
// again, whatever else its answer says; a new RAND is the module after a
// restart, listed anew.
void TestScanRecords::sameModuleListedOnce()
{
    ScanRecords records;
    records.addDatagram(answer(1));
    records.addDatagram(answer(2));
    QByteArray again = answer(1, "Device Name: elsewhere\n");
    again.replace("IP-Addr: 10.0.1.1\n", "IP-Addr: 10.0.0.1\n");
    records.addDatagram(again);
    QCOMPARE(records.modules().size(), 2);
    QCOMPARE(records.modules().at(0).address.ipAddress, QHostAddress(QStringLiteral("10.0.1.1")));
    QVERIFY(records.modules().at(0).address.deviceName.isEmpty());

    QByteArray restarted = answer(1);
    restarted.replace("RAND: 1\n", "RAND: 99\n");
    records.addDatagram(restarted);
    QCOMPARE(records.modules().size(), 3);
    QCOMPARE(records.modules().at(2).rand, 99);
    QCOMPARE(records.modules().at(2).address.serialNo, records.modules().at(0).address.serialNo);
}

void TestScanRecords::partnersPairedByKey_data()
{
    // The modules answering in this order, each "module" or
    // "module>partner" for one whose answer names a partner; what each
    // listed module names as its partner afterwards (0: none).
    QTest::addColumn<QByteArrayList>("answers");
    QTest::addColumn<QVector<int>>("partners");

    QTest::newRow("a pair") << QByteArrayList {"1>2", "3", "2>1"} << QVector<int> {2, 0, 1};
    QTest::newRow("the partner not listed") << QByteArrayList {"1>9", "2"} << QVector<int> {0, 0};
    QTest::newRow("a second claim takes the partner")
        << QByteArrayList {"1", "2>1", "3>1"} << QVector<int> {3, 0, 1};
    // The same module again, with its partner section: listed once, the
    // pair as it was.
    QTest::newRow("a duplicate does not pair again")
        << QByteArrayList {"1>2", "2>1", "2>1"} << QVector<int> {2, 1};
    QTest::newRow("two pairs") << QByteArrayList {"1>2", "3>4", "4>3", "2>1"}
                               << QVector<int> {2, 4, 3, 1};
}

// A partner is named by its key (serial and RAND), in the value list the
// scan hands over; the section's serial comes in the form the module sends.
void TestScanRecords::partnersPairedByKey()
{
    QFETCH(QByteArrayList, answers);
    QFETCH(QVector<int>, partners);

    ScanRecords records;
    QVector<int> listed;
    for (const QByteArray &description : answers) {
        const QByteArrayList parts = description.split('>');
        const int module = parts.at(0).toInt();
        const QByteArray partner = parts.value(1);
        QByteArray more = "Device Name: m" + QByteArray::number(listed.size()) + "\n";
        if (!partner.isEmpty())
            more += "Redundant Data\nSerial No: " + serialSent(partner.toInt()) + "\n";
        records.addDatagram(answer(module, more));
        if (!listed.contains(module))
            listed << module;
    }
    QCOMPARE(records.modules().size(), listed.size());

    const QVector<ModuleSnapshot> modules = records.take();
    for (int i = 0; i < modules.size(); ++i) {
        const ModuleSnapshot &module = modules.at(i);
        QCOMPARE(module.rand, listed.at(i));
        const ModuleSnapshot *partner = partnerIn(modules, module);
        QCOMPARE(partner ? partner->rand : 0, partners.at(i));
        // Partners always name each other.
        if (partner)
            QCOMPARE(partner->partner, module.key());
    }
}

QTEST_GUILESS_MAIN(TestScanRecords)
#include "tst_scanrecords.moc"
