#include "app/mainwindow.h"
#include "tests/support/gui/modalanswerer.h"
#include "tests/support/net/netnsguard.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

// The address entries the main window takes at start-up in the first PC
// namespace of scripts/test: lo is ignored, and pc0 is the one interface
// with an IPv4 broadcast address, so it is taken without asking.
class TestInterfaces : public QObject
{
    Q_OBJECT

private slots:
    void oneCandidateIsTakenWithoutAsking();
};

void TestInterfaces::oneCandidateIsTakenWithoutAsking()
{
    QString why;
    if (!NetnsGuard::inTestNamespace(&why))
        QFAIL(qPrintable(QStringLiteral("needs the test namespaces: ") + why));

    QTemporaryDir settingsDir;
    QVERIFY(settingsDir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    // A stored choice that names no interface here: were it read, nothing
    // would be ticked.
    QString settingsFile;
    {
        QSettings settings(QStringLiteral("Korva Automation GmbH"), QStringLiteral("NX4+ Voriza"));
        settings.setValue(QStringLiteral("Interfaces/selection"),
                          QVariantList {QStringLiteral("02:00:00:00:00:99")});
        settings.sync();
        settingsFile = settings.fileName();
    }
    QFile file(settingsFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    const QDateTime modified = QFileInfo(settingsFile).lastModified();
    file.close();

    ModalAnswerer noBoxes; // fails on any modal dialog
    QTest::ignoreMessage(QtDebugMsg, "Ignore lo");
    {
        MainWindow window;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QStringList addresses;
        for (const QNetworkAddressEntry &entry : window.selectedAddressEntries())
            addresses.append(entry.ip().toString() + QLatin1Char('/')
                             + QString::number(entry.prefixLength()));
        QCOMPARE(addresses, QStringList {QStringLiteral("10.0.0.1/24")});
    }
    VERIFY_ANSWERED(noBoxes);

    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    QCOMPARE(QFileInfo(settingsFile).lastModified(), modified);
    QCOMPARE(QDir(settingsDir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList {QStringLiteral("Korva Automation GmbH")});
}

QTEST_MAIN(TestInterfaces)
#include "tst_interfaces.moc"
