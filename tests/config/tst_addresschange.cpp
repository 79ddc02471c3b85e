#include "app/address/settingswindow.h"
#include "app/mainwindow.h"
#include "app/startup.h"
#include "plan/journal.h"
#include "protocol/commandrunner.h"
#include "protocol/modulecommands.h"
#include "protocol/nx4data.h"
#include "tests/support/gui/modalanswerer.h"
#include "tests/support/gui/tablecells.h"
#include "tests/support/net/netnsguard.h"
#include "tests/support/net/simplant.h"
#include "tests/support/quicktimings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkInterface>
#include <QPushButton>
#include <QTableView>
#include <QTextBrowser>
#include <QThread>
#include <QToolButton>
#include <QtTest>

#include <memory>

// Changing a module's address end to end: the tool's main window against
// the simulated plant, scanning, opening the dialog from the table, typing,
// pressing "Set Address" and answering the boxes as a user would.

namespace {

QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

const QString A = "10.0.0.11"_s;
const QString B = "10.0.0.12"_s;
const QString Pool = "10.0.0.200"_s;
constexpr int IpColumn = 4;
constexpr int DhcpColumn = 7;

QJsonObject module(const QString &id, const QString &ip, QJsonObject more = {})
{
    more.insert("rand"_s, 4711 + ip.section(QLatin1Char('.'), 3).toInt());
    more.insert("gateway"_s, "10.0.0.254"_s);
    return SimPlant::module(id, ip, more);
}

template<typename T> T *child(QObject *parent, const char *name)
{
    T *widget = parent->findChild<T *>(QString::fromLatin1(name));
    if (!widget)
        qFatal("no widget %s", name);
    return widget;
}

QString rowTexts(QObject &window, int row)
{
    auto *table = child<QTableView>(&window, "Table");
    QStringList texts;
    for (int column = 0; column < table->model()->columnCount(); ++column)
        texts.append(cellText(table, row, column));
    return texts.join(QLatin1Char('|'));
}

QString state(settingswindow *dialog)
{
    return child<QTextBrowser>(dialog, "State")->toPlainText();
}

using Seen = ModalAnswerer::Seen;

// What a box handed to an expectDialog handler showed. Handlers note it and
// close the box first: a check failing inside a handler must not leave a
// modal box open.
Seen seen(QWidget *widget)
{
    Seen s;
    if (const auto *box = qobject_cast<QMessageBox *>(widget)) {
        s.title = box->windowTitle();
        s.text = box->text();
        s.icon = box->icon();
        if (QAbstractButton *button = box->defaultButton())
            s.defaultButton = box->standardButton(button);
    }
    return s;
}

// Presses the box's default button, or closes a widget that is no box.
void dismiss(QWidget *widget)
{
    if (auto *box = qobject_cast<QMessageBox *>(widget)) {
        if (QAbstractButton *button = box->defaultButton()) {
            button->click();
            return;
        }
    }
    widget->close();
}

// The wait box closes by itself when the command ends. This notes that it
// came, and how many times a 10 ms timer fired on the GUI thread while it
// was up: the GUI keeps serving events while the command runs. The box's
// show event is the witness that it came: the answerer's timer may not get
// to run while a loaded machine keeps the box up only briefly.
struct WaitBoxWatch : QObject
{
    QPointer<QMessageBox> box;
    int abortAfter = -1;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int ticks = 0;
    int allTicks = 0;
    int ticksAtAbort = -1;
    QElapsedTimer shown;
    qint64 upForMs = -1;
    QTimer timer;

    WaitBoxWatch()
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            ++allTicks;
            if (box && box->isVisible())
                ++ticks;
            else if (box && upForMs < 0)
                upForMs = shown.elapsed();
        });
        timer.start();
        qApp->installEventFilter(this);
    }
    ~WaitBoxWatch() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Show && !box) {
            auto *waitBox = qobject_cast<QMessageBox *>(object);
            if (waitBox && waitBox->windowTitle() == "Please wait"_s)
                note(waitBox);
        }
        return false;
    }

    // Expects the boxes of one press of "Set Address": this wait box (left
    // to close by itself, or aborted after abortAfterMs), then the box that
    // follows it, which is noted in *next and answered with its default
    // button (atNext runs first). A command that ends at once may close its
    // wait box before the answerer's timer sees it; then only the second box
    // comes.
    void expect(ModalAnswerer &boxes, Seen *next, int abortAfterMs = -1,
                const std::function<void()> &atNext = {})
    {
        abortAfter = abortAfterMs;
        const std::function<void(QWidget *)> second = [next, atNext](QWidget *widget) {
            if (atNext)
                atNext();
            *next = seen(widget);
            dismiss(widget);
        };
        boxes.expectDialog([this, &boxes, second](QWidget *widget) {
            auto *waitBox = qobject_cast<QMessageBox *>(widget);
            if (!waitBox || waitBox->windowTitle() != "Please wait"_s) {
                second(widget);
                return;
            }
            note(waitBox);
            boxes.expectDialog(second);
        });
    }

    void note(QMessageBox *waitBox)
    {
        if (box == waitBox)
            return;
        box = waitBox;
        shown.start();
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        if (abortAfter >= 0) {
            QPointer<QMessageBox> target = box;
            QTimer::singleShot(abortAfter, [this, target] {
                ticksAtAbort = allTicks;
                if (target)
                    target->button(QMessageBox::Abort)->click();
            });
        }
    }
};

} // namespace

class TestAddressChange : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void fixedAddressShowsInTheNextScan();
    void changeIsJournaled();
    void dhcpOn();
    void openingStates_data();
    void openingStates();
    void stateReadRightAfterAScan();
    void addressTakenKeepsTheDialogOpen_data();
    void addressTakenKeepsTheDialogOpen();
    void dataExchangeRefusal();
    void moduleErrorShowsItsText();
    void silentModuleIsAConnectionError();
    void abortDuringPolling();
    void swUpdateAsksBeforeDhcp();
    void oddGatewayIsAskedAbout();
    void closeWhileChangingWaitsForItsEnd();
    void protocolAddressAbortWaitsForTheCommand();
    void scanClosesTheDialogFirst();
    void windowTakesTheChangeOnTheGuiThread_data();
    void windowTakesTheChangeOnTheGuiThread();

private:
    bool startPlant(const QJsonArray &modules, const QJsonObject &plantKeys = {});
    bool scan(MainWindow &window, int rows);
    int rowOf(MainWindow &window, const QString &ip);
    settingswindow *openDialog(MainWindow &window, const QString &ip);

    SimPlant plant;
};

void TestAddressChange::initTestCase()
{
    REQUIRE_TEST_NAMESPACE();
    QStandardPaths::setTestModeEnabled(true);
    Startup::registerFonts();
}

void TestAddressChange::cleanup()
{
    plant.stop();
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
}

bool TestAddressChange::startPlant(const QJsonArray &modules, const QJsonObject &plantKeys)
{
    QJsonObject keys = plantKeys;
    keys.insert("dhcpPool"_s, QJsonArray {Pool});
    if (!plant.start(SimPlant::fleet(modules, keys))) {
        qWarning("%s", qPrintable(plant.errorString()));
        return false;
    }
    return true;
}

// The quick scan listens for 200 ms, which a simulator slowed by a loaded
// machine or the sanitizers can miss; the scan is repeated until it lists
// the rows expected.
bool TestAddressChange::scan(MainWindow &window, int rows)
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

int TestAddressChange::rowOf(MainWindow &window, const QString &ip)
{
    auto *table = child<QTableView>(&window, "Table");
    for (int row = 0; row < tableRowCount(table); ++row) {
        if (hasCell(table, row, IpColumn) && cellText(table, row, IpColumn) == ip)
            return row;
    }
    return -1;
}

settingswindow *TestAddressChange::openDialog(MainWindow &window, const QString &ip)
{
    const int row = rowOf(window, ip);
    if (row < 0)
        return nullptr;
    child<QTableView>(&window, "Table")->selectRow(row);
    auto *change = child<QToolButton>(&window, "B_ChangeAddress");
    QTest::mouseClick(change, Qt::LeftButton);
    QPointer<settingswindow> dialog = window.findChild<settingswindow *>();
    if (dialog && change->isEnabled())
        qWarning("Change Address stays enabled while the dialog is open");
    // The dialog asks the module for its data-exchange state first; its
    // answer opens the form or fills the state line.
    if (dialog
        && !QTest::qWaitFor(
            [&] {
                return !dialog || child<QLineEdit>(dialog, "IP_Data")->isEnabled()
                    || !state(dialog).isEmpty();
            },
            10000))
        qWarning("the dialog's first question was not answered");
    return change->isEnabled() ? nullptr : dialog.data();
}

// Every change the dialog sends is a line of the journal of changes, as
// every change voriza-cli sends is: the engine tells the journal.
void TestAddressChange::changeIsJournaled()
{
    QVERIFY(startPlant({module("a"_s, A, {{"mac"_s, "02-4B-52-00-00-0B"_s}}), module("b"_s, B)}));
    const Journal journal; // where the window writes: this test's data location
    QList<JournalEntry> before;
    QVERIFY(journal.read(&before));
    MainWindow window;
    window.show();
    QVERIFY(scan(window, 2));

    // One change that the module takes, one it refuses.
    for (const QString &ip : {"10.0.0.21"_s, B}) {
        QPointer<settingswindow> dialog = openDialog(window, ip == B ? "10.0.0.21"_s : A);
        QVERIFY(dialog);
        retype(child<QLineEdit>(dialog, "IP_Data"), ip == B ? "10.0.0.31"_s : ip);
        if (ip == B)
            QVERIFY(plant.set(
                "a"_s,
                {{"script"_s,
                  QJsonObject {{"changeIp"_s,
                                QJsonArray {QJsonObject {{"error"_s, "Address rejected"_s}}}}}}}));
        WaitBoxWatch wait;
        ModalAnswerer boxes;
        Seen result;
        wait.expect(boxes, &result);
        QTest::mouseClick(child<QPushButton>(dialog, "B_Save"), Qt::LeftButton);
        QTRY_VERIFY(boxes.isDone());
        VERIFY_ANSWERED(boxes);
        QTRY_VERIFY(dialog.isNull());
    }

    QList<JournalEntry> entries;
    QVERIFY(journal.read(&entries));
    QCOMPARE(entries.size(), before.size() + 2);
    const JournalEntry &taken = entries.at(before.size());
    QCOMPARE(taken.change, "address"_s);
    QCOMPARE(taken.mac, "02-4B-52-00-00-0B"_s);
    QVERIFY(!taken.serial.isEmpty());
    QVERIFY(!taken.interfaceName.isEmpty());
    QCOMPARE(taken.from.value("ip"_s).toString(), A);
    QCOMPARE(taken.to.value("ip"_s).toString(), "10.0.0.21"_s);
    QCOMPARE(taken.to.value("mask"_s).toString(), "255.255.255.0"_s);
    QCOMPARE(taken.to.value("gateway"_s).toString(), "10.0.0.254"_s);
    QCOMPARE(taken.result, 0);
    QCOMPARE(taken.resultText, "IP changed successfully"_s);
    QVERIFY(taken.time.isValid());
    const JournalEntry &refused = entries.last();
    QCOMPARE(refused.from.value("ip"_s).toString(), "10.0.0.21"_s);
    QCOMPARE(refused.to.value("ip"_s).toString(), "10.0.0.31"_s);
    QCOMPARE(refused.result, int(ChangeModuleError));
    QCOMPARE(refused.resultText, "Address rejected"_s);
}

// Real time: the tool's own scan and waits.
void TestAddressChange::fixedAddressShowsInTheNextScan()
{
    QVERIFY(startPlant({module("a"_s, A), module("b"_s, B)}));
    MainWindow window;
    window.show();
    QVERIFY(scan(window, 2));

    QPointer<settingswindow> dialog = openDialog(window, A);
    QVERIFY(dialog);
    // Opened editable on the module's values: nothing to send yet.
    QCOMPARE(state(dialog), "No changes were made."_s);
    auto *save = child<QPushButton>(dialog, "B_Save");
    QVERIFY(!save->isEnabled());

    retype(child<QLineEdit>(dialog, "IP_Data"), "10.0.0.21"_s);
    QCOMPARE(child<QLineEdit>(dialog, "IP_Data")->text(), "10.0.0.21"_s);
    QVERIFY(save->isEnabled());
    QCOMPARE(state(dialog), QString());

    QSignalSpy sortTable(dialog.data(), &settingswindow::sortTable);
    QSignalSpy finished(dialog.data(), &settingswindow::finished);
    WaitBoxWatch wait;
    ModalAnswerer boxes;
    Seen result;
    wait.expect(boxes, &result);
    plant.resetLog();
    QTest::mouseClick(save, Qt::LeftButton);
    QTRY_VERIFY(boxes.isDone());
    VERIFY_ANSWERED(boxes);

    // The module is silent for 300 ms after the change, so the box stays up
    // while the command waits for it, and the GUI thread serves its timers
    // meanwhile: the answerer, a timer of this thread, found the box while it
    // was up. How often the thread got to its timers depends on the machine's
    // load, so only that it did is checked.
    QCOMPARE(wait.title, "Please wait"_s);
    QCOMPARE(wait.text, "Try to reconnect..."_s);
    QCOMPARE(wait.icon, QMessageBox::Information);
    QCOMPARE(result.title, "IP Changed"_s);
    QCOMPARE(result.text, "IP changed successfully"_s);
    QCOMPARE(result.icon, QMessageBox::Information);
    QCOMPARE(result.defaultButton, QMessageBox::Ok);
    qInfo("wait box up %lld ms after the answerer found it, GUI timer fired %d times", wait.upForMs,
          wait.ticks);

    QTRY_VERIFY(dialog.isNull());
    QCOMPARE(sortTable.count(), 1);
    QCOMPARE(finished.count(), 1);
    QVERIFY(child<QToolButton>(&window, "B_ChangeAddress")->isEnabled());

    const QList<QJsonObject> changes = plant.requests("Change_IP"_s);
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.constFirst()["command"_s].toString(),
             "Change_IP:            IP-Addr Service:\t10.0.0.21 \n             NetMask:\t\t\t"
             "255.255.255.0 \n             Default Gateway:\t10.0.0.254 \n             DHCP: "
             "Disable\n"_s);
    QCOMPARE(plant.state("a"_s)["ip"_s].toString(), "10.0.0.21"_s);

    // The table was rebuilt from the window's value of the module, and a new scan agrees.
    QVERIFY(rowOf(window, "10.0.0.21"_s) >= 0);
    QVERIFY(scan(window, 2));
    QVERIFY(rowOf(window, "10.0.0.21"_s) >= 0);
    QCOMPARE(rowOf(window, A), -1);
}

void TestAddressChange::dhcpOn()
{
    QVERIFY(startPlant({module("a"_s, A, {{"dhcpDelay"_s, 800}})}));
    MainWindow window(nullptr, quickTimings());
    window.show();
    QVERIFY(scan(window, 1));
    QPointer<settingswindow> dialog = openDialog(window, A);
    QVERIFY(dialog);

    auto *save = child<QPushButton>(dialog, "B_Save");
    child<QComboBox>(dialog, "DHCP_data")->setCurrentIndex(1);
    QCOMPARE(save->text(), "Get IP from DHCP"_s);
    QVERIFY(save->isEnabled());
    QCOMPARE(state(dialog), "DHCP is enabeld."_s);
    QVERIFY(!child<QLineEdit>(dialog, "IP_Data")->isEnabled());

    WaitBoxWatch wait;
    ModalAnswerer boxes;
    Seen result;
    wait.expect(boxes, &result);
    plant.resetLog();
    QTest::mouseClick(save, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(boxes.isDone(), 15000);
    VERIFY_ANSWERED(boxes);
    QCOMPARE(result.title, "IP Changed"_s);
    QCOMPARE(result.text, "IP changed successfully"_s);
    QCOMPARE(result.icon, QMessageBox::Information);
    QCOMPARE(result.defaultButton, QMessageBox::Ok);
    QTRY_VERIFY(dialog.isNull());

    const QList<QJsonObject> switches = plant.requestsOfKind("enableDhcp"_s);
    QCOMPARE(switches.size(), 1);
    QCOMPARE(switches.constFirst()["command"_s].toString(), "Change_IP: \nDHCP: Enable\n"_s);
    QVERIFY(switches.constFirst()["encrypted"_s].toBool());

    // The window's value (and the rebuilt table) shows the mode switched, and the
    // address of the last poll's answer: the old one while the lease had
    // not come, which is the rule for polls answered at once.
    int row = rowOf(window, A) >= 0 ? rowOf(window, A) : rowOf(window, Pool);
    QVERIFY2(row >= 0, qPrintable(rowTexts(window, 0)));
    QCOMPARE(cellText(child<QTableView>(&window, "Table"), row, DhcpColumn), "Enable"_s);

    // The next scan finds the leased address.
    QTRY_COMPARE(plant.state("a"_s)["ip"_s].toString(), Pool);
    QVERIFY(scan(window, 1));
    row = rowOf(window, Pool);
    QVERIFY2(row >= 0, qPrintable(rowTexts(window, 0)));
    QCOMPARE(cellText(child<QTableView>(&window, "Table"), row, DhcpColumn), "Enable"_s);
}

void TestAddressChange::openingStates_data()
{
    QTest::addColumn<QJsonObject>("keys");
    QTest::addColumn<bool>("editable");
    QTest::addColumn<QString>("state");

    QTest::newRow("editable") << QJsonObject() << true << "No changes were made."_s;
    QTest::newRow("data exchange")
        << QJsonObject {{"dataExchange"_s, true}} << false
        << "CPU is in data exchange mode!\nNo modifications are allowed!"_s;
    const QJsonObject silentQuery {{"checkDataExchange"_s, QJsonArray {"silent"_s}}};
    QTest::newRow("query unanswered")
        << QJsonObject {{"script"_s, silentQuery}} << false << "CPU State can not be determined"_s;
    QTest::newRow("query unanswered during sw update")
        << QJsonObject {{"script"_s, silentQuery}, {"swUpdate"_s, true}} << true
        << "Warning: SW-Update is running!"_s;
}

void TestAddressChange::openingStates()
{
    QFETCH(QJsonObject, keys);
    QFETCH(bool, editable);
    QFETCH(QString, state);

    QVERIFY(startPlant({module("a"_s, A, keys)}));
    MainWindow window(nullptr, quickTimings());
    window.show();
    QVERIFY(scan(window, 1));
    plant.resetLog();
    QPointer<settingswindow> dialog = openDialog(window, A);
    QVERIFY(dialog);

    QCOMPARE(::state(dialog), state);
    for (QLineEdit *field : dialog->findChildren<QLineEdit *>())
        QCOMPARE(field->isEnabled(), editable);
    QCOMPARE(child<QComboBox>(dialog, "DHCP_data")->isEnabled(), editable);
    QVERIFY(!child<QPushButton>(dialog, "B_Save")->isEnabled());
    QVERIFY(child<QPushButton>(dialog, "B_Close")->isEnabled());

    const QList<QJsonObject> queries = plant.requestsOfKind("checkDataExchange"_s);
    QVERIFY(!queries.isEmpty());
    QCOMPARE(queries.constFirst()["command"_s].toString(), "Check Data_Exchange State\n"_s);
    QVERIFY(!queries.constFirst()["encrypted"_s].toBool());

    QTest::mouseClick(child<QPushButton>(dialog, "B_Close"), Qt::LeftButton);
    QTRY_VERIFY(dialog.isNull());
    QVERIFY(child<QToolButton>(&window, "B_ChangeAddress")->isEnabled());
}

// Opened right after the scan, while the other modules' late answers to it
// still arrive and the module takes a moment longer to answer than they
// do, the dialog reads the module's own answer to its question.
void TestAddressChange::stateReadRightAfterAScan()
{
    const QJsonObject slowQuery {
        {"checkDataExchange"_s,
         QJsonArray {QJsonObject {{"answer"_s, "normal"_s}, {"delay"_s, 30}}}}};
    QJsonArray modules {module("a"_s, A, {{"dataExchange"_s, true}, {"script"_s, slowQuery}})};
    // They answer each request 0.7 to 1.3 s late: their copies keep coming
    // for a second after the scan.
    for (int i = 0; i < 19; ++i)
        modules.append(module("m%1"_s.arg(i), "10.0.0.%1"_s.arg(100 + i),
                              {{"delay"_s, 700}, {"jitter"_s, 600}}));
    QVERIFY(startPlant(modules));
    MainWindow window(nullptr, EngineTimings());
    window.show();
    auto *scanButton = child<QToolButton>(&window, "B_GetDevices");
    QTest::mouseClick(scanButton, Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return scanButton->isEnabled(); }, 10000));
    QPointer<settingswindow> dialog = openDialog(window, A);
    QVERIFY(dialog);
    QCOMPARE(::state(dialog), "CPU is in data exchange mode!\nNo modifications are allowed!"_s);
    QTest::mouseClick(child<QPushButton>(dialog, "B_Close"), Qt::LeftButton);
    QTRY_VERIFY(dialog.isNull());
}

void TestAddressChange::addressTakenKeepsTheDialogOpen_data()
{
    QTest::addColumn<QString>("newIp");
    QTest::addColumn<QString>("text");

    QTest::newRow("another module's address")
        << B << "Another NX4 Device found with this IP!\nPlease choose antoher one"_s;
    QTest::newRow("the module's own protocol address")
        << "10.0.0.31"_s
        << "SB-IP already used for AS-IP!\nPlease choose antoher one"_s;
}

void TestAddressChange::addressTakenKeepsTheDialogOpen()
{
    QFETCH(QString, newIp);
    QFETCH(QString, text);

    QVERIFY(startPlant({module("a"_s, A, {{"protocol"_s, 4}, {"protocolIp"_s, "10.0.0.31"_s}}),
                        module("b"_s, B)}));
    MainWindow window(nullptr, quickTimings());
    window.show();
    QVERIFY(scan(window, 2));
    QPointer<settingswindow> dialog = openDialog(window, A);
    QVERIFY(dialog);
    auto *ip = child<QLineEdit>(dialog, "IP_Data");
    retype(ip, newIp);
    auto *save = child<QPushButton>(dialog, "B_Save");
    QVERIFY(save->isEnabled());

    QSignalSpy sortTable(dialog.data(), &settingswindow::sortTable);
    QString shownWithTheBox;
    WaitBoxWatch wait;
    ModalAnswerer boxes;
    Seen result;
    wait.expect(boxes, &result, -1, [&] { shownWithTheBox = ip->text(); });
    plant.resetLog();
    QTest::mouseClick(save, Qt::LeftButton);
    QTRY_VERIFY(boxes.isDone());
    VERIFY_ANSWERED(boxes);
    QCOMPARE(result.title, "Network Error"_s);
    QCOMPARE(result.text, text);
    QCOMPARE(result.icon, QMessageBox::Critical);
    QCOMPARE(result.defaultButton, QMessageBox::Ok);

    // The form shows the module again, before the box: the user starts over.
    QCOMPARE(shownWithTheBox, A);
    QTest::qWait(50);
    QVERIFY(dialog);
    QCOMPARE(ip->text(), A);
    QVERIFY(!save->isEnabled());
    QCOMPARE(state(dialog), "No changes were made."_s);
    QCOMPARE(sortTable.count(), 0);
    QVERIFY(!child<QToolButton>(&window, "B_ChangeAddress")->isEnabled());
    QVERIFY(plant.requests("Change_IP"_s).isEmpty());

    // Another address goes through.
    retype(ip, "10.0.0.22"_s);
    wait.expect(boxes, &result);
    QTest::mouseClick(save, Qt::LeftButton);
    QTRY_VERIFY(boxes.isDone());
    VERIFY_ANSWERED(boxes);
    QCOMPARE(result.title, "IP Changed"_s);
    QTRY_VERIFY(dialog.isNull());
    QVERIFY(rowOf(window, "10.0.0.22"_s) >= 0);
}

void TestAddressChange::dataExchangeRefusal()
{
    QVERIFY(startPlant({module("a"_s, A)}));
    MainWindow window(nullptr, quickTimings());
    window.show();
    QVERIFY(scan(window, 1));
    QPointer<settingswindow> dialog = openDialog(window, A);
    QVERIFY(dialog);
    // The controller starts exchanging data after the dialog opened.
    QVERIFY(plant.set("a"_s, {{"dataExchange"_s, true}}));

    retype(child<QLineEdit>(dialog, "IP_Data"), "10.0.0.21"_s);
    QSignalSpy sortTable(dialog.data(), &settingswindow::sortTable);
    WaitBoxWatch wait;
    ModalAnswerer boxes;
    Seen result;
    wait.expect(boxes, &result);
    QTest::mouseClick(child<QPushButton>(dialog, "B_Save"), Qt::LeftButton);
    QTRY_VERIFY(boxes.isDone());
    VERIFY_ANSWERED(boxes);
    QCOMPARE(result.title, "CPU is in data exchange"_s);
    QCOMPARE(result.text, "IP can not be changed while CPU is in data exchange!"_s);
    QCOMPARE(result.icon, QMessageBox::Warning);
    QCOMPARE(result.defaultButton, QMessageBox::Ok);

    QTRY_VERIFY(dialog.isNull());
    QCOMPARE(sortTable.count(), 1);
    QCOMPARE(plant.state("a"_s)["ip"_s].toString(), A);
    QVERIFY(rowOf(window, A) >= 0);
}

void TestAddressChange::moduleErrorShowsItsText()
{
    const QJsonObject script {
        {"changeIp"_s, QJsonArray {QJsonObject {{"error"_s, "Address rejected"_s}}}}};
    QVERIFY(startPlant({module("a"_s, A, {{"script"_s, script}})}));
    MainWindow window(nullptr, quickTimings());
    window.show();
    QVERIFY(scan(window, 1));
    QPointer<settingswindow> dialog = openDialog(window, A);
    QVERIFY(dialog);
    retype(child<QLineEdit>(dialog, "IP_Data"), "10.0.0.21"_s);

    WaitBoxWatch wait;
    ModalAnswerer boxes;
    Seen result;
    wait.expect(boxes, &result);
    QTest::mouseClick(child<QPushButton>(dialog, "B_Save"), Qt::LeftButton);
    QTRY_VERIFY(boxes.isDone());
    VERIFY_ANSWERED(boxes);
    // The module's own text, from behind "Error:", as it sent it.
    QCOMPARE(result.title, "Device specific Error"_s);
    QCOMPARE(result.text, " Address rejected"_s);
    QCOMPARE(result.icon, QMessageBox::Critical);
    QCOMPARE(result.defaultButton, QMessageBox::Ok);
    QTRY_VERIFY(dialog.isNull());
}

void TestAddressChange::silentModuleIsAConnectionError()
{
    // The module takes the change and is never heard of again: the command
    // gives up after its 80 polls.
    const QJsonObject script {{"poll"_s, QJsonArray {"silent"_s}}};
    QVERIFY(startPlant({module("a"_s, A, {{"script"_s, script}})}));
    MainWindow window(nullptr, quickTimings());
    window.show();
    QVERIFY(scan(window, 1));
    QPointer<settingswindow> dialog = openDialog(window, A);
    QVERIFY(dialog);
    retype(child<QLineEdit>(dialog, "IP_Data"), "10.0.0.21"_s);

    QSignalSpy sortTable(dialog.data(), &settingswindow::sortTable);
    WaitBoxWatch wait;
    ModalAnswerer boxes;
    Seen result;
    QElapsedTimer sinceClick;
    qint64 errorAfterMs = -1;
    wait.expect(boxes, &result, -1, [&] { errorAfterMs = sinceClick.elapsed(); });
    plant.resetLog();
    sinceClick.start();
    QTest::mouseClick(child<QPushButton>(dialog, "B_Save"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(boxes.isDone(), 20000);
    VERIFY_ANSWERED(boxes);
    QCOMPARE(result.title, "Connection Error"_s);
    QCOMPARE(result.text, "Can't reach CPU with the set address"_s);
    QCOMPARE(result.icon, QMessageBox::Critical);
    // Each poll waits for its answer: the 80 of them take their time after
    // the click, however late the wait box came up.
    QVERIFY2(errorAfterMs >= 80 * quickTimings().commands.changePollWait,
             qPrintable(QString::number(errorAfterMs)));
    QTRY_COMPARE(plant.requestsOfKind("poll"_s).size(), 80);

    QTRY_VERIFY(dialog.isNull());
    QCOMPARE(sortTable.count(), 1);
}

void TestAddressChange::abortDuringPolling()
{
    // The module takes the change but stays silent for five seconds.
    QVERIFY(startPlant({module("a"_s, A, {{"changeDelay"_s, 5000}})}));
    MainWindow window(nullptr, quickTimings());
    window.show();
    QVERIFY(scan(window, 1));
    QPointer<settingswindow> dialog = openDialog(window, A);
    QVERIFY(dialog);
    retype(child<QLineEdit>(dialog, "IP_Data"), "10.0.0.21"_s);

    QSignalSpy sortTable(dialog.data(), &settingswindow::sortTable);
    QSignalSpy finished(dialog.data(), &settingswindow::finished);
    WaitBoxWatch wait;
    ModalAnswerer boxes;
    qint64 abortedAfterMs = -1;
    Seen aborted;
    wait.expect(boxes, &aborted, 800, [&] { abortedAfterMs = wait.shown.elapsed(); });
    plant.resetLog();
    QTest::mouseClick(child<QPushButton>(dialog, "B_Save"), Qt::LeftButton);
    QTRY_VERIFY(boxes.isDone());
    VERIFY_ANSWERED(boxes);
    QCOMPARE(aborted.title, "Aborted"_s);
    QCOMPARE(aborted.text, "You have to rescan for Devices to get Correct Data!"_s);
    QCOMPARE(aborted.icon, QMessageBox::Critical);
    QCOMPARE(aborted.defaultButton, QMessageBox::Ok);

    // The command stopped at its next poll: the module never spoke, and
    // without the abort all 80 polls would have gone out and ended in
    // "Connection Error".
    qInfo("Aborted shown %lld ms after the wait box (Abort pressed at 800 ms)", abortedAfterMs);
    QVERIFY2(abortedAfterMs >= 800, qPrintable(QString::number(abortedAfterMs)));
    QVERIFY(plant.waitFor([&] { return !plant.requestsOfKind("poll"_s).isEmpty(); }));
    const int polls = plant.requestsOfKind("poll"_s).size();
    QVERIFY2(polls < 80, qPrintable(QString::number(polls)));

    QTRY_VERIFY(dialog.isNull());
    QCOMPARE(finished.count(), 1);
    QCOMPARE(sortTable.count(), 0);
    // The table is left as the last scan found it.
    QVERIFY(rowOf(window, A) >= 0);
    QVERIFY(child<QToolButton>(&window, "B_ChangeAddress")->isEnabled());
}

void TestAddressChange::swUpdateAsksBeforeDhcp()
{
    QVERIFY(startPlant({module("a"_s, A, {{"swUpdate"_s, true}, {"dhcpDelay"_s, 500}})}));
    MainWindow window(nullptr, quickTimings());
    window.show();
    QVERIFY(scan(window, 1));
    QPointer<settingswindow> dialog = openDialog(window, A);
    QVERIFY(dialog);
    child<QComboBox>(dialog, "DHCP_data")->setCurrentIndex(1);
    auto *save = child<QPushButton>(dialog, "B_Save");
    QVERIFY(save->isEnabled());

    const QString title = "SW-Update is runnung"_s;
    const QString question = "Activating DHCP will restart the CPU!\nDo you want to proceed?"_s;
    ModalAnswerer boxes;
    boxes.expect(title, question, QMessageBox::No);
    plant.resetLog();
    QTest::mouseClick(save, Qt::LeftButton);
    QTRY_VERIFY(boxes.isDone());
    VERIFY_ANSWERED(boxes);
    QCOMPARE(boxes.seen().constFirst().icon, QMessageBox::Question);
    QCOMPARE(boxes.seen().constFirst().defaultButton, QMessageBox::No);

    // Nothing was sent; the dialog is as it was.
    QTest::qWait(200);
    QVERIFY(plant.requestsOfKind("enableDhcp"_s).isEmpty());
    QVERIFY(dialog);
    QVERIFY(save->isEnabled());
    QCOMPARE(child<QComboBox>(dialog, "DHCP_data")->currentIndex(), 1);

    WaitBoxWatch wait;
    boxes.expect(title, question, QMessageBox::Yes);
    Seen result;
    wait.expect(boxes, &result);
    QTest::mouseClick(save, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(boxes.isDone(), 15000);
    VERIFY_ANSWERED(boxes);
    QCOMPARE(result.title, "IP Changed"_s);
    QCOMPARE(plant.requestsOfKind("enableDhcp"_s).size(), 1);
    QTRY_VERIFY(dialog.isNull());
}

void TestAddressChange::oddGatewayIsAskedAbout()
{
    QVERIFY(startPlant({module("a"_s, A)}));
    MainWindow window(nullptr, quickTimings());
    window.show();
    QVERIFY(scan(window, 1));
    QPointer<settingswindow> dialog = openDialog(window, A);
    QVERIFY(dialog);
    retype(child<QLineEdit>(dialog, "Gateway_Data"), "192.168.1.1"_s);
    auto *save = child<QPushButton>(dialog, "B_Save");
    QVERIFY(save->isEnabled());

    const QString title = "Warning"_s;
    const QString question
        = "The Default Gateway 192.168.1.1 is outside the subnet 10.0.0.0 / 255.255.255.0.\n"
          "The CPU may not be reachable from other networks.\nDo you want to set it anyway?"_s;
    ModalAnswerer boxes;
    boxes.expect(title, question, QMessageBox::No);
    plant.resetLog();
    QTest::mouseClick(save, Qt::LeftButton);
    QTRY_VERIFY(boxes.isDone());
    VERIFY_ANSWERED(boxes);
    QCOMPARE(boxes.seen().constFirst().icon, QMessageBox::Warning);
    QCOMPARE(boxes.seen().constFirst().defaultButton, QMessageBox::No);
    // The question is asked before the command starts: the click has
    // returned, nothing went out, the entry is still there.
    QVERIFY(plant.requests("Change_IP"_s).isEmpty());
    QVERIFY(dialog);
    QCOMPARE(child<QLineEdit>(dialog, "Gateway_Data")->text(), "192.168.1.1"_s);
    QVERIFY(save->isEnabled());

    WaitBoxWatch wait;
    boxes.expect(title, question, QMessageBox::Yes);
    Seen result;
    wait.expect(boxes, &result);
    QTest::mouseClick(save, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(boxes.isDone(), 15000);
    VERIFY_ANSWERED(boxes);
    QCOMPARE(result.title, "IP Changed"_s);
    QCOMPARE(plant.requests("Change_IP"_s).size(), 1);
    QCOMPARE(plant.state("a"_s)["gateway"_s].toString(), "192.168.1.1"_s);
    QTRY_VERIFY(dialog.isNull());
}

void TestAddressChange::closeWhileChangingWaitsForItsEnd()
{
    // a takes its new address but stays silent for two seconds, well inside
    // the tool's own polling; b's LED blinks in its service window
    // meanwhile.
    QVERIFY(startPlant({module("a"_s, A, {{"changeDelay"_s, 2000}}), module("b"_s, B)}));
    QScopedPointer<MainWindow> window(new MainWindow);
    window->show();
    QVERIFY(scan(*window, 2));
    child<QTableView>(window.get(), "Table")->selectRow(rowOf(*window, B));
    QTest::mouseClick(child<QToolButton>(window.get(), "B_Extras"), Qt::LeftButton);
    QWidget *extras = window->findChild<QDialog *>("Extras"_s);
    QVERIFY(extras);
    child<QCheckBox>(extras, "B_LedBlink")->click();
    QVERIFY(plant.waitFor([&] { return !plant.requests("Blink: 5000"_s).isEmpty(); }));

    QPointer<settingswindow> dialog = openDialog(*window, A);
    QVERIFY(dialog);
    retype(child<QLineEdit>(dialog, "IP_Data"), "10.0.0.21"_s);

    // The close comes while the wait box is up, as the title bar's button
    // or the session's end would send it.
    bool closed = true;
    bool visibleAtResult = false;
    QString statusAtResult;
    int blinkOffsAtResult = -1;
    Seen result;
    ModalAnswerer boxes;
    const std::function<void(QWidget *)> resultBox = [&](QWidget *widget) {
        visibleAtResult = window->isVisible();
        if (const auto *line = window->findChild<QLabel *>("ScanStatus"_s))
            statusAtResult = line->text();
        blinkOffsAtResult = plant.requests("Blink: 0"_s).size();
        result = seen(widget);
        dismiss(widget);
    };
    boxes.expectDialog([&](QWidget *widget) {
        if (widget->windowTitle() != "Please wait"_s) {
            resultBox(widget);
            return;
        }
        QTimer::singleShot(0, window.get(), [&] { closed = window->close(); });
        boxes.expectDialog(resultBox);
    });
    plant.resetLog();
    QTest::mouseClick(child<QPushButton>(dialog, "B_Save"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(boxes.isDone(), 15000);
    VERIFY_ANSWERED(boxes);

    // The close was held: the change ran to its end and showed its result,
    // the window said why it stayed, and the LED still blinked.
    QVERIFY(!closed);
    QVERIFY(visibleAtResult);
    QCOMPARE(statusAtResult,
             "An address change is running: the window closes when it has ended."_s);
    QCOMPARE(blinkOffsAtResult, 0);
    QCOMPARE(result.title, "IP Changed"_s);
    QCOMPARE(plant.state("a"_s)["ip"_s].toString(), "10.0.0.21"_s);
    QVERIFY(plant.requestsOfKind("poll"_s).size() > 1);

    // Then the window closes by itself; going, it switches the LED off.
    QTRY_VERIFY(!window->isVisible());
    QTRY_VERIFY(dialog.isNull());
    window.reset();
    QVERIFY(plant.waitFor([&] { return plant.requests("Blink: 0"_s).size() == 1; }));
}

void TestAddressChange::protocolAddressAbortWaitsForTheCommand()
{
    // The protocol-address command has no abort flag: "Aborted" comes only
    // when it has run to its end.
    QVERIFY(startPlant({module("p"_s, A,
                               {{"protocol"_s, 4},
                                {"protocolIp"_s, "10.0.0.31"_s},
                                {"protocolMask"_s, "255.255.255.0"_s},
                                {"protocolGateway"_s, "10.0.0.254"_s},
                                {"protocolDhcp"_s, "Disable"_s},
                                {"changeDelay"_s, 1500}})}));
    MainWindow window(nullptr, quickTimings());
    window.show();
    QVERIFY(scan(window, 1));
    ModuleSnapshot device = window.modules().constFirst();
    DeviceEngine *engine = &window.deviceEngine();
    network_address as;
    QByteArray text;
    // From a thread of its own, as the window does: the GUI thread never
    // waits for a command (a future's result() may run the task on the
    // waiting thread).
    int asResult = -1;
    QScopedPointer<QThread> reader(
        QThread::create([&] { asResult = ModuleCommands(engine, device).getAsIp(&as, &text); }));
    reader->start();
    QVERIFY(reader->wait(15000));
    QCOMPARE(asResult, 0);
    QCOMPARE(as.ipAddress.toString(), "10.0.0.31"_s);

    QPointer<settingswindow> dialog
        = new settingswindow(&window, device, &as, window.dialogContext());
    dialog->show();
    // The form opens once the module has told its data-exchange state.
    QTRY_VERIFY_WITH_TIMEOUT(child<QLineEdit>(dialog, "IP_Data")->isEnabled(), 10000);
    retype(child<QLineEdit>(dialog, "IP_Data"), "10.0.0.32"_s);
    QVERIFY(child<QPushButton>(dialog, "B_Save")->isEnabled());

    WaitBoxWatch wait;
    ModalAnswerer boxes;
    QElapsedTimer sinceClick;
    qint64 abortedAfterMs = -1;
    int ticksWhileWaiting = -1;
    Seen aborted;
    wait.expect(boxes, &aborted, 100, [&] {
        abortedAfterMs = sinceClick.elapsed();
        ticksWhileWaiting = wait.allTicks - wait.ticksAtAbort;
    });
    plant.resetLog();
    sinceClick.start();
    QTest::mouseClick(child<QPushButton>(dialog, "B_Save"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(boxes.isDone(), 15000);
    VERIFY_ANSWERED(boxes);
    QCOMPARE(aborted.title, "Aborted"_s);
    // The module answers no sooner than 1.5 s after the request, which went
    // out after the click: an earlier "Aborted" would not have waited for it
    // (a coarse timer may fire up to 5 % early).
    qInfo("protocol-IP abort: Aborted shown %lld ms after the click", abortedAfterMs);
    QVERIFY2(abortedAfterMs >= 1400, qPrintable(QString::number(abortedAfterMs)));
    // The GUI thread waited for the command in an event loop: its timer
    // kept firing between Abort and "Aborted". A blocked thread would give
    // at most the one tick queued up while it was blocked.
    qInfo("GUI timer fired %d times while the aborted command ran on", ticksWhileWaiting);
    QVERIFY2(ticksWhileWaiting >= 2, qPrintable(QString::number(ticksWhileWaiting)));
    QCOMPARE(plant.requestsOfKind("changeAsIp"_s).size(), 1);
    QVERIFY(!plant.requestsOfKind("poll"_s).isEmpty());
    QTRY_VERIFY(dialog.isNull());
}

void TestAddressChange::scanClosesTheDialogFirst()
{
    QVERIFY(startPlant({module("a"_s, A), module("b"_s, B)}));
    MainWindow window(nullptr, quickTimings());
    window.show();
    QVERIFY(scan(window, 2));
    QPointer<settingswindow> dialog = openDialog(window, A);
    QVERIFY(dialog);
    retype(child<QLineEdit>(dialog, "IP_Data"), "10.0.0.21"_s);
    QSignalSpy finished(dialog.data(), &settingswindow::finished);
    QSignalSpy sortTable(dialog.data(), &settingswindow::sortTable);

    // The scan replaces the modules the dialog was opened on: the dialog goes
    // first.
    QVERIFY(scan(window, 2));
    QTRY_VERIFY(dialog.isNull());
    QCOMPARE(finished.count(), 1);
    QCOMPARE(sortTable.count(), 0);
    QVERIFY(child<QToolButton>(&window, "B_ChangeAddress")->isEnabled());
    QVERIFY(plant.requests("Change_IP"_s).isEmpty());

    // A dialog on the new scan's module works as before.
    dialog = openDialog(window, B);
    QVERIFY(dialog);
    QCOMPARE(child<QLineEdit>(dialog, "IP_Data")->text(), B);
    QCOMPARE(state(dialog), "No changes were made."_s);
    QTest::mouseClick(child<QPushButton>(dialog, "B_Close"), Qt::LeftButton);
    QTRY_VERIFY(dialog.isNull());
}

QTEST_MAIN(TestAddressChange)
#include "tst_addresschange.moc"

void TestAddressChange::windowTakesTheChangeOnTheGuiThread_data()
{
    QTest::addColumn<bool>("dhcp");
    QTest::addColumn<QString>("address");

    QTest::newRow("fixed address") << false << "10.0.0.21"_s;
    QTest::newRow("DHCP") << true << Pool;
}

// The window's thread reads its modules while the change runs (the form,
// tool tips, the table): the command works from its own copy and the
// window's value of the module takes its new state only on the window's
// thread, when the command's result is taken up.
void TestAddressChange::windowTakesTheChangeOnTheGuiThread()
{
    QFETCH(bool, dhcp);
    QFETCH(QString, address);
    QVERIFY(startPlant({module("a"_s, A, {{"dhcpDelay"_s, 0}})}));
    MainWindow window(nullptr, quickTimings());
    window.show();
    QVERIFY(scan(window, 1));
    const auto held = [&window] { return window.modules().constFirst().address.ipAddress; };

    QPointer<settingswindow> dialog = new settingswindow(&window, window.modules().constFirst(),
                                                         nullptr, window.dialogContext());
    dialog->show();
    QTRY_VERIFY_WITH_TIMEOUT(child<QLineEdit>(dialog, "IP_Data")->isEnabled(), 10000);
    if (dhcp)
        child<QComboBox>(dialog, "DHCP_data")->setCurrentIndex(1);
    else
        retype(child<QLineEdit>(dialog, "IP_Data"), address);

    WaitBoxWatch wait;
    ModalAnswerer boxes;
    Seen result;
    QString heldAtResult;
    wait.expect(boxes, &result, -1, [&] { heldAtResult = held().toString(); });
    QTest::mouseClick(child<QPushButton>(dialog, "B_Save"), Qt::LeftButton);
    // The engine serves its requests in order: once one queued behind the
    // change has ended, so has the change. Waited for without serving this
    // thread's events.
    QFuture<int> behind
        = window.deviceEngine().submit([](UdpTransport &, const CommandWaits &) { return 0; });
    QDeadlineTimer patience(20000);
    while (!behind.isFinished() && !patience.hasExpired())
        QThread::msleep(10);
    QVERIFY(behind.isFinished());

    // The command has ended and the module has moved; the window's value of
    // it has not. (The simulator is asked without serving this thread's
    // events.)
    QCOMPARE(held().toString(), A);
    QCOMPARE(plant.state("a"_s)["ip"_s].toString(), address);

    QTRY_VERIFY_WITH_TIMEOUT(boxes.isDone(), 15000);
    VERIFY_ANSWERED(boxes);
    QCOMPARE(result.title, "IP Changed"_s);
    QCOMPARE(heldAtResult, address);
    QTRY_VERIFY(dialog.isNull());
}
