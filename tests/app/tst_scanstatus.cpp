/*
 * Checks the line MainWindow shows under its device table after a scan that finds no module, run
 * against a simulated plant. Each test gets a fresh window from init, and cleanup destroys it and
 * stops the plant, so a plant started in one test is never still answering in the next. scan()
 * clicks the scan button and waits until the button is enabled again and shows its idle text.
 * emptyScan covers two causes of an empty result: nothing answering, and the UDP port held by
 * another socket. modulesFoundLeaveTheWindowAlone checks that the line is never made when modules
 * answer, and is hidden and emptied by a later scan that finds them.
 */
#include "app/mainwindow.h"
#include "tests/support/gui/modalanswerer.h"
#include "tests/support/gui/tablecells.h"
#include "tests/support/net/netnsguard.h"
#include "tests/support/net/simplant.h"

#include <QLabel>
#include <QTableView>
#include <QToolButton>
#include <QUdpSocket>
#include <QtTest>

// The line under the table when a scan ends with no module: the real window
// in the PC namespace, voriza-sim in the plant namespace.

namespace {

QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

} // namespace

class TestScanStatus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void emptyScan_data();
    void emptyScan();
    void modulesFoundLeaveTheWindowAlone();

private:
    bool scan();
    // Returns null until the window has made the label, which is how a scan that never came up
    // empty is told apart.
    QLabel *statusLine() { return window->findChild<QLabel *>("ScanStatus"_s); }
    QTableView *table() { return window->findChild<QTableView *>("Table"_s); }
    QToolButton *scanButton() { return window->findChild<QToolButton *>("B_GetDevices"_s); }

    SimPlant plant;
    QScopedPointer<MainWindow> window;
};

void TestScanStatus::initTestCase()
{
    REQUIRE_TEST_NAMESPACE();
    // Test mode sends writable standard paths to test locations, so settings the window saves stay
    // out of the user's own.
    QStandardPaths::setTestModeEnabled(true);
}

void TestScanStatus::init()
{
    window.reset(new MainWindow);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.data()));
    // A scan needs at least one selected interface; failing here keeps that from showing up later
    // as a misleading empty scan.
    QVERIFY2(!window->selectedAddressEntries().isEmpty(), "no interface to scan on");
}

void TestScanStatus::cleanup()
{
    window.reset();
    // Stopping the plant here means emptyScan always runs with no plant answering.
    plant.stop();
}

bool TestScanStatus::scan()
{
    // The text is read before the click; the scan only counts as over once the button is enabled
    // and shows this text again.
    const QString idle = scanButton()->text();
    QTest::mouseClick(scanButton(), Qt::LeftButton);
    // Gives up after ten seconds and returns false, which callers turn into a failure with
    // QVERIFY.
    return QTest::qWaitFor(
        [this, idle] { return scanButton()->isEnabled() && scanButton()->text() == idle; }, 10000);
}

void TestScanStatus::emptyScan_data()
{
    QTest::addColumn<bool>("portTaken");
    QTest::addColumn<QString>("line");

    // scripts/lib/common.sh: the PC namespace scans on pc0.
    QTest::newRow("nothing answers")
        << false << "Nothing found: no module answered on pc0 (voriza-cli doctor tells more)"_s;
    QTest::newRow("port taken")
        << true
        << "Nothing found: UDP port 9801 is taken by another program (voriza-cli doctor tells "
           "more)"_s;
}

void TestScanStatus::emptyScan()
{
    QFETCH(bool, portTaken);
    QFETCH(QString, line);

    // Declared at function scope so that, once bound, the port stays taken for the whole scan.
    QUdpSocket other; // another program on the tool's port
    ModalAnswerer boxes;
    if (portTaken) {
        QVERIFY2(other.bind(QHostAddress(QHostAddress::AnyIPv4), 9801),
                 qPrintable(other.errorString()));
        // The box the window always showed stays the only one.
        boxes.expect("Network Error"_s, "Couldn't create a socket.\nPort already in use!"_s);
    }
    QVERIFY(scan());
    // The box is answered asynchronously, so the wait makes sure it has been handled before the
    // answers are checked.
    if (portTaken)
        QTRY_VERIFY(boxes.isDone());
    VERIFY_ANSWERED(boxes);

    QCOMPARE(tableRowCount(table()), 0);
    QLabel *status = statusLine();
    QVERIFY(status);
    // The label can become visible only after the event loop has run, hence the retrying check.
    QTRY_VERIFY(status->isVisible());
    QCOMPARE(status->text(), line);
    // Under the table, inside the window.
    QVERIFY(status->geometry().top() >= table()->geometry().bottom());
    QVERIFY(status->geometry().bottom() <= window->centralWidget()->height());
}

void TestScanStatus::modulesFoundLeaveTheWindowAlone()
{
    QVERIFY2(plant.start(SimPlant::fleet({SimPlant::module("A"_s, "10.0.0.11"_s)})),
             qPrintable(plant.errorString()));
    QVERIFY(scan());
    QTRY_COMPARE(tableRowCount(table()), 1);
    QVERIFY(!statusLine()); // no line was ever made

    // After an empty scan, one that finds modules takes the line away.
    plant.stop();
    QVERIFY(scan());
    // The empty scan creates the line and shows it.
    QTRY_VERIFY(statusLine() && statusLine()->isVisible());
    QVERIFY2(plant.start(SimPlant::fleet({SimPlant::module("A"_s, "10.0.0.11"_s)})),
             qPrintable(plant.errorString()));
    QVERIFY(scan());
    QTRY_COMPARE(tableRowCount(table()), 1);
    // Once made, the label is kept and only hidden and emptied, so statusLine() is no longer null
    // here.
    QVERIFY(!statusLine()->isVisible());
    QVERIFY(statusLine()->text().isEmpty());
}

QTEST_MAIN(TestScanStatus)
#include "tst_scanstatus.moc"
