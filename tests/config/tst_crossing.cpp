#include "app/address/settingswindow.h"
#include "app/mainwindow.h"
#include "app/service/extras.h"
#include "app/startup.h"
#include "protocol/nx4data.h"
#include "tests/support/gui/modalanswerer.h"
#include "tests/support/gui/tablecells.h"
#include "tests/support/net/netnsguard.h"
#include "tests/support/net/simplant.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

// Commands that meet: the LED keep-alive of a service window runs while the
// same module's protocol address and another module's service address are
// changed. Every answer must reach the command that asked, and the
// simulator's log must show the keep-alive waiting while a change has the
// socket. Real time throughout: the keep-alive's tick is what meets the
// changes.

namespace {

QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

const QString A = "10.0.0.11"_s;
const QString B = "10.0.0.12"_s;
const QString NewAs = "10.0.0.51"_s;
const QString NewB = "10.0.0.22"_s;
constexpr int IpColumn = 4;

template<typename T> T *child(QObject *parent, const char *name)
{
    T *widget = parent->findChild<T *>(QString::fromLatin1(name));
    if (!widget)
        qFatal("no widget %s", name);
    return widget;
}

qint64 ms(const QJsonObject &line)
{
    return line.value("ms"_s).toVariant().toLongLong();
}

} // namespace

class TestCrossing : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void keepAliveWaitsForTheAddressChanges();

private:
    bool scan(MainWindow &window, int rows);
    int rowOf(MainWindow &window, const QString &ip);
    // Runs one "Set Address" of the dialog with `ip` typed in; the result box.
    ModalAnswerer::Seen change(settingswindow *dialog, const QString &ip);
    // The requests between a change's own request and its last poll.
    void verifyNoBlinkDuring(const QString &changePrefix);

    SimPlant plant;
};

void TestCrossing::initTestCase()
{
    REQUIRE_TEST_NAMESPACE();
    QStandardPaths::setTestModeEnabled(true);
    Startup::registerFonts();
}

void TestCrossing::cleanup()
{
    plant.stop();
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
}

bool TestCrossing::scan(MainWindow &window, int rows)
{
    auto *scanButton = child<QToolButton>(&window, "B_GetDevices");
    auto *table = child<QTableView>(&window, "Table");
    QTest::mouseClick(scanButton, Qt::LeftButton);
    return QTest::qWaitFor([&] { return scanButton->isEnabled() && tableRowCount(table) == rows; },
                           10000);
}

int TestCrossing::rowOf(MainWindow &window, const QString &ip)
{
    auto *table = child<QTableView>(&window, "Table");
    for (int row = 0; row < tableRowCount(table); ++row) {
        if (hasCell(table, row, IpColumn) && cellText(table, row, IpColumn) == ip)
            return row;
    }
    return -1;
}

ModalAnswerer::Seen TestCrossing::change(settingswindow *dialog, const QString &ip)
{
    // The form opens once the module has told its data-exchange state.
    QPointer<settingswindow> open = dialog;
    if (!QTest::qWaitFor([&] { return !open || child<QLineEdit>(open, "IP_Data")->isEnabled(); },
                         10000))
        qWarning("the dialog's form did not open");
    retype(child<QLineEdit>(dialog, "IP_Data"), ip);
    ModalAnswerer boxes;
    ModalAnswerer::Seen result;
    expectAddressChange(boxes, &result);
    QTest::mouseClick(child<QPushButton>(dialog, "B_Save"), Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return boxes.isDone(); }, 20000))
        qWarning("%s", qPrintable(boxes.report()));
    return result;
}

void TestCrossing::verifyNoBlinkDuring(const QString &changePrefix)
{
    const QList<QJsonObject> changes = plant.requests(changePrefix);
    QCOMPARE(changes.size(), 1);
    const qint64 start = ms(changes.constFirst());
    qint64 end = -1;
    for (const QJsonObject &poll : plant.requestsOfKind("poll"_s)) {
        if (ms(poll) >= start && poll["answered"_s].toBool()) {
            end = ms(poll);
            break;
        }
    }
    QVERIFY2(end >= start, "the change's polls were never answered");
    int before = 0;
    int after = 0;
    for (const QJsonObject &blink : plant.requests("Blink: 5000"_s)) {
        const qint64 at = ms(blink);
        QVERIFY2(
            at < start || at > end,
            qPrintable(
                "a keep-alive at %1 ms inside the change (%2 to %3 ms)"_s.arg(at).arg(start).arg(
                    end)));
        before += at < start ? 1 : 0;
        after += at > end ? 1 : 0;
    }
    QVERIFY(before > 0);
    QVERIFY(after > 0);
}

void TestCrossing::keepAliveWaitsForTheAddressChanges()
{
    QVERIFY2(plant.start(SimPlant::fleet(
                 {SimPlant::module("a"_s, A,
                                   {{"protocol"_s, 4},
                                    {"protocolIp"_s, "10.0.0.50"_s},
                                    {"protocolMask"_s, "255.255.255.0"_s},
                                    {"protocolGateway"_s, "10.0.0.254"_s},
                                    {"gateway"_s, "10.0.0.254"_s}}),
                  // Takes its new address 3 s after the change: polls keep going
                  // while the keep-alive ticks.
                  SimPlant::module("b"_s, B,
                                   {{"gateway"_s, "10.0.0.254"_s}, {"changeDelay"_s, 3000}})})),
             qPrintable(plant.errorString()));
    MainWindow window;
    window.setServiceMode(true);
    window.show();
    QVERIFY(scan(window, 2));
    const QString serialA = window.modules().at(rowOf(window, A)).address.serialNo;
    const QString serialB = window.modules().at(rowOf(window, B)).address.serialNo;

    // The service window of a, its LED kept blinking.
    child<QTableView>(&window, "Table")->selectRow(rowOf(window, A));
    QTest::mouseClick(child<QToolButton>(&window, "B_Extras"), Qt::LeftButton);
    QPointer<Extras> extras = window.findChild<Extras *>();
    QVERIFY(extras);
    child<QCheckBox>(extras, "B_LedBlink")->click();
    QVERIFY(plant.waitFor([&] { return plant.requests("Blink: 5000"_s).size() >= 3; }));

    // a's protocol address, from the service window: read first, without a
    // box (a box would say the read took another command's answer).
    {
        ModalAnswerer noBox;
        child<QToolButton>(extras, "B_ChangeProtIp")->click();
        QTRY_VERIFY_WITH_TIMEOUT(extras->findChild<settingswindow *>(), 10000);
        VERIFY_ANSWERED(noBox);
    }
    QPointer<settingswindow> asDialog = extras->findChild<settingswindow *>();
    QVERIFY(asDialog);
    QTRY_VERIFY(child<QPushButton>(asDialog, "B_Save")->isVisible());
    const ModalAnswerer::Seen asResult = change(asDialog, NewAs);
    QCOMPARE(asResult.title, "IP Changed"_s);
    QCOMPARE(asResult.text, "IP changed successfully"_s);
    QTRY_VERIFY(asDialog.isNull());
    QCOMPARE(plant.state("a"_s)["protocolIp"_s].toString(), NewAs);

    // b's service address, from the main window, the LED still blinking.
    QVERIFY(plant.waitFor([&] {
        const QList<QJsonObject> blinks = plant.requests("Blink: 5000"_s);
        return !blinks.isEmpty()
            && ms(blinks.constLast()) > ms(plant.requests("Change_AS_IP"_s).constLast());
    }));
    child<QTableView>(&window, "Table")->selectRow(rowOf(window, B));
    QTest::mouseClick(child<QToolButton>(&window, "B_ChangeAddress"), Qt::LeftButton);
    QPointer<settingswindow> sbDialog
        = window.findChild<settingswindow *>(QString(), Qt::FindDirectChildrenOnly);
    QVERIFY(sbDialog);
    QTRY_VERIFY(child<QPushButton>(sbDialog, "B_Save")->isVisible());
    const ModalAnswerer::Seen sbResult = change(sbDialog, NewB);
    QCOMPARE(sbResult.title, "IP Changed"_s);
    QCOMPARE(sbResult.text, "IP changed successfully"_s);
    QTRY_VERIFY(sbDialog.isNull());
    QCOMPARE(plant.state("b"_s)["ip"_s].toString(), NewB);
    QVERIFY(plant.waitFor([&] {
        const QList<QJsonObject> blinks = plant.requests("Blink: 5000"_s);
        return ms(blinks.constLast()) > ms(plant.requests("Change_IP"_s).constLast()) + 3000;
    }));

    // Each change had the socket to itself.
    verifyNoBlinkDuring("Change_AS_IP"_s);
    verifyNoBlinkDuring("Change_IP"_s);

    // The window's modules are whole: each module's own answer, nobody
    // else's.
    const ModuleSnapshot *a = &window.modules().at(rowOf(window, A));
    QCOMPARE(a->address.serialNo, serialA);
    QCOMPARE(a->address.ipAddress, QHostAddress(A));
    QCOMPARE(a->address.netMask, QHostAddress("255.255.255.0"_s));
    QCOMPARE(a->address.gateway, QHostAddress("10.0.0.254"_s));
    QCOMPARE(a->protocolIp, NewAs);
    QCOMPARE(a->address.protocolName, "Profinet"_s);
    const ModuleSnapshot *b = &window.modules().at(rowOf(window, NewB));
    QCOMPARE(b->address.serialNo, serialB);
    QCOMPARE(b->address.netMask, QHostAddress("255.255.255.0"_s));
    QCOMPARE(b->address.gateway, QHostAddress("10.0.0.254"_s));

    // The LED goes off with the service window.
    extras->close();
    QTRY_VERIFY(extras.isNull());
    QVERIFY(plant.waitFor([&] { return plant.requests("Blink: 0"_s).size() == 1; }));
}

QTEST_MAIN(TestCrossing)
#include "tst_crossing.moc"
