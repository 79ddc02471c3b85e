/*
 * Tests the interface-selection dialog and the main window's start-up around it, in a network
 * namespace with the links lo, pc2a and pc2b. Each case gets a fresh temporary settings store from
 * init. threeCandidates fills the two shared member lists, which the dialog receives by pointer
 * and which the cases then expect to hold only the chosen interfaces. store and storedSettings
 * write and read the saved choice of hardware addresses in that store. When ChildVariable is set,
 * main runs runChild instead of the suite, and startUpInItsOwnProcess starts this binary that way
 * and compares its printed lines.
 */
#include "app/interfaces.h"
#include "app/mainwindow.h"
#include "tests/support/gui/modalanswerer.h"
#include "tests/support/gui/nestedloopwatch.h"
#include "tests/support/net/netnsguard.h"

#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>
#include <QtTest>

#include <cstdio>

// The interface dialog in the second PC namespace of scripts/test, whose two
// links pc2a (10.1.0.1/24) and pc2b (10.2.0.1/24) make the main window ask.
// Settings live in a temporary directory, never in the user's own store.

namespace {

// Turns a string literal into a QString decoded as UTF-8, using the literal's length without its
// terminator.
QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

// startUpInItsOwnProcess sets this in the child's environment; while it is set, main runs runChild
// with its value as the mode instead of the test suite.
const char ChildVariable[] = "VORIZA_INTERFACES_CHILD";
// Carries the parent's temporary settings directory to the child, so both processes read and write
// one store.
const char SettingsVariable[] = "VORIZA_TEST_SETTINGS";

void useSettingsIn(const QString &directory)
{
    // Only QSettings objects created after this call use the new directory. It must therefore run
    // before any store call, dialog or main window touches settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, directory);
}

QSettings *storedSettings()
{
    // The caller owns the returned object. Every reader and writer in these tests uses the same
    // two names, so all of them see one store.
    return new QSettings("Korva Automation GmbH"_s, "NX4+ Voriza"_s);
}

void store(const QStringList &hardwareAddresses)
{
    // The scoped pointer deletes the QSettings when the function returns, which writes the value
    // out before a dialog reads it.
    QScopedPointer<QSettings> settings(storedSettings());
    QVariantList list;
    for (const QString &address : hardwareAddresses)
        list.append(address);
    // Written as a list of strings, the form the checks read back with toStringList. Empty or
    // duplicate strings are stored as given.
    settings->setValue("Interfaces/selection"_s, list);
}

// The interface with that name and its first IPv4 entry.
bool candidate(const QString &name, QNetworkInterface *interface, QNetworkAddressEntry *entry)
{
    *interface = QNetworkInterface::interfaceFromName(name);
    // For an unknown name, interfaceFromName yields an invalid interface with no entries, so the
    // loop finds nothing and false is returned.
    const QList<QNetworkAddressEntry> entries = interface->addressEntries();
    for (const QNetworkAddressEntry &e : entries) {
        // Only the first IPv4 entry is taken, and earlier IPv6 entries are skipped; for lo this is
        // 127.0.0.1.
        if (e.ip().protocol() == QAbstractSocket::IPv4Protocol) {
            *entry = e;
            return true;
        }
    }
    return false;
}

QListWidget *listOf(QWidget *dialog)
{
    // The helpers below all find the list through this object name.
    return dialog->findChild<QListWidget *>("listWidget"_s);
}

QStringList itemTexts(QWidget *dialog)
{
    QStringList texts;
    const QListWidget *list = listOf(dialog);
    // Texts are returned in row order, which follows the order of the candidate lists handed to
    // the dialog.
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->item(i)->text());
    return texts;
}

QList<bool> ticks(QWidget *dialog)
{
    QList<bool> ticked;
    const QListWidget *list = listOf(dialog);
    for (int i = 0; i < list->count(); ++i)
        ticked.append(list->item(i)->checkState() == Qt::Checked);
    return ticked;
}

// Only sets rows to Checked and leaves the others as they are, so a row that a stored choice
// ticked has to be unticked separately.
void tick(QWidget *dialog, const QList<int> &rows)
{
    QListWidget *list = listOf(dialog);
    for (int row : rows)
        list->item(row)->setCheckState(Qt::Checked);
}

void pressOk(QWidget *dialog)
{
    // The button named B_Close is the one whose text the form test checks as OK.
    QTest::mouseClick(dialog->findChild<QPushButton *>("B_Close"_s), Qt::LeftButton);
}

// A main window started as the entry point starts it, in a process of its
// own with the application's event loop running: its dialog answered with OK
// ("ok") or closed ("close"), or the tool asked to close by a termination signal while the
// dialog is open ("terminated"). What became of the window is printed; the
// process ends with 0 when that is what the mode expects. Nothing ticked
// ends the tool from inside (status 0, nothing printed after the items).
int runChild(const QString &mode)
{
    // Must come before the window is built, so the window and its dialog read the store the parent
    // prepared.
    useSettingsIn(qEnvironmentVariable(SettingsVariable));
    const bool terminated = mode == QLatin1String("terminated");
    ModalAnswerer answerer;
    MainWindow window;
    // Runs when the dialog appears. It prints one line per row with 1 or 0 for the tick, and the
    // parent compares these lines byte for byte.
    answerer.expectDialog([mode, terminated, &window](QWidget *dialog) {
        for (int i = 0; i < ticks(dialog).size(); ++i) {
            std::printf("item %s ticked=%d\n", qPrintable(itemTexts(dialog).at(i)),
                        int(ticks(dialog).at(i)));
        }
        // Flushed before answering, so the item lines reach the pipe even when the answer leads
        // the process to end from inside.
        std::fflush(stdout);
        // In the terminated mode the window is asked to close while the dialog is still open, as a
        // termination signal would.
        if (terminated)
            window.closeOnRequest();
        else if (mode == QLatin1String("close"))
            dialog->close(); // the title bar's button, as Escape
        else
            pressOk(dialog);
    });
    // The witness that the tool goes on once its window is up: an event
    // posted after the window was shown is still served.
    bool alive = false;
    // Every 10 ms this checks the window. The first tick that finds it visible sets alive and
    // quits through one more queued event, which proves the loop still serves events after the
    // window showed.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (window.isVisible() && !alive) {
            alive = true;
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
    });
    poll.start(10);
    // After 20 s the loop is stopped whatever happens, well within the parent's 30 s wait.
    QTimer::singleShot(20000, qApp, &QCoreApplication::quit);
    window.start();
    QCoreApplication::exec();
    std::printf("window %s, %s\n", window.isVisible() ? "shown" : "hidden",
                alive ? "tool running" : "tool ended");
    // The terminated mode needs the window hidden and alive still false; the other modes need only
    // alive. For example, ok with pc2b stored prints "shown, tool running" and returns 0; any
    // other outcome returns 3.
    return (terminated ? !window.isVisible() && !alive : alive) ? 0 : 3;
}

} // namespace

class TestInterfaceDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void form();
    void choiceIsAppliedAndStored_data();
    void choiceIsAppliedAndStored();
    void storedChoiceIsTickedAtNextStart();
    void unknownStoredAddressesTickNothing();
    void mainWindowTakesTheChoice();
    void startUpInItsOwnProcess_data();
    void startUpInItsOwnProcess();

private:
    // lo, pc2a, pc2b: three candidates (the dialog lists whatever it is given).
    void threeCandidates();

    // Replaced in each init; reset deletes the previous directory together with its settings
    // files.
    QScopedPointer<QTemporaryDir> settingsDir;
    // The dialog receives this list and interfaceList by pointer and is expected to trim both
    // together, so entry i belongs to interface i.
    QList<QNetworkAddressEntry> entries;
    QList<QNetworkInterface> interfaceList;
};

void TestInterfaceDialog::initTestCase()
{
    QString why;
    // Fails the whole run with the reason inTestNamespace reports when the test namespaces are not
    // set up.
    if (!NetnsGuard::inTestNamespace(&why))
        QFAIL(qPrintable("needs the test namespaces: "_s + why));
    // pc2b exists only in the second PC namespace.
    QVERIFY2(QNetworkInterface::interfaceFromName("pc2b"_s).isValid(),
             "runs in the second PC namespace (NAMESPACE pc2)");
    QStandardPaths::setTestModeEnabled(true);
}

void TestInterfaceDialog::init()
{
    // Gives each case its own empty settings store.
    settingsDir.reset(new QTemporaryDir);
    QVERIFY(settingsDir->isValid());
    useSettingsIn(settingsDir->path());
    // Cleared because threeCandidates appends to both lists.
    entries.clear();
    interfaceList.clear();
}

void TestInterfaceDialog::cleanup()
{
    // Runs pending deferred deletions first, so widgets already scheduled with deleteLater do not
    // count as left behind.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A failed case leaves its dialog behind; the next case starts clean.
    const QWidgetList left = QApplication::topLevelWidgets();
    // Deleting one top-level widget can delete others in the list; the guarded pointer is then
    // null, and delete on null does nothing.
    QList<QPointer<QWidget>> guarded;
    for (QWidget *widget : left)
        guarded.append(widget);
    for (const QPointer<QWidget> &widget : qAsConst(guarded))
        delete widget.data();
    // left was captured before the deletions, so a case that leaves any top-level widget fails
    // here even though cleanup removes it.
    QVERIFY(left.isEmpty());
}

void TestInterfaceDialog::threeCandidates()
{
    // This order fixes the dialog's rows: 0 is lo, 1 is pc2a and 2 is pc2b.
    for (const QString &name : {"lo"_s, "pc2a"_s, "pc2b"_s}) {
        QNetworkInterface interface;
        QNetworkAddressEntry entry;
        QVERIFY2(candidate(name, &interface, &entry), qPrintable(name));
        interfaceList.append(interface);
        entries.append(entry);
    }
}

void TestInterfaceDialog::form()
{
    threeCandidates();
    // Both lists must outlive the dialog, because it holds pointers to them.
    QPointer<interfaces> dialog = new interfaces(nullptr, &entries, &interfaceList);
    QCOMPARE(dialog->windowTitle(), "Select Interfaces"_s);
    QCOMPARE(dialog->size(), QSize(512, 306));
    const Qt::WindowFlags flags = dialog->windowFlags();
    // Masking keeps only the window-type bits, so the hint flags checked below do not disturb the
    // comparison.
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Dialog);
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowContextHelpButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinMaxButtonsHint));

    const auto *title = dialog->findChild<QTextBrowser *>("SerialTitle"_s);
    QVERIFY(title);
    QCOMPARE(title->toPlainText(), "Please select the Ethernet Interfaces to be used"_s);
    QCOMPARE(title->pos(), QPoint(20, 10));
    QCOMPARE(title->height(), 21);
    QCOMPARE(title->frameWidth(), 0);
    QCOMPARE(title->lineWrapMode(), QTextEdit::NoWrap);
    QCOMPARE(title->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(title->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(!title->viewport()->autoFillBackground());
    // Fitted: the whole line fits, with no more than the document's margins
    // to spare.
    const QFontMetrics metrics(title->document()->defaultFont());
    const int textWidth = metrics.horizontalAdvance(title->toPlainText());
    // The 12 pixels of slack allow for the document margins. For example, text 300 pixels wide
    // allows a width from 300 to 312.
    QVERIFY2(title->width() >= textWidth && title->width() <= textWidth + 12,
             qPrintable(QStringLiteral("%1 for %2").arg(title->width()).arg(textWidth)));

    QCOMPARE(listOf(dialog)->geometry(), QRect(30, 40, 451, 191));
    const auto *ok = dialog->findChild<QPushButton *>("B_Close"_s);
    QCOMPARE(ok->text(), "OK"_s);
    QCOMPARE(ok->geometry(), QRect(220, 250, 71, 31));
    QCOMPARE(ok->font().pointSize(), 11);
    QVERIFY(!ok->isDefault());

    QCOMPARE(itemTexts(dialog),
             QStringList({"IP: 127.0.0.1, Name: lo"_s, "IP: 10.1.0.1, Name: pc2a"_s,
                          "IP: 10.2.0.1, Name: pc2b"_s}));
    for (int i = 0; i < 3; ++i)
        QVERIFY(listOf(dialog)->item(i)->flags().testFlag(Qt::ItemIsUserCheckable));
    QCOMPARE(ticks(dialog), QList<bool>({false, false, false}));
    // Nothing counts down: the dialog waits for the user.
    QTest::qWait(1500);
    QVERIFY(dialog);
    QCOMPARE(ok->text(), "OK"_s);
    delete dialog;
}

void TestInterfaceDialog::choiceIsAppliedAndStored_data()
{
    QTest::addColumn<QList<int>>("ticked");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QStringList>("chosen");

    // Chosen names follow the candidates' order, not the order of ticking, as "all, OK" shows with
    // ticks 2, 1, 0.
    QTest::newRow("second of three, OK") << QList<int> {1} << "ok"_s << QStringList {"pc2a"_s};
    QTest::newRow("second of three, Escape")
        << QList<int> {1} << "escape"_s << QStringList {"pc2a"_s};
    QTest::newRow("second of three, title bar")
        << QList<int> {1} << "close"_s << QStringList {"pc2a"_s};
    QTest::newRow("first and third, OK")
        << QList<int> {0, 2} << "ok"_s << QStringList {"lo"_s, "pc2b"_s};
    QTest::newRow("all, OK") << QList<int> {2, 1, 0} << "ok"_s
                             << QStringList {"lo"_s, "pc2a"_s, "pc2b"_s};
    // Nothing ticked must still store an empty selection and leave both lists empty.
    QTest::newRow("none, OK") << QList<int> {} << "ok"_s << QStringList {};
}

void TestInterfaceDialog::choiceIsAppliedAndStored()
{
    QFETCH(QList<int>, ticked);
    QFETCH(QString, how);
    QFETCH(QStringList, chosen);

    threeCandidates();
    // An earlier choice is replaced, not added to.
    store({interfaceList.at(0).hardwareAddress(), "02:00:00:00:00:99"_s});
    QPointer<interfaces> dialog = new interfaces(nullptr, &entries, &interfaceList);
    QSignalSpy ready(dialog.data(), &interfaces::sigReady);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    // Clears the tick that the stored lo address put on row 0.
    listOf(dialog)->item(0)->setCheckState(Qt::Unchecked);
    tick(dialog, ticked);

    if (how == "ok"_s)
        pressOk(dialog);
    else if (how == "escape"_s)
        QTest::keyClick(dialog, Qt::Key_Escape);
    else
        dialog->close();
    // The lists change only when the dialog goes.
    QCOMPARE(interfaceList.size(), 3);
    // QTRY is needed because the dialog goes away only once events are served; the QPointer then
    // turns null.
    QTRY_VERIFY(!dialog);
    // Each of the three ways of leaving the dialog emits sigReady exactly once.
    QCOMPARE(ready.count(), 1);

    QStringList names;
    QStringList addresses;
    for (const QNetworkInterface &interface : qAsConst(interfaceList)) {
        names.append(interface.name());
        addresses.append(interface.hardwareAddress());
    }
    QCOMPARE(names, chosen);
    QCOMPARE(entries.size(), interfaceList.size());
    for (int i = 0; i < entries.size(); ++i) {
        // Each kept entry must equal the first address entry of the chosen interface, matched by
        // index.
        QCOMPARE(entries.at(i),
                 QNetworkInterface::interfaceFromName(chosen.at(i)).addressEntries().first());
    }

    QScopedPointer<QSettings> settings(storedSettings());
    QVERIFY(settings->contains("Interfaces/selection"_s));
    // The stored addresses now equal those of the kept interfaces, replacing the two written
    // before.
    QCOMPARE(settings->value("Interfaces/selection"_s).toStringList(), addresses);
}

void TestInterfaceDialog::storedChoiceIsTickedAtNextStart()
{
    threeCandidates();
    // Copied because the first dialog trims the shared lists.
    const QList<QNetworkAddressEntry> allEntries = entries;
    const QList<QNetworkInterface> allInterfaces = interfaceList;

    QPointer<interfaces> first = new interfaces(nullptr, &entries, &interfaceList);
    tick(first, {1});
    pressOk(first);
    QTRY_VERIFY(!first);
    QCOMPARE(interfaceList.size(), 1);

    // The full lists are restored, as a fresh start would supply them.
    entries = allEntries;
    interfaceList = allInterfaces;
    QPointer<interfaces> next = new interfaces(nullptr, &entries, &interfaceList);
    // pc2a's address, stored by the first dialog, ticks row 1 at the second start.
    QCOMPARE(ticks(next), QList<bool>({false, true, false}));
    delete next;
}

void TestInterfaceDialog::unknownStoredAddressesTickNothing()
{
    threeCandidates();
    // Stored values that match no listed interface must leave every row unticked.
    store({"02:00:00:00:00:99"_s, QString()});
    QPointer<interfaces> dialog = new interfaces(nullptr, &entries, &interfaceList);
    QCOMPARE(ticks(dialog), QList<bool>({false, false, false}));
    delete dialog;
}

void TestInterfaceDialog::mainWindowTakesTheChoice()
{
    // Storing pc2b's address makes its row pre-ticked when the dialog opens.
    const QString pc2b = QNetworkInterface::interfaceFromName("pc2b"_s).hardwareAddress();
    store({pc2b});

    QStringList shown;
    QList<bool> preTicked;
    Qt::WindowModality modality = Qt::NonModal;
    bool windowShownMeanwhile = true;
    // Nothing of the choice in the constructor.
    MainWindow window;
    // The constructor already holds two entries, the two the dialog lists later, and has created
    // no dialog.
    QCOMPARE(window.selectedAddressEntries().size(), 2);
    QVERIFY(!window.findChild<interfaces *>());
    ModalAnswerer answerer;
    answerer.expectDialog([&](QWidget *dialog) {
        shown = itemTexts(dialog);
        preTicked = ticks(dialog);
        modality = dialog->windowModality();
        windowShownMeanwhile = window.isVisible();
        pressOk(dialog);
    });
    // Start-up as the entry point has it, up to the window on the screen:
    // the dialog blocks the user's input, the window's code runs no loop of
    // its own, and the window appears once the choice is applied.
    NestedLoopWatch watch;
    // The answerer answers the dialog while start runs, and the window must still be hidden at
    // that point.
    window.start();
    VERIFY_ANSWERED(answerer);
    QTRY_VERIFY(window.isVisible());
    // NestedLoopWatch counted no nested event loop during start-up.
    QCOMPARE(watch.nested, 0);
    QCOMPARE(modality, Qt::ApplicationModal);
    QVERIFY(!windowShownMeanwhile);
    QCOMPARE(shown, QStringList({"IP: 10.1.0.1, Name: pc2a"_s, "IP: 10.2.0.1, Name: pc2b"_s}));
    QCOMPARE(preTicked, QList<bool>({false, true}));
    QCOMPARE(window.selectedAddressEntries().size(), 1);
    // After OK only pc2b's entry is kept, with the IPv4 address 10.2.0.1.
    QCOMPARE(window.selectedAddressEntries().first().ip().toString(), "10.2.0.1"_s);
}

void TestInterfaceDialog::startUpInItsOwnProcess_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("pc2bStored");
    QTest::addColumn<QByteArray>("ending");
    // With nothing stored, no row is ticked, so the child prints only its item lines.
    QTest::newRow("nothing ticked ends the tool") << "ok"_s << false << QByteArray();
    QTest::newRow("the choice shows the window, the tool goes on")
        << "ok"_s << true << QByteArray("window shown, tool running\n");
    QTest::newRow("closing the dialog is OK too")
        << "close"_s << true << QByteArray("window shown, tool running\n");
    QTest::newRow("a termination signal during the choice ends the tool")
        << "terminated"_s << true << QByteArray("window hidden, tool ended\n");
}

void TestInterfaceDialog::startUpInItsOwnProcess()
{
    QFETCH(QString, mode);
    QFETCH(bool, pc2bStored);
    QFETCH(QByteArray, ending);
    const QString pc2b = QNetworkInterface::interfaceFromName("pc2b"_s).hardwareAddress();
    // This list is also the selection that must be in the store once the child has finished.
    const QStringList stored = pc2bStored ? QStringList {pc2b} : QStringList();
    if (pc2bStored)
        store(stored);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(ChildVariable), mode);
    environment.insert(QString::fromLatin1(SettingsVariable), settingsDir->path());
    child.setProcessEnvironment(environment);
    // Starts this same binary; main sees ChildVariable and runs runChild instead of the suite.
    child.start(QCoreApplication::applicationFilePath(), {});
    // The 30 s wait covers the child's own 20 s stop.
    QVERIFY(child.waitForFinished(30000));
    const QByteArray output = child.readAllStandardOutput();
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    // Two item lines follow the dialog's row order. pc2b's tick follows the stored choice, and the
    // mode's ending line comes last.
    QCOMPARE(output,
             QByteArray("item IP: 10.1.0.1, Name: pc2a ticked=0\n"
                        "item IP: 10.2.0.1, Name: pc2b ticked=")
                 + (pc2bStored ? "1\n" : "0\n") + ending);
    QVERIFY2(child.exitCode() == 0, output.constData());

    // The choice is kept as the dialog left it.
    QScopedPointer<QSettings> settings(storedSettings());
    QVERIFY(settings->contains("Interfaces/selection"_s));
    // Even when nothing was stored beforehand, the key must exist afterwards, holding an empty
    // list.
    QCOMPARE(settings->value("Interfaces/selection"_s).toStringList(), stored);
}

int main(int argc, char *argv[])
{
    // Both paths need this application object, so it is created before the child check.
    DepthApplication app(argc, argv);
    // Child mode returns runChild's exit code to the parent and never runs the test suite.
    if (qEnvironmentVariableIsSet(ChildVariable))
        return runChild(qEnvironmentVariable(ChildVariable));
    TestInterfaceDialog test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_interfacedialog.moc"
