/*
 * Tests the Extras service window on a module snapshot. Fixture fills a ModuleSnapshot, sets
 * service mode on a MainWindow and shows an Extras window for it. ModalAnswerer answers the
 * message boxes and dialogs that the clicks raise, using the DialogAnswers handlers for the name
 * prompt and the save dialog. The tests cover the layout, which controls show in each mode, the
 * summary text and how a long name is cut, and how the window and its result windows close and are
 * deleted. They also check that failing or cancelled commands leave the window usable and the
 * module unchanged.
 */
#include "app/mainwindow.h"
#include "app/service/extras.h"
#include "app/service/fw_version.h"
#include "protocol/nx4data.h"
#include "tests/service/dialoganswers.h"
#include "tests/support/gui/modalanswerer.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QToolButton>
#include <QtTest>

// The service window on the offscreen platform, without a network: no
// socket is open, so every command fails as a module that is not there.
class TestExtras : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void form();
    void visibility_data();
    void visibility();
    void summary();
    void longNameIsCutShort_data();
    void longNameIsCutShort();
    void closingDeletesTheWindow_data();
    void closingDeletesTheWindow();
    void ledSwitchOnFailure();
    void commandFailures_data();
    void commandFailures();
    void resultWindows();
    void resultWindowResizeKeepsTheCorner();
    void deviceNameStopsBeforeSending_data();
    void deviceNameStopsBeforeSending();
    void serviceFileCancelled();
    void serviceFileInAMissingDirectory();
};

namespace {

QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

// These are compared with the whole box text, so any change of wording in the window must be made
// here too.
const QString Timeout = "Timeout occured!\nPlease rescan for Devices!"_s;
const QString DnsText
    = "The Devicename must match the RFC 1034 (DNS) specificaton!\nPermitted characters are: "
      "\"A\" to \"Z\", \"a\" to \"z\", \"0\" to \"9\",\".\" and the hyphen (-).\nThe maximum "
      "label length (length between dots) is 63.\nThe maximum total length is limited to 240 "
      "characters."_s;
const QString WebServerText
    = "The device name exceeds the maximum number of characters that can be displayed in the "
      "web server.\nDo you want to set it anyway?"_s;

// Listed in the order of the visibility rows, since visibility collects the visible controls in
// this order and compares the lists.
const QStringList Controls
    = {"B_Close"_s,  "B_FwVersion"_s, "B_Get_Mac"_s,       "B_LedBlink"_s,   "B_ChangeProtIp"_s,
       "B_Reboot"_s, "SerialData"_s,  "B_SetDeviceName"_s, "B_StopUpdate"_s, "B_GetServiceFile"_s};

void fill(ModuleSnapshot *device, bool updating, const QString &name)
{
    // Fixed values that the summary test expects verbatim.
    device->address.serialNo = "00660511029"_s;
    device->address.macText = "00-1A-2B-3C-4D-5E"_s;
    device->address.ipAddress = QHostAddress("10.0.0.11"_s);
    device->address.deviceName = name;
    device->swUpdateRunning = updating;
}

// A main window and a service window for a module.
struct Fixture
{
    // The defaults give a plain window: no service mode, no update running and a short name.
    explicit Fixture(bool serviceMode = false, bool updating = false,
                     const QString &name = "station-1"_s)
    {
        fill(&device, updating, name);
        main.setServiceMode(serviceMode);
        // main is the parent. extras is a QPointer, so tests can see it turn null once the window
        // has deleted itself.
        extras = new Extras(&main, device, main.dialogContext());
        extras->show();
    }
    template<class T> T *find(const QString &name) const { return extras->findChild<T *>(name); }
    void click(const QString &name) const
    {
        // Fails the test unless the button exists and is both visible and enabled, so a hidden
        // button is never clicked by mistake.
        QAbstractButton *button = find<QAbstractButton>(name);
        QVERIFY(button);
        QVERIFY(button->isVisible() && button->isEnabled());
        button->click();
    }
    QString summary() const { return find<QTextBrowser>("SerialData"_s)->toPlainText(); }

    ModuleSnapshot device;
    MainWindow main;
    QPointer<Extras> extras;
};

} // namespace

// Each test must leave no top-level widget behind; resultWindows looks for its windows among them.
void TestExtras::cleanup()
{
    // Result windows are top-level and go with deferred deletion.
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
}

void TestExtras::form()
{
    Fixture f;
    QCOMPARE(f.extras->windowTitle(), "Extras"_s);
    // Fixed at 400 by 300, and it cannot be made smaller.
    QCOMPARE(f.extras->size(), QSize(400, 300));
    QCOMPARE(f.extras->minimumSize(), QSize(400, 300));
    QCOMPARE(f.extras->parentWidget(), &f.main);
    QVERIFY(!(f.extras->windowFlags() & Qt::WindowContextHelpButtonHint));
    QVERIFY(f.extras->windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(!f.extras->isModal());
    auto *close = f.find<QPushButton>("B_Close"_s);
    // Not the default button, nor made one when shown (auto-default): Enter
    // does not close the window.
    QVERIFY(!close->isDefault() && !close->autoDefault());
    QCOMPARE(close->geometry(), QRect(310, 250, 71, 31));
    QCOMPARE(f.find<QToolButton>("B_SetDeviceName"_s)->geometry(),
             f.find<QToolButton>("B_StopUpdate"_s)->geometry());
    QCOMPARE(f.find<QWidget>("SerialData"_s)->geometry(), QRect(10, 10, 371, 221));
    QVERIFY(!f.find<QTextBrowser>("SerialData"_s)->viewport()->autoFillBackground());
    // The buttons lie above the summary area, so they take the clicks.
    const QWidget *above = f.extras->childAt(QPoint(60, 225));
    QCOMPARE(above ? above->objectName() : QString(), "B_GetServiceFile"_s);
}

void TestExtras::visibility_data()
{
    QTest::addColumn<bool>("serviceMode");
    QTest::addColumn<bool>("updating");
    QTest::addColumn<QStringList>("shown");

    QTest::newRow("no service mode") << false << false
                                     << QStringList {"B_Close"_s, "B_LedBlink"_s, "SerialData"_s,
                                                     "B_SetDeviceName"_s, "B_GetServiceFile"_s};
    QTest::newRow("service mode") << true << false
                                  << QStringList {
                                         "B_Close"_s,    "B_FwVersion"_s,     "B_Get_Mac"_s,
                                         "B_LedBlink"_s, "B_ChangeProtIp"_s,  "B_Reboot"_s,
                                         "SerialData"_s, "B_SetDeviceName"_s, "B_GetServiceFile"_s};
    // With an update running, the stop button takes the place of the set device name button, as
    // form checks.
    QTest::newRow("software update running")
        << false << true
        << QStringList {"B_Close"_s, "SerialData"_s, "B_StopUpdate"_s, "B_GetServiceFile"_s};
    QTest::newRow("software update running in service mode")
        << true << true << QStringList {"B_Close"_s,    "B_Get_Mac"_s,    "B_Reboot"_s,
                                        "SerialData"_s, "B_StopUpdate"_s, "B_GetServiceFile"_s};
}

void TestExtras::visibility()
{
    QFETCH(bool, serviceMode);
    QFETCH(bool, updating);
    QFETCH(QStringList, shown);

    Fixture f(serviceMode, updating);
    QStringList visible;
    for (const QString &name : Controls) {
        QWidget *widget = f.find<QWidget>(name);
        QVERIFY2(widget, qPrintable(name));
        if (widget->isVisible())
            visible << name;
        // A hidden button is disabled as well.
        QCOMPARE(widget->isEnabled(), widget->isVisible());
    }
    QCOMPARE(visible, shown);
}

void TestExtras::summary()
{
    Fixture f;
    // Tabs align the values; the IP line needs two.
    QCOMPARE(f.summary(),
             "CPU Ser. No:\t00660511029\nMAC Address:\t00-1A-2B-3C-4D-5E\nIP - SB:\t\t10.0.0.11"
             "\nDevicename:\tstation-1"_s);
}

void TestExtras::longNameIsCutShort_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("cut");

    // The longest name the rules allow: four labels of 59 characters.
    const QString label = QString(59, QLatin1Char('a'));
    QTest::newRow("240 characters")
        << QStringList {label, label, label, label}.join(QLatin1Char('.')) << true;
    // Both long rows are expected to be cut, while a short name is not.
    QTest::newRow("one label of 63") << QString(63, QLatin1Char('x')) << true;
    QTest::newRow("short") << "station-1"_s << false;
}

void TestExtras::longNameIsCutShort()
{
    QFETCH(QString, name);
    QFETCH(bool, cut);

    Fixture f(false, false, name);
    auto *browser = f.find<QTextBrowser>("SerialData"_s);
    // A cut name does not wrap onto a fifth line.
    const QStringList lines = f.summary().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.at(0), "CPU Ser. No:\t00660511029"_s);
    // A cut line ends with U+2026, the ellipsis. Without it, the line holds the whole name.
    QCOMPARE(lines.at(3).endsWith(QChar(0x2026)), cut);
    // With the ellipsis dropped, the line must be a prefix of the full text.
    QVERIFY(("Devicename:\t"_s + name).startsWith(lines.at(3).chopped(cut ? 1 : 0)));
    // Every line is whole inside the browser, which has no scroll bars.
    QVERIFY2(browser->document()->size().width() <= browser->viewport()->width(),
             qPrintable(QStringLiteral("%1 > %2")
                            .arg(browser->document()->size().width())
                            .arg(browser->viewport()->width())));
    // The full name goes into the tool tip only when the line is cut.
    QCOMPARE(browser->toolTip(), cut ? name : QString());
}

void TestExtras::closingDeletesTheWindow_data()
{
    QTest::addColumn<int>("how");
    QTest::newRow("Close") << 0;
    QTest::newRow("title bar") << 1;
    QTest::newRow("Escape") << 2;
}

void TestExtras::closingDeletesTheWindow()
{
    QFETCH(int, how);
    Fixture f;
    if (how == 0)
        f.click("B_Close"_s);
    else if (how == 1)
        f.extras->close();
    else
        QTest::keyClick(f.extras, Qt::Key_Escape);
    // The window deletes itself on close. QTRY waits for the deferred deletion to turn the
    // QPointer null.
    QTRY_VERIFY(!f.extras);
}

void TestExtras::ledSwitchOnFailure()
{
    Fixture f;
    ModalAnswerer boxes;
    boxes.expect("Error"_s, Timeout);
    auto *led = f.find<QCheckBox>("B_LedBlink"_s);
    // Checking the box sends the blink command, which fails without a socket.
    led->click();
    // One box only: clearing the box after the failure sends nothing more.
    VERIFY_ANSWERED(boxes);
    // The failure box is critical, with OK as its default button.
    QCOMPARE(boxes.seen().first().icon, QMessageBox::Critical);
    QCOMPARE(boxes.seen().first().defaultButton, QMessageBox::Ok);
    // The box is unchecked again after the failure.
    QVERIFY(!led->isChecked());
    // The window stays usable: a second try asks again.
    boxes.expect("Error"_s, Timeout);
    led->click();
    VERIFY_ANSWERED(boxes);
    QVERIFY(!led->isChecked());
    QVERIFY(f.extras);
}

void TestExtras::commandFailures_data()
{
    QTest::addColumn<bool>("updating");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QMessageBox::Icon>("icon");

    QTest::newRow("reboot") << false << "B_Reboot"_s << QMessageBox::Warning;
    // Stop needs an update running, since its button shows only then.
    QTest::newRow("stop software update") << true << "B_StopUpdate"_s << QMessageBox::Warning;
    QTest::newRow("protocol IP") << false << "B_ChangeProtIp"_s << QMessageBox::Warning;
}

void TestExtras::commandFailures()
{
    QFETCH(bool, updating);
    QFETCH(QString, button);
    QFETCH(QMessageBox::Icon, icon);

    // Service mode, so the reboot and protocol IP buttons are shown.
    Fixture f(true, updating);
    ModalAnswerer boxes;
    // Without a socket the commands leave no text of their own.
    boxes.expect("Error"_s, QString());
    f.click(button);
    VERIFY_ANSWERED(boxes);
    QCOMPARE(boxes.seen().first().icon, icon);
    // The button stays enabled after the failure.
    QVERIFY(f.find<QWidget>(button)->isEnabled());
}

void TestExtras::resultWindows()
{
    // The pointers outlive the fixture's scope, so the test can see the windows being deleted.
    QPointer<fw_version> versions;
    QPointer<fw_version> macs;
    {
        Fixture f(true);
        f.click("B_FwVersion"_s);
        f.click("B_Get_Mac"_s);
        // The windows come when the commands have ended.
        const auto find = [&] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (auto *window = qobject_cast<fw_version *>(widget))
                    (window->windowTitle() == "MAC"_s ? macs : versions) = window;
            }
            return versions && macs;
        };
        QTRY_VERIFY(find());
        QVERIFY(f.main.findChildren<fw_version *>().isEmpty()); // top-level, without parent
        QCOMPARE(versions->windowTitle(), "Firmware Version"_s);
        QVERIFY(versions->isVisible() && !versions->isModal());

        // Closing one only hides it.
        versions->findChild<QPushButton *>("B_Close"_s)->click();
        QVERIFY(!versions->isVisible());
        // A deferred deletion would happen now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Still alive: closing only hid it.
        QVERIFY(versions);
        // Both go with the service window.
        f.extras->close();
        QTRY_VERIFY(!f.extras);
    }
    // Checked outside the fixture's scope, after the main window is gone as well, with QTRY
    // waiting for deferred deletions.
    QTRY_VERIFY(!versions && !macs);
}

void TestExtras::resultWindowResizeKeepsTheCorner()
{
    // The text is cut at the NUL. QByteArrayLiteral keeps the bytes after it.
    fw_version window(QByteArrayLiteral("Line 1\nLine 2\0garbage"), nullptr);
    QCOMPARE(window.findChild<QTextBrowser *>("T_FW"_s)->toPlainText(), "Line 1\nLine 2"_s);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.size(), QSize(400, 300));
    // Growing by 120 by 90 moves the close button by the same amounts and enlarges the browser by
    // them, so both keep their distance to the bottom right corner.
    window.resize(520, 390);
    QTRY_COMPARE(window.size(), QSize(520, 390));
    QCOMPARE(window.findChild<QPushButton *>("B_Close"_s)->geometry(),
             QRect(290 + 120, 260 + 90, 75, 23));
    QCOMPARE(window.findChild<QTextBrowser *>("T_FW"_s)->geometry(),
             QRect(30, 10, 341 + 120, 231 + 90));
    window.resize(400, 300);
    // Back at the form size, the button returns to its place.
    QTRY_COMPARE(window.findChild<QPushButton *>("B_Close"_s)->geometry(), QRect(290, 260, 75, 23));
}

void TestExtras::deviceNameStopsBeforeSending_data()
{
    QTest::addColumn<QString>("name"); // null: cancel the prompt
    QTest::addColumn<int>("webServerAnswer"); // NoButton: not asked
    QTest::addColumn<bool>("dnsRefused");

    QTest::newRow("prompt cancelled") << QString() << int(QMessageBox::NoButton) << false;
    // An empty name ends it without any box.
    QTest::newRow("empty name") << ""_s << int(QMessageBox::NoButton) << false;
    // The rows show that the web server question comes for 17 characters but not for 16, and that
    // it comes before the DNS check.
    QTest::newRow("17 characters, No") << "plant-hall-cpu-17"_s << int(QMessageBox::No) << false;
    QTest::newRow("17 characters refused by the rules")
        << "plant_hall_cpu_17"_s << int(QMessageBox::Yes) << true;
    QTest::newRow("16 characters refused without asking")
        << "plant_hall_cpu16"_s << int(QMessageBox::NoButton) << true;
    QTest::newRow("trailing dot") << "cpu-1.plant."_s << int(QMessageBox::NoButton) << true;
}

void TestExtras::deviceNameStopsBeforeSending()
{
    QFETCH(QString, name);
    QFETCH(int, webServerAnswer);
    QFETCH(bool, dnsRefused);

    Fixture f;
    ModalAnswerer boxes;
    // The prompt must start with the current name.
    boxes.expectDialog(DialogAnswers::inputName(name, "station-1"_s));
    if (webServerAnswer != QMessageBox::NoButton)
        boxes.expect("Warning"_s, WebServerText, QMessageBox::StandardButton(webServerAnswer));
    if (dnsRefused)
        boxes.expect("Verificaton of Devicename failed"_s, DnsText);
    // The slot has run to its end when the click returns: any further box
    // (the time-out of a request sent) has come and failed by then.
    f.click("B_SetDeviceName"_s);
    VERIFY_ANSWERED(boxes);
    if (webServerAnswer != QMessageBox::NoButton)
        QCOMPARE(boxes.seen().first().defaultButton, QMessageBox::No);
    // In every row the module keeps its old name.
    QCOMPARE(f.extras->module().address.deviceName, "station-1"_s);
}

void TestExtras::serviceFileCancelled()
{
    Fixture f;
    const QString before = f.summary();
    ModalAnswerer boxes;
    boxes.expectDialog(DialogAnswers::saveAs(QString()));
    f.click("B_GetServiceFile"_s);
    VERIFY_ANSWERED(boxes);
    QCOMPARE(f.summary(), before);
    // No TcpClient is created when the dialog is cancelled.
    QVERIFY(f.main.findChildren<TcpClient *>().isEmpty());
}

void TestExtras::serviceFileInAMissingDirectory()
{
    QTemporaryDir directory;
    Fixture f;
    ModalAnswerer boxes;
    // A path under a directory that does not exist, so the file cannot be created.
    boxes.expectDialog(DialogAnswers::saveAs(directory.filePath("missing/service.nx4"_s)));
    // The file error ends it: the request (which would fail here with an
    // "Error" box) is never sent.
    boxes.expect("File Error"_s,
                 "Couldn't create file.\nPlease check that the Path to the File is correct and "
                 "that the file isn't in use."_s);
    f.click("B_GetServiceFile"_s);
    VERIFY_ANSWERED(boxes);
    // The missing directory is not created on the way.
    QVERIFY(!QFileInfo::exists(directory.filePath("missing"_s)));
}

QTEST_MAIN(TestExtras)
#include "tst_extras.moc"
