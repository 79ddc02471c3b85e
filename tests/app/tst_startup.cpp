/*
 * Tests the start-up helpers in Startup, partly by calling them in-process and partly by running
 * the tool binary through QProcess with the offscreen platform and debug logging. The process
 * tests read stderr until "Product Name" appears or the process exits; that line belongs to the
 * system information, which the tool logs once it has taken over the signals. They then check what
 * they care about: user arguments kept from Qt, termination signals giving exit code 0, a
 * malformed device key giving exit code 1. The in-process tests cover matching passwords against
 * SHA-512 hex digests, service mode switching Extras buttons, the logged lines, embedded
 * resources, font substitution, and device-key checks whose message boxes ModalAnswerer answers.
 * main hands QApplication only argv[0].
 */
#include "app/mainwindow.h"
#include "app/service/extras.h"
#include "app/startup.h"
#include "protocol/nx4data.h"
#include "protocol/servicepassword.h"
#include "tests/support/gui/modalanswerer.h"
#include "tests/support/net/netnsguard.h"
#include "tests/support/testpassword.h"
#include "tests/support/testpath.h"

#include <QApplication>
#include <QFont>
#include <QFontInfo>
#include <QImage>
#include <QProcess>
#include <QResource>
#include <QToolButton>
#include <QtTest>

#include <csignal>

namespace {

QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

// Digests of passwords known to these tests only (sha512sum of the bytes).
const QByteArray TestDigest = "bab366e6e6e818bbfcbc6f4ecf5c57a2e85bcaf81aed57c5190f1ddfd480adad"
                              "c61138a4a40255d001143109a7de97ac6a141c3f08f017a4fca0d7b56343e5b1";
// Paired with TestDigest: isServicePassword accepts it against that digest, and serviceDigest() in
// this build equals TestDigest.
const QByteArray TestPassword = TestServicePassword;
// "Prüfung" in Latin-1 bytes.
const QByteArray Latin1Digest = "381eef1095ae4ccb5568ebfe6e7577c62d847d765a98c28368c3bedfbca0a053"
                                "4c7b347bab5cf98518a790d945a0c0b6934f53f0b1693bf793a7c9daba51b249";

// Filled by collect while it is installed as the message handler; systemInfoIsLogged clears it
// first.
QStringList logLines;

// Type and context are ignored, so every message counts, whatever its level.
void collect(QtMsgType, const QMessageLogContext &, const QString &message)
{
    logLines.append(message);
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

public:
    // Set by main from argv[0] before qExec runs the tests.
    QString executable;

private slots:
    void applicationObjectSeesOnlyTheExecutable();
    void userArgumentsNeverReachTheTool();
    void terminationSignalClosesTheTool_data();
    void terminationSignalClosesTheTool();
    void isServicePassword_data();
    void isServicePassword();
    void hasServicePassword_data();
    void hasServicePassword();
    void testBuildHasADigestOfItsOwn();
    void passwordSwitchesTheServiceButtonsOn_data();
    void passwordSwitchesTheServiceButtonsOn();
    void systemInfoIsLogged();
    void resources_data();
    void resources();
    void iconIsStoredCompressed();
    void narrowFontIsSubstituted();
    void malformedDeviceKeyRefusesToStart_data();
    void malformedDeviceKeyRefusesToStart();
    void malformedDeviceKeyEndsTheToolWithAFailure();
    void wellFormedDeviceKeyStarts();
};

void TestStartup::applicationObjectSeesOnlyTheExecutable()
{
    // Options given to the test binary for QTest must not show up among the application's own
    // arguments.
    QCOMPARE(QCoreApplication::arguments(), QStringList {executable});
#ifdef Q_OS_WIN
    QCOMPARE(QGuiApplication::platformName(), "windows"_s);
#else
    // The platform still matching QT_QPA_PLATFORM, and left-to-right layout below, show that no
    // -platform or -reverse from the command line reached Qt.
    QCOMPARE(QGuiApplication::platformName(), qEnvironmentVariable("QT_QPA_PLATFORM"));
    QCOMPARE(QGuiApplication::layoutDirection(), Qt::LeftToRight);
#endif
}

void TestStartup::userArgumentsNeverReachTheTool()
{
    QString why;
    if (!NetnsGuard::inTestNamespace(&why))
        QFAIL(qPrintable("the tool only runs inside the test namespaces: "_s + why));

    // Were these handed to Qt, the platform plug-in could not be loaded and
    // the tool would abort before logging anything.
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform needs no display; the logging rule turns on debug output so the
    // system information reaches stderr.
    environment.insert("QT_QPA_PLATFORM"_s, "offscreen"_s);
    environment.insert("QT_LOGGING_RULES"_s, "default.debug=true"_s);
    // A Windows program with windows logs to the debugger unless told
    // otherwise.
    environment.insert("QT_FORCE_STDERR_LOGGING"_s, "1"_s);
    tool.setProcessEnvironment(environment);
    // Keeps stderr on its own channel so readAllStandardError sees only the log.
    tool.setProcessChannelMode(QProcess::SeparateChannels);
    tool.start(testPath("VORIZA_BINARY"),
               {"-platform"_s, "no-such-platform"_s, "-reverse"_s, "anything"_s});
    QVERIFY2(tool.waitForStarted(), qPrintable(tool.errorString()));

    QByteArray log;
    // Each poll appends what stderr has produced since the last one; the wait ends on the product
    // line, on the tool exiting, or after 30 seconds.
    QTRY_VERIFY_WITH_TIMEOUT((log += tool.readAllStandardError()).contains("Product Name")
                                 || tool.state() == QProcess::NotRunning,
                             30000);
    // The state is read before kill(), which would make the check meaningless.
    const bool running = tool.state() == QProcess::Running;
    tool.kill();
    tool.waitForFinished();
    QVERIFY2(running, log.constData());
    QVERIFY(log.contains("System Info:"));
    QVERIFY(!log.contains("no-such-platform"));
}

void TestStartup::terminationSignalClosesTheTool_data()
{
    QTest::addColumn<int>("signalNumber");

    QTest::newRow("SIGTERM, the session ends") << int(SIGTERM);
    QTest::newRow("SIGINT, Ctrl+C in its terminal") << int(SIGINT);
#ifdef Q_OS_UNIX
    QTest::newRow("SIGHUP, its terminal closes") << int(SIGHUP);
#endif
}

void TestStartup::terminationSignalClosesTheTool()
{
#ifndef Q_OS_UNIX
    QSKIP("only Unix has these signals");
#else
    QFETCH(int, signalNumber);
    QString why;
    if (!NetnsGuard::inTestNamespace(&why))
        QFAIL(qPrintable("the tool only runs inside the test namespaces: "_s + why));

    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM"_s, "offscreen"_s);
    environment.insert("QT_LOGGING_RULES"_s, "default.debug=true"_s);
    tool.setProcessEnvironment(environment);
    tool.start(testPath("VORIZA_BINARY"), QStringList());
    QVERIFY2(tool.waitForStarted(), qPrintable(tool.errorString()));

    // The system information is logged once the signals are taken over.
    QByteArray log;
    QTRY_VERIFY_WITH_TIMEOUT((log += tool.readAllStandardError()).contains("Product Name")
                                 || tool.state() == QProcess::NotRunning,
                             30000);
    QVERIFY2(tool.state() == QProcess::Running, log.constData());
    // The signal goes straight to the tool's process id; ::kill returns 0 once it has been sent.
    QCOMPARE(::kill(pid_t(tool.processId()), signalNumber), 0);
    QTRY_VERIFY_WITH_TIMEOUT(tool.state() == QProcess::NotRunning, 30000);
    log += tool.readAllStandardError();
    // A normal exit with code 0 shows the signal was handled and the tool shut down on its own,
    // rather than being killed by the signal.
    QVERIFY2(tool.exitStatus() == QProcess::NormalExit, log.constData());
    QCOMPARE(tool.exitCode(), 0);
#endif
}

void TestStartup::isServicePassword_data()
{
    QTest::addColumn<QByteArray>("argument");
    QTest::addColumn<QByteArray>("digest");
    QTest::addColumn<bool>("match");

    // Matching is exact and case-sensitive on both sides: a different case, a trailing blank, an
    // empty argument or an upper-case digest all fail.
    QTest::newRow("password") << TestPassword << TestDigest << true;
    QTest::newRow("other case") << QByteArray("wartung-test-1") << TestDigest << false;
    QTest::newRow("trailing blank") << TestPassword + ' ' << TestDigest << false;
    QTest::newRow("empty") << QByteArray() << TestDigest << false;
    QTest::newRow("digest in upper case") << TestPassword << TestDigest.toUpper() << false;
    // Arguments arrive as UTF-8 and are hashed as Latin-1.
    QTest::newRow("UTF-8 argument, Latin-1 digest") << QByteArray("Pr\xc3\xbc"
                                                                  "fung")
                                                    << Latin1Digest << true;
    // The same word as raw Latin-1 bytes is invalid UTF-8, so it does not hash to the Latin-1
    // digest.
    QTest::newRow("Latin-1 bytes are no UTF-8") << QByteArray("Pr\xfc"
                                                              "fung")
                                                << Latin1Digest << false;
}

void TestStartup::isServicePassword()
{
    QFETCH(QByteArray, argument);
    QFETCH(QByteArray, digest);
    QFETCH(bool, match);
    QCOMPARE(Startup::isServicePassword(argument, digest), match);
}

void TestStartup::hasServicePassword_data()
{
    QTest::addColumn<QByteArrayList>("arguments");
    QTest::addColumn<bool>("serviceMode");

    QTest::newRow("no arguments") << QByteArrayList {} << false;
    // The password is found at any position, even after options and their values.
    QTest::newRow("password third of several")
        << QByteArrayList {"-x", "y", TestPassword, "z"} << true;
    QTest::newRow("password first of several") << QByteArrayList {TestPassword, "a", "b"} << true;
    QTest::newRow("password twice") << QByteArrayList {TestPassword, TestPassword} << true;
    QTest::newRow("case variant") << QByteArrayList {"a", "b", "WARTUNG-TEST-1"} << false;
    QTest::newRow("other arguments only")
        << QByteArrayList {"--service", "-platform", "x"} << false;
}

void TestStartup::hasServicePassword()
{
    QFETCH(QByteArrayList, arguments);
    QFETCH(bool, serviceMode);

    // Builds a null-terminated argv as main would receive it; the count given excludes the
    // terminating null.
    QByteArray executable = "voriza";
    QVector<char *> argv {executable.data()};
    for (QByteArray &argument : arguments)
        argv.append(argument.data());
    argv.append(nullptr);
    QCOMPARE(Startup::hasServicePassword(argv.size() - 1, argv.data(), TestDigest), serviceMode);
    // The digest the entry point uses: this test build's own.
    QCOMPARE(Startup::hasServicePassword(argv.size() - 1, argv.data(), serviceDigest()),
             serviceMode);
}

void TestStartup::testBuildHasADigestOfItsOwn()
{
    // Linked from voriza_testservicedigest, not the product's setting.
    QCOMPARE(serviceDigest(), TestDigest);
    // The test password is accepted and a similar one is rejected.
    QVERIFY(checkServicePassword(TestPassword));
    QVERIFY(!checkServicePassword("Wartung-Test-2"));
}

void TestStartup::passwordSwitchesTheServiceButtonsOn_data()
{
    QTest::addColumn<QByteArray>("argument");
    QTest::addColumn<bool>("serviceMode");

    QTest::newRow("password") << TestPassword << true;
    QTest::newRow("no password") << QByteArray("Wartung") << false;
}

void TestStartup::passwordSwitchesTheServiceButtonsOn()
{
    QFETCH(QByteArray, argument);
    QFETCH(bool, serviceMode);

    // What the entry point does with its arguments, up to the service window
    // of a module: the service-only buttons follow the decision.
    QByteArray executable = "voriza";
    // Two real arguments plus the terminating null, so argc is 2.
    char *argv[] = {executable.data(), argument.data(), nullptr};
    MainWindow window;
    // Starting from false makes the final state depend only on the password decision.
    window.setServiceMode(false);
    if (Startup::hasServicePassword(2, argv, serviceDigest()))
        window.setServiceMode(true);
    QCOMPARE(window.isServiceMode(), serviceMode);

    // Only the address is set, which is enough for Extras to be built and its buttons inspected.
    ModuleSnapshot device;
    device.address.ipAddress = QHostAddress(QStringLiteral("10.0.0.11"));
    auto *extras = new Extras(&window, device, window.dialogContext());
    for (const char *name : {"B_Get_Mac", "B_Reboot", "B_FwVersion", "B_ChangeProtIp"}) {
        auto *button = extras->findChild<QToolButton *>(QLatin1String(name));
        QVERIFY2(button, name);
        QCOMPARE(button->isEnabled(), serviceMode);
    }
    // Deleted explicitly while its parent window still exists.
    delete extras;
}

void TestStartup::systemInfoIsLogged()
{
    logLines.clear();
    // The previous handler is put back at once, so later output in the run goes where it did
    // before.
    const QtMessageHandler previous = qInstallMessageHandler(collect);
    Startup::logSystemInfo();
    qInstallMessageHandler(previous);

    // One header line and one line for each of the four labels.
    QCOMPARE(logLines.size(), 5);
    QCOMPARE(logLines.at(0), "System Info:"_s);
    const QStringList labels
        = {"\tCPU Arch: "_s, "\tKernel Type: "_s, "\tKernel Version: "_s, "\tProduct Name: "_s};
    const QStringList values = {QSysInfo::currentCpuArchitecture(), QSysInfo::kernelType(),
                                QSysInfo::kernelVersion(), QSysInfo::prettyProductName()};
    for (int i = 0; i < labels.size(); ++i) {
        QVERIFY2(logLines.at(i + 1).startsWith(labels.at(i)), qPrintable(logLines.at(i + 1)));
        // Each value must close the line, enclosed in double quotes.
        QVERIFY2(logLines.at(i + 1).endsWith(QLatin1Char('"') + values.at(i) + QLatin1Char('"')),
                 qPrintable(logLines.at(i + 1)));
    }
}

void TestStartup::resources_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("imageSize");

    // Images are also loaded and measured; fonts get an invalid size, so only their presence in
    // the resources is checked.
    QTest::newRow("header") << ":/Logos/Logos/Header Korva Webpage.png"_s << QSize(1400, 113);
    QTest::newRow("logo") << ":/Logos/Logos/NX4_blau 256.png"_s << QSize(256, 256);
    QTest::newRow("icon") << ":/Logos/Logos/nx4.ico"_s << QSize(64, 64);
    QTest::newRow("narrow font") << ":/fonts/fonts/ARIALN.TTF"_s << QSize();
    QTest::newRow("regular font") << ":/fonts/fonts/Ubuntu-R.ttf"_s << QSize();
    QTest::newRow("bold font") << ":/fonts/fonts/Ubuntu-B.ttf"_s << QSize();
}

void TestStartup::resources()
{
    QFETCH(QString, path);
    QFETCH(QSize, imageSize);
    QVERIFY(QFile::exists(path));
    if (imageSize.isValid())
        QCOMPARE(QImage(path).size(), imageSize);
}

void TestStartup::iconIsStoredCompressed()
{
    const QResource icon(":/Logos/Logos/nx4.ico"_s);
    QVERIFY(icon.isValid());
    // The icon must be stored compressed with zlib in the resources.
    QCOMPARE(icon.compressionAlgorithm(), QResource::ZlibCompression);
}

void TestStartup::narrowFontIsSubstituted()
{
    // Registers the substitute that the checks below rely on.
    Startup::registerFonts();
    QVERIFY(QFont::substitutes("Arial Narrow"_s)
                .contains("Liberation Sans Narrow"_s, Qt::CaseInsensitive));
    QFont designed("Arial Narrow"_s);
    designed.setPointSize(12);
    const QFontInfo used(designed);
    // If the designed font is installed it is used as is; otherwise Qt must fall back to the
    // registered substitute.
    if (used.family() != "Arial Narrow"_s) // not installed here
        QCOMPARE(used.family(), "Liberation Sans Narrow"_s);
#ifndef Q_OS_WIN
    // Off Windows the application's default font is expected to be this family.
    QCOMPARE(QFontInfo(QApplication::font()).family(), "Liberation Sans"_s);
#endif
}

void TestStartup::malformedDeviceKeyRefusesToStart_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("problem");

    // 63 characters: the length is wrong before any digit is looked at.
    QTest::newRow("key one digit short")
        << QByteArray("NX4_DEVICE_KEY") << QByteArray(63, 'd')
        << "NX4_DEVICE_KEY must be 64 hexadecimal digits, but it has 63 characters."_s;
    // left(32) drops the last digit, so the length is right and only the blank fails; it sits at
    // index 22, which the message reports as character 23, counting from 1.
    QTest::newRow("IV with a blank inside")
        << QByteArray("NX4_DEVICE_IV") << QByteArray("00112233445566778899aa bbccddeeff").left(32)
        << "NX4_DEVICE_IV must be 32 hexadecimal digits, but character 23 is no hexadecimal "
           "digit."_s;
}

// Started with a malformed key, the tool says which variable is wrong and
// why, and does not start: with the build's key instead, every encrypted
// command would only time out.
void TestStartup::malformedDeviceKeyRefusesToStart()
{
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, value);
    QFETCH(QString, problem);

    // The title and the full text are fixed: the cause, then what to do.
    ModalAnswerer boxes;
    boxes.expect("Device Key"_s,
                 problem
                     + "\n\nCorrect it, or unset it to use the value the tool was built with. The "
                       "tool ends now."_s);
    // The variable is removed right after the call, so later tests see the build's own values.
    qputenv(variable.constData(), value);
    const bool usable = Startup::deviceSecretsUsable();
    qunsetenv(variable.constData());
    QVERIFY(!usable);
    VERIFY_ANSWERED(boxes);
    QCOMPARE(boxes.seen().constFirst().icon, QMessageBox::Critical);
    QCOMPARE(boxes.seen().constFirst().defaultButton, QMessageBox::Ok);
    // The box must not echo the start of the rejected value.
    QVERIFY(!boxes.seen().constFirst().text.contains(QString::fromLatin1(value.left(8))));
}

// The tool itself: the box is up (its text is in the log), nothing else
// starts, and once the box is closed the tool ends with a failure status.
void TestStartup::malformedDeviceKeyEndsTheToolWithAFailure()
{
#ifndef Q_OS_UNIX
    QSKIP("closes the box with a termination signal");
#else
    QString why;
    if (!NetnsGuard::inTestNamespace(&why))
        QFAIL(qPrintable("the tool only runs inside the test namespaces: "_s + why));
    // 63 hexadecimal digits, one short of the 64 required.
    const QString value = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde"_s;
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM"_s, "offscreen"_s);
    environment.insert("QT_LOGGING_RULES"_s, "default.debug=true"_s);
    environment.insert("NX4_DEVICE_KEY"_s, value);
    tool.setProcessEnvironment(environment);
    tool.start(testPath("VORIZA_BINARY"), QStringList());
    QVERIFY2(tool.waitForStarted(), qPrintable(tool.errorString()));

    QByteArray log;
    // The problem text in the log shows the box has been reached.
    QTRY_VERIFY_WITH_TIMEOUT(
        (log += tool.readAllStandardError()).contains("NX4_DEVICE_KEY must be 64 hexadecimal")
            || tool.state() == QProcess::NotRunning,
        30000);
    QVERIFY2(tool.state() == QProcess::Running, log.constData());
    // As the user closing the box: the termination signal closes every window.
    QCOMPARE(::kill(pid_t(tool.processId()), SIGTERM), 0);
    QTRY_VERIFY_WITH_TIMEOUT(tool.state() == QProcess::NotRunning, 30000);
    log += tool.readAllStandardError();
    QVERIFY2(tool.exitStatus() == QProcess::NormalExit, log.constData());
    // Exit code 1 is the failure status the tool ends with after refusing the key.
    QCOMPARE(tool.exitCode(), 1);
    // The log must not contain the start of the rejected key either.
    QVERIFY(!log.contains(value.left(16).toLatin1()));
#endif
}

void TestStartup::wellFormedDeviceKeyStarts()
{
    ModalAnswerer boxes; // no box may come
    // With no variable set, the values the build carries must pass.
    QVERIFY(Startup::deviceSecretsUsable());
    // Upper-case hexadecimal digits are accepted too.
    qputenv("NX4_DEVICE_KEY", QByteArray(64, 'A'));
    qputenv("NX4_DEVICE_IV", QByteArray(32, '0'));
    const bool usable = Startup::deviceSecretsUsable();
    qunsetenv("NX4_DEVICE_KEY");
    qunsetenv("NX4_DEVICE_IV");
    QVERIFY(usable);
    VERIFY_ANSWERED(boxes);
}

int main(int argc, char *argv[])
{
    // The application object is built as the tool builds it; the test
    // functions' own options (argv) go to QTest only.
    Startup::ApplicationArguments applicationArguments(argv[0]);
    // ApplicationArguments is declared before app, so the argc and argv it holds outlive the
    // application object, as QApplication requires.
    QApplication app(applicationArguments.argc, applicationArguments.argv);
    TestStartup test;
    test.executable = QString::fromLocal8Bit(argv[0]);
    // QTest gets the real argv, so its own options still work.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startup.moc"
