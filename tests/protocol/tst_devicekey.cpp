/*
 * Tests the loader of the device key and IV: parsing hex digits into a fixed number of bytes, the
 * secrets taken from build values or from environment overrides, and the list of problems found in
 * the environment. The same binary serves as test runner and as child. When a marker variable is
 * set, main only loads the secrets and prints them, so each environment case starts a fresh
 * process whose output the parent inspects. The problems cases instead set and clear the variables
 * in this process around a direct call.
 */
#include "protocol/devicekey.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <cstdio>

// The key and IV0 come from the build and may be overridden per run by the
// environment. Each case runs this binary again as a child with the
// variables set, because the secrets are loaded once per process.
class TestDeviceKey : public QObject
{
    Q_OBJECT

private slots:
    void parseHexSecret_data();
    void parseHexSecret();
    void environment_data();
    void environment();
    void problems_data();
    void problems();
};

namespace {

// Marker that turns this binary into the child; only whether it is set matters, not its value.
const char ChildVariable[] = "TST_DEVICEKEY_CHILD";
// Lowered because the child prints the loaded bytes through toHex, which writes lower-case digits,
// so the expected lines match byte for byte.
const QByteArray BuildKey = QByteArray(NX4_DEVICE_KEY_BUILD).toLower();
const QByteArray BuildIv = QByteArray(NX4_DEVICE_IV_BUILD).toLower();

// The child reports what it loaded, and its debug log, on standard output;
// standard error is left to the loader's own complaint.
int runChild()
{
    // Sends every Qt message to standard output behind a "log: " prefix, so the parent can tell
    // the debug log apart from the key and iv lines and from standard error.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
        std::printf("log: %s\n", message.toLocal8Bit().constData());
    });
    // This call is where the child loads the secrets, reading whatever environment the parent gave
    // it.
    const DeviceSecrets &secrets = deviceSecrets();
    std::printf("key: %s\niv: %s\n", secrets.key.toHex().constData(),
                secrets.iv.toHex().constData());
    // Exit code 0 even when a value is refused; the parent judges refusal from standard error and
    // the log.
    return 0;
}

} // namespace

void TestDeviceKey::parseHexSecret_data()
{
    QTest::addColumn<QByteArray>("digits");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<QByteArray>("secret");

    // A valid row needs exactly twice as many hex digits as bytes, in either case; here eight
    // digits give four bytes. Every failing row expects a null QByteArray, so nothing partial is
    // returned.
    QTest::newRow("lower case") << QByteArray("00ff7a10") << 4 << QByteArray("\x00\xff\x7a\x10", 4);
    QTest::newRow("upper case") << QByteArray("00FF7A10") << 4 << QByteArray("\x00\xff\x7a\x10", 4);
    QTest::newRow("one digit short") << QByteArray("00ff7a1") << 4 << QByteArray();
    QTest::newRow("one digit too many") << QByteArray("00ff7a100") << 4 << QByteArray();
    // Ten digits are an even count, so this row tests the upper bound apart from the odd-length
    // rows.
    QTest::newRow("one byte too many") << QByteArray("00ff7a1000") << 4 << QByteArray();
    QTest::newRow("not a hex digit") << QByteArray("00fg7a10") << 4 << QByteArray();
    // Eight characters, the right length, so only the x makes it fail.
    QTest::newRow("0x prefix") << QByteArray("0x00ff7a") << 4 << QByteArray();
    // Eight characters again, so the blank alone causes the refusal.
    QTest::newRow("blank inside") << QByteArray("00ff 7a1") << 4 << QByteArray();
    QTest::newRow("empty") << QByteArray() << 4 << QByteArray();
    // The build key must parse to 32 bytes, which is what fromHex gives for it.
    QTest::newRow("full key") << BuildKey << 32 << QByteArray::fromHex(BuildKey);
}

void TestDeviceKey::parseHexSecret()
{
    QFETCH(QByteArray, digits);
    QFETCH(int, bytes);
    QFETCH(QByteArray, secret);

    QCOMPARE(::parseHexSecret(digits, bytes), secret);
}

void TestDeviceKey::environment_data()
{
    QTest::addColumn<QByteArray>("variable"); // empty: neither is set
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("iv");
    QTest::addColumn<bool>("refused");

    // Upper-case digits are accepted and come back lower case, because the child prints them
    // through toHex.
    const QByteArray otherKey = QByteArray(64, 'A');
    const QByteArray otherIv = QByteArray("0123456789abcdef0123456789ABCDEF");
    QTest::newRow("built-in values")
        << QByteArray() << QByteArray() << BuildKey << BuildIv << false;
    QTest::newRow("key from the environment")
        << QByteArray("NX4_DEVICE_KEY") << otherKey << otherKey.toLower() << BuildIv << false;
    // The leading blank and the trailing line feed are trimmed before the digits are checked.
    QTest::newRow("IV from the environment, blank around it")
        << QByteArray("NX4_DEVICE_IV") << QByteArray(" " + otherIv + "\n") << BuildKey
        << otherIv.toLower() << false;
    // 62 valid digits plus two non-digits: the length is right but the characters are wrong, so
    // the build values stay in use.
    QTest::newRow("key that is no hex")
        << QByteArray("NX4_DEVICE_KEY") << QByteArray(QByteArray(62, '7') + "zz") << BuildKey
        << BuildIv << true;
    // 62 digits are 31 bytes, one short of the key's 32.
    QTest::newRow("key one byte short")
        << QByteArray("NX4_DEVICE_KEY") << QByteArray(62, 'b') << BuildKey << BuildIv << true;
    // 64 digits would fit a key, but the IV takes 32, so it is refused and the build IV is kept.
    QTest::newRow("IV of a key's length")
        << QByteArray("NX4_DEVICE_IV") << QByteArray(64, 'c') << BuildKey << BuildIv << true;
#ifndef Q_OS_WIN // its environment holds no empty variable: setting one removes it
    QTest::newRow("empty key") << QByteArray("NX4_DEVICE_KEY") << QByteArray() << BuildKey
                               << BuildIv << true;
#endif
}

void TestDeviceKey::environment()
{
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, iv);
    QFETCH(bool, refused);

    // Starts from the parent's environment but removes both overrides, so values set where the
    // tests run cannot leak into rows that expect the build values.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("NX4_DEVICE_KEY"));
    environment.remove(QStringLiteral("NX4_DEVICE_IV"));
    environment.insert(QString::fromLatin1(ChildVariable), QStringLiteral("1"));
    // An empty name marks the built-in row, and nothing extra is set; a name with an empty value
    // still sets the variable.
    if (!variable.isEmpty())
        environment.insert(QString::fromLatin1(variable), QString::fromLatin1(value));

    QProcess child;
    child.setProcessEnvironment(environment);
    // Text mode: a Windows child's line ends are CR LF.
    child.start(QCoreApplication::applicationFilePath(), {},
                QIODevice::ReadWrite | QIODevice::Text);
    // Ten seconds bounds a hanging child; on timeout the process's error string is shown.
    QVERIFY2(child.waitForFinished(10000), qPrintable(child.errorString()));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    const QList<QByteArray> output = child.readAllStandardOutput().split('\n');
    const QByteArray errors = child.readAllStandardError();

    // Compared as whole lines, so a printed value that merely starts with the expected one does
    // not pass.
    QVERIFY(output.contains("key: " + key));
    QVERIFY(output.contains("iv: " + iv));
    if (!refused) {
        QCOMPARE(errors, QByteArray());
        return;
    }
    // Standard error and the log must both carry the complaint, which starts with the variable's
    // name, e.g. "NX4_DEVICE_KEY must be".
    const QByteArray complaint = variable + " must be";
    QVERIFY2(errors.contains(complaint), errors.constData());
    bool logged = false;
    for (const QByteArray &line : output)
        logged = logged || (line.startsWith("log: ") && line.contains(complaint));
    QVERIFY(logged);
    // Neither the refused value nor the one used instead is ever shown.
    for (const QByteArray &secret : {value, key, iv}) {
        // The empty-key row has an empty value, which every text contains, so it is skipped.
        if (secret.isEmpty())
            continue;
        QVERIFY(!errors.contains(secret));
        // Only log lines are searched, because the key and iv lines print the values in use by
        // design.
        for (const QByteArray &line : output)
            QVERIFY(!line.startsWith("log: ") || !line.contains(secret));
    }
}

void TestDeviceKey::problems_data()
{
    QTest::addColumn<QByteArray>("key"); // null: unset
    QTest::addColumn<QByteArray>("iv");
    QTest::addColumn<QStringList>("problems");

    const QByteArray key = QByteArray(64, 'b');
    const QByteArray iv = QByteArray(32, 'C');
    // A null QByteArray unsets the variable; with neither set, no problem is reported and the
    // build values apply.
    QTest::newRow("neither set") << QByteArray() << QByteArray() << QStringList();
    QTest::newRow("both well-formed") << key << iv << QStringList();
    QTest::newRow("blank around them") << " " + key + "\n"
                                       << "\t" + iv << QStringList();
    // With the IV null, only the key's problem is listed.
    QTest::newRow("key one digit short")
        << key.left(63) << QByteArray()
        << QStringList {
               QStringLiteral("NX4_DEVICE_KEY must be 64 hexadecimal digits, but it has 63 "
                              "characters.")};
#ifndef Q_OS_WIN // its environment holds no empty variable
    // QByteArray("") is empty but not null, so the set lambda puts it instead of unsetting it.
    QTest::newRow("key set but empty")
        << QByteArray("") << iv
        << QStringList {QStringLiteral(
               "NX4_DEVICE_KEY must be 64 hexadecimal digits, but it has 0 characters.")};
#endif
    // Index 6 becomes g; the message counts characters from one, so it names character 7.
    QTest::newRow("IV with a letter that is no digit")
        << QByteArray() << QByteArray(iv).replace(6, 1, "g")
        << QStringList {QStringLiteral(
               "NX4_DEVICE_IV must be 32 hexadecimal digits, but character 7 is no hexadecimal "
               "digit.")};
    QTest::newRow("IV of a key's length")
        << QByteArray() << key
        << QStringList {QStringLiteral(
               "NX4_DEVICE_IV must be 32 hexadecimal digits, but it has 64 characters.")};
    // The key's problem comes first, then the IV's. "0x" plus 62 digits is 64 characters, the
    // right length, so the report names character 2, the x.
    QTest::newRow("both malformed")
        << QByteArray("0x" + key.left(62)) << iv.left(31)
        << QStringList {
               QStringLiteral("NX4_DEVICE_KEY must be 64 hexadecimal digits, but character 2 is "
                              "no hexadecimal digit."),
               QStringLiteral(
                   "NX4_DEVICE_IV must be 32 hexadecimal digits, but it has 31 characters.")};
}

// Read from the environment as it is at the call, in this process.
void TestDeviceKey::problems()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, iv);
    QFETCH(QStringList, problems);

    // Null means unset; any other value, empty included, is put as it is.
    const auto set = [](const char *variable, const QByteArray &value) {
        if (value.isNull())
            qunsetenv(variable);
        else
            qputenv(variable, value);
    };
    set("NX4_DEVICE_KEY", key);
    set("NX4_DEVICE_IV", iv);
    const QStringList found = deviceSecretProblems();
    // Cleared before the comparison, because a failing QCOMPARE returns at once and would leave
    // the variables set for later rows and tests.
    qunsetenv("NX4_DEVICE_KEY");
    qunsetenv("NX4_DEVICE_IV");
    QCOMPARE(found, problems);
    // Nothing of a value shows: no run of four of its characters.
    for (const QByteArray &value : {key.trimmed(), iv.trimmed()}) {
        // Windows of four characters taken from the trimmed value; a value shorter than four is
        // not checked.
        for (int i = 0; i + 4 <= value.size(); ++i)
            QVERIFY(!found.join(QLatin1Char(' ')).contains(QString::fromLatin1(value.mid(i, 4))));
    }
}

int main(int argc, char *argv[])
{
    // The child path runs before any QCoreApplication exists, and it prints and returns without
    // the test framework.
    if (qEnvironmentVariableIsSet(ChildVariable))
        return runChild();
    QCoreApplication app(argc, argv);
    TestDeviceKey test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_devicekey.moc"
