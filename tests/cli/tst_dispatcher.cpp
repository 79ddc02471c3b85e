/*
 * Runs runCli, the whole voriza-cli command line, in process with its output and error streams
 * caught in buffers. Each test checks the exit status, the text, and which stream each message
 * went to. Cases cover version and help, usage errors for command options and targets, the service
 * password from the environment or typed at a prompt, and a malformed NX4_DEVICE_KEY. Any variable
 * a test sets is removed again so that no later test sees it.
 */
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/dispatcher.h"
#include "cli/exitstatus.h"
#include "tests/support/testpassword.h"
#include "version.h"

#include <QBuffer>
#include <QtTest>

// The command line of voriza-cli up to the point where a command would
// scan: help, version, usage errors, the service password. Nothing here
// opens a socket.

namespace {

QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

// The exit status of one run and both streams, decoded from the local 8-bit encoding.
struct Run
{
    int status = -1;
    QString out;
    QString err;
};

// input: what the user types on the "terminal"; a null one means there is
// no terminal.
Run run(const QStringList &arguments, const QByteArray &input = QByteArray())
{
    // Both buffers are only written to during the run; their text is read back through data()
    // afterwards, which needs no read access.
    QBuffer out;
    QBuffer err;
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    Run result;
    {
        // The console lives only inside this block, so it is destroyed before the buffers are
        // read.
        Console console(&out, &err, input);
        // The program name comes first as in a real argv, so arguments holds only what follows it.
        result.status = runCli(QStringList {"voriza-cli"_s} + arguments, console);
    }
    result.out = QString::fromLocal8Bit(out.data());
    result.err = QString::fromLocal8Bit(err.data());
    return result;
}

} // namespace

class TestDispatcher : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test function, so a password set by one data row of
    // serviceFunctionsNeedThePassword does not reach the next row or test.
    void init() { qunsetenv("VORIZA_SERVICE_PASSWORD"); }
    void version();
    void toolHelpListsEveryCommand();
    void everyCommandHasItsHelp();
    void usageErrors_data();
    void usageErrors();
    void serviceFunctionsNeedThePassword_data();
    void serviceFunctionsNeedThePassword();
    void passwordIsAskedOnATerminal();
    void malformedDeviceKeyIsRefused();
};

void TestDispatcher::version()
{
    // Both spellings must print the same single line on standard output: the tool name and the
    // built-in version.
    for (const QString &option : {"--version"_s, "-v"_s}) {
        const Run r = run({option});
        QCOMPARE(r.status, int(ExitSuccess));
        QCOMPARE(r.out, "voriza-cli "_s + QStringLiteral(VORIZA_VERSION) + "\n"_s);
    }
}

void TestDispatcher::toolHelpListsEveryCommand()
{
    const Run r = run({"--help"_s});
    QCOMPARE(r.status, int(ExitSuccess));
    QVERIFY(r.out.startsWith("Usage: voriza-cli [options] COMMAND"_s));
    // Each command from commandTable must appear indented by two blanks and followed by a blank,
    // so a name that is only the start of a longer one does not count.
    for (const CommandEntry &entry : commandTable())
        QVERIFY2(r.out.contains("  "_s + QLatin1String(entry.name) + QLatin1Char(' ')), entry.name);
    QVERIFY(r.out.contains("  5  time-out"_s));

    // Without a command the same help goes to standard error, as a usage error.
    const Run bare = run({});
    QCOMPARE(bare.status, int(ExitUsage));
    QVERIFY(bare.out.isEmpty());
    QVERIFY(bare.err.contains("Commands:"_s));
}

void TestDispatcher::everyCommandHasItsHelp()
{
    for (const CommandEntry &entry : commandTable()) {
        const QString name = QLatin1String(entry.name);
        // Help after a command name succeeds for every command, even one such as blink that
        // refuses to run without a target.
        const Run r = run({name, "--help"_s});
        QCOMPARE(r.status, int(ExitSuccess));
        QVERIFY2(r.out.startsWith("Usage: voriza-cli "_s + name + " [options]"_s),
                 qPrintable(r.out));
        QVERIFY2(r.out.contains("--interface <NAME>"_s), qPrintable(name));
        QVERIFY2(r.out.contains(QLatin1String(entry.summary)), qPrintable(name));
    }
}

void TestDispatcher::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    // Each message is matched as a part of standard error, so a row may give only the telling
    // words, as "one TARGET" or "--seconds" do.
    QTest::newRow("unknown command")
        << QStringList {"frobnicate"_s} << "Unknown command \"frobnicate\"."_s;
    QTest::newRow("unknown tool option")
        << QStringList {"--colour"_s} << "Unknown option 'colour'."_s;
    QTest::newRow("unknown command option")
        << QStringList {"scan"_s, "--colour"_s} << "Unknown option 'colour'."_s;
    QTest::newRow("unknown format") << QStringList {"scan"_s, "--format"_s, "xml"_s}
                                    << "Unknown format \"xml\": table, csv or json."_s;
    QTest::newRow("scan with a target")
        << QStringList {"scan"_s, "10.0.0.21"_s} << "scan takes no arguments."_s;
    QTest::newRow("blink without target") << QStringList {"blink"_s} << "one TARGET"_s;
    QTest::newRow("blink for no time")
        << QStringList {"blink"_s, "10.0.0.21"_s, "--seconds"_s, "0"_s} << "--seconds"_s;
    QTest::newRow("malformed target") << QStringList {"blink"_s, "filler-01"_s}
                                      << "\"filler-01\" is no CPU serial number, MAC address or "
                                         "IP address."_s;
    QTest::newRow("set-address without address")
        << QStringList {"set-address"_s, "10.0.0.21"_s} << "--dhcp"_s;
    QTest::newRow("set-address, DHCP and an address")
        << QStringList {"set-address"_s, "10.0.0.21"_s, "--dhcp"_s, "--ip"_s, "10.0.0.40"_s}
        << "--dhcp takes no addresses."_s;
    QTest::newRow("set-name against the rules")
        << QStringList {"set-name"_s, "10.0.0.21"_s, "filler-"_s}
        << "The Devicename must match the RFC 1034 (DNS) specificaton!"_s;
    QTest::newRow("set-name with a blank")
        << QStringList {"set-name"_s, "10.0.0.21"_s, "filler 1"_s}
        << "The maximum total length is limited to 240 characters."_s;
    QTest::newRow("watch interval shorter than a scan")
        << QStringList {"watch"_s, "--interval"_s, "0.5"_s}
        << "--interval wants seconds, at least 0.85 (the length of a scan) and at most 86400."_s;
    QTest::newRow("watch interval not a number")
        << QStringList {"watch"_s, "--interval"_s, "5s"_s} << "--interval wants seconds"_s;
    QTest::newRow("watch without misses")
        << QStringList {"watch"_s, "--misses"_s, "0"_s} << "--misses wants a whole number"_s;
    QTest::newRow("watch format") << QStringList {"watch"_s, "--format"_s, "json"_s}
                                  << "Unknown format \"json\": table or jsonl."_s;
    QTest::newRow("set-name without name")
        << QStringList {"set-name"_s, "10.0.0.21"_s} << "a TARGET and a NAME"_s;
}

void TestDispatcher::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const Run r = run(arguments);
    // Every row must give ExitUsage and leave standard output empty.
    QCOMPARE(r.status, int(ExitUsage));
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QVERIFY(r.out.isEmpty());
}

void TestDispatcher::serviceFunctionsNeedThePassword_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("password"); // null: not set
    QTest::addColumn<QString>("message");

    // Five service commands, with two rows each: one leaves VORIZA_SERVICE_PASSWORD unset and
    // expects the message to name it, and one sets a wrong password.
    for (const char *command : {"reboot", "versions", "mac", "protocol-address", "stop-update"}) {
        const QString name = QLatin1String(command);
        QTest::addRow("%s without password", command)
            << name << QByteArray() << "VORIZA_SERVICE_PASSWORD"_s;
        QTest::addRow("%s with a wrong one", command)
            << name << QByteArray("Wartung-Test-2") << "Wrong service password."_s;
    }
}

void TestDispatcher::serviceFunctionsNeedThePassword()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, password);
    QFETCH(QString, message);
    // A null password leaves the variable unset, since init() cleared it.
    if (!password.isNull())
        qputenv("VORIZA_SERVICE_PASSWORD", password);
    // Refused before anything is scanned: no socket is needed to see it.
    const Run r = run({command, "10.0.0.21"_s});
    QCOMPARE(r.status, int(ExitUsage));
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
}

void TestDispatcher::passwordIsAskedOnATerminal()
{
    // No variable is set and input is given, so the tool prompts on standard error and takes
    // "Wartung" as the typed password, which is wrong.
    const Run wrong = run({"reboot"_s, "10.0.0.21"_s}, "Wartung\n");
    QCOMPARE(wrong.status, int(ExitUsage));
    QVERIFY(wrong.err.startsWith("Service password: "_s));
    QVERIFY(wrong.err.contains("Wrong service password."_s));
    // The password typed is never written back.
    QVERIFY(!wrong.err.contains("Wartung\n"_s));
    QVERIFY(wrong.out.isEmpty());
}

void TestDispatcher::malformedDeviceKeyIsRefused()
{
    // This key is refused as malformed; the message must name the variable without repeating its
    // value.
    qputenv("NX4_DEVICE_KEY", "0123");
    const Run r = run({"scan"_s});
    // Unset right after the run and before any compare, so a failing check that returns early
    // cannot leave the key set for later tests.
    qunsetenv("NX4_DEVICE_KEY");
    QCOMPARE(r.status, int(ExitUsage));
    QVERIFY2(r.err.contains("NX4_DEVICE_KEY"_s), qPrintable(r.err));
    QVERIFY(!r.err.contains("0123"_s));
    // Help needs no key.
    qputenv("NX4_DEVICE_KEY", "0123");
    const Run help = run({"scan"_s, "--help"_s});
    qunsetenv("NX4_DEVICE_KEY");
    QCOMPARE(help.status, int(ExitSuccess));
}

QTEST_GUILESS_MAIN(TestDispatcher)
#include "tst_dispatcher.moc"
