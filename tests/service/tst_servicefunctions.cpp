#include "app/address/settingswindow.h"
#include "app/mainwindow.h"
#include "app/service/extras.h"
#include "app/service/fw_version.h"
#include "protocol/nx4data.h"
#include "tests/service/dialoganswers.h"
#include "tests/support/gui/modalanswerer.h"
#include "tests/support/gui/tablecells.h"
#include "tests/support/net/netnsguard.h"
#include "tests/support/net/simplant.h"
#include "tests/support/quicktimings.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QToolButton>
#include <QtTest>

// The service window end to end: an offscreen main window in the PC
// namespace scans voriza-sim in the plant namespace, opens "Extras" for a
// row and drives the service functions; the simulator's log is the witness
// of what reached the module.
class TestServiceFunctions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void extrasOpensTheSelectedRow();
    void keepAliveOncePerTick();
    void keepAliveFailures_data();
    void keepAliveFailures();
    void switchOnFailureSendsNoBlinkOff();
    void finishingWhileBlinkingSwitchesOff_data();
    void finishingWhileBlinkingSwitchesOff();
    void rebootAndStopUpdate();
    void protocolIpOpensTheAddressDialog();
    void protocolIpReadFails();
    void followsAnAddressChangeOfAnotherDialog();
    void firmwareVersionsAndMac();
    void typeStringAnswerOpensNoWindowAfter20Repetitions();
    void deviceName_data();
    void deviceName();
    void deviceNameOutcomes_data();
    void deviceNameOutcomes();
    void serviceFile_data();
    void serviceFile();
    void serviceFileMismatchingPrefix();
    void serviceFileImmediateClose();
    void serviceFileInAMissingDirectorySendsNothing();
    void serviceFileRefusedOrUnsupported_data();
    void serviceFileRefusedOrUnsupported();
    void serviceFileCompletesAfterTheWindowCloses();

private:
    bool startPlant(const QJsonArray &modules);
    // A main window on this case's timings, its scan the set-up scan's
    // attempt, in the service mode of the window it replaces.
    void openWindow(int setUpScanAttempt);
    bool scan();
    // Selects a row and clicks "Extras"; the window that opened.
    Extras *openExtras(int row = 0);
    QString summary() const;
    template<class T> T *find(const QString &name) const
    {
        return extras ? extras->findChild<T *>(name) : nullptr;
    }
    // Asks for the service file to `path` and waits until the transfer ended.
    void fetchServiceFile(const QString &path);
    // Long enough for a keep-alive timer left running to fire several times,
    // and its blink to reach the plant's log.
    void waitSomeKeepAliveTicks() const { QTest::qWait(6 * timings.keepAliveInterval); }

    SimPlant plant;
    int plantSize = 0;
    EngineTimings timings;
    bool toolsScan = false; // the case runs on the tool's own timings
    bool scanned = false; // the case's first scan is over
    QScopedPointer<MainWindow> window;
    QPointer<Extras> extras;
    QScopedPointer<QTemporaryDir> directory;
    QStringList shownTexts; // every text the summary area showed
};

namespace {

QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

const QString Ip = "10.0.0.11"_s;
const QString Timeout = "Timeout occured!\nPlease rescan for Devices!"_s;
const QString TransferFinished = "Transfer finished. Client disconnected"_s;
const QString WebServerText
    = "The device name exceeds the maximum number of characters that can be displayed in the "
      "web server.\nDo you want to set it anyway?"_s;

QJsonObject keys(std::initializer_list<QPair<QString, QJsonValue>> pairs)
{
    QJsonObject object;
    for (const auto &pair : pairs)
        object.insert(pair.first, pair.second);
    return object;
}

qint64 ms(const QJsonObject &line)
{
    return line.value("ms"_s).toVariant().toLongLong();
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

QString sha256(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return "(unreadable)"_s;
    return QString::fromLatin1(hash.result().toHex());
}

// Labels of 63 joined by dots, `total` characters in all (total % 64 != 0).
QString longName(int total)
{
    QString name;
    while (name.size() < total) {
        if (!name.isEmpty())
            name += QLatin1Char('.');
        name += QString(qMin(63, total - name.size()), QLatin1Char('n'));
    }
    return name;
}

} // namespace

void TestServiceFunctions::initTestCase()
{
    REQUIRE_TEST_NAMESPACE();
    QStandardPaths::setTestModeEnabled(true);
}

void TestServiceFunctions::init()
{
    directory.reset(new QTemporaryDir);
    QVERIFY(directory->isValid());
    shownTexts.clear();
    // Real time (the tool's own scan and waits) for a device name the module
    // never answers; the rest with short waits, and shorter still where the
    // module never answers the command under test. A refusal on the tool's
    // timings would add only the tool's scan, which the real time case has.
    const QByteArray function = QTest::currentTestFunction();
    const bool realTime
        = function == "deviceNameOutcomes" && QByteArray(QTest::currentDataTag()) == "no answer";
    timings = quickTimings();
    if (realTime)
        timings = EngineTimings();
    else if (function == "switchOnFailureSendsNoBlinkOff")
        timings = silentModuleTimings();
    else if (function == "keepAliveFailures") // answered and silent blinks alike
        timings.commands.serviceWait = 500;
    // The tool's own keep-alive rhythm, which the case measures in ms.
    else if (function == "keepAliveOncePerTick")
        timings.keepAliveInterval = EngineTimings().keepAliveInterval;
    toolsScan = realTime;
    scanned = false;
    openWindow(0);
}

void TestServiceFunctions::openWindow(int setUpScanAttempt)
{
    const bool serviceMode = window && window->isServiceMode();
    EngineTimings windowTimings = timings;
    if (!toolsScan)
        windowTimings.scan = setUpScanSchedule(setUpScanAttempt);
    window.reset(new MainWindow(nullptr, windowTimings));
    window->setServiceMode(serviceMode);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.data()));
}

void TestServiceFunctions::cleanup()
{
    window.reset();
    plant.stop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
}

bool TestServiceFunctions::startPlant(const QJsonArray &modules)
{
    plantSize = modules.size();
    if (plant.start(SimPlant::fleet(modules)))
        return true;
    qWarning("%s", qPrintable(plant.errorString()));
    return false;
}

// The first scan of a case only sets it up: it listens briefly, and a
// window that missed a module is replaced by one that listens longer (the
// schedule is the engine's from its start). A later scan is part of the case
// and repeats on the window's own schedule.
bool TestServiceFunctions::scan()
{
    bool ended = false;
    const int attempts = scanned || toolsScan ? 5 : SetUpScanAttempts;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0 && !scanned && !toolsScan) {
            openWindow(attempt);
            if (QTest::currentTestFailed())
                return false;
        }
        auto *button = window->findChild<QToolButton *>("B_GetDevices"_s);
        QTest::mouseClick(button, Qt::LeftButton);
        ended = QTest::qWaitFor(
            [button] { return button->isEnabled() && button->text() == "Scan Network"_s; }, 10000);
        if (ended && tableRowCount(window->findChild<QTableView *>("Table"_s)) >= plantSize)
            break;
    }
    scanned = true;
    return ended;
}

Extras *TestServiceFunctions::openExtras(int row)
{
    auto *table = window->findChild<QTableView *>("Table"_s);
    if (tableRowCount(table) <= row)
        return nullptr;
    table->selectRow(row);
    QTest::mouseClick(window->findChild<QToolButton *>("B_Extras"_s), Qt::LeftButton);
    const QList<Extras *> windows = window->findChildren<Extras *>();
    extras = windows.isEmpty() ? nullptr : windows.last();
    if (extras) {
        auto *area = extras->findChild<QTextBrowser *>("SerialData"_s);
        connect(area, &QTextBrowser::textChanged, this,
                [this, area] { shownTexts << area->toPlainText(); });
    }
    return extras;
}

QString TestServiceFunctions::summary() const
{
    auto *area = find<QTextBrowser>("SerialData"_s);
    return area ? area->toPlainText() : QString();
}

void TestServiceFunctions::fetchServiceFile(const QString &path)
{
    ModalAnswerer boxes;
    boxes.expectDialog(DialogAnswers::saveAs(path));
    find<QToolButton>("B_GetServiceFile"_s)->click();
    VERIFY_ANSWERED(boxes);
    QTRY_VERIFY_WITH_TIMEOUT(shownTexts.contains(TransferFinished), 120000);
}

void TestServiceFunctions::extrasOpensTheSelectedRow()
{
    QVERIFY(startPlant({SimPlant::module("A"_s, "10.0.0.11"_s, keys({{"name"_s, "alpha"_s}})),
                        SimPlant::module("B"_s, "10.0.0.12"_s, keys({{"name"_s, "beta"_s}}))}));
    QVERIFY(scan());
    QVERIFY(openExtras(1));
    QVERIFY(extras->isVisible() && !extras->isModal());
    QVERIFY2(summary().endsWith("\nIP - SB:\t\t10.0.0.12\nDevicename:\tbeta"_s),
             qPrintable(summary()));
    QVERIFY(openExtras(0));
    QVERIFY2(summary().endsWith("\nIP - SB:\t\t10.0.0.11\nDevicename:\talpha"_s),
             qPrintable(summary()));
}

void TestServiceFunctions::keepAliveOncePerTick()
{
    QVERIFY(startPlant({SimPlant::module("A"_s, Ip)}));
    QVERIFY(scan());
    QVERIFY(openExtras());
    auto *led = find<QCheckBox>("B_LedBlink"_s);

    // On, off, on again: still one timer connection. Off only once the
    // timer has sent a keep-alive: its connection is made by then.
    led->click();
    QVERIFY(plant.waitFor([&] { return plant.requests("Blink: 5000"_s).size() >= 2; }));
    led->click();
    QTRY_COMPARE(plant.requests("Blink: 0"_s).size(), 1);
    led->click();
    QTRY_VERIFY(!plant.requests("Blink: 5000"_s).isEmpty());
    plant.resetLog();
    // One keep-alive 250 ms after each answer, however slow the machine: a
    // second timer connection would send two at a tick.
    QVERIFY(plant.waitFor([&] { return plant.requests("Blink: 5000"_s).size() >= 8; }, 30000));
    const QList<QJsonObject> keepAlives = plant.requests("Blink: 5000"_s);
    for (int i = 1; i < keepAlives.size(); ++i) {
        const qint64 gap = ms(keepAlives.at(i)) - ms(keepAlives.at(i - 1));
        QVERIFY2(gap >= 200, qPrintable(QString::number(gap)));
    }
    QVERIFY(plant.requests("Blink: 0"_s).isEmpty());
    QVERIFY(led->isChecked());
}

void TestServiceFunctions::keepAliveFailures_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<bool>("stillBlinking");
    QTest::newRow("three in a row keep blinking") << 3 << true;
    QTest::newRow("the fourth ends blinking") << 4 << false;
}

void TestServiceFunctions::keepAliveFailures()
{
    QFETCH(int, failures);
    QFETCH(bool, stillBlinking);

    // The switch-on answers, then `failures` keep-alives get none.
    QVERIFY(startPlant({SimPlant::module(
        "A"_s, Ip,
        keys({{"script"_s,
               keys({{"blink"_s,
                      QJsonArray {"normal"_s,
                                  keys({{"answer"_s, "silent"_s}, {"times"_s, failures}}),
                                  "normal"_s}}})}}))}));
    QVERIFY(scan());
    QVERIFY(openExtras());
    auto *led = find<QCheckBox>("B_LedBlink"_s);
    ModalAnswerer boxes; // none expected: failures of the keep-alive are silent
    led->click();
    // Each failure waits half a second for its answer. The switch-on, the
    // failures, then the blink 0; or a keep-alive that is answered and the
    // one that follows its answer. That answer clears the failure count,
    // which every service window of the process shares: left at three, it
    // would end the next window's blinking at its first failure.
    const int requests = stillBlinking ? failures + 3 : failures + 2;
    QTRY_VERIFY_WITH_TIMEOUT(plant.requests("Blink"_s).size() >= requests, 30000);
    if (stillBlinking)
        QVERIFY(led->isChecked());
    else
        QTRY_VERIFY(!led->isChecked());
    VERIFY_ANSWERED(boxes);
    const QList<QJsonObject> offs = plant.requests("Blink: 0"_s);
    if (stillBlinking) {
        QVERIFY(offs.isEmpty());
    } else {
        QCOMPARE(offs.size(), 1);
        // Nothing after the blink 0.
        waitSomeKeepAliveTicks();
        QCOMPARE(plant.requests("Blink"_s).constLast(), offs.constFirst());
        QCOMPARE(plant.requests("Blink: 5000"_s).size(), 1 + failures);
    }
}

void TestServiceFunctions::switchOnFailureSendsNoBlinkOff()
{
    QVERIFY(startPlant({SimPlant::module(
        "A"_s, Ip, keys({{"script"_s, keys({{"blink"_s, QJsonArray {"silent"_s}}})}}))}));
    QVERIFY(scan());
    QVERIFY(openExtras());
    ModalAnswerer boxes;
    boxes.expect("Error"_s, Timeout);
    find<QCheckBox>("B_LedBlink"_s)->click();
    VERIFY_ANSWERED(boxes);
    QCOMPARE(boxes.seen().constFirst().icon, QMessageBox::Critical);
    QVERIFY(!find<QCheckBox>("B_LedBlink"_s)->isChecked());
    waitSomeKeepAliveTicks();
    QCOMPARE(plant.requests("Blink"_s).size(), 1);
    QCOMPARE(plant.requests("Blink: 5000"_s).size(), 1);
}

void TestServiceFunctions::finishingWhileBlinkingSwitchesOff_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Close") << "Close"_s;
    QTest::newRow("title bar") << "title bar"_s;
    QTest::newRow("Escape") << "Escape"_s;
    QTest::newRow("a new scan") << "scan"_s;
}

void TestServiceFunctions::finishingWhileBlinkingSwitchesOff()
{
    QFETCH(QString, how);
    QVERIFY(startPlant({SimPlant::module("A"_s, Ip)}));
    QVERIFY(scan());
    QVERIFY(openExtras());
    find<QCheckBox>("B_LedBlink"_s)->click();
    QTRY_VERIFY(plant.requests("Blink: 5000"_s).size() >= 3);

    if (how == "Close"_s)
        find<QPushButton>("B_Close"_s)->click();
    else if (how == "title bar"_s)
        extras->close();
    else if (how == "Escape"_s)
        QTest::keyClick(extras.data(), Qt::Key_Escape);
    else
        QVERIFY(scan());
    QTRY_VERIFY(!extras);
    QTRY_COMPARE(plant.requests("Blink: 0"_s).size(), 1);
    const int sent = plant.requests("Blink"_s).size();
    waitSomeKeepAliveTicks();
    QCOMPARE(plant.requests("Blink"_s).size(), sent);
    QCOMPARE(plant.requests("Blink"_s).constLast(), plant.requests("Blink: 0"_s).constFirst());
    QCOMPARE(plant.state("A"_s).value("runtime"_s).toObject().value("led"_s).toVariant().toInt(),
             0);
}

void TestServiceFunctions::rebootAndStopUpdate()
{
    QVERIFY(startPlant(
        {SimPlant::module("A"_s, Ip, keys({{"swUpdate"_s, true}, {"rebootTime"_s, 300}}))}));
    window->setServiceMode(true);
    QVERIFY(scan());
    QVERIFY(openExtras());

    ModalAnswerer boxes;
    boxes.expect("Information"_s, "Device tries to boot to the Application Linux."_s);
    find<QToolButton>("B_StopUpdate"_s)->click();
    VERIFY_ANSWERED(boxes);
    QCOMPARE(plant.requests("Reset Recovery Status"_s).size(), 1);

    // A successful reboot shows nothing; one refused shows the module's text.
    find<QToolButton>("B_Reboot"_s)->click();
    QTest::qWait(100);
    VERIFY_ANSWERED(boxes);
    QCOMPARE(plant.requests("Reboot"_s).size(), 1);

    // The module reboots and hears nothing meanwhile.
    QTRY_VERIFY(plant.state("A"_s).value("runtime"_s).toObject().value("deaf"_s).isNull());
    QVERIFY(plant.script("A"_s, "reboot"_s, QJsonArray {keys({{"error"_s, "<b>busy</b>"_s}})}));
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    boxes.expectDialog([&](QWidget *widget) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (!box) {
            widget->close();
            return;
        }
        title = box->windowTitle();
        text = box->text();
        format = box->textFormat();
        box->button(QMessageBox::Ok)->click();
    });
    find<QToolButton>("B_Reboot"_s)->click();
    QTRY_VERIFY(boxes.isDone());
    VERIFY_ANSWERED(boxes);
    QCOMPARE(title, "Error"_s);
    QVERIFY2(text.contains("<b>busy</b>"_s), qPrintable(text));
    // The module's text is shown as it came, not as markup.
    QCOMPARE(format, Qt::PlainText);
}

void TestServiceFunctions::protocolIpOpensTheAddressDialog()
{
    QVERIFY(startPlant({SimPlant::module("A"_s, Ip,
                                         keys({{"protocol"_s, 4},
                                               {"protocolIp"_s, "10.0.0.50"_s},
                                               {"protocolMask"_s, "255.255.255.0"_s},
                                               {"protocolGateway"_s, "10.0.0.1"_s}}))}));
    window->setServiceMode(true);
    QVERIFY(scan());
    QVERIFY(openExtras());
    auto *button = find<QToolButton>("B_ChangeProtIp"_s);
    ModalAnswerer boxes;
    button->click();
    // The address dialog in protocol-IP mode, a child of the service window,
    // once the module has told its protocol address.
    QTRY_VERIFY(extras->findChild<settingswindow *>());
    VERIFY_ANSWERED(boxes);
    QCOMPARE(plant.requests("Get_AS_IP"_s).size(), 1);
    QPointer<settingswindow> dialog = extras->findChild<settingswindow *>();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->findChild<QLineEdit *>("IP_Data"_s)->text(), "10.0.0.50"_s);
    QVERIFY(!button->isEnabled());
    // A change the dialog makes reaches the main table once it is
    // confirmed, and the dialog goes.
    QTRY_VERIFY_WITH_TIMEOUT(dialog->findChild<QLineEdit *>("IP_Data"_s)->isEnabled(), 10000);
    retype(dialog->findChild<QLineEdit *>("IP_Data"_s), "10.0.0.51"_s);
    ModalAnswerer::Seen result;
    expectAddressChange(boxes, &result);
    QTest::mouseClick(dialog->findChild<QPushButton *>("B_Save"_s), Qt::LeftButton);
    VERIFY_ANSWERED(boxes);
    QCOMPARE(result.title, "IP Changed"_s);
    QCOMPARE(plant.state("A"_s)["protocolIp"_s].toString(), "10.0.0.51"_s);
    QTRY_COMPARE(cellText(window->findChild<QTableView *>("Table"_s), 0, 9), "10.0.0.51"_s);
    QTRY_VERIFY(!dialog);
    QVERIFY(button->isEnabled());

    // Opened again, it goes with the service window, and its end reaches no
    // window that is being destroyed.
    button->click();
    QTRY_VERIFY(extras->findChild<settingswindow *>());
    dialog = extras->findChild<settingswindow *>();
    QVERIFY(dialog);
    QVERIFY(!button->isEnabled());
    delete extras.data();
    QVERIFY(!dialog);
    QVERIFY(!extras);
}

// The service window and the address dialog open on one module: what one
// of them changes, the other goes on from. A reboot sent to the module's
// old IP-SB would reach nobody (or another module that took it).
void TestServiceFunctions::followsAnAddressChangeOfAnotherDialog()
{
    QVERIFY(startPlant({SimPlant::module("A"_s, Ip)}));
    window->setServiceMode(true);
    QVERIFY(scan());
    QVERIFY(openExtras());

    auto *table = window->findChild<QTableView *>("Table"_s);
    table->selectRow(0);
    QTest::mouseClick(window->findChild<QToolButton *>("B_ChangeAddress"_s), Qt::LeftButton);
    settingswindow *dialog = nullptr;
    for (settingswindow *candidate : window->findChildren<settingswindow *>()) {
        if (candidate->parent() == window.data())
            dialog = candidate;
    }
    QVERIFY(dialog);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->findChild<QLineEdit *>("IP_Data"_s)->isEnabled(), 10000);
    QCOMPARE(setAddress(dialog, "10.0.0.12"_s), "IP Changed"_s);
    QCOMPARE(plant.state("A"_s)["ip"_s].toString(), "10.0.0.12"_s);

    // The reboot names the module where it now answers; one sent to its
    // old address would be no module's.
    find<QToolButton>("B_Reboot"_s)->click();
    QTRY_COMPARE(plant.requests("Reboot"_s).size(), 1);
    const QJsonObject reboot = plant.requests("Reboot"_s).constFirst();
    QCOMPARE(reboot["target"_s].toObject()["ip"_s].toString(), "10.0.0.12"_s);
    QCOMPARE(reboot["module"_s].toString(), "A"_s);
}

void TestServiceFunctions::protocolIpReadFails()
{
    QVERIFY(startPlant({SimPlant::module(
        "A"_s, Ip,
        keys({{"protocol"_s, 4},
              {"protocolIp"_s, "10.0.0.50"_s},
              {"script"_s,
               keys({{"getAsIp"_s, QJsonArray {keys({{"text"_s, "Unknown\n"_s}})}}})}}))}));
    window->setServiceMode(true);
    QVERIFY(scan());
    QVERIFY(openExtras());
    ModalAnswerer boxes;
    boxes.expect("Error"_s, "Unknown\n"_s);
    find<QToolButton>("B_ChangeProtIp"_s)->click();
    VERIFY_ANSWERED(boxes);
    QCOMPARE(boxes.seen().constFirst().icon, QMessageBox::Warning);
    QVERIFY(!extras->findChild<settingswindow *>());
    QVERIFY(find<QToolButton>("B_ChangeProtIp"_s)->isEnabled());
}

void TestServiceFunctions::firmwareVersionsAndMac()
{
    QVERIFY(startPlant({SimPlant::module("A"_s, Ip, keys({{"mac"_s, "00-1A-2B-3C-4D-50"_s}}))}));
    window->setServiceMode(true);
    QVERIFY(scan());
    QVERIFY(openExtras());
    ModalAnswerer boxes;
    find<QToolButton>("B_FwVersion"_s)->click();
    // As a user clicks: the answers to the request's copies arrive a few ms
    // after the first and would pass for the next request's answer.
    QTest::qWait(100);
    find<QToolButton>("B_Get_Mac"_s)->click();
    VERIFY_ANSWERED(boxes);

    QMap<QString, QString> shown;
    const auto collect = [&] {
        shown.clear();
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *result = qobject_cast<fw_version *>(widget))
                shown.insert(result->windowTitle(),
                             result->findChild<QTextBrowser *>("T_FW"_s)->toPlainText());
        }
        return shown.size();
    };
    QTRY_COMPARE(collect(), 2);
    QCOMPARE(shown.keys(), QStringList({"Firmware Version"_s, "MAC"_s}));
    const QList<QJsonObject> versions = plant.requests("Get Process Versions"_s);
    QCOMPARE(versions.size(), 1);
    QCOMPARE(shown.value("Firmware Version"_s), versions.first().value("answer"_s).toString());
    QVERIFY2(shown.value("MAC"_s).startsWith("Device     \t00-1A-2B-3C-4D-50\nPort1"_s),
             qPrintable(shown.value("MAC"_s)));
}

void TestServiceFunctions::typeStringAnswerOpensNoWindowAfter20Repetitions()
{
    const QString stale = "KORVA Remote IO/Z2\nTypestring: KORVA Remote IO/Z2\n"_s;
    // Encrypted: each repetition differs from the one before by its random
    // block, so the simulator does not take the quick repetitions for copies.
    QVERIFY(startPlant({SimPlant::module(
        "A"_s, Ip,
        keys({{"coding"_s, true},
              {"script"_s,
               keys({{"getProcessVersions"_s, QJsonArray {keys({{"text"_s, stale}})}}})}}))}));
    window->setServiceMode(true);
    QVERIFY(scan());
    QVERIFY(openExtras());
    find<QToolButton>("B_FwVersion"_s)->click();
    // The first request and twenty repetitions, all answered before the
    // click returned; the simulator's log may lag behind.
    QVERIFY(
        plant.waitFor([this] { return plant.requests("Get Process Versions"_s).size() >= 21; }));
    QCOMPARE(plant.requests("Get Process Versions"_s).size(), 21);
    for (QWidget *widget : QApplication::topLevelWidgets())
        QVERIFY(!qobject_cast<fw_version *>(widget));

    // Once the right answer comes within the repetitions, it is shown.
    QVERIFY(plant.script("A"_s, "getProcessVersions"_s,
                         QJsonArray {keys({{"text"_s, stale}, {"times"_s, 5}}),
                                     keys({{"text"_s, "Versions\n"_s}})}));
    find<QToolButton>("B_FwVersion"_s)->click();
    fw_version *result = nullptr;
    const auto found = [&] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *candidate = qobject_cast<fw_version *>(widget))
                result = candidate;
        }
        return result != nullptr;
    };
    QTRY_VERIFY_WITH_TIMEOUT(found(), 10000);
    QCOMPARE(result->findChild<QTextBrowser *>("T_FW"_s)->toPlainText(), "Versions\n"_s);
}

void TestServiceFunctions::deviceName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("webServerAnswer"); // NoButton: not asked
    QTest::addColumn<bool>("sent");

    QTest::newRow("short name sent at once")
        << "cpu-1.plant"_s << int(QMessageBox::NoButton) << true;
    QTest::newRow("16 characters without asking")
        << "plant-hall-cpu16"_s << int(QMessageBox::NoButton) << true;
    QTest::newRow("17 characters, Yes") << "plant-hall-cpu-17"_s << int(QMessageBox::Yes) << true;
    QTest::newRow("17 characters, No") << "plant-hall-cpu-17"_s << int(QMessageBox::No) << false;
    QTest::newRow("240 characters, Yes") << longName(240) << int(QMessageBox::Yes) << true;
    QTest::newRow("241 characters refused") << longName(241) << int(QMessageBox::Yes) << false;
    QTest::newRow("label of 64 refused")
        << "a."_s + QString(64, QLatin1Char('b')) << int(QMessageBox::Yes) << false;
    QTest::newRow("underscore refused") << "cpu_1"_s << int(QMessageBox::NoButton) << false;
}

void TestServiceFunctions::deviceName()
{
    QFETCH(QString, name);
    QFETCH(int, webServerAnswer);
    QFETCH(bool, sent);

    QVERIFY(startPlant({SimPlant::module("A"_s, Ip, keys({{"name"_s, "station-1"_s}}))}));
    QVERIFY(scan());
    QVERIFY(openExtras());
    plant.resetLog();

    ModalAnswerer boxes;
    boxes.expectDialog(DialogAnswers::inputName(name, "station-1"_s));
    if (webServerAnswer != QMessageBox::NoButton)
        boxes.expect("Warning"_s, WebServerText, QMessageBox::StandardButton(webServerAnswer));
    const bool asked = webServerAnswer != QMessageBox::NoButton;
    if (sent)
        boxes.expect("New Device Name"_s, "Device Name changed successfully"_s);
    else if (!asked || webServerAnswer == QMessageBox::Yes)
        boxes.expect("Verificaton of Devicename failed"_s,
                     "The Devicename must match the RFC 1034 (DNS) specificaton!\nPermitted "
                     "characters are: \"A\" to \"Z\", \"a\" to \"z\", \"0\" to \"9\",\".\" and "
                     "the hyphen (-).\nThe maximum label length (length between dots) is "
                     "63.\nThe maximum total length is limited to 240 characters."_s);
    find<QToolButton>("B_SetDeviceName"_s)->click();
    QTest::qWait(100);
    VERIFY_ANSWERED(boxes);

    const QList<QJsonObject> requests = plant.requests("Set Device Name"_s);
    auto *table = window->findChild<QTableView *>("Table"_s);
    if (!sent) {
        QVERIFY(requests.isEmpty());
        QVERIFY(summary().endsWith("\nDevicename:\tstation-1"_s));
        QCOMPARE(cellText(table, 0, 3), "station-1"_s);
        return;
    }
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().value("command"_s).toString(),
             "Set Device Name: "_s + name + QLatin1Char('\n'));
    QCOMPARE(plant.state("A"_s).value("name"_s).toString(), name);
    // The table and the summary show the new name.
    QCOMPARE(cellText(table, 0, 3), name);
    // A name wider than the window is cut with "…" and shown whole in the
    // tool tip.
    const QString shown = summary();
    if (!shown.endsWith("\nDevicename:\t"_s + name)) {
        QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown));
        const QString head = shown.section(QLatin1Char('\t'), -1).chopped(1);
        QVERIFY2(!head.isEmpty() && name.startsWith(head), qPrintable(shown));
        QCOMPARE(find<QTextBrowser>("SerialData"_s)->toolTip(), name);
    }
}

void TestServiceFunctions::deviceNameOutcomes_data()
{
    QTest::addColumn<QJsonValue>("step");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QMessageBox::Icon>("icon");

    QTest::newRow("no answer") << QJsonValue("silent"_s) << "Error"_s << QMessageBox::Critical;
    QTest::newRow("refused") << QJsonValue(keys({{"error"_s, "Name not accepted\n"_s}}))
                             << "Error"_s << QMessageBox::Warning;
}

void TestServiceFunctions::deviceNameOutcomes()
{
    QFETCH(QJsonValue, step);
    QFETCH(QString, title);
    QFETCH(QMessageBox::Icon, icon);

    QVERIFY(startPlant(
        {SimPlant::module("A"_s, Ip,
                          keys({{"name"_s, "station-1"_s},
                                {"script"_s, keys({{"setDeviceName"_s, QJsonArray {step}}})}}))}));
    QVERIFY(scan());
    QVERIFY(openExtras());

    ModalAnswerer boxes;
    boxes.expectDialog(DialogAnswers::inputName("cpu-2"_s));
    QString text;
    QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
    QString seenTitle;
    boxes.expectDialog([&](QWidget *widget) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (!box) {
            widget->close();
            return;
        }
        seenTitle = box->windowTitle();
        text = box->text();
        seenIcon = box->icon();
        box->button(QMessageBox::Ok)->click();
    });
    find<QToolButton>("B_SetDeviceName"_s)->click();
    QTRY_VERIFY(boxes.isDone());
    VERIFY_ANSWERED(boxes);
    QCOMPARE(seenTitle, title);
    QCOMPARE(seenIcon, icon);
    if (icon == QMessageBox::Critical)
        QCOMPARE(text, Timeout);
    else
        QVERIFY2(text.contains("Name not accepted"_s), qPrintable(text));
    QCOMPARE(plant.requests("Set Device Name: cpu-2"_s).size(), 1);
    // The record keeps its name.
    QVERIFY(summary().endsWith("\nDevicename:\tstation-1"_s));
    QCOMPARE(cellText(window->findChild<QTableView *>("Table"_s), 0, 3), "station-1"_s);
}

void TestServiceFunctions::serviceFile_data()
{
    QTest::addColumn<QJsonObject>("serviceFile");
    QTest::addColumn<int>("size");

    QTest::newRow("4 KiB") << keys({}) << 4096;
    QTest::newRow("5 MB") << keys({{"size"_s, 5 * 1000 * 1000 + 3}}) << 5 * 1000 * 1000 + 3;
    QTest::newRow("prefix split across segments")
        << keys({{"size"_s, 10000}, {"splitPrefix"_s, true}}) << 10000;
    QTest::newRow("paced") << keys({{"size"_s, 300000}, {"rate"_s, 400000}}) << 300000;
}

void TestServiceFunctions::serviceFile()
{
    QFETCH(QJsonObject, serviceFile);
    QFETCH(int, size);

    QVERIFY(startPlant({SimPlant::module("A"_s, Ip, keys({{"serviceFile"_s, serviceFile}}))}));
    QVERIFY(scan());
    QVERIFY(openExtras());
    const QString device = summary();
    const QString path = directory->filePath("service.nx4"_s);
    fetchServiceFile(path);

    QCOMPARE(plant.requests("Upload Service File"_s).size(), 1);
    QCOMPARE(shownTexts.first(), "File is being created, please wait"_s);
    const QString full = "Received %1 Bytes from %1 Bytes"_s.arg(size);
    QVERIFY(shownTexts.indexOf(TransferFinished) > 0);
    QCOMPARE(shownTexts.at(shownTexts.indexOf(TransferFinished) - 1), full);
    const QList<QJsonObject> ends = plant.events("tcp-end"_s);
    QCOMPARE(ends.size(), 1);
    QCOMPARE(ends.first().value("how"_s).toString(), "sent"_s);
    QCOMPARE(QFileInfo(path).size(), qint64(size));
    QCOMPARE(sha256(path), ends.first().value("sha256"_s).toString());
    // A few seconds later the client is gone and the summary is back.
    QTRY_COMPARE_WITH_TIMEOUT(summary(), device, 10000);
}

void TestServiceFunctions::serviceFileMismatchingPrefix()
{
    const QByteArray content = QByteArray(5000, 'x') + "end";
    QVERIFY(startPlant({SimPlant::module("A"_s, Ip,
                                         keys({{"serviceFile"_s,
                                                keys({{"content"_s, QString::fromLatin1(content)},
                                                      {"lengthPrefix"_s, 10000}})}}))}));
    QVERIFY(scan());
    QVERIFY(openExtras());
    const QString path = directory->filePath("service.nx4"_s);
    {
        QFile older(path);
        QVERIFY(older.open(QIODevice::WriteOnly));
        older.write("saved before");
    }
    ModalAnswerer boxes;
    boxes.expectDialog(DialogAnswers::saveAs(path));
    find<QToolButton>("B_GetServiceFile"_s)->click();
    VERIFY_ANSWERED(boxes);
    // Fewer bytes than announced: a failure, and the file saved before stays.
    const QString failed = "Transfer failed. Received 5003 Bytes from 10000 Bytes"_s;
    QTRY_VERIFY_WITH_TIMEOUT(shownTexts.contains(failed), 120000);
    QVERIFY(!shownTexts.contains(TransferFinished));
    QCOMPARE(fileBytes(path), QByteArray("saved before"));
    QCOMPARE(QDir(directory->path()).entryList(QDir::Files), QStringList {"service.nx4"_s});
}

void TestServiceFunctions::serviceFileImmediateClose()
{
    QVERIFY(startPlant({SimPlant::module(
        "A"_s, Ip, keys({{"serviceFile"_s, keys({{"closeImmediately"_s, true}})}}))}));
    QVERIFY(scan());
    QVERIFY(openExtras());
    const QString path = directory->filePath("service.nx4"_s);
    ModalAnswerer boxes;
    boxes.expectDialog(DialogAnswers::saveAs(path));
    find<QToolButton>("B_GetServiceFile"_s)->click();
    VERIFY_ANSWERED(boxes);
    QTRY_VERIFY_WITH_TIMEOUT(
        shownTexts.contains(
            "Transfer failed. The connection closed before the file's length arrived"_s),
        120000);
    QVERIFY(!shownTexts.contains(TransferFinished));
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(QDir(directory->path()).entryList(QDir::Files), QStringList());
}

void TestServiceFunctions::serviceFileInAMissingDirectorySendsNothing()
{
    QVERIFY(startPlant({SimPlant::module("A"_s, Ip)}));
    QVERIFY(scan());
    QVERIFY(openExtras());
    const QString device = summary();
    ModalAnswerer boxes;
    boxes.expectDialog(DialogAnswers::saveAs(directory->filePath("missing/service.nx4"_s)));
    boxes.expect("File Error"_s,
                 "Couldn't create file.\nPlease check that the Path to the File is correct and "
                 "that the file isn't in use."_s);
    find<QToolButton>("B_GetServiceFile"_s)->click();
    VERIFY_ANSWERED(boxes);
    QTest::qWait(300);
    QVERIFY(plant.requests("Upload Service File"_s).isEmpty());
    QVERIFY(plant.events("tcp-start"_s).isEmpty());
    QCOMPARE(summary(), device);
}

void TestServiceFunctions::serviceFileRefusedOrUnsupported_data()
{
    QTest::addColumn<QJsonObject>("serviceFile");
    QTest::addColumn<QString>("boxText"); // empty: no box
    QTest::addColumn<QString>("status"); // empty: no status text

    QTest::newRow("connection refused")
        << keys({{"listening"_s, false}}) << QString()
        << "The connection was refused by the peer. Make sure the fortune server is running, and "
           "check that the host name and port settings are correct."_s;
    QTest::newRow("function not supported")
        << keys({{"version"_s, 1}}) << "Function not supported by the device."_s << QString();
}

void TestServiceFunctions::serviceFileRefusedOrUnsupported()
{
    QFETCH(QJsonObject, serviceFile);
    QFETCH(QString, boxText);
    QFETCH(QString, status);

    QVERIFY(startPlant({SimPlant::module("A"_s, Ip, keys({{"serviceFile"_s, serviceFile}}))}));
    QVERIFY(scan());
    QVERIFY(openExtras());
    const QString device = summary();
    // The file saved before under that name survives the failed request.
    const QString path = directory->filePath("service.nx4"_s);
    {
        QFile older(path);
        QVERIFY(older.open(QIODevice::WriteOnly));
        older.write("saved before");
    }
    ModalAnswerer boxes;
    boxes.expectDialog(DialogAnswers::saveAs(path));
    if (!boxText.isEmpty())
        boxes.expect("Error"_s, boxText);
    find<QToolButton>("B_GetServiceFile"_s)->click();
    VERIFY_ANSWERED(boxes);
    // Without a box to answer, the request may still be on its way.
    QTRY_VERIFY(!plant.requests("Upload Service File"_s).isEmpty());
    if (!status.isEmpty()) {
        QTRY_VERIFY2(shownTexts.contains(status), qPrintable(shownTexts.join("\n"_s)));
        // The failed client goes after a while and the summary comes back.
        QTRY_COMPARE_WITH_TIMEOUT(summary(), device, 10000);
    } else {
        QTest::qWait(300);
        QCOMPARE(summary(), device);
    }
    QCOMPARE(fileBytes(path), QByteArray("saved before"));
    // One request, however the transfer ended.
    QCOMPARE(plant.requests("Upload Service File"_s).size(), 1);
    // The released client's temporary file goes with it.
    QTRY_COMPARE(QDir(directory->path()).entryList(QDir::Files), QStringList {"service.nx4"_s});
}

void TestServiceFunctions::serviceFileCompletesAfterTheWindowCloses()
{
    const int size = 600000;
    QVERIFY(startPlant({SimPlant::module(
        "A"_s, Ip, keys({{"serviceFile"_s, keys({{"size"_s, size}, {"rate"_s, 400000}})}}))}));
    QVERIFY(scan());
    QVERIFY(openExtras());
    const QString path = directory->filePath("service.nx4"_s);
    ModalAnswerer boxes;
    boxes.expectDialog(DialogAnswers::saveAs(path));
    find<QToolButton>("B_GetServiceFile"_s)->click();
    VERIFY_ANSWERED(boxes);
    QTRY_VERIFY(shownTexts.size() >= 3);
    extras->close();
    QTRY_VERIFY(!extras);
    QTRY_VERIFY_WITH_TIMEOUT(!plant.events("tcp-end"_s).isEmpty(), 10000);
    const QJsonObject end = plant.events("tcp-end"_s).first();
    QCOMPARE(end.value("how"_s).toString(), "sent"_s);
    QTRY_COMPARE(QFileInfo(path).size(), qint64(size));
    // Closed once the module closed the connection: all of it is on disk.
    QTRY_COMPARE(sha256(path), end.value("sha256"_s).toString());
}

QTEST_MAIN(TestServiceFunctions)
#include "tst_servicefunctions.moc"
