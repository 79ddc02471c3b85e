#include "service/tcpclient.h"
#include "tests/support/gui/modalanswerer.h"
#include "tests/support/net/netnsguard.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>
#include <QtTest>

#include <memory>

// What a stand-in module writes, after a pause.
struct Piece
{
    QByteArray bytes;
    int pauseBefore = 0; // ms
};
Q_DECLARE_METATYPE(Piece)

// The receiving side of the service file against a stand-in module: a local
// TCP server in the test namespace that sends scripted pieces and closes.
class TestTcpClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void transfer_data();
    void transfer();
    void bytesReachTheDiskDuringTheTransfer();
    void fullDiskFailsTheTransfer();
    void connectionRefused();
    void missingDirectoryIsAFileError();
    void releasedAfterTheEndPuttingTheSavedTextBack();
    void releasedAfterAFailure();

private:
    std::unique_ptr<QTemporaryDir> directory;
};

namespace {

QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

const QString Finished = "Transfer finished. Client disconnected"_s;
const QString Refused = "The connection was refused by the peer. Make sure the fortune server is "
                        "running, and check that the host name and port settings are correct."_s;

QByteArray prefix(qint32 length)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(length, bytes.data());
    return bytes;
}

// Distinct bytes at every offset, so a lost or repeated piece shows.
QByteArray payload(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

// Serves one connection: writes the pieces in order, pausing before each
// as told, then closes (unless told to stay open).
class StandInModule : public QObject
{
public:
    StandInModule(const QList<Piece> &pieces, bool close = true)
        : pieces(pieces)
        , closeAtEnd(close)
    {
        QVERIFY(server.listen(QHostAddress::LocalHost));
        connect(&server, &QTcpServer::newConnection, this, [this] {
            peer = server.nextPendingConnection();
            peer->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            next();
        });
    }
    quint16 port() const { return server.serverPort(); }
    void close()
    {
        if (peer)
            peer->disconnectFromHost();
    }
    bool done = false;

private:
    void next()
    {
        if (!peer)
            return;
        if (pieces.isEmpty()) {
            done = true;
            if (closeAtEnd)
                peer->disconnectFromHost();
            return;
        }
        const Piece piece = pieces.takeFirst();
        QTimer::singleShot(piece.pauseBefore, this, [this, piece] {
            if (!peer)
                return;
            peer->write(piece.bytes);
            peer->flush();
            next();
        });
    }

    QTcpServer server;
    QPointer<QTcpSocket> peer;
    QList<Piece> pieces;
    bool closeAtEnd;
};

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "(unreadable)";
    return file.readAll();
}

QStringList texts(const QSignalSpy &spy, TcpClient::State state)
{
    QStringList out;
    for (const QList<QVariant> &arguments : spy) {
        if (arguments.at(1).value<TcpClient::State>() == state)
            out << arguments.at(0).toString();
    }
    return out;
}

} // namespace

void TestTcpClient::initTestCase()
{
    REQUIRE_TEST_NAMESPACE();
    qRegisterMetaType<TcpClient::State>();
}

void TestTcpClient::init()
{
    directory = std::make_unique<QTemporaryDir>();
    QVERIFY(directory->isValid());
}

void TestTcpClient::cleanup()
{
    directory.reset();
}

void TestTcpClient::transfer_data()
{
    QTest::addColumn<QList<Piece>>("pieces");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("lastProgress");

    const QByteArray small = payload(4096);
    QTest::newRow("prefix and payload in one segment")
        << QList<Piece> {{prefix(small.size()) + small}} << small
        << "Received 4096 Bytes from 4096 Bytes"_s;
    QTest::newRow("prefix split 2 + 2")
        << QList<Piece> {{prefix(small.size()).left(2)}, {prefix(small.size()).mid(2) + small, 150}}
        << small << "Received 4096 Bytes from 4096 Bytes"_s;
    QTest::newRow("prefix split 1 + 3, then the payload")
        << QList<Piece> {{prefix(small.size()).left(1)},
                         {prefix(small.size()).mid(1), 150},
                         {small, 150}}
        << small << "Received 4096 Bytes from 4096 Bytes"_s;

    const QByteArray large = payload(5 * 1024 * 1024 + 17);
    QList<Piece> chunks {{prefix(large.size())}};
    for (int offset = 0; offset < large.size(); offset += 300000)
        chunks << Piece {large.mid(offset, 300000)};
    QTest::newRow("5 MB in pieces")
        << chunks << large << "Received 5242897 Bytes from 5242897 Bytes"_s;

    const QByteArray hundred = payload(100);
    QTest::newRow("prefix smaller than the payload")
        << QList<Piece> {{prefix(10)}, {hundred, 50}} << hundred
        << "Received 100 Bytes from 10 Bytes"_s;
    QTest::newRow("prefix larger than the payload")
        << QList<Piece> {{prefix(1000) + hundred}} << hundred
        << "Received 100 Bytes from 1000 Bytes"_s;
    QTest::newRow("empty file") << QList<Piece> {{prefix(0)}} << QByteArray()
                                << "Received 0 Bytes from 0 Bytes"_s;
}

void TestTcpClient::transfer()
{
    QFETCH(QList<Piece>, pieces);
    QFETCH(QByteArray, expected);
    QFETCH(QString, lastProgress);

    StandInModule module(pieces);
    const QString path = directory->filePath("service.nx4"_s);
    auto *client = new TcpClient(QHostAddress::LocalHost, module.port(), "summary"_s);
    QSignalSpy spy(client, &TcpClient::statusUpdate);
    QVERIFY(!client->createFile(path));

    QTRY_VERIFY_WITH_TIMEOUT(texts(spy, TcpClient::Finished).contains(Finished), 20000);
    QCOMPARE(texts(spy, TcpClient::Failed), QStringList());
    const QStringList progress = texts(spy, TcpClient::Progress);
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last(), lastProgress);
    // The file is closed with the end: what is on disk is complete.
    const QByteArray written = fileBytes(path);
    QCOMPARE(written.size(), expected.size());
    QVERIFY(written == expected);
    delete client;
}

void TestTcpClient::bytesReachTheDiskDuringTheTransfer()
{
    const QByteArray first = payload(2 * 1024 * 1024);
    StandInModule module({{prefix(3 * 1024 * 1024) + first}}, false);
    const QString path = directory->filePath("streamed.nx4"_s);
    auto client = std::make_unique<TcpClient>(QHostAddress::LocalHost, module.port(), QString());
    QVERIFY(!client->createFile(path));

    // The module has not closed the connection, yet nearly all of it is
    // on disk already: it is written as it comes, not kept until the end.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() >= first.size() - 64 * 1024, 10000);
    module.close();
    QTRY_COMPARE_WITH_TIMEOUT(fileBytes(path).size(), first.size(), 10000);
}

void TestTcpClient::fullDiskFailsTheTransfer()
{
    const QByteArray bytes = payload(256 * 1024);
    StandInModule module({{prefix(bytes.size()) + bytes}});
    auto client = std::make_unique<TcpClient>(QHostAddress::LocalHost, module.port(), QString());
    QSignalSpy spy(client.get(), &TcpClient::statusUpdate);
    // Opens like any file; every write fails as on a full disk.
    QVERIFY(!client->createFile("/dev/full"_s));

    QTRY_VERIFY_WITH_TIMEOUT(!texts(spy, TcpClient::Failed).isEmpty(), 10000);
    QCOMPARE(texts(spy, TcpClient::Failed),
             QStringList {"The following error occurred: No space left on device."_s});
    // Nothing after the failure claims the transfer went through.
    QTest::qWait(300);
    QCOMPARE(texts(spy, TcpClient::Finished), QStringList());
    QVERIFY(spy.last().at(1).value<TcpClient::State>() == TcpClient::Failed);
}

void TestTcpClient::connectionRefused()
{
    quint16 freePort = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        freePort = probe.serverPort();
    }
    auto client = std::make_unique<TcpClient>(QHostAddress::LocalHost, freePort, "summary"_s);
    QSignalSpy spy(client.get(), &TcpClient::statusUpdate);
    QVERIFY(!client->createFile(directory->filePath("refused.nx4"_s)));
    QTRY_COMPARE(texts(spy, TcpClient::Failed), QStringList {Refused});
    QVERIFY(!texts(spy, TcpClient::Finished).contains(Finished));
}

void TestTcpClient::missingDirectoryIsAFileError()
{
    ModalAnswerer boxes;
    boxes.expect("File Error"_s,
                 "Couldn't create file.\nPlease check that the Path to the File is correct and "
                 "that the file isn't in use."_s);
    StandInModule module({});
    auto client = std::make_unique<TcpClient>(QHostAddress::LocalHost, module.port(), QString());
    const QString path = directory->filePath("missing/service.nx4"_s);
    QVERIFY(client->createFile(path));
    VERIFY_ANSWERED(boxes);
    QCOMPARE(boxes.seen().first().icon, QMessageBox::Critical);
    QCOMPARE(boxes.seen().first().defaultButton, QMessageBox::Ok);
    QVERIFY(!QFileInfo::exists(path));
    // The error sticks: a second attempt neither opens nor asks again.
    QVERIFY(client->createFile(directory->filePath("other.nx4"_s)));
    QVERIFY(!QFileInfo::exists(directory->filePath("other.nx4"_s)));
    VERIFY_ANSWERED(boxes);
}

void TestTcpClient::releasedAfterTheEndPuttingTheSavedTextBack()
{
    const QByteArray bytes = payload(1000);
    StandInModule module({{prefix(bytes.size()) + bytes}});
    QPointer<TcpClient> client
        = new TcpClient(QHostAddress::LocalHost, module.port(), "the summary"_s);
    QSignalSpy spy(client.data(), &TcpClient::statusUpdate);
    QVERIFY(!client->createFile(directory->filePath("released.nx4"_s)));

    QTRY_VERIFY_WITH_TIMEOUT(texts(spy, TcpClient::Finished).contains(Finished), 10000);
    // The final text stays a while before the client goes.
    QTest::qWait(1000);
    QVERIFY(client);
    QTRY_VERIFY_WITH_TIMEOUT(!client, 10000);
    QCOMPARE(spy.last().at(0).toString(), "the summary"_s);
    QCOMPARE(spy.last().at(1).value<TcpClient::State>(), TcpClient::Finished);
}

void TestTcpClient::releasedAfterAFailure()
{
    quint16 freePort = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        freePort = probe.serverPort();
    }
    const QString path = directory->filePath("failed.nx4"_s);
    QPointer<TcpClient> client = new TcpClient(QHostAddress::LocalHost, freePort, "summary"_s);
    QSignalSpy spy(client.data(), &TcpClient::statusUpdate);
    QVERIFY(!client->createFile(path));
    QTRY_COMPARE(texts(spy, TcpClient::Failed), QStringList {Refused});
    QTRY_VERIFY_WITH_TIMEOUT(!client, 10000);
    QCOMPARE(spy.last().at(0).toString(), "summary"_s);
    QVERIFY(QFileInfo::exists(path));
}

QTEST_MAIN(TestTcpClient)
#include "tst_tcpclient.moc"
