/*
 * Pins the byte layout of requests sent to the modules and of the answers read back, using
 * Telegram, cryptPayload and the bare AES-CBC cipher. A request starts with a fixed header line,
 * the target address and a signed RAND line. A plain command ends in a NUL and is cut to
 * Telegram::BufferSize. An encrypted command carries a 16-byte random block and the zero-padded
 * command, has no terminating NUL, and is refused when it would not fit. cryptPayload(false, ...)
 * encrypts and cryptPayload(true, ...) decrypts, adding one to sixteen zero bytes of padding.
 * Answer parsing is checked on plain text, on encrypted parts behind Telegram::ReplyMarker, on cut
 * blocks and on arbitrary datagrams.
 */
#include "protocol/aescbc.h"
#include "protocol/devicekey.h"
#include "protocol/telegram.h"

#include <QRandomGenerator>
#include <QSet>
#include <QTest>

// Telegrams as the modules read them, byte for byte, and the answer text that
// a datagram from anyone on the segment turns into.
class TestTelegram : public QObject
{
    Q_OBJECT

private slots:
    void discoveryRequest();
    void plainCommand_data();
    void plainCommand();
    void plainCommandIsCutToTheBuffer();
    void encryptedCommand_data();
    void encryptedCommand();
    void encryptedCommandThatWouldNotFitIsRefused();
    void roundTrip_data();
    void roundTrip();
    void payloadFollowsTheRandomBlockScheme();
    void everyEncryptionHasAFreshRandomBlock();
    void answerText_data();
    void answerText();
    void answerBytes_data();
    void answerBytes();
    void partialBlockKeepsTheWholeOnes();
    void hostileDatagram_data();
    void hostileDatagram();
};

namespace {

// Every request is built for this address, so the expected telegrams carry it as their third line.
const QHostAddress Target(QStringLiteral("10.0.0.5"));

QByteArray bytes(const char *text)
{
    return QByteArray(text);
}

// A plain telegram carries its terminating NUL.
QByteArray withNul(const char *text)
{
    return QByteArray(text) + '\0';
}

// Deterministic filler with every byte value, NULs included.
QByteArray junk(int size, quint32 seed)
{
    // The generator is seeded, so the same size and seed always give the same bytes.
    QRandomGenerator generator(seed);
    QByteArray out(size, '\0');
    for (char &c : out)
        c = char(generator.bounded(256));
    return out;
}

// Padded length is the next multiple of 16 strictly above the length: 15 becomes 16, 16 becomes 32
// and 0 becomes 16. At least one zero byte therefore always follows the text.
int paddedLength(int length)
{
    return 16 * (length / 16) + 16;
}

// The expected decryption of an encrypted text is the text followed by its zero padding.
QByteArray zeroPadded(const QByteArray &text)
{
    return text + QByteArray(paddedLength(text.size()) - text.size(), '\0');
}

// Builds an encrypted answer datagram: header lines, the marker, then the encrypted text with its
// leading random block.
QByteArray encryptedAnswer(const QByteArray &text)
{
    return bytes("KorvaNX4\n\n10.0.0.1\nRAND: 5\n ") + Telegram::ReplyMarker
        + cryptPayload(false, text);
}

} // namespace

void TestTelegram::discoveryRequest()
{
    // Exactly ten bytes: the header line and its NUL, nothing more.
    QCOMPARE(Telegram::discoveryRequest(), QByteArray("KorvaNX4\n\0", 10));
}

void TestTelegram::plainCommand_data()
{
    QTest::addColumn<qint32>("rand");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("telegram");

    // An extra newline follows the command, so the telegram ends with an empty line before the
    // NUL.
    QTest::newRow("positive RAND") << 12345 << bytes("STD_DATA\n")
                                   << withNul("KorvaNX4\n\n10.0.0.5\nRAND: 12345\n STD_DATA\n\n");
    QTest::newRow("negative RAND keeps its sign")
        << -2147483647 - 1 << bytes("Get Mac\n")
        << withNul("KorvaNX4\n\n10.0.0.5\nRAND: -2147483648\n Get Mac\n\n");
    QTest::newRow("empty command")
        << 0 << QByteArray() << withNul("KorvaNX4\n\n10.0.0.5\nRAND: 0\n \n");
    QTest::newRow("a NUL ends the command")
        << 7 << QByteArray("Reboot\n\0junk", 12)
        << withNul("KorvaNX4\n\n10.0.0.5\nRAND: 7\n Reboot\n\n");
}

void TestTelegram::plainCommand()
{
    QFETCH(qint32, rand);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, telegram);

    QCOMPARE(Telegram::plainCommand(Target, rand, command), telegram);
}

void TestTelegram::plainCommandIsCutToTheBuffer()
{
    // 2000 bytes far exceed the buffer, so the command must be truncated.
    const QByteArray command(2000, 'x');
    const QByteArray telegram = Telegram::plainCommand(Target, 1, command);

    // The result fills the buffer exactly and ends in the NUL. Every byte between the head and
    // that NUL is a command byte.
    QCOMPARE(telegram.size(), Telegram::BufferSize);
    QCOMPARE(telegram.back(), '\0');
    const QByteArray head = bytes("KorvaNX4\n\n10.0.0.5\nRAND: 1\n ");
    QCOMPARE(telegram.left(head.size()), head);
    QCOMPARE(telegram.mid(head.size(), Telegram::BufferSize - 1 - head.size()),
             QByteArray(Telegram::BufferSize - 1 - head.size(), 'x'));
}

void TestTelegram::encryptedCommand_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<int>("encryptedLength"); // random block and command part

    // The encrypted length is 16 for the random block plus the padded command length: 0, 1 and 15
    // bytes pad to one block, 16 bytes to two, and 32 bytes to three.
    QTest::newRow("0 bytes") << QByteArray() << 16 + 16;
    QTest::newRow("1 byte") << bytes("x") << 16 + 16;
    QTest::newRow("15 bytes") << bytes("Get Mac\nReboot\n") << 16 + 16;
    QTest::newRow("16 bytes") << bytes("Blink: 5000\nXXX\n") << 16 + 32;
    QTest::newRow("32 bytes") << QByteArray(32, 'c') << 16 + 48;
}

void TestTelegram::encryptedCommand()
{
    QFETCH(QByteArray, command);
    QFETCH(int, encryptedLength);

    // A negative RAND checks that the sign also reaches the header of an encrypted telegram.
    const QByteArray telegram = Telegram::encryptedCommand(Target, -42, command);

    const QByteArray head = bytes("KorvaNX4\n\n10.0.0.5\nRAND: -42\n EncryptedData: ");
    QCOMPARE(telegram.left(head.size()), head);
    // No NUL follows the encrypted part: the length says where it ends.
    QCOMPARE(telegram.size(), head.size() + encryptedLength);
    // Decrypting everything after the head yields the command with its zero padding.
    QCOMPARE(cryptPayload(true, telegram.mid(head.size())), zeroPadded(command));
}

void TestTelegram::encryptedCommandThatWouldNotFitIsRefused()
{
    const int head = bytes("KorvaNX4\n\n10.0.0.5\nRAND: 1\n EncryptedData: ").size();
    // The longest command whose padded part still fits the buffer, and the
    // shortest that needs one more block than there is room for.
    const int room = (Telegram::BufferSize - head - 16) / 16 * 16;
    // room is a multiple of 16. fits, at room - 1 bytes, pads to exactly room, while tooLong, at
    // room bytes, pads to room + 16, one block beyond the space left.
    const QByteArray fits(room - 1, 'x');
    const QByteArray tooLong(room, 'x');

    const QByteArray telegram = Telegram::encryptedCommand(Target, 1, fits);
    QCOMPARE(telegram.size(), head + 16 + room);
    QVERIFY(telegram.size() <= Telegram::BufferSize);
    // A command that does not fit gives an empty result, not a truncated telegram.
    QVERIFY(Telegram::encryptedCommand(Target, 1, tooLong).isEmpty());
}

void TestTelegram::roundTrip_data()
{
    QTest::addColumn<QByteArray>("command");

    // Lengths on both sides of the block boundaries, filled with random bytes that include NULs.
    for (const int length : {0, 1, 15, 16, 17, 31, 32, 100, 980})
        QTest::addRow("%d bytes", length) << junk(length, quint32(length));
    QTest::newRow("address change text")
        << bytes("Change_IP:            IP-Addr Service:\t10.0.0.9 \n             NetMask:\t\t\t"
                 "255.255.255.0 \n             Default Gateway:\t10.0.0.254 \n             "
                 "DHCP: Disable\n");
}

void TestTelegram::roundTrip()
{
    QFETCH(QByteArray, command);

    const QByteArray encrypted = cryptPayload(false, command);
    // The encrypted form is the random block plus the padded text; 17 bytes, for example, give 16
    // + 32 = 48.
    QCOMPARE(encrypted.size(), 16 + paddedLength(command.size()));
    QCOMPARE(cryptPayload(true, encrypted), zeroPadded(command));
}

// Checked against the bare cipher: the first block is AES(R xor IV0) under
// IV0, and the command part is chained from V = R xor IV0.
void TestTelegram::payloadFollowsTheRandomBlockScheme()
{
    const DeviceSecrets &secrets = deviceSecrets();
    const QByteArray command = bytes("Set Device Name: Station 4\n");
    const QByteArray encrypted = cryptPayload(false, command);

    // With a zero IV, CBC decryption of one block is the block cipher's own
    // inverse, which yields R xor IV0 = V.
    const QByteArray vector
        = AesCbc::aes256Cbc(true, secrets.key, QByteArray(16, '\0'), encrypted.left(16));
    QByteArray random(16, '\0');
    // XORing V with IV0 recovers R, the random block before encryption.
    for (int i = 0; i < 16; ++i)
        random[i] = char(vector.at(i) ^ secrets.iv.at(i));

    // Re-encrypting R under IV0 must reproduce the first block, and decrypting the rest with V as
    // IV must give the padded command.
    QCOMPARE(AesCbc::aes256Cbc(false, secrets.key, secrets.iv, random), encrypted.left(16));
    QCOMPARE(AesCbc::aes256Cbc(true, secrets.key, vector, encrypted.mid(16)), zeroPadded(command));
}

void TestTelegram::everyEncryptionHasAFreshRandomBlock()
{
    const QByteArray command = bytes("Reboot\n");
    QSet<QByteArray> randomBlocks;
    QSet<QByteArray> commandParts;
    // The command part is chained from V, so a fresh random block also changes it; both sets must
    // therefore reach 50 distinct entries.
    for (int i = 0; i < 50; ++i) {
        const QByteArray encrypted = cryptPayload(false, command);
        randomBlocks.insert(encrypted.left(16));
        commandParts.insert(encrypted.mid(16));
        QCOMPARE(cryptPayload(true, encrypted), zeroPadded(command));
    }
    QCOMPARE(randomBlocks.size(), 50);
    QCOMPARE(commandParts.size(), 50);
}

void TestTelegram::answerText_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QByteArray>("text");

    const QByteArray answer = bytes("Serial No: 001002003004005\nRAND: 17\nIP-Addr: 10.0.0.20\n"
                                    "Typestring: KORVA Remote IO CPU 8157\n");
    QTest::newRow("plain answer passes through") << answer << answer;
    // 41 bytes with a NUL after the first line; only that line comes back.
    QTest::newRow("plain answer ends at its first NUL")
        << QByteArray("Data_Exchange: Enable\n\0IP-Addr: 1.2.3.4\n", 41)
        << bytes("Data_Exchange: Enable\n");
    QTest::newRow("empty datagram") << QByteArray() << QByteArray();
    // Binary data that begins with a zero byte yields empty text.
    QTest::newRow("five binary MACs end at the first zero byte")
        << QByteArray::fromHex("001a2b3c4d5e 001a2b3c4d5f 00") << QByteArray();
    QTest::newRow("encrypted answer") << encryptedAnswer(answer) << answer;
    // A 16-byte text fills a block exactly, so a whole block of padding follows and is dropped.
    QTest::newRow("encrypted answer of 16 bytes")
        << encryptedAnswer(bytes("Data_Exchange: 1")) << bytes("Data_Exchange: 1");
    QTest::newRow("encrypted answer ends at its first NUL")
        << encryptedAnswer(QByteArray("Error: refused\n\0tail", 20)) << bytes("Error: refused\n");
    // The marker is still found when the datagram starts with it directly.
    QTest::newRow("marker without its leading blank")
        << QByteArray(Telegram::ReplyMarker + cryptPayload(false, answer)) << answer;
    // No text comes back when the marker has nothing after it, fewer than 16 bytes after it, or
    // only the random block.
    QTest::newRow("marker at the very end") << bytes("KorvaNX4\n EncryptedData: ") << QByteArray();
    QTest::newRow("encrypted part shorter than a block")
        << bytes("KorvaNX4\n EncryptedData: 12345") << QByteArray();
    QTest::newRow("encrypted part of only the random block")
        << QByteArray(bytes("EncryptedData: ") + cryptPayload(false, QByteArray()).left(16))
        << QByteArray();
}

void TestTelegram::answerText()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QByteArray, text);

    QCOMPARE(Telegram::answerText(datagram), text);
}

// Binary answers (Get Mac) are read whole: NULs and, when encrypted, the
// zero padding up to the block stay in.
void TestTelegram::answerBytes_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QByteArray>("bytes");

    const QByteArray macs
        = QByteArray::fromHex("001a2b3c4d5e 001a2b3c4d5f 001a2b3c4d60 001a2b3c4d61 001a2b3c4d62");
    QTest::newRow("plain MACs") << macs << macs;
    // 30 bytes of addresses pad to 32, so answerBytes also returns the two padding zeros.
    QTest::newRow("encrypted MACs")
        << encryptedAnswer(macs) << QByteArray(macs + QByteArray(2, '\0'));
    // Text without a marker passes through unchanged.
    QTest::newRow("plain text") << bytes("Get Mac: OK\n") << bytes("Get Mac: OK\n");
    QTest::newRow("empty datagram") << QByteArray() << QByteArray();
}

void TestTelegram::answerBytes()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QByteArray, bytes);

    QCOMPARE(Telegram::answerBytes(datagram), bytes);
}

// The whole blocks of a part cut short decrypt as sent; only the partial one
// is garbage, zero-padded before decryption and cut back to what was sent.
void TestTelegram::partialBlockKeepsTheWholeOnes()
{
    // 19 bytes pad to 32, making the encrypted part 16 + 32 = 48 bytes. Cutting 12 leaves the
    // random block, one whole block and 4 bytes of the next.
    const QByteArray full = encryptedAnswer(bytes("ABCDEFGHIJKLMNOPQRS"));
    const QByteArray cut = full.left(full.size() - 12);

    const QByteArray text = Telegram::answerText(cut);
    // The whole block decrypts to the first 16 letters, and the 4-byte remainder can add at most 4
    // more.
    QVERIFY2(text.startsWith("ABCDEFGHIJKLMNOP"), text.toHex().constData());
    QVERIFY(text.size() <= 16 + 4);
}

void TestTelegram::hostileDatagram_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<int>("maxTextLength");

    const QByteArray marker = Telegram::ReplyMarker;
    // 23 bytes are the random block plus 7, so at most 7 bytes of text.
    QTest::newRow("encrypted part of 23 bytes") << QByteArray(marker + junk(23, 1)) << 7;
    QTest::newRow("encrypted part of 31 bytes") << QByteArray(marker + junk(31, 2)) << 15;
    // Without a marker the datagram is read as plain text, so its size is the bound.
    QTest::newRow("65,500 bytes without marker") << junk(65500, 3) << 65500;
    QTest::newRow("65,500 bytes of text") << QByteArray(65500, 'A') << 65500;
    // Behind a marker, the bound is what follows the marker minus the 16-byte random block.
    QTest::newRow("65,500 bytes behind a marker")
        << QByteArray(marker + junk(65500 - marker.size(), 4)) << 65500 - marker.size() - 16;
    // A marker with nothing after it gives no text, even after 65485 bytes of letters.
    QTest::newRow("marker as the last 15 of 65,500 bytes")
        << QByteArray(QByteArray(65485, 'A') + marker) << 0;
    // Fourteen bytes of the 15-byte marker do not count as a marker, so all 114 bytes are read as
    // plain text.
    QTest::newRow("marker one byte short at the end")
        << QByteArray(QByteArray(100, 'A') + marker.left(14)) << 114;
    // Only the first marker counts: 15 + 40 bytes follow it, and removing the 16-byte random block
    // leaves 39.
    QTest::newRow("two markers") << QByteArray(marker + marker + junk(40, 5)) << 39;
    QTest::newRow("marker after a NUL")
        << QByteArray(QByteArray(1, '\0') + marker + junk(3, 6)) << 0;
}

// Anyone on the segment can send anything: the text may be meaningless, but
// it is never longer than what was sent and never carries a NUL.
void TestTelegram::hostileDatagram()
{
    QFETCH(QByteArray, datagram);
    QFETCH(int, maxTextLength);

    const QByteArray text = Telegram::answerText(datagram);
    QVERIFY2(text.size() <= maxTextLength, qPrintable(QString::number(text.size())));
    QVERIFY(!text.contains('\0'));
}

// QTEST_APPLESS_MAIN runs the slots without creating any application object.
QTEST_APPLESS_MAIN(TestTelegram)
#include "tst_telegram.moc"
