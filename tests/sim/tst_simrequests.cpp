/*
 * Checks the simulator's parsing of incoming datagrams and of the command text inside them, using
 * rows written out by hand. telegram() passes each datagram to Request::parse and checks the form
 * it gets, the command it extracts, and that a problem is reported exactly when the datagram is
 * malformed. command() passes command text to Command::parse and checks the kind's name, whether
 * it was understood, and the parsed fields for the kinds that carry values. Each _data function
 * supplies the rows that Qt Test then runs one by one through the test function of the same name.
 */
#include "sim/cipher.h"
#include "sim/command.h"
#include "sim/request.h"

#include <QtTest>

// The simulator is where the tool's telegrams are checked byte for byte, so
// it must take apart exactly the tool's layout and nothing near it.
class TestSimRequests : public QObject
{
    Q_OBJECT

private slots:
    void telegram_data();
    void telegram();
    void command_data();
    void command();
};

namespace {

// Telegrams as the tool lays them out, written out here by hand.
QByteArray plain(const QByteArray &command)
{
    // The header is 30 bytes, then a blank and the command, then an extra line feed and a NUL;
    // plain("Get Mac\n") ends in "Get Mac\n\n\0". The NUL is added as QByteArray(1, '\0') because
    // a literal "\0" read as a C string stops at the NUL and adds nothing.
    return "KorvaNX4\n\n10.0.0.11\nRAND: -42\n " + command + '\n' + QByteArray(1, '\0');
}

QByteArray encrypted(const QByteArray &command)
{
    // The same 30-byte header is followed by the 16-byte marker " EncryptedData: " and the cipher
    // output, with no trailing NUL, so the cipher output starts at byte 46.
    return "KorvaNX4\n\n10.0.0.11\nRAND: -42\n EncryptedData: " + Cipher::encrypt(command);
}

} // namespace

void TestSimRequests::telegram_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<int>("form");
    QTest::addColumn<QByteArray>("command");

    // The form column is an int, so the enum value is stored as an int to match it.
    const int malformed = Request::Malformed;
    // The length 10 is given so the NUL is kept; the next row shows that without it the datagram
    // is rejected.
    QTest::newRow("discovery") << QByteArray("KorvaNX4\n\0", 10) << int(Request::Discovery)
                               << QByteArray();
    QTest::newRow("discovery without NUL") << QByteArray("KorvaNX4\n") << malformed << QByteArray();
    QTest::newRow("plain") << plain("Get Mac\n") << int(Request::Plain) << QByteArray("Get Mac\n");
    QTest::newRow("plain without NUL")
        << plain("Get Mac\n").chopped(1) << malformed << QByteArray();
    // This is the 30-byte header, 9 bytes of " Get Mac\n" and a NUL, 40 bytes in all, so the line
    // feed that plain() adds before the NUL is missing.
    QTest::newRow("plain without the extra line feed")
        << QByteArray("KorvaNX4\n\n10.0.0.11\nRAND: -42\n Get Mac\n\0", 40) << malformed
        << QByteArray();
    QTest::newRow("plain with a NUL inside")
        << plain(QByteArray("Get\0Mac\n", 8)) << malformed << QByteArray();
    // The command starts straight after the RAND line's line feed instead of after a blank.
    QTest::newRow("no blank before the command")
        << QByteArray("KorvaNX4\n\n10.0.0.11\nRAND: -42\nGet Mac\n\n\0", 41) << malformed
        << QByteArray();
    // Only a minus sign is accepted in front of the RAND value.
    QTest::newRow("RAND with a plus")
        << QByteArray("KorvaNX4\n\n10.0.0.11\nRAND: +42\n Reboot\n\n\0", 41) << malformed
        << QByteArray();
    QTest::newRow("RAND not a number")
        << QByteArray("KorvaNX4\n\n10.0.0.11\nRAND: 4x\n Reboot\n\n\0", 40) << malformed
        << QByteArray();
    // The blank line after "KorvaNX4\n" is missing.
    QTest::newRow("no line feed after the header")
        << QByteArray("KorvaNX4\n10.0.0.11\nRAND: 1\n Reboot\n\n\0", 37) << malformed
        << QByteArray();
    QTest::newRow("encrypted") << encrypted("Blink: 5000\n") << int(Request::Encrypted)
                               << QByteArray("Blink: 5000\n");
    QTest::newRow("encrypted, 16 bytes")
        << encrypted("Get Mac\nGet Mac\n") << int(Request::Encrypted)
        << QByteArray("Get Mac\nGet Mac\n");
    // This cuts the last byte of the cipher output, so its length no longer matches what the
    // encryption produced.
    QTest::newRow("encrypted, a byte short")
        << encrypted("Reboot\n").chopped(1) << malformed << QByteArray();
    // left(62) keeps the 46 header bytes and the first 16 bytes of cipher output.
    QTest::newRow("encrypted, one block")
        << encrypted("Reboot\n").left(62) << malformed << QByteArray();
    QTest::newRow("encrypted, a block too many")
        << encrypted("Reboot\n") + QByteArray(16, 'x') << malformed << QByteArray();
    // The 48 bytes have a plausible length but do not decrypt to a command.
    QTest::newRow("encrypted, garbled")
        << "KorvaNX4\n\n10.0.0.11\nRAND: -42\n EncryptedData: " + QByteArray(48, 'g') << malformed
        << QByteArray();
    QTest::newRow("marker at the end")
        << QByteArray("KorvaNX4\n\n10.0.0.11\nRAND: 1\n EncryptedData: ") << malformed
        << QByteArray();
    // A command of 1100 bytes makes the datagram too long to be accepted.
    QTest::newRow("longer than a telegram")
        << plain(QByteArray(1100, 'x')) << malformed << QByteArray();
}

void TestSimRequests::telegram()
{
    QFETCH(QByteArray, datagram);
    QFETCH(int, form);
    QFETCH(QByteArray, command);
    const Request request = Request::parse(datagram);
    QCOMPARE(int(request.form), form);
    QCOMPARE(request.command, command);
    // The problem text is empty exactly when the row expects a form other than Malformed.
    QCOMPARE(request.problem.isEmpty(), form != Request::Malformed);
    if (form == Request::Plain || form == Request::Encrypted) {
        QCOMPARE(request.target, QByteArray("10.0.0.11"));
        QCOMPARE(request.rand, -42);
    }
}

void TestSimRequests::command_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("understood");

    // The address formats, blanks and tabs spelt out.
    const QByteArray changeIp = "Change_IP:            IP-Addr Service:\t10.0.0.50 \n"
                                "             NetMask:\t\t\t255.255.0.0 \n"
                                "             Default Gateway:\t10.0.255.254 \n"
                                "             DHCP: Disable\n";
    const QByteArray changeAsIp = "Change_AS_IP:            IP-Addr Service:\t10.0.0.160 \n"
                                  "             NetMask:\t\t\t255.255.255.0 \n"
                                  "             Default Gateway:\t0.0.0.0 \n"
                                  "             DHCP: Enable Sync\n";
    QTest::newRow("Change_IP") << changeIp << QStringLiteral("changeIp") << true;
    // One blank fewer after "Change_IP:" is enough for the command to be rejected, although the
    // kind is still recognised.
    QTest::newRow("Change_IP, a blank short")
        << QByteArray(changeIp).replace("Change_IP:            ", "Change_IP:           ")
        << QStringLiteral("changeIp") << false;
    QTest::newRow("Change_IP, a tab short")
        << QByteArray(changeIp).replace("\t\t\t", "\t\t") << QStringLiteral("changeIp") << false;
    QTest::newRow("Change_IP, no blank before the line feed")
        << QByteArray(changeIp).replace("10.0.0.50 \n", "10.0.0.50\n") << QStringLiteral("changeIp")
        << false;
    QTest::newRow("Change_IP, address out of range")
        << QByteArray(changeIp).replace("10.0.0.50", "10.0.0.500") << QStringLiteral("changeIp")
        << false;
    // The full address form accepts only "DHCP: Disable"; enabling DHCP has its own short form,
    // shown in the "DHCP on" rows.
    QTest::newRow("Change_IP, DHCP enabled")
        << QByteArray(changeIp).replace("DHCP: Disable", "DHCP: Enable")
        << QStringLiteral("changeIp") << false;
    QTest::newRow("Change_AS_IP") << changeAsIp << QStringLiteral("changeAsIp") << true;
    QTest::newRow("Change_AS_IP, unknown DHCP mode")
        << QByteArray(changeAsIp).replace("Enable Sync", "Sync") << QStringLiteral("changeAsIp")
        << false;
    // "Change_IP: " followed by only a DHCP line is read as a separate kind.
    QTest::newRow("DHCP on") << QByteArray("Change_IP: \nDHCP: Enable\n")
                             << QStringLiteral("enableDhcp") << true;
    QTest::newRow("DHCP on, sync")
        << QByteArray("Change_IP: \nDHCP: Enable Sync\n") << QStringLiteral("enableDhcp") << true;
    QTest::newRow("state") << QByteArray("Check Data_Exchange State\n")
                           << QStringLiteral("checkDataExchange") << true;
    QTest::newRow("poll") << QByteArray("STD_DATA\n") << QStringLiteral("poll") << true;
    QTest::newRow("DHCP poll") << QByteArray("STD_DATA\nIP_FROM_DHCP\n")
                               << QStringLiteral("dhcpPoll") << true;
    QTest::newRow("blink") << QByteArray("Blink: 5000\n") << QStringLiteral("blink") << true;
    QTest::newRow("blink without a number")
        << QByteArray("Blink: on\n") << QStringLiteral("blink") << false;
    QTest::newRow("name") << QByteArray("Set Device Name: cpu-1.plant\n")
                          << QStringLiteral("setDeviceName") << true;
    QTest::newRow("name over two lines")
        << QByteArray("Set Device Name: a\nb\n") << QStringLiteral("setDeviceName") << false;
    QTest::newRow("upload") << QByteArray("Upload Service File: \n")
                            << QStringLiteral("uploadServiceFile") << true;
    // Without the blank after the colon the text is not recognised as an upload at all, so the
    // kind is unknown.
    QTest::newRow("upload without the blank")
        << QByteArray("Upload Service File:\n") << QStringLiteral("unknown") << false;
    // Without the final line feed even a known command is unknown.
    QTest::newRow("mac without line feed")
        << QByteArray("Get Mac") << QStringLiteral("unknown") << false;
}

void TestSimRequests::command()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, kind);
    QFETCH(bool, understood);
    const Command command = Command::parse(text);
    QCOMPARE(commandName(command.kind), kind);
    // On a mismatch the parser's problem text is printed, which shows why a row was rejected.
    QVERIFY2(command.problem.isEmpty() == understood, qPrintable(command.problem));
    // Rejected rows have no fields worth checking.
    if (!understood)
        return;
    if (kind == QLatin1String("changeIp")) {
        QCOMPARE(command.address, QHostAddress(QStringLiteral("10.0.0.50")));
        QCOMPARE(command.mask, QHostAddress(QStringLiteral("255.255.0.0")));
        QCOMPARE(command.gateway, QHostAddress(QStringLiteral("10.0.255.254")));
    }
    if (kind == QLatin1String("changeAsIp")) {
        QCOMPARE(command.address, QHostAddress(QStringLiteral("10.0.0.160")));
        QCOMPARE(command.dhcp, QByteArray("Enable Sync"));
    }
    if (kind == QLatin1String("blink"))
        QCOMPARE(command.value, 5000);
    if (kind == QLatin1String("setDeviceName"))
        QCOMPARE(command.name, QByteArray("cpu-1.plant"));
}

// No application object is created; these tests only parse byte arrays.
QTEST_APPLESS_MAIN(TestSimRequests)
#include "tst_simrequests.moc"
