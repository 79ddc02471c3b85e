#include "app/address/settingswindow.h"
#include "app/mainwindow.h"
#include "app/service/extras.h"
#include "app/startup.h"
#include "tests/support/gui/modalanswerer.h"
#include "tests/support/gui/nestedloopwatch.h"
#include "tests/support/gui/tablecells.h"
#include "tests/support/net/netnsguard.h"
#include "tests/support/net/simplant.h"
#include "tests/support/quicktimings.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTextBrowser>
#include <QThread>
#include <QToolButton>
#include <QUdpSocket>
#include <QtConcurrent>
#include <QtTest>

// The window's waits never run its code from inside another of its slots:
// each path that once waited in a nested event loop (a result box, a
// command's wait, the table build) is driven here the way a quick user, or
// a module that is slow to answer, would, and the tool must come out alive
// with the table right.

namespace {

QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

const QString A = "10.0.0.11"_s;
const QString B = "10.0.0.12"_s;
constexpr int IpColumn = 4;

template<typename T> T *child(QObject *parent, const char *name)
{
    T *widget = parent->findChild<T *>(QString::fromLatin1(name));
    if (!widget)
        qFatal("no widget %s", name);
    return widget;
}

QJsonObject module(const QString &id, const QString &ip, QJsonObject more = {})
{
    more.insert("rand"_s, 4711 + ip.section(QLatin1Char('.'), 3).toInt());
    more.insert("gateway"_s, "10.0.0.254"_s);
    return SimPlant::module(id, ip, more);
}

// A command of the module that answers only after delayMs.
QJsonObject slowly(const QString &command, int delayMs)
{
    return {{"script"_s,
             QJsonObject {
                 {command,
                  QJsonArray {QJsonObject {{"answer"_s, "normal"_s}, {"delay"_s, delayMs}}}}}}};
}

QString state(QWidget *dialog)
{
    return child<QTextBrowser>(dialog, "State")->toPlainText();
}

} // namespace

class TestReentrancy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void resultBoxAndScanInOneBreath();
    void serviceWindowClosedWhileItsCommandIsOut_data();
    void serviceWindowClosedWhileItsCommandIsOut();
    void rescanWhileTheAddressDialogWaits();
    void noEventLoopInsideAChange();
    void whatTheWindowShowsRunsNoLoop_data();
    void whatTheWindowShowsRunsNoLoop();
    void theWatchSeesANestedLoop();

private:
    bool scan(MainWindow &window, int rows);
    int rowOf(MainWindow &window, const QString &ip);
    void select(MainWindow &window, const QString &ip);
    settingswindow *openAddressDialog(MainWindow &window, const QString &ip);
    // Types the address into an open dialog and presses "Set Address"; the
    // result box is answered, and atResult runs just before.
    void changeAddress(settingswindow *dialog, const QString &ip, ModalAnswerer *boxes,
                       const std::function<void()> &atResult = {});

    SimPlant plant;
};

void TestReentrancy::initTestCase()
{
    REQUIRE_TEST_NAMESPACE();
    QStandardPaths::setTestModeEnabled(true);
    Startup::registerFonts();
}

void TestReentrancy::cleanup()
{
    plant.stop();
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
}

// The quick scan can miss a module on a loaded machine: it is repeated.
bool TestReentrancy::scan(MainWindow &window, int rows)
{
    auto *scanButton = child<QToolButton>(&window, "B_GetDevices");
    auto *table = child<QTableView>(&window, "Table");
    for (int attempt = 0; attempt < 5; ++attempt) {
        QTest::mouseClick(scanButton, Qt::LeftButton);
        if (!QTest::qWaitFor([&] { return scanButton->isEnabled(); }, 10000))
            return false;
        if (tableRowCount(table) == rows)
            return true;
    }
    return false;
}

int TestReentrancy::rowOf(MainWindow &window, const QString &ip)
{
    auto *table = child<QTableView>(&window, "Table");
    for (int row = 0; row < tableRowCount(table); ++row) {
        if (hasCell(table, row, IpColumn) && cellText(table, row, IpColumn) == ip)
            return row;
    }
    return -1;
}

void TestReentrancy::select(MainWindow &window, const QString &ip)
{
    child<QTableView>(&window, "Table")->selectRow(rowOf(window, ip));
}

settingswindow *TestReentrancy::openAddressDialog(MainWindow &window, const QString &ip)
{
    if (rowOf(window, ip) < 0)
        return nullptr;
    select(window, ip);
    QTest::mouseClick(child<QToolButton>(&window, "B_ChangeAddress"), Qt::LeftButton);
    QPointer<settingswindow> dialog = window.findChild<settingswindow *>();
    // Editable once the module has told its data-exchange state.
    if (!dialog || !QTest::qWaitFor([&] { return dialog && !state(dialog).isEmpty(); }, 10000))
        return nullptr;
    return dialog;
}

void TestReentrancy::changeAddress(settingswindow *dialog, const QString &ip, ModalAnswerer *boxes,
                                   const std::function<void()> &atResult)
{
    // The field has an input mask: cleared first, typed from its start.
    auto *field = child<QLineEdit>(dialog, "IP_Data");
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    field->home(false);
    QTest::keyClicks(field, ip);
    auto *save = child<QPushButton>(dialog, "B_Save");
    QVERIFY(save->isEnabled());
    const std::function<void(QWidget *)> result = [atResult](QWidget *widget) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (box && box->windowTitle() == "Please wait"_s)
            return; // closes by itself
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), "IP Changed"_s);
        if (atResult)
            atResult();
        box->defaultButton()->click();
    };
    // The wait box may close before the answerer sees it.
    boxes->expectDialog([boxes, result](QWidget *widget) {
        result(widget);
        if (qobject_cast<QMessageBox *>(widget)
            && static_cast<QMessageBox *>(widget)->windowTitle() == "Please wait"_s)
            boxes->expectDialog(result);
    });
    QTest::mouseClick(save, Qt::LeftButton);
}

void TestReentrancy::resultBoxAndScanInOneBreath()
{
    QVERIFY(plant.start(SimPlant::fleet({module("a"_s, A), module("b"_s, B)})));
    MainWindow window(nullptr, quickTimings());
    window.show();
    QVERIFY(scan(window, 2));
    auto *scanButton = child<QToolButton>(&window, "B_GetDevices");

    // The result box confirmed and "Scan Network" clicked before the dialog
    // has finished with the box: the click waits in the queue, and a wait
    // that served it would have the scan delete the dialog under its own
    // slot. Three times, each time to another address.
    const QString addresses[] = {"10.0.0.21"_s, "10.0.0.22"_s, "10.0.0.23"_s};
    QString current = A;
    for (const QString &next : addresses) {
        QPointer<settingswindow> dialog = openAddressDialog(window, current);
        QVERIFY(dialog);
        ModalAnswerer boxes;
        changeAddress(dialog, next, &boxes, [scanButton] {
            QMetaObject::invokeMethod(scanButton, "click", Qt::QueuedConnection);
        });
        QTRY_VERIFY_WITH_TIMEOUT(boxes.isDone(), 15000);
        VERIFY_ANSWERED(boxes);
        QTRY_VERIFY(dialog.isNull());
        // The queued click's scan ran, after the dialog was through.
        QTRY_VERIFY_WITH_TIMEOUT(scanButton->isEnabled(), 10000);
        QCOMPARE(plant.state("a"_s)["ip"_s].toString(), next);
        QVERIFY(scan(window, 2));
        QVERIFY(rowOf(window, next) >= 0);
        QVERIFY(rowOf(window, B) >= 0);
        QCOMPARE(rowOf(window, current), -1);
        current = next;
    }
}

void TestReentrancy::serviceWindowClosedWhileItsCommandIsOut_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("LED switched on") << "blink"_s;
    QTest::newRow("device name") << "setDeviceName"_s;
}

void TestReentrancy::serviceWindowClosedWhileItsCommandIsOut()
{
    QFETCH(QString, command);
    QVERIFY(plant.start(SimPlant::fleet({module("a"_s, A, slowly(command, 600))})));
    MainWindow window(nullptr, quickTimings());
    window.show();
    QVERIFY(scan(window, 1));
    select(window, A);
    QTest::mouseClick(child<QToolButton>(&window, "B_Extras"), Qt::LeftButton);
    QPointer<Extras> extras = window.findChild<Extras *>();
    QVERIFY(extras);
    plant.resetLog();

    if (command == "blink"_s) {
        child<QCheckBox>(extras, "B_LedBlink")->setChecked(true);
    } else {
        ModalAnswerer boxes;
        boxes.expectDialog([](QWidget *widget) {
            auto *input = qobject_cast<QInputDialog *>(widget);
            QVERIFY(input);
            input->setTextValue("renamed"_s);
            input->accept();
        });
        QTest::mouseClick(child<QToolButton>(extras, "B_SetDeviceName"), Qt::LeftButton);
        QTRY_VERIFY(boxes.isDone());
        VERIFY_ANSWERED(boxes);
    }
    // The request is out, its answer not yet in: the window goes.
    QVERIFY(plant.waitFor([&] { return !plant.requestsOfKind(command).isEmpty(); }));
    extras->close();
    QTRY_VERIFY(extras.isNull());

    if (command == "blink"_s) {
        // Switched off on closing, after the request still out.
        QVERIFY(plant.waitFor([&] { return !plant.requests("Blink: 0"_s).isEmpty(); }));
        const QList<QJsonObject> blinks = plant.requests("Blink"_s);
        QCOMPARE(blinks.constFirst()["command"_s].toString(), "Blink: 5000\n"_s);
        QCOMPARE(blinks.constLast()["command"_s].toString(), "Blink: 0\n"_s);
    } else {
        QVERIFY(plant.waitFor([&] { return plant.state("a"_s)["name"_s] == "renamed"_s; }));
    }
    // Nothing of the window's is left waiting for the answer, and the tool
    // goes on: a new scan lists the module.
    ModalAnswerer none;
    QVERIFY(scan(window, 1));
    QVERIFY(rowOf(window, A) >= 0);
    VERIFY_ANSWERED(none);
}

void TestReentrancy::rescanWhileTheAddressDialogWaits()
{
    QVERIFY(plant.start(
        SimPlant::fleet({module("a"_s, A, slowly("checkDataExchange"_s, 600)), module("b"_s, B)})));
    MainWindow window(nullptr, quickTimings());
    window.show();
    QVERIFY(scan(window, 2));
    plant.resetLog();

    select(window, A);
    QTest::mouseClick(child<QToolButton>(&window, "B_ChangeAddress"), Qt::LeftButton);
    QPointer<settingswindow> dialog = window.findChild<settingswindow *>();
    QVERIFY(dialog);
    // The dialog is on screen and waits for the module's answer.
    QVERIFY(plant.waitFor([&] { return !plant.requestsOfKind("checkDataExchange"_s).isEmpty(); }));
    QCOMPARE(state(dialog), QString());

    QVERIFY(scan(window, 2));
    QVERIFY(dialog.isNull());
    QVERIFY(child<QToolButton>(&window, "B_ChangeAddress")->isEnabled());
    QVERIFY(rowOf(window, A) >= 0);
    QVERIFY(rowOf(window, B) >= 0);
    // The records of the new scan take commands as before.
    QPointer<settingswindow> again = openAddressDialog(window, B);
    QVERIFY(again);
    QCOMPARE(state(again), "No changes were made."_s);
    again->close();
}

void TestReentrancy::noEventLoopInsideAChange()
{
    QVERIFY(plant.start(SimPlant::fleet({module("a"_s, A), module("b"_s, B)})));
    MainWindow window(nullptr, quickTimings());
    window.show();
    QVERIFY(scan(window, 2));

    // From the click on "Change Address" to the rebuilt table: no event
    // loop, processEvents() or modal exec() inside the window's own code.
    NestedLoopWatch watch;
    QPointer<settingswindow> dialog = openAddressDialog(window, A);
    QVERIFY(dialog);
    ModalAnswerer boxes;
    changeAddress(dialog, "10.0.0.21"_s, &boxes);
    QTRY_VERIFY_WITH_TIMEOUT(boxes.isDone(), 15000);
    VERIFY_ANSWERED(boxes);
    QTRY_VERIFY(dialog.isNull());
    QVERIFY(rowOf(window, "10.0.0.21"_s) >= 0);
    QCOMPARE(watch.nested, 0);
}

void TestReentrancy::whatTheWindowShowsRunsNoLoop_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("warning box") << "warning"_s;
    QTest::newRow("network error box") << "network error"_s;
    QTest::newRow("context menu") << "menu"_s;
    QTest::newRow("export's file dialog") << "export"_s;
}

// A box or menu the window shows is answered from the window's own event
// loop: while it is open the window's slot has returned, and what blocks
// the rest of the tool is the box's modality, not a loop inside the slot.
void TestReentrancy::whatTheWindowShowsRunsNoLoop()
{
    QFETCH(QString, what);
    QVERIFY(plant.start(SimPlant::fleet({module("a"_s, A)})));
    MainWindow window(nullptr, quickTimings());
    window.show();
    // The engine keeps its socket from the first scan on: the port is taken
    // before it.
    QUdpSocket other; // another program on the tool's port
    if (what == "network error"_s) {
        QVERIFY2(other.bind(QHostAddress(QHostAddress::AnyIPv4), 9801),
                 qPrintable(other.errorString()));
    } else {
        QVERIFY(scan(window, 1));
    }
    auto *scanButton = child<QToolButton>(&window, "B_GetDevices");
    auto *table = child<QTableView>(&window, "Table");

    NestedLoopWatch watch;
    ModalAnswerer boxes;
    Qt::WindowModality modality = Qt::NonModal;
    const auto answer = [&modality](QWidget *box) {
        modality = box->windowModality();
        if (auto *message = qobject_cast<QMessageBox *>(box))
            message->defaultButton()->click();
        else
            static_cast<QDialog *>(box)->reject();
    };
    bool menuSeen = false;
    QTimer menuPicker;
    QObject::connect(&menuPicker, &QTimer::timeout, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (menu && menu->isVisible()) {
            menuSeen = true;
            menu->close();
        }
    });
    if (what == "warning"_s) {
        table->clearSelection();
        boxes.expectDialog(answer);
        QMetaObject::invokeMethod(child<QToolButton>(&window, "B_Extras"), "click",
                                  Qt::QueuedConnection);
    } else if (what == "network error"_s) {
        boxes.expectDialog(answer);
        QMetaObject::invokeMethod(scanButton, "click", Qt::QueuedConnection);
    } else if (what == "export"_s) {
        boxes.expectDialog(answer);
        QMetaObject::invokeMethod(child<QToolButton>(&window, "B_About_2"), "click",
                                  Qt::QueuedConnection);
    } else {
        menuPicker.start(20);
        const QPoint cell = table->visualRect(table->model()->index(0, IpColumn)).center();
        QCursor::setPos(table->viewport()->mapToGlobal(cell));
        QMetaObject::invokeMethod(
            table, [table, cell] { emit table->customContextMenuRequested(cell); },
            Qt::QueuedConnection);
        QTRY_VERIFY(menuSeen);
    }
    QTRY_VERIFY_WITH_TIMEOUT(boxes.isDone(), 10000);
    VERIFY_ANSWERED(boxes);
    QTRY_VERIFY(!QApplication::activeModalWidget() && !QApplication::activePopupWidget());
    QCOMPARE(watch.nested, 0);
    if (what != "menu"_s)
        QCOMPARE(modality, Qt::ApplicationModal);

    // The tool goes on: with the port free again a scan lists the module.
    other.close();
    QVERIFY(scan(window, 1));
    QVERIFY(rowOf(window, A) >= 0);
}

// The watch is no empty promise: the wait the window used to have, a nested
// loop in a slot until a worker's result comes, is counted.
void TestReentrancy::theWatchSeesANestedLoop()
{
    NestedLoopWatch watch;
    QTimer slot;
    slot.setSingleShot(true);
    bool ran = false;
    QObject::connect(&slot, &QTimer::timeout, [&ran] {
        // The worker ends only once the loop has gone to sleep waiting for
        // it, whatever the machine's speed.
        QSemaphore asleep;
        const QMetaObject::Connection sleeping
            = QObject::connect(QAbstractEventDispatcher::instance(),
                               &QAbstractEventDispatcher::aboutToBlock, [&asleep] {
                                   if (asleep.available() == 0)
                                       asleep.release();
                               });
        QEventLoop loop;
        QFutureWatcher<void> worker;
        QObject::connect(&worker, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
        worker.setFuture(QtConcurrent::run([&asleep] { asleep.acquire(); }));
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        QObject::disconnect(sleeping);
        ran = true;
    });
    slot.start(0);
    QTRY_VERIFY(ran);
    QVERIFY(watch.nested > 0);
}

int main(int argc, char *argv[])
{
    DepthApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestReentrancy test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_reentrancy.moc"
