#include "app/mainwindow.h"
#include "protocol/nx4data.h"
#include "tests/support/net/netnsguard.h"

#include <QtTest>

// The window's side of a row's diagnosis: each finding in its colour, the
// PC's subnets as the system reports them, the debug line. The findings
// themselves are diagnose()'s (tests/engine/tst_diagnosis.cpp). Runs in the
// PC namespace of the tests, whose only subnet is 10.0.0.0/24
// (scripts/lib/common.sh); it opens no socket.

namespace {

QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

} // namespace

class TestDiagnostics : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void colour_data();
    void colour();
    void subnet_data();
    void subnet();
    void debugLine();
};

void TestDiagnostics::initTestCase()
{
    // Not for the sockets: the subnets the rows are checked against are the
    // namespace's.
    REQUIRE_TEST_NAMESPACE();
}

void TestDiagnostics::colour_data()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QColor>("colour");

    // Qt's predefined colours (Qt::gray is not the SVG "gray").
    QTest::newRow("nothing to report: left alone") << "10.0.0.5"_s << 0 << QColor(Qt::white);
    QTest::newRow("device error: red") << "10.0.0.5"_s << 0x40 << QColor(Qt::red);
    QTest::newRow("DHCP fallback: yellow") << "169.254.1.1"_s << 0 << QColor(Qt::yellow);
    QTest::newRow("outside the subnet: gray") << "192.168.10.40"_s << 0 << QColor(Qt::gray);
}

void TestDiagnostics::colour()
{
    QFETCH(QString, ip);
    QFETCH(int, errorCode);
    QFETCH(QColor, colour);

    ModuleSnapshot record;
    record.address.ipAddress = QHostAddress(ip);
    record.address.dhcp = "Enable"_s;
    record.errorCode = errorCode;
    MainWindow w;
    QColor found = Qt::white; // as fillRow starts
    QString text = "stale"_s;
    w.diagnoseDevice(record, &found, &text);
    QCOMPARE(found, colour);
    QCOMPARE(text.isEmpty(), colour == QColor(Qt::white));
}

void TestDiagnostics::subnet_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("inSubnet");

    QTest::newRow("the PC itself") << "10.0.0.1"_s << true;
    QTest::newRow("a module in the subnet") << "10.0.0.200"_s << true;
    QTest::newRow("next subnet") << "10.0.1.1"_s << false;
    QTest::newRow("the other PC namespace's") << "10.1.0.1"_s << false;
}

void TestDiagnostics::subnet()
{
    QFETCH(QString, address);
    QFETCH(bool, inSubnet);

    MainWindow w;
    QCOMPARE(w.isInPcSubnet(QHostAddress(address)), inSubnet);
}

void TestDiagnostics::debugLine()
{
    MainWindow w;
    ModuleSnapshot record;
    record.address.ipAddress = QHostAddress("10.0.0.5"_s);
    record.errorCode = 0x81;
    QColor colour = Qt::white;
    QString text;
    QTest::ignoreMessage(QtDebugMsg,
                         QRegularExpression("^Device 10\\.0\\.0\\.5 Error Code: "
                                            "129Color QColor\\(ARGB 1, 1, 0, 0\\)$"_s));
    w.diagnoseDevice(record, &colour, &text);
}

QTEST_MAIN(TestDiagnostics)
#include "tst_diagnostics.moc"
