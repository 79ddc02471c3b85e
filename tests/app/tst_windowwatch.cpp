#include "app/address/settingswindow.h"
#include "app/mainwindow.h"
#include "app/service/extras.h"
#include "app/watchevents.h"
#include "tests/support/gui/modalanswerer.h"
#include "tests/support/net/netnsguard.h"
#include "tests/support/net/simplant.h"
#include "tests/support/quicktimings.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

// Watching from the window against voriza-sim, whose plant is changed
// through its control interface while the watch runs. What a watch scan
// gives is seen in the window; that a scan has been taken in is known from
// the simulator's log: the window starts a watch scan only after it took in
// the one before.

namespace {

QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

constexpr int NameColumn = 3;
constexpr int ScanTimeout = 20000; // ms for a few watch scans on a loaded machine

} // namespace

class TestWindowWatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void removedModuleIsDimmed();
    void addressDialogStaysOpen();
    void changeAcrossWatchScans();
    void goneModuleLeavesItsAddressFree();
    void keepAliveKeepsItsRhythm();
    void manualScanEndsTheWatch();
    void pulledCableMakesNobodyGone();

private:
    QTableView *table() { return window->findChild<QTableView *>("Table"_s); }
    template<typename T> T *find(const QString &name) { return window->findChild<T *>(name); }
    int rowOf(const QString &name);
    QString cell(int row, int column, int role = Qt::DisplayRole);
    bool scan(int rows);
    void select(const QString &name);
    void startWatching();
    // Watching until the plant's module id, removed from the plant, shows
    // as gone in the row of that name.
    bool watchUntilGone(const QString &id, const QString &name);
    // Watching, the address dialog of the module with that name, opened
    // and left open across two watch scans; null when that failed.
    settingswindow *dialogAcrossScans(const QString &name);
    // Scans the simulator has seen started so far.
    int scansStarted();
    // Waits until `count` more watch scans have been taken in.
    bool waitForScans(int count);

    SimPlant plant;
    QScopedPointer<MainWindow> window;
    const EngineTimings timings = quickTimings();
};

void TestWindowWatch::initTestCase()
{
    REQUIRE_TEST_NAMESPACE();
    QStandardPaths::setTestModeEnabled(true);
}

void TestWindowWatch::init()
{
    const QJsonArray modules {
        SimPlant::module("a"_s, "10.0.0.11"_s, {{"name"_s, "alpha"_s}}),
        SimPlant::module("b"_s, "10.0.0.12"_s, {{"name"_s, "bravo"_s}}),
        SimPlant::module("c"_s, "10.0.0.13"_s, {{"name"_s, "charlie"_s}}),
    };
    QVERIFY2(plant.start(SimPlant::fleet(modules)), qPrintable(plant.errorString()));
    window.reset(new MainWindow(nullptr, timings));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.data()));
    QVERIFY(scan(3));
}

void TestWindowWatch::cleanup()
{
    // Before anything that may fail: the next case needs the cable.
    setPlantCable(true);
    window.reset();
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
    plant.stop();
}

int TestWindowWatch::rowOf(const QString &name)
{
    const QAbstractItemModel *model = table()->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->index(row, NameColumn).data().toString() == name)
            return row;
    }
    return -1;
}

QString TestWindowWatch::cell(int row, int column, int role)
{
    return table()->model()->index(row, column).data(role).toString();
}

bool TestWindowWatch::scan(int rows)
{
    // A scan may miss an answer on a loaded machine: scan again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        find<QToolButton>("B_GetDevices"_s)->click();
        if (QTest::qWaitFor([this] { return find<QToolButton>("B_GetDevices"_s)->isEnabled(); },
                            10000)
            && table()->model()->rowCount() == rows)
            return true;
    }
    return false;
}

void TestWindowWatch::select(const QString &name)
{
    const int row = rowOf(name);
    QVERIFY(row >= 0);
    table()->selectRow(row);
}

void TestWindowWatch::startWatching()
{
    find<QSpinBox>("WatchInterval"_s)->setValue(1);
    find<QCheckBox>("B_Watch"_s)->setChecked(true);
    QVERIFY(window->isWatching());
}

bool TestWindowWatch::watchUntilGone(const QString &id, const QString &name)
{
    startWatching();
    return waitForScans(1)
        && plant.control({{"cmd"_s, "remove"_s}, {"module"_s, id}}).value("ok"_s).toBool()
        && QTest::qWaitFor(
               [&] { return cell(rowOf(name), 0, Qt::ToolTipRole).startsWith("last seen "_s); },
               ScanTimeout);
}

int TestWindowWatch::scansStarted()
{
    const int perScan = timings.scan.passes * timings.scan.sendsPerPass;
    return plant.requestsOfKind("discovery"_s).size() / perScan;
}

bool TestWindowWatch::waitForScans(int count)
{
    // The scan after the last one counted has started: that one is in.
    const int target = scansStarted() + count + 1;
    return plant.waitFor([this, target] { return scansStarted() >= target; }, ScanTimeout);
}

void TestWindowWatch::removedModuleIsDimmed()
{
    select("alpha"_s);
    startWatching();
    QVERIFY(waitForScans(1));
    QVERIFY(plant.control({{"cmd"_s, "remove"_s}, {"module"_s, "b"_s}}).value("ok"_s).toBool());

    // Gone after the misses: the row stays, dimmed, with when it was last
    // seen.
    QTRY_VERIFY_WITH_TIMEOUT(cell(rowOf("bravo"_s), 0, Qt::ToolTipRole).startsWith("last seen "_s),
                             ScanTimeout);
    QCOMPARE(table()->model()->rowCount(), 3);
    const int bravo = rowOf("bravo"_s);
    QVERIFY(QRegularExpression("^last seen \\d\\d:\\d\\d:\\d\\d$"_s)
                .match(cell(bravo, 0, Qt::ToolTipRole))
                .hasMatch());
    const QColor dimmed
        = table()->model()->index(bravo, 0).data(Qt::ForegroundRole).value<QBrush>().color();
    QVERIFY(dimmed.isValid() && dimmed != QColor(Qt::black));
    // The other rows as they were, the selection where the user put it.
    QVERIFY(cell(rowOf("alpha"_s), 0, Qt::ToolTipRole).isEmpty());
    const QModelIndexList selected = table()->selectionModel()->selectedRows(NameColumn);
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.first().data().toString(), "alpha"_s);

    // The event is listed, and the module's row came from no new scan.
    const auto *events = window->findChild<QTableView *>("WatchEvents"_s);
    QVERIFY(events);
    QCOMPARE(events->model()->rowCount(), 1);
    QCOMPARE(events->model()->index(0, 1).data().toString(), "gone"_s);
    QCOMPARE(events->model()->index(0, 6).data().toString(), "bravo"_s);

    // Saved as the table's export is: a header line, a line per event.
    QTemporaryDir directory;
    const QString path = directory.filePath("events.csv"_s);
    QCOMPARE(window->findChild<WatchEventList *>()->save(path), QString());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), 3); // and the empty rest after the last line feed
    QCOMPARE(lines.at(0),
             QByteArray("Time;Event;CPU Ser. No.;Slot;MAC Address;IP - SB;Device "
                        "Name;Details;"));
    const QList<QByteArray> cells = lines.at(1).split(';');
    QCOMPARE(cells.at(1), QByteArray("gone"));
    QCOMPARE(cells.at(5), QByteArray("10.0.0.12"));
    QCOMPARE(cells.at(6), QByteArray("bravo"));
    QVERIFY(QRegularExpression("^last seen \\d\\d:\\d\\d:\\d\\d$"_s)
                .match(QString::fromLatin1(cells.at(7)))
                .hasMatch());
    QVERIFY(lines.at(2).isEmpty());
}

settingswindow *TestWindowWatch::dialogAcrossScans(const QString &name)
{
    startWatching();
    if (!waitForScans(1))
        return nullptr;
    select(name);
    find<QToolButton>("B_ChangeAddress"_s)->click();
    QPointer<settingswindow> dialog = window->findChild<settingswindow *>();
    if (!dialog || !waitForScans(2))
        return nullptr;
    return dialog;
}

void TestWindowWatch::addressDialogStaysOpen()
{
    QPointer<settingswindow> dialog = dialogAcrossScans("charlie"_s);
    QVERIFY(dialog && dialog->isVisible());
    QVERIFY(!find<QToolButton>("B_ChangeAddress"_s)->isEnabled());

    // Moved: the dialog stays, on its record, and says so.
    QVERIFY(plant.set("c"_s, {{"ip"_s, "10.0.0.33"_s}}));
    const auto notice = [&dialog] {
        const QLabel *label = dialog ? dialog->findChild<QLabel *>("L_ModuleNotice"_s) : nullptr;
        return label && label->isVisible() ? label->text() : QString();
    };
    QTRY_COMPARE_WITH_TIMEOUT(cell(rowOf("charlie"_s), 4), "10.0.0.33"_s, ScanTimeout);
    QVERIFY2(notice().contains("now answers at 10.0.0.33"_s), qPrintable(notice()));
    QVERIFY(dialog && dialog->isVisible());

    // Gone: still open, and it says that too.
    QVERIFY(plant.control({{"cmd"_s, "remove"_s}, {"module"_s, "c"_s}}).value("ok"_s).toBool());
    QTRY_VERIFY_WITH_TIMEOUT(notice().contains("no longer answers"_s), ScanTimeout);
    QVERIFY(dialog && dialog->isVisible());

    // Closing it gives the button back.
    dialog->close();
    QTRY_VERIFY(!dialog);
    QVERIFY(find<QToolButton>("B_ChangeAddress"_s)->isEnabled());
    QVERIFY(waitForScans(1));
}

// The dialog works on its own copy of the module while watch scans replace
// the window's: its change goes out, and the window has the result the
// moment it is shown, not only once a scan has seen the module move.
void TestWindowWatch::changeAcrossWatchScans()
{
    QPointer<settingswindow> dialog = dialogAcrossScans("charlie"_s);
    QVERIFY(dialog);
    auto *address = dialog->findChild<QLineEdit *>("IP_Data"_s);
    QTRY_VERIFY_WITH_TIMEOUT(address->isEnabled(), ScanTimeout);
    retype(address, "10.0.0.23"_s);

    // The window's value of charlie, as the table's next rebuild shows it.
    const auto held = [this] {
        for (const ModuleSnapshot &module : window->modules()) {
            if (module.address.deviceName == "charlie"_s)
                return module.address.ipAddress.toString();
        }
        return QString();
    };
    ModalAnswerer boxes;
    ModalAnswerer::Seen result;
    QString heldAtResult;
    expectAddressChange(boxes, &result, [&] { heldAtResult = held(); });
    QTest::mouseClick(dialog->findChild<QPushButton *>("B_Save"_s), Qt::LeftButton);
    VERIFY_ANSWERED(boxes);
    QCOMPARE(result.title, "IP Changed"_s);
    QCOMPARE(plant.state("c"_s)["ip"_s].toString(), "10.0.0.23"_s);
    QCOMPARE(heldAtResult, "10.0.0.23"_s);
    QTRY_VERIFY(!dialog);
    // The next watch scan finds it there: its row is charlie's, not a new
    // one, and the watch goes on.
    QTRY_COMPARE_WITH_TIMEOUT(cell(rowOf("charlie"_s), 4), "10.0.0.23"_s, ScanTimeout);
    QCOMPARE(table()->model()->rowCount(), 3);
    QVERIFY(waitForScans(1));
}

// An address is in use when a module answered with it in the last scan: a
// gone row's module did not, so its address may be given, as without the
// watch.
void TestWindowWatch::goneModuleLeavesItsAddressFree()
{
    QVERIFY(watchUntilGone("b"_s, "bravo"_s));
    select("alpha"_s);
    find<QToolButton>("B_ChangeAddress"_s)->click();
    QPointer<settingswindow> dialog = window->findChild<settingswindow *>();
    QVERIFY(dialog);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->findChild<QLineEdit *>("IP_Data"_s)->isEnabled(), ScanTimeout);
    QCOMPARE(setAddress(dialog, "10.0.0.12"_s), "IP Changed"_s); // bravo's, gone
    QCOMPARE(plant.state("a"_s)["ip"_s].toString(), "10.0.0.12"_s);
}

void TestWindowWatch::keepAliveKeepsItsRhythm()
{
    select("alpha"_s);
    find<QToolButton>("B_Extras"_s)->click();
    QPointer<Extras> extras = window->findChild<Extras *>();
    QVERIFY(extras);
    auto *led = extras->findChild<QCheckBox *>("B_LedBlink"_s);
    led->click();
    QVERIFY(plant.waitFor([this] { return plant.requests("Blink: 5000"_s).size() >= 2; }));
    startWatching();
    QVERIFY(waitForScans(3));
    QVERIFY(led->isChecked());
    QVERIFY(plant.requests("Blink: 0"_s).isEmpty());

    // In the log's order: from the first keep-alive on, the LED got its
    // keep-alive between any two watch scans, each scan's broadcasts a run.
    QString order;
    for (const QJsonObject &request : plant.requests()) {
        const QString kind = request.value("kind"_s).toString();
        const QLatin1Char mark(kind == "discovery"_s ? 'S' : kind == "blink"_s ? 'b' : '?');
        if (order.isEmpty() && mark != QLatin1Char('b'))
            continue;
        if (mark == QLatin1Char('S') && order.endsWith(mark))
            continue;
        order += mark;
    }
    QVERIFY2(order.count(QLatin1Char('S')) >= 3, qPrintable(order));
    QVERIFY2(!order.contains("SS"_s), qPrintable(order));
    QVERIFY2(!order.contains(QLatin1Char('?')), qPrintable(order));
}

void TestWindowWatch::manualScanEndsTheWatch()
{
    QVERIFY(watchUntilGone("b"_s, "bravo"_s));
    select("alpha"_s);
    find<QToolButton>("B_Extras"_s)->click();
    QPointer<Extras> extras = window->findChild<Extras *>();
    QVERIFY(extras);

    // As ever: the dialogs close, the table is rebuilt from the scan alone.
    QVERIFY(scan(2));
    QVERIFY(!window->isWatching());
    QVERIFY(!find<QCheckBox>("B_Watch"_s)->isChecked());
    QTRY_VERIFY(!extras);
    QCOMPARE(rowOf("bravo"_s), -1);
}

// Scans on a cable without link hear nobody: the line under the table says
// so for as long as it lasts, and no module is taken for gone.
void TestWindowWatch::pulledCableMakesNobodyGone()
{
    startWatching();
    QVERIFY(waitForScans(1));
    QSignalSpy taken(window.data(), &MainWindow::watchScanTaken);
    QVERIFY(setPlantCable(false));
    const auto *status = find<QLabel>("ScanStatus"_s);
    QTRY_VERIFY_WITH_TIMEOUT(status = find<QLabel>("ScanStatus"_s), ScanTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(status->isVisible(), ScanTimeout);
    QCOMPARE(status->text(),
             "No link on pc0 (cable unplugged?): the modules behind it are not counted missing "
             "until it is back."_s);
    // More scans than a module may miss before it is gone.
    taken.clear();
    QTRY_VERIFY_WITH_TIMEOUT(taken.size() >= 3, ScanTimeout);
    for (const QString &name : {"alpha"_s, "bravo"_s, "charlie"_s})
        QVERIFY2(cell(rowOf(name), 0, Qt::ToolTipRole).isEmpty(), qPrintable(name));
    QCOMPARE(window->findChild<QTableView *>("WatchEvents"_s)->model()->rowCount(), 0);

    QVERIFY(setPlantCable(true));
    QTRY_VERIFY_WITH_TIMEOUT(!status->isVisible(), ScanTimeout);
    QVERIFY(waitForScans(1));
    QCOMPARE(window->findChild<QTableView *>("WatchEvents"_s)->model()->rowCount(), 0);

    // Said only while watching: unticking the box takes the line away.
    QVERIFY(setPlantCable(false));
    QTRY_VERIFY_WITH_TIMEOUT(status->isVisible(), ScanTimeout);
    find<QCheckBox>("B_Watch"_s)->setChecked(false);
    QVERIFY(!status->isVisible());
}

QTEST_MAIN(TestWindowWatch)
#include "tst_windowwatch.moc"
