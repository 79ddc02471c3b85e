/*
 * Drives a ServiceFileReceiver without a socket. Each stream is a four-byte big-endian signed
 * length followed by that many payload bytes. The bytes go through receive(), and the transfer
 * ends with finish() or is cut off with abandon(). open() takes either an in-memory QBuffer, whose
 * written bytes can be compared, or a file path. With a path, the tests check three things: the
 * target changes only when finish() ends a complete stream, a failure leaves an earlier file as it
 * was and otherwise creates none, and no extra directory entries remain. Table rows pin the exact
 * failureText() for each malformed stream.
 */
#include "protocol/servicefilereceiver.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

// The service-file stream without a socket: bytes in, the file and the
// verdict out.

namespace {

// Lets the tests write QString literals as "text"_s, decoded as UTF-8 using the literal's exact
// length.
QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

using State = ServiceFileReceiver::State;

// Encodes the length header with the most significant byte first, so prefix(10) gives 00 00 00 0A
// and prefix(-10) gives FF FF FF F6.
QByteArray prefix(qint32 length)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(length, bytes.data());
    return bytes;
}

// Deterministic filler. i * 7 alone repeats every 256 bytes, and the i / 251 term adds one every
// 251 bytes, so bytes 256 apart mostly differ.
QByteArray payload(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    // An unopenable file yields a marker text instead of an empty array, so the comparison fails
    // rather than matching an empty expectation.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

QStringList entries(const QTemporaryDir &directory)
{
    // Hidden files are listed as well, so a leftover dot-named file beside the target would show
    // up in the comparisons.
    return QDir(directory.path()).entryList(QDir::Files | QDir::Hidden);
}

} // namespace

class TestServiceFileReceiver : public QObject
{
    Q_OBJECT

private slots:
    void stream_data();
    void stream();
    void fileAppearsOnlyWhenComplete();
    void failureKeepsTheFileSavedBefore_data();
    void failureKeepsTheFileSavedBefore();
    void abandonedTransferLeavesNothing();
    void missingDirectory();
    void nothingIsTakenAfterTheEnd();
};

void TestServiceFileReceiver::stream_data()
{
    // Each row holds the whole stream, whether finish() should succeed, the expected received()
    // count and the exact failure text, which is empty on success.
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<qint64>("received"); // -1: depends on where the stream was cut
    QTest::addColumn<QString>("failure");

    const QByteArray ten = payload(10);
    QTest::newRow("complete") << prefix(10) + ten << true << qint64(10) << QString();
    QTest::newRow("empty file") << prefix(0) << true << qint64(0) << QString();
    QTest::newRow("short") << prefix(11) + ten << false << qint64(10)
                           << "Transfer failed. Received 10 Bytes from 11 Bytes"_s;
    QTest::newRow("one byte too many")
        << prefix(9) + ten << false << qint64(-1)
        << "Transfer failed. The module sent more than the announced 9 Bytes"_s;
    // A negative length is refused once the prefix is read, so none of the ten bytes after it are
    // counted and received stays 0.
    QTest::newRow("negative length")
        << prefix(-10) + ten << false << qint64(0)
        << "Transfer failed. The module announced a length of -10 Bytes"_s;
    QTest::newRow("largest negative length")
        << prefix(std::numeric_limits<qint32>::min()) << false << qint64(0)
        << "Transfer failed. The module announced a length of -2147483648 Bytes"_s;
    // The largest positive length is accepted as a header; with no bytes after it the stream is
    // short rather than invalid.
    QTest::newRow("largest length, nothing after it")
        << prefix(std::numeric_limits<qint32>::max()) << false << qint64(0)
        << "Transfer failed. Received 0 Bytes from 2147483647 Bytes"_s;
    // With fewer than four bytes the length is never known, which gets its own message instead of
    // a byte count.
    QTest::newRow("nothing") << QByteArray() << false << qint64(0)
                             << "Transfer failed. The connection closed before the file's length "
                                "arrived"_s;
    QTest::newRow("three bytes of the prefix")
        << prefix(10).left(3) << false << qint64(0)
        << "Transfer failed. The connection closed before the file's length arrived"_s;
}

// Every way of cutting the stream into two or three segments gives the
// same verdict and the same bytes as the stream in one piece.
void TestServiceFileReceiver::stream()
{
    QFETCH(QByteArray, stream);
    QFETCH(bool, complete);
    QFETCH(qint64, received);
    QFETCH(QString, failure);

    // first and second split the stream into three segments, any of which may be empty. A 14-byte
    // stream gives 15 * 16 / 2 = 120 runs, each with a fresh sink and receiver.
    for (int first = 0; first <= stream.size(); ++first) {
        for (int second = first; second <= stream.size(); ++second) {
            // Labels every check with the cut, such as "4/9", so a failing split can be
            // reproduced.
            const QByteArray cut = QByteArray::number(first) + '/' + QByteArray::number(second);
            QBuffer sink;
            QVERIFY(sink.open(QIODevice::WriteOnly));
            ServiceFileReceiver receiver;
            receiver.open(&sink);
            receiver.receive(stream.left(first));
            receiver.receive(stream.mid(first, second - first));
            receiver.receive(stream.mid(second));
            QVERIFY2(receiver.finish() == complete, cut.constData());
            QVERIFY2(receiver.state() == (complete ? State::Complete : State::Failed),
                     cut.constData());
            if (received >= 0)
                QVERIFY2(receiver.received() == received, cut.constData());
            QVERIFY2(receiver.failureText() == failure, cut.constData());
            // On success the sink holds exactly the payload, which is the stream without its
            // four-byte prefix.
            if (complete)
                QVERIFY2(sink.data() == stream.mid(4), cut.constData());
        }
    }
}

void TestServiceFileReceiver::fileAppearsOnlyWhenComplete()
{
    QTemporaryDir directory;
    const QString path = directory.filePath("service.nx4"_s);
    // An existing file at the target shows whether and when the receiver replaces it.
    writeFile(path, "saved before");
    const QByteArray bytes = payload(100000);

    ServiceFileReceiver receiver;
    QVERIFY2(receiver.open(path), qPrintable(receiver.errorString()));
    // 100000 bytes are announced and 60000 arrive, so the transfer is still in progress.
    QVERIFY(receiver.receive(prefix(bytes.size()) + bytes.left(60000)));
    QCOMPARE(receiver.state(), State::Receiving);
    QCOMPARE(receiver.announced(), bytes.size());
    QCOMPARE(receiver.received(), qint64(60000));
    // Meanwhile the target is still the old file.
    QCOMPARE(fileBytes(path), QByteArray("saved before"));

    QVERIFY(receiver.receive(bytes.mid(60000)));
    // All there, but only the end of the connection makes it the file.
    QCOMPARE(fileBytes(path), QByteArray("saved before"));
    QVERIFY(receiver.finish());
    QCOMPARE(receiver.state(), State::Complete);
    QVERIFY(fileBytes(path) == bytes);
    // Only the target remains, so no second file is left beside it after completion.
    QCOMPARE(entries(directory), QStringList {"service.nx4"_s});
}

void TestServiceFileReceiver::failureKeepsTheFileSavedBefore_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<bool>("older");

    const QByteArray bytes = payload(5000);
    // Each malformed stream runs twice, once into an empty directory and once over an existing
    // file.
    for (const bool older : {false, true}) {
        const char *const tag = older ? ", file saved before" : "";
        // 6000 bytes are announced but only 5000 are sent.
        QTest::addRow("short%s", tag) << prefix(6000) + bytes << older;
        // 4000 bytes are announced but 5000 are sent.
        QTest::addRow("too long%s", tag) << prefix(4000) + bytes << older;
        // Two bytes fall short of the four-byte length prefix.
        QTest::addRow("no length%s", tag) << QByteArray("\0\0", 2) << older;
    }
}

void TestServiceFileReceiver::failureKeepsTheFileSavedBefore()
{
    QFETCH(QByteArray, stream);
    QFETCH(bool, older);

    QTemporaryDir directory;
    const QString path = directory.filePath("service.nx4"_s);
    if (older)
        writeFile(path, "saved before");
    ServiceFileReceiver receiver;
    QVERIFY(receiver.open(path));
    receiver.receive(stream);
    QVERIFY(!receiver.finish());
    QCOMPARE(receiver.state(), State::Failed);
    if (older) {
        QCOMPARE(fileBytes(path), QByteArray("saved before"));
        QCOMPARE(entries(directory), QStringList {"service.nx4"_s});
    } else {
        // Without an earlier file, a failure must not leave any file, not even an empty one.
        QCOMPARE(entries(directory), QStringList());
    }
}

void TestServiceFileReceiver::abandonedTransferLeavesNothing()
{
    QTemporaryDir directory;
    const QString path = directory.filePath("service.nx4"_s);
    {
        ServiceFileReceiver receiver;
        QVERIFY(receiver.open(path));
        // Ten bytes are announced and five delivered, so the transfer is still open when abandon()
        // is called.
        QVERIFY(receiver.receive(prefix(10) + payload(5)));
        // The text passed to abandon() becomes failureText() unchanged.
        receiver.abandon("The following error occurred: Network unreachable."_s);
        QCOMPARE(receiver.state(), State::Failed);
        QCOMPARE(receiver.failureText(), "The following error occurred: Network unreachable."_s);
        // Gone at once, not only when the receiver goes.
        QCOMPARE(entries(directory), QStringList());
        // A later end does not turn it into a success.
        QVERIFY(!receiver.receive(payload(5)));
        QVERIFY(!receiver.finish());
    }
    {
        // Nor does a receiver that goes before the end leave anything.
        ServiceFileReceiver receiver;
        // Leaving this scope destroys the receiver mid-transfer, with neither finish() nor
        // abandon() called.
        QVERIFY(receiver.open(path));
        QVERIFY(receiver.receive(prefix(10) + payload(5)));
    }
    QCOMPARE(entries(directory), QStringList());
}

void TestServiceFileReceiver::missingDirectory()
{
    QTemporaryDir directory;
    ServiceFileReceiver receiver;
    // The parent directory does not exist, so open() fails and explains why through errorString().
    QVERIFY(!receiver.open(directory.filePath("missing/service.nx4"_s)));
    QVERIFY(!receiver.errorString().isEmpty());
    QCOMPARE(entries(directory), QStringList());
}

void TestServiceFileReceiver::nothingIsTakenAfterTheEnd()
{
    QBuffer sink;
    QVERIFY(sink.open(QIODevice::WriteOnly));
    ServiceFileReceiver receiver;
    receiver.open(&sink);
    // Exactly three bytes are announced and three sent, so finish() succeeds.
    QVERIFY(receiver.receive(prefix(3) + "abc"));
    QVERIFY(receiver.finish());
    // receive() after completion still returns true but writes nothing, and abandon() cannot turn
    // Complete into Failed.
    QVERIFY(receiver.receive(QByteArray("more")));
    receiver.abandon("late"_s);
    QCOMPARE(receiver.state(), State::Complete);
    QCOMPARE(sink.data(), QByteArray("abc"));
}

// QTEST_GUILESS_MAIN creates a QCoreApplication, with no GUI, and runs the slots.
QTEST_GUILESS_MAIN(TestServiceFileReceiver)
#include "tst_servicefilereceiver.moc"
