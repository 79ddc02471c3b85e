#include "app/mainwindow.h"
#include "tests/support/gui/modalanswerer.h"
#include "tests/support/gui/nestedloopwatch.h"
#include "tests/support/gui/tablecells.h"
#include "tests/support/net/netnsguard.h"
#include "tests/support/net/simplant.h"

#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

// The choice of interfaces end to end: the main window in the second PC
// namespace (pc2a 10.1.0.1 to the plant's plant1, pc2b 10.2.0.1 to plant2)
// asks, the user ticks, and the scan broadcasts on the ticked links only.
// voriza-sim's log names the plant interface each request came in on.

namespace {

QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

} // namespace

class TestInterfaceScan : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void scanUsesTheChosenInterfaces_data();
    void scanUsesTheChosenInterfaces();

private:
    QTemporaryDir settingsDir;
};

void TestInterfaceScan::initTestCase()
{
    REQUIRE_TEST_NAMESPACE();
    QVERIFY2(QNetworkInterface::interfaceFromName("pc2b"_s).isValid(),
             "runs in the second PC namespace (NAMESPACE pc2)");
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(settingsDir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
}

void TestInterfaceScan::scanUsesTheChosenInterfaces_data()
{
    QTest::addColumn<QList<int>>("ticked");
    QTest::addColumn<QStringList>("senders");
    QTest::addColumn<QStringList>("plantInterfaces");

    QTest::newRow("pc2b only") << QList<int> {1} << QStringList {"10.2.0.1"_s}
                               << QStringList {"plant2"_s};
    QTest::newRow("pc2a only") << QList<int> {0} << QStringList {"10.1.0.1"_s}
                               << QStringList {"plant1"_s};
    QTest::newRow("both") << QList<int> {0, 1} << QStringList {"10.1.0.1"_s, "10.2.0.1"_s}
                          << QStringList {"plant1"_s, "plant2"_s};
}

void TestInterfaceScan::scanUsesTheChosenInterfaces()
{
    QFETCH(QList<int>, ticked);
    QFETCH(QStringList, senders);
    QFETCH(QStringList, plantInterfaces);

    SimPlant plant;
    QVERIFY2(plant.start(SimPlant::fleet(
                 {SimPlant::module("A"_s, "10.1.0.20"_s), SimPlant::module("B"_s, "10.2.0.20"_s)})),
             qPrintable(plant.errorString()));

    ModalAnswerer answerer;
    answerer.expectDialog([&ticked](QWidget *dialog) {
        auto *list = dialog->findChild<QListWidget *>("listWidget"_s);
        for (int i = 0; i < list->count(); ++i)
            list->item(i)->setCheckState(ticked.contains(i) ? Qt::Checked : Qt::Unchecked);
        QTest::mouseClick(dialog->findChild<QPushButton *>("B_Close"_s), Qt::LeftButton);
    });
    // From the start through the choice to the first table, the window's
    // code runs no event loop of its own.
    NestedLoopWatch watch;
    MainWindow window;
    window.start();
    VERIFY_ANSWERED(answerer);
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    auto *scanButton = window.findChild<QToolButton *>("B_GetDevices"_s);
    plant.resetLog();
    QTest::mouseClick(scanButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(scanButton->isEnabled() && scanButton->text() == "Scan Network"_s,
                             5000);

    const QList<QJsonObject> discoveries
        = plant.requestsOfKind("discovery"_s, SimPlant::WithCopies);
    QVERIFY(!discoveries.isEmpty());
    QSet<QString> from;
    QSet<QString> arrivedOn;
    for (const QJsonObject &request : discoveries) {
        from.insert(request.value("from"_s).toString());
        arrivedOn.insert(request.value("interface"_s).toString());
    }
    QStringList fromList = from.values();
    QStringList arrivedList = arrivedOn.values();
    fromList.sort();
    arrivedList.sort();
    QCOMPARE(fromList, senders);
    QCOMPARE(arrivedList, plantInterfaces);
    // Each chosen link: ten sends, each a subnet-directed and a limited broadcast.
    QCOMPARE(discoveries.size(), 20 * senders.size());
    QVERIFY(tableRowCount(window.findChild<QTableView *>("Table"_s)) > 0);
    QCOMPARE(watch.nested, 0);
}

int main(int argc, char *argv[])
{
    DepthApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestInterfaceScan test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_interfacescan.moc"
