#include "app/mainwindow.h"
#include "protocol/nx4data.h"
#include "tests/support/gui/tablecells.h"
#include "tests/support/net/netnsguard.h"
#include "tests/support/net/simplant.h"

#include <QDesktopServices>
#include <QMenu>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

// "Go to website" on rows of a real scan: voriza-sim in the plant namespace
// supplies the records, among them one whose software update is running.

namespace {

QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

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

class TestWebsite : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void opensTheModulesPage_data();
    void opensTheModulesPage();

private:
    // Right-clicks the row's cell in that column and picks "Go to website";
    // the URL handed to the desktop, or an empty one.
    QUrl goToWebsite(int row, int column);
    QTableView *table() { return window->findChild<QTableView *>("Table"_s); }

    SimPlant plant;
    UrlCatcher browser;
    QScopedPointer<MainWindow> window;
};

void TestWebsite::initTestCase()
{
    REQUIRE_TEST_NAMESPACE();
    QStandardPaths::setTestModeEnabled(true);
    QDesktopServices::setUrlHandler("http"_s, &browser, "open");
    // A is listed first, B (updating) second, C third; their names sort
    // them otherwise: "SW-Upate running" < "a-station" < "b-station".
    QJsonObject a;
    a.insert("name"_s, "b-station"_s);
    QJsonObject b;
    b.insert("swUpdate"_s, true);
    QJsonObject c;
    c.insert("name"_s, "a-station"_s);
    QVERIFY2(plant.start(SimPlant::fleet({SimPlant::module("A"_s, "10.0.0.11"_s, a),
                                          SimPlant::module("B"_s, "10.0.0.12"_s, b),
                                          SimPlant::module("C"_s, "10.0.0.13"_s, c)})),
             qPrintable(plant.errorString()));
}

void TestWebsite::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler("http"_s);
}

void TestWebsite::init()
{
    window.reset(new MainWindow);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.data()));
    auto *scanButton = window->findChild<QToolButton *>("B_GetDevices"_s);
    QTest::mouseClick(scanButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(scanButton->isEnabled() && tableRowCount(table()) == 3, 10000);
    QCOMPARE(cellText(table(), 1, 4), "10.0.0.12"_s);
    QVERIFY(window->modules().at(1).swUpdateRunning);
    browser.urls.clear();
}

void TestWebsite::cleanup()
{
    window.reset();
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
}

QUrl TestWebsite::goToWebsite(int row, int column)
{
    QTableView *t = table();
    const QPoint inViewport = cellRect(t, row, column).center();
    QTimer picker;
    QObject::connect(&picker, &QTimer::timeout, [&picker] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible())
            return;
        picker.stop();
        QAction *website = menu->actions().value(0);
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(website).center());
    });
    picker.start(20);
    QCursor::setPos(t->viewport()->mapToGlobal(inViewport));
    emit t->customContextMenuRequested(inViewport);
    // The menu is open now; its action runs once the picker has clicked it.
    if (!QTest::qWaitFor([&] { return !picker.isActive() && !QApplication::activePopupWidget(); }))
        return QUrl();
    return browser.urls.size() == 1 ? browser.urls.takeFirst() : QUrl();
}

void TestWebsite::opensTheModulesPage_data()
{
    QTest::addColumn<int>("sortColumn");
    QTest::addColumn<QStringList>("urls"); // one per row, top to bottom

    const QString a = "http://10.0.0.11/index.htm"_s;
    const QString b = "http://10.0.0.12"_s; // no index page during an update
    const QString c = "http://10.0.0.13/index.htm"_s;
    QTest::newRow("as scanned") << -1 << QStringList {a, b, c};
    QTest::newRow("sorted by device name") << 3 << QStringList {b, c, a};
}

void TestWebsite::opensTheModulesPage()
{
    QFETCH(int, sortColumn);
    QFETCH(QStringList, urls);

    if (sortColumn >= 0)
        table()->sortByColumn(sortColumn, Qt::AscendingOrder);
    for (int row = 0; row < urls.size(); ++row) {
        // Any cell of the row will do; the page is the row's.
        for (int column : {0, 3, 14}) {
            const QUrl url = goToWebsite(row, column);
            QCOMPARE(url.toString(), urls.at(row));
        }
    }
}

QTEST_MAIN(TestWebsite)
#include "tst_website.moc"
