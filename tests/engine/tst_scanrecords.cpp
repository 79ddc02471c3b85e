#include "engine/scanrecords.h"
#include "protocol/nx4data.h"
#include "protocol/telegram.h"

#include <QtTest>

// The scan's datagram reader on its own: what a datagram costs to read, and
// what a scan keeps, whatever arrives.

namespace {

QByteArray answer(int module, const QByteArray &more = {})
{
    return "KORVA Remote IO/Z1\nTypestring: KORVA Remote IO/Z1\nSerial No: 001002003004"
        + QByteArray::number(100 + module) + "\nRAND: " + QByteArray::number(module)
        + "\nIP-Addr: 10.0.1." + QByteArray::number(module)
        + "\nNetMask: 255.255.255.0\nGateway: 10.0.1.254\n" + more;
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
    QVERIFY(records.records().isEmpty());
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
    QCOMPARE(records.records().size(), 2);
    QVERIFY(records.records().at(0)->address.gateway.isNull());
    QCOMPARE(records.records().at(1)->address.gateway, QHostAddress(QStringLiteral("10.0.1.254")));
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
    QCOMPARE(records.records().size(), 1);
    // Another module's answer is read.
    records.addDatagram(answer(2));
    QCOMPARE(records.records().size(), 2);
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
    QCOMPARE(records.records().size(), 1);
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
    QCOMPARE(records.records().size(), listed);
    QCOMPARE(records.moduleCapReached(), reached);
    // The first ones answered are the ones listed.
    QCOMPARE(records.records().constLast()->rand, listed);
    QList<NX4_Data *> taken = records.take();
    qDeleteAll(taken);
    QVERIFY(!records.moduleCapReached());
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

QTEST_GUILESS_MAIN(TestScanRecords)
#include "tst_scanrecords.moc"
