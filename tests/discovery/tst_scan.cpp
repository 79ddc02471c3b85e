#include "app/mainwindow.h"
#include "protocol/nx4data.h"
#include "protocol/telegram.h"
#include "protocol/transport.h"
#include "tests/support/gui/modalanswerer.h"
#include "tests/support/gui/tablecells.h"
#include "tests/support/net/netnsguard.h"
#include "tests/support/net/simplant.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTableView>
#include <QToolButton>
#include <QUdpSocket>
#include <QtTest>

// The scan end to end: the real "Scan Network" button of an offscreen main
// window in the PC namespace, voriza-sim answering from the plant namespace.

namespace {

QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

QJsonObject keys(std::initializer_list<QPair<QString, QJsonValue>> pairs)
{
    QJsonObject object;
    for (const auto &pair : pairs)
        object.insert(pair.first, pair.second);
    return object;
}

// An answer that leaves at a fixed time after the request, so the order in
// which modules answer is known.
QJsonObject fixedDelay(int ms, const QJsonObject &more = {})
{
    QJsonObject object = more;
    object.insert("delay"_s, ms);
    object.insert("jitter"_s, 0);
    return object;
}

// What the table shows, one line per row: number, serial, IP-SB.
QStringList rows(const QTableView *table)
{
    QStringList lines;
    for (int row = 0; row < tableRowCount(table); ++row) {
        QStringList cells;
        for (int column : {0, 1, 4})
            cells << (hasCell(table, row, column) ? cellText(table, row, column) : "(none)"_s);
        lines << cells.join(QLatin1Char('|'));
    }
    return lines;
}

QString row(const QString &number, const QString &id, const QString &ip)
{
    // The serial the table shows for SimPlant::module(id, ...).
    ModuleSnapshot record;
    const QJsonObject module = SimPlant::module(id, ip);
    const QByteArray answer = "Serial No: " + module.value("serial"_s).toString().toLatin1() + '\n';
    record.readAnswer(answer.constData(), nullptr);
    return QStringList {number, record.address.serialNo, ip}.join(QLatin1Char('|'));
}

} // namespace

class TestScan : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void nothingAnswers();
    void moduleAnsweringEveryBroadcastIsListedOnce();
    void sameAddressListedInAnswerOrder();
    void redundantPairStaysTogether_data();
    void redundantPairStaysTogether();
    void numberColumnFitsFourDigitPairs();
    void scanBuildsTheTableARebuildWould();
    void sharedDatagram_data();
    void sharedDatagram();
    void encryptedAnswersAreRead();
    void scanClosesOpenDialogs();
    void takenPortShowsNetworkError();
    void handlerIsDisconnectedAfterTheScan();

private:
    // Clicks "Scan Network" and waits until the table is built; the time
    // from the click until then goes to *elapsed.
    bool scan(qint64 *elapsed = nullptr);
    bool startPlant(const QJsonArray &modules, const QJsonObject &plantKeys = {});
    QTableView *table() { return window->findChild<QTableView *>("Table"_s); }
    QToolButton *scanButton() { return window->findChild<QToolButton *>("B_GetDevices"_s); }

    SimPlant plant;
    QScopedPointer<MainWindow> window;
};

void TestScan::initTestCase()
{
    REQUIRE_TEST_NAMESPACE();
    QStandardPaths::setTestModeEnabled(true);
}

void TestScan::init()
{
    window.reset(new MainWindow);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.data()));
    QVERIFY2(!window->selectedAddressEntries().isEmpty(), "no interface to scan on");
}

void TestScan::cleanup()
{
    window.reset();
    plant.stop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
}

bool TestScan::startPlant(const QJsonArray &modules, const QJsonObject &plantKeys)
{
    if (plant.start(SimPlant::fleet(modules, plantKeys)))
        return true;
    qWarning("%s", qPrintable(plant.errorString()));
    return false;
}

bool TestScan::scan(qint64 *elapsed)
{
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(scanButton(), Qt::LeftButton);
    // The click returns after the broadcast passes; the timer ends the scan.
    const bool ended = QTest::qWaitFor(
        [this] { return scanButton()->isEnabled() && scanButton()->text() == "Scan Network"_s; },
        30000);
    if (elapsed)
        *elapsed = clock.elapsed();
    // Let the table settle: nothing may change it once the scan has ended.
    QTest::qWait(50);
    return ended;
}

void TestScan::nothingAnswers()
{
    // What the button shows while the passes run (the window serves events
    // meanwhile, so a timer sees it).
    QString textDuringScan;
    bool enabledDuringScan = true;
    QTimer::singleShot(300, this, [&] {
        textDuringScan = scanButton()->text();
        enabledDuringScan = scanButton()->isEnabled();
    });
    qint64 elapsed = 0;
    QVERIFY(scan(&elapsed));
    QCOMPARE(textDuringScan, "searching..."_s);
    QVERIFY(!enabledDuringScan);
    QCOMPARE(tableRowCount(table()), 0);
    QVERIFY(window->modules().isEmpty());
    // Five passes 150 ms apart and the 100 ms timer: about 0.85 s.
    QVERIFY2(elapsed >= 800, qPrintable(QString::number(elapsed)));
    QVERIFY(table()->isSortingEnabled());
}

void TestScan::moduleAnsweringEveryBroadcastIsListedOnce()
{
    QVERIFY(startPlant({SimPlant::module("A"_s, "10.0.0.11"_s, keys({{"answerTwice"_s, true}}))}));
    QVERIFY(scan());

    QCOMPARE(rows(table()), QStringList {row("  1"_s, "A"_s, "10.0.0.11"_s)});
    // Ten sends, each as a subnet-directed and a limited broadcast, each
    // answered twice by this module: forty answers, one row.
    const QList<QJsonObject> discoveries
        = plant.requestsOfKind("discovery"_s, SimPlant::WithCopies);
    QCOMPARE(discoveries.size(), 20);
    // Five passes 150 ms apart.
    const qint64 spread = discoveries.last().value("ms"_s).toVariant().toLongLong()
        - discoveries.first().value("ms"_s).toVariant().toLongLong();
    QVERIFY2(spread >= 550, qPrintable(QString::number(spread)));
}

void TestScan::sameAddressListedInAnswerOrder()
{
    // A answers first, then B, then C with the lowest address: C moving to
    // the top must not carry B past A.
    QVERIFY(startPlant({SimPlant::module("B"_s, "10.0.0.20"_s, fixedDelay(30)),
                        SimPlant::module("A"_s, "10.0.0.20"_s, fixedDelay(2)),
                        SimPlant::module("C"_s, "10.0.0.19"_s, fixedDelay(60))}));
    QVERIFY(scan());

    QCOMPARE(rows(table()),
             QStringList({row("  1"_s, "C"_s, "10.0.0.19"_s), row("  2"_s, "A"_s, "10.0.0.20"_s),
                          row("  3"_s, "B"_s, "10.0.0.20"_s)}));
    // Both carry the warning.
    for (int r : {1, 2}) {
        QCOMPARE(cellColour(table(), r, 0), QColor(Qt::yellow));
        QVERIFY(cellToolTip(table(), r, 5).contains("Servicebus (IP-SB) is used in another"_s));
    }
    QCOMPARE(cellColour(table(), 0, 0), QColor(Qt::white));
}

void TestScan::redundantPairStaysTogether_data()
{
    QTest::addColumn<QString>("rightIp");
    QTest::addColumn<QString>("thirdIp");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("partner below the third module")
        << "10.0.0.32"_s
        << "10.0.0.35"_s
        << QStringList({row("  1.L"_s, "L"_s, "10.0.0.31"_s), row("  1.R"_s, "R"_s, "10.0.0.32"_s),
                        row("  2"_s, "T"_s, "10.0.0.35"_s)});
    QTest::newRow("partner above the third module")
        << "10.0.0.40"_s
        << "10.0.0.35"_s
        << QStringList({row("  1.L"_s, "L"_s, "10.0.0.31"_s), row("  1.R"_s, "R"_s, "10.0.0.40"_s),
                        row("  2"_s, "T"_s, "10.0.0.35"_s)});
}

void TestScan::redundantPairStaysTogether()
{
    QFETCH(QString, rightIp);
    QFETCH(QString, thirdIp);
    QFETCH(QStringList, expected);

    // The right CPU answers first: its partner is paired when the left
    // CPU's answer comes in.
    QVERIFY(
        startPlant({SimPlant::module("L"_s, "10.0.0.31"_s,
                                     fixedDelay(30, keys({{"slot"_s, 1}, {"partner"_s, "R"_s}}))),
                    SimPlant::module("R"_s, rightIp,
                                     fixedDelay(2, keys({{"slot"_s, 2}, {"partner"_s, "L"_s}}))),
                    SimPlant::module("T"_s, thirdIp, fixedDelay(10))}));
    QVERIFY(scan());

    QCOMPARE(rows(table()), expected);
    const QVector<ModuleSnapshot> &modules = window->modules();
    QCOMPARE(modules.size(), 3);
    QCOMPARE(modules.at(0).partner, modules.at(1).key());
    QCOMPARE(modules.at(1).partner, modules.at(0).key());
    QVERIFY(!modules.at(2).partner);
}

void TestScan::numberColumnFitsFourDigitPairs()
{
    // 999 stations of one CPU, then a pair: the pair is station 1000, whose
    // halves read "1000.L" and "1000.R", wider than the designed column.
    QJsonArray modules;
    for (int i = 0; i < 999; ++i)
        modules.append(
            SimPlant::module(QStringLiteral("s%1").arg(i),
                             QStringLiteral("10.0.%1.%2").arg(1 + i / 250).arg(1 + i % 250)));
    modules.append(
        SimPlant::module("L"_s, "10.0.9.1"_s, keys({{"slot"_s, 1}, {"partner"_s, "R"_s}})));
    modules.append(
        SimPlant::module("R"_s, "10.0.9.2"_s, keys({{"slot"_s, 2}, {"partner"_s, "L"_s}})));
    QVERIFY(startPlant(modules));
    // A slowed simulator (a loaded machine, the sanitizers) may not answer
    // a thousand modules within the tool's 0.85 s: the width is the test, so
    // the scan asks once and gives the answers seconds to come in.
    EngineTimings timings;
    timings.scan.passes = 1;
    timings.scan.collectTime = 4000;
    window.reset(new MainWindow(nullptr, timings));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.data()));
    QTableView *t = table();
    for (int attempt = 0; attempt < 10 && tableRowCount(t) != 1001; ++attempt)
        QVERIFY(scan());
    QCOMPARE(tableRowCount(t), 1001);
    // The view's own measure of what the cells in view need (public on the
    // base class only).
    const auto needed = [t] { return static_cast<QAbstractItemView *>(t)->sizeHintForColumn(0); };

    const QList<int> left = rowsWithText(t, 0, "1000.L"_s);
    QCOMPARE(left.size(), 1);
    QCOMPARE(cellText(t, left.constFirst() + 1, 0), "1000.R"_s);
    // What the view itself says the shown cells need, with the pair in view.
    t->scrollTo(t->model()->index(left.constFirst(), 0));
    QVERIFY2(t->columnWidth(0) >= needed(),
             qPrintable(QStringLiteral("%1 < %2").arg(t->columnWidth(0)).arg(needed())));
    // Sorting moves rows, not widths: the pair still reads whole.
    t->sortByColumn(2, Qt::AscendingOrder);
    t->scrollTo(t->model()->index(rowsWithText(t, 0, "1000.R"_s).constFirst(), 0));
    QVERIFY(t->columnWidth(0) >= needed());
}

// A scan's rows are made off the window's thread, a rebuild's on it: both
// give the same cells, colours and tool tips, service mode and the PC's
// subnets included.
void TestScan::scanBuildsTheTableARebuildWould()
{
    QVERIFY(startPlant(
        {SimPlant::module("E"_s, "10.0.0.11"_s, keys({{"errorCode"_s, 129}})),
         SimPlant::module("D1"_s, "10.0.0.12"_s), SimPlant::module("D2"_s, "10.0.0.12"_s),
         SimPlant::module("O"_s, "192.168.77.5"_s), SimPlant::module("N"_s, "10.0.0.14"_s)}));
    window->setServiceMode(true);
    QTableView *t = table();
    for (int attempt = 0; attempt < 5 && tableRowCount(t) != 5; ++attempt)
        QVERIFY(scan());
    QCOMPARE(tableRowCount(t), 5);

    const auto shown = [t] {
        QStringList cells;
        for (int row = 0; row < tableRowCount(t); ++row) {
            for (int column = 0; column < t->model()->columnCount(); ++column) {
                cells.append(cellText(t, row, column) + QLatin1Char('|')
                             + cellColour(t, row, column).name() + QLatin1Char('|')
                             + cellToolTip(t, row, column));
            }
        }
        return cells;
    };
    const QStringList afterScan = shown();
    // What the rows say, so that two equal wrong tables do not pass.
    const QString joined = afterScan.join(QLatin1Char('\n'));
    QVERIFY2(joined.contains("Hex Value: 81"_s), qPrintable(joined));
    QVERIFY(joined.contains("is used in another device"_s));
    QVERIFY(joined.contains("outside your subnet"_s));
    QCOMPARE(rowsWithText(t, 4, "10.0.0.14"_s).size(), 1);
    QCOMPARE(cellColour(t, rowsWithText(t, 4, "10.0.0.14"_s).constFirst(), 0), QColor(Qt::white));

    window->SortTable();
    QCOMPARE(shown(), afterScan);
}

void TestScan::sharedDatagram_data()
{
    QTest::addColumn<int>("spacing");
    QTest::addColumn<QStringList>("expected");

    // A third module's own datagram follows the shared one: it is read from
    // its own first byte.
    QTest::newRow("second answer 300 bytes in")
        << 300
        << QStringList({row("  1"_s, "a"_s, "10.0.0.51"_s), row("  2"_s, "b"_s, "10.0.0.52"_s),
                        row("  3"_s, "c"_s, "10.0.0.53"_s)});
    QTest::newRow("second answer 200 bytes in")
        << 200
        << QStringList({row("  1"_s, "a"_s, "10.0.0.51"_s), row("  2"_s, "c"_s, "10.0.0.53"_s)});
}

void TestScan::sharedDatagram()
{
    QFETCH(int, spacing);
    QFETCH(QStringList, expected);

    const QJsonObject datagrams {{"datagrams"_s,
                                  QJsonArray {QJsonObject {{"modules"_s, QJsonArray {"a"_s, "b"_s}},
                                                           {"spacing"_s, spacing}}}}};
    QVERIFY(startPlant({SimPlant::module("a"_s, "10.0.0.51"_s, fixedDelay(2)),
                        SimPlant::module("b"_s, "10.0.0.52"_s, fixedDelay(2)),
                        SimPlant::module("c"_s, "10.0.0.53"_s, fixedDelay(25))},
                       datagrams));
    QVERIFY(scan());
    QCOMPARE(rows(table()), expected);
}

void TestScan::encryptedAnswersAreRead()
{
    QVERIFY(
        startPlant({SimPlant::module("plain"_s, "10.0.0.61"_s),
                    SimPlant::module(
                        "secret"_s, "10.0.0.62"_s,
                        keys({{"coding"_s, true}, {"encryptAnswers"_s, true}, {"rand"_s, -42}}))}));
    QVERIFY(scan());

    QCOMPARE(rows(table()),
             QStringList({row("  1"_s, "plain"_s, "10.0.0.61"_s),
                          row("  2"_s, "secret"_s, "10.0.0.62"_s)}));
    const ModuleSnapshot &secret = window->modules().at(1);
    QVERIFY(secret.codingImplemented);
    QCOMPARE(secret.rand, -42);
}

void TestScan::scanClosesOpenDialogs()
{
    // One dialog of the window, one nested deeper (a dialog's own dialog).
    QPointer<QDialog> outer = new QDialog(window.data());
    outer->setAttribute(Qt::WA_DeleteOnClose);
    outer->show();
    QPointer<QDialog> inner = new QDialog(outer);
    inner->show();
    QVERIFY(QTest::qWaitForWindowExposed(inner.data()));

    QVERIFY(scan());
    QVERIFY(!inner || !inner->isVisible());
    QTRY_VERIFY(outer.isNull());
}

void TestScan::takenPortShowsNetworkError()
{
    QVERIFY(startPlant({SimPlant::module("A"_s, "10.0.0.11"_s)}));
    QUdpSocket other; // another instance of the tool
    QVERIFY2(other.bind(QHostAddress(QHostAddress::AnyIPv4), Telegram::LocalPort),
             qPrintable(other.errorString()));

    ModalAnswerer boxes;
    boxes.expect("Network Error"_s, "Couldn't create a socket.\nPort already in use!"_s);
    QTest::mouseClick(scanButton(), Qt::LeftButton);
    // The engine reports the port from its own thread: the box follows.
    QTRY_VERIFY(boxes.isDone());
    VERIFY_ANSWERED(boxes);
    QCOMPARE(boxes.seen().constFirst().icon, QMessageBox::Critical);
    QCOMPARE(boxes.seen().constFirst().defaultButton, QMessageBox::Ok);

    QVERIFY(scanButton()->isEnabled());
    QCOMPARE(scanButton()->text(), "Scan Network"_s);
    QVERIFY(plant.requestsOfKind("discovery"_s, SimPlant::WithCopies).isEmpty());
    QTest::qWait(300); // no timer runs: nothing ends a scan that never began
    QCOMPARE(tableRowCount(table()), 0);
}

void TestScan::handlerIsDisconnectedAfterTheScan()
{
    QVERIFY(startPlant({SimPlant::module("A"_s, "10.0.0.11"_s)}));
    QVERIFY(scan());
    QCOMPARE(window->modules().size(), 1);

    // A late answer stays in the socket for the next
    // command to find (and discard); the scan's handler does not take it.
    QVERIFY(plant.send(QHostAddress("10.0.0.1"_s), Telegram::LocalPort,
                       "KORVA Remote IO\nSerial No: 001001001001001\nIP-Addr: 10.0.0.12\n"));
    // Submitted and waited for without an event loop: the window's thread
    // never runs a command itself.
    const int arrived
        = window->deviceEngine()
              .submit([](UdpTransport &transport, const CommandWaits &) {
                  QElapsedTimer clock;
                  clock.start();
                  while (!transport.socket()->hasPendingDatagrams() && clock.elapsed() < 5000)
                      QThread::msleep(1);
                  return transport.socket()->hasPendingDatagrams() ? 1 : 0;
              })
              .result();
    QCOMPARE(arrived, 1);
    QTest::qWait(100);
    QCOMPARE(window->modules().size(), 1);
    QCOMPARE(tableRowCount(table()), 1);
}

QTEST_MAIN(TestScan)
#include "tst_scan.moc"
