#include "app/mainwindow.h"
#include "tests/support/net/netnsguard.h"

#include <QtTest>

// The address entries the main window takes at start-up, in the namespaces
// scripts/test creates: lo is ignored, and every interface with an IPv4
// broadcast address is taken without asking.
class TestInterfaces : public QObject
{
    Q_OBJECT

private slots:
    void usableInterfacesAreTaken();
};

void TestInterfaces::usableInterfacesAreTaken()
{
    QString why;
    if (!NetnsGuard::inTestNamespace(&why))
        QFAIL(qPrintable(QStringLiteral("needs the test namespaces: ") + why));

    QTest::ignoreMessage(QtDebugMsg, "Ignore lo");
    MainWindow window;
    QStringList addresses;
    for (const QNetworkAddressEntry &entry : window.selectedAddressEntries())
        addresses.append(entry.ip().toString() + QLatin1Char('/')
                         + QString::number(entry.prefixLength()));
    QCOMPARE(addresses, QString::fromLatin1(EXPECTED_ENTRIES).split(QLatin1Char(' ')));
}

QTEST_MAIN(TestInterfaces)
#include "tst_interfaces.moc"
