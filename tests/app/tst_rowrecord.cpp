#include "app/address/settingswindow.h"
#include "app/mainwindow.h"
#include "app/service/extras.h"
#include "tests/support/gui/tablecells.h"
#include "tests/support/net/netnsguard.h"
#include "tests/support/net/simplant.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QMenu>
#include <QTableView>
#include <QTextBrowser>
#include <QToolButton>
#include <QtTest>

#include <functional>

// Every row acts on its own module, although "No." texts repeat: a
// redundant pair whose slots are equal has one number twice, and modules
// without an address have none. The records come from a real scan of
// voriza-sim, the rows are sorted as a user would, and the context menu
// keeps working on the right module when the table is rebuilt under it.

namespace {

QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

constexpr int SerialColumn = 1;
constexpr int MacColumn = 2;
constexpr int NameColumn = 3;
constexpr int IpColumn = 4;

const QString NoAddress = "255.255.255.255"_s;
// The module a row shows, told by its device name: unique in this plant.
const QHash<QString, QString> ModuleByName {{"delta"_s, "P"_s},
                                            {"SW-Update running"_s, "Q"_s},
                                            {"bravo"_s, "U"_s},
                                            {"echo"_s, "V"_s},
                                            {"alpha"_s, "W"_s}};

} // namespace

// Stands in for the desktop's browser.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void open(const QUrl &url) { urls.append(url); }
};

class TestRowRecord : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void numbersRepeat();
    void extrasOpensTheRowsModule_data();
    void extrasOpensTheRowsModule();
    void changeAddressOpensTheRowsModule_data();
    void changeAddressOpensTheRowsModule();
    void websiteOfTheRowsModule_data();
    void websiteOfTheRowsModule();
    void menuOutlivesATableRebuild_data();
    void menuOutlivesATableRebuild();

private:
    QTableView *table() { return window->findChild<QTableView *>("Table"_s); }
    QToolButton *button(const char *name)
    {
        return window->findChild<QToolButton *>(QString::fromLatin1(name));
    }
    bool scan();
    void sortBy(int column, Qt::SortOrder order = Qt::DescendingOrder);
    // Right-clicks the cell; once the menu is open, runs meanwhile (if
    // given) and then picks the action.
    void pick(int row, int column, const QString &action,
              const std::function<void()> &meanwhile = {});

    SimPlant plant;
    UrlCatcher browser;
    QScopedPointer<MainWindow> window;
    QString moduleOfRow(int row) { return ModuleByName.value(cellText(table(), row, NameColumn)); }
};

void TestRowRecord::initTestCase()
{
    REQUIRE_TEST_NAMESPACE();
    QStandardPaths::setTestModeEnabled(true);
    QDesktopServices::setUrlHandler("http"_s, &browser, "open");

    // P and Q are a redundant pair with equal slots: both are "  1.0". U and
    // V have no address, so no number. Q runs a software update: its page
    // has no index.
    const auto keys = [](std::initializer_list<QPair<QString, QJsonValue>> pairs) {
        QJsonObject object;
        for (const auto &pair : pairs)
            object.insert(pair.first, pair.second);
        return object;
    };
    const QJsonObject p = SimPlant::module(
        "P"_s, "10.0.0.11"_s, keys({{"slot"_s, 0}, {"partner"_s, "Q"_s}, {"name"_s, "delta"_s}}));
    const QJsonObject q = SimPlant::module(
        "Q"_s, "10.0.0.12"_s, keys({{"slot"_s, 0}, {"partner"_s, "P"_s}, {"swUpdate"_s, true}}));
    const QJsonObject u = SimPlant::module("U"_s, NoAddress, keys({{"name"_s, "bravo"_s}}));
    const QJsonObject v = SimPlant::module("V"_s, NoAddress, keys({{"name"_s, "echo"_s}}));
    const QJsonObject w = SimPlant::module("W"_s, "10.0.0.13"_s, keys({{"name"_s, "alpha"_s}}));
    QVERIFY2(plant.start(SimPlant::fleet({p, q, u, v, w})), qPrintable(plant.errorString()));
}

void TestRowRecord::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler("http"_s);
}

void TestRowRecord::init()
{
    window.reset(new MainWindow);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.data()));
    QVERIFY(scan());
    browser.urls.clear();
}

void TestRowRecord::cleanup()
{
    window.reset();
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
}

bool TestRowRecord::scan()
{
    // click(), not a mouse click: it may come while the context menu holds
    // the mouse.
    button("B_GetDevices")->click();
    return QTest::qWaitFor(
        [this] { return button("B_GetDevices")->isEnabled() && tableRowCount(table()) == 5; },
        10000);
}

void TestRowRecord::sortBy(int column, Qt::SortOrder order)
{
    if (column >= 0)
        table()->sortByColumn(column, order);
}

void TestRowRecord::pick(int row, int column, const QString &action,
                         const std::function<void()> &meanwhile)
{
    QTableView *t = table();
    const QPoint inViewport = cellRect(t, row, column).center();
    QTimer picker;
    QObject::connect(&picker, &QTimer::timeout, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible())
            return;
        picker.stop();
        if (meanwhile)
            meanwhile();
        const QList<QAction *> actions = menu->actions();
        for (QAction *candidate : actions) {
            if (candidate->text() == action) {
                QTest::mouseClick(menu, Qt::LeftButton, {},
                                  menu->actionGeometry(candidate).center());
                return;
            }
        }
        menu->close();
    });
    picker.start(20);
    QCursor::setPos(t->viewport()->mapToGlobal(inViewport));
    emit t->customContextMenuRequested(inViewport);
    // The menu is open now; done when it has been picked from and closed.
    QTRY_VERIFY(!picker.isActive() && !QApplication::activePopupWidget());
}

// What the other tests rely on: the plant gives numbers twice and rows
// without one.
void TestRowRecord::numbersRepeat()
{
    QStringList numbers;
    for (int row = 0; row < tableRowCount(table()); ++row)
        numbers << cellText(table(), row, 0);
    QCOMPARE(numbers, QStringList({"  1.0"_s, "  1.0"_s, "  2"_s, QString(), QString()}));
    QCOMPARE(cellText(table(), 3, IpColumn), NoAddress);
    QCOMPARE(cellText(table(), 4, IpColumn), NoAddress);
}

void TestRowRecord::extrasOpensTheRowsModule_data()
{
    QTest::addColumn<int>("sortColumn");
    QTest::newRow("as scanned") << -1;
    QTest::newRow("sorted by name, descending") << NameColumn;
    QTest::newRow("sorted by MAC, descending") << MacColumn;
}

void TestRowRecord::extrasOpensTheRowsModule()
{
    QFETCH(int, sortColumn);
    sortBy(sortColumn);
    for (int row = 0; row < tableRowCount(table()); ++row) {
        table()->selectRow(row);
        QTest::mouseClick(button("B_Extras"), Qt::LeftButton);
        QPointer<Extras> extras = window->findChild<Extras *>();
        QVERIFY(extras);
        const QString summary = extras->findChild<QTextBrowser *>("SerialData"_s)->toPlainText();
        const QString expected = "CPU Ser. No:\t"_s + cellText(table(), row, SerialColumn)
            + "\nMAC Address:\t"_s + cellText(table(), row, MacColumn);
        QVERIFY2(summary.startsWith(expected), qPrintable(summary));
        extras->close();
        QTRY_VERIFY(!extras);
    }
}

void TestRowRecord::changeAddressOpensTheRowsModule_data()
{
    extrasOpensTheRowsModule_data();
}

void TestRowRecord::changeAddressOpensTheRowsModule()
{
    QFETCH(int, sortColumn);
    sortBy(sortColumn);
    for (int row = 0; row < tableRowCount(table()); ++row) {
        const QString serial = cellText(table(), row, SerialColumn);
        const QString module = moduleOfRow(row);
        QVERIFY(!module.isEmpty());
        plant.resetLog();
        table()->selectRow(row);
        QTest::mouseClick(button("B_ChangeAddress"), Qt::LeftButton);
        QPointer<settingswindow> dialog = window->findChild<settingswindow *>();
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QTextBrowser *>("SerialData"_s)->toPlainText(), serial);
        // The question the dialog asks first went to that module too.
        QTRY_VERIFY(!plant.requestsOfKind("checkDataExchange"_s).isEmpty());
        QCOMPARE(
            plant.requestsOfKind("checkDataExchange"_s).constFirst().value("module"_s).toString(),
            module);
        dialog->close();
        QTRY_VERIFY(!dialog);
    }
}

void TestRowRecord::websiteOfTheRowsModule_data()
{
    extrasOpensTheRowsModule_data();
}

void TestRowRecord::websiteOfTheRowsModule()
{
    QFETCH(int, sortColumn);
    sortBy(sortColumn);
    for (int row = 0; row < tableRowCount(table()); ++row) {
        QString expected = "http://"_s + cellText(table(), row, IpColumn);
        if (moduleOfRow(row) != "Q"_s)
            expected += "/index.htm"_s;
        pick(row, 0, "Go to website"_s);
        QCOMPARE(browser.urls.size(), 1);
        QCOMPARE(browser.urls.takeFirst().toString(), expected);
    }
}

void TestRowRecord::menuOutlivesATableRebuild_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("rescan"); // else the address dialog's rebuild
    QTest::addColumn<bool>("acts"); // on the module the menu was opened on

    for (const QString &action : {"Copy to clipboard"_s, "Go to website"_s}) {
        // The records stay: the action finds the module's row again.
        QTest::addRow("%s, table rebuilt", qPrintable(action)) << action << false << true;
        // The records are freed: the action does nothing.
        QTest::addRow("%s, new scan", qPrintable(action)) << action << true << false;
    }
}

// A rebuild frees the table's items while the menu is open; the action
// must not use the item that was clicked.
void TestRowRecord::menuOutlivesATableRebuild()
{
    QFETCH(QString, action);
    QFETCH(bool, rescan);
    QFETCH(bool, acts);

    // Sorted by name, the pair's second module (Q) is on the first row.
    sortBy(NameColumn, Qt::AscendingOrder);
    QCOMPARE(moduleOfRow(0), "Q"_s);
    const QString mac = cellText(table(), 0, MacColumn);
    QGuiApplication::clipboard()->setText("before"_s);

    pick(0, MacColumn, action, [&] {
        if (rescan) {
            QVERIFY(scan());
        } else {
            window->SortTable();
        }
    });
    if (action == "Copy to clipboard"_s) {
        QCOMPARE(QGuiApplication::clipboard()->text(), acts ? mac : "before"_s);
    } else if (acts) {
        QCOMPARE(browser.urls.size(), 1);
        QCOMPARE(browser.urls.first().toString(), "http://10.0.0.12"_s);
    } else {
        QVERIFY(browser.urls.isEmpty());
    }
}

QTEST_MAIN(TestRowRecord)
#include "tst_rowrecord.moc"
