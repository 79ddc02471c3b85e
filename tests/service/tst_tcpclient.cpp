#include "engine/tcpclient.h"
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

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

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
    void incompleteTransferFails_data();
    void incompleteTransferFails();
    void silentModuleFailsTheTransfer_data();
    void silentModuleFailsTheTransfer();
    void wholeFileKeptWhenTheModuleNeverCloses();
    void socketErrorMidTransferStaysFailed();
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
    void write(const QByteArray &bytes)
    {
        if (peer)
            peer->write(bytes);
    }
    void close()
    {
        if (peer)
            peer->disconnectFromHost();
    }
    QTcpSocket *connection() const { return peer; }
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

// What a user had saved under the name before.
const QByteArray OlderFile = "the file saved last week\n";

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

QStringList entries(const QTemporaryDir &directory)
{
    return QDir(directory.path()).entryList(QDir::Files | QDir::Hidden);
}

// The size of the file the transfer writes into before it becomes the
// target: a file of the folder named after the target, or, where Linux gives
// it no name (O_TMPFILE), the one this process holds open in the folder.
// -1 when there is none.
qint64 temporaryFileSize(const QTemporaryDir &directory, const QString &target)
{
    const QFileInfoList files = QDir(directory.path()).entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo &file : files) {
        if (file.fileName().startsWith(target) && file.fileName() != target)
            return file.size();
    }
    const QFileInfoList open = QDir("/proc/self/fd"_s).entryInfoList(QDir::Files | QDir::System);
    for (const QFileInfo &descriptor : open) {
        if (descriptor.symLinkTarget().startsWith(directory.path() + "/#"_s))
            return descriptor.size();
    }
    return -1;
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
    // A complete file replaces the one saved before.
    writeFile(path, OlderFile);
    auto *client = new TcpClient(QHostAddress::LocalHost, module.port(), "summary"_s);
    QSignalSpy spy(client, &TcpClient::statusUpdate);
    QVERIFY(!client->createFile(path));

    QTRY_VERIFY_WITH_TIMEOUT(texts(spy, TcpClient::Finished).contains(Finished), 20000);
    QCOMPARE(texts(spy, TcpClient::Failed), QStringList());
    const QStringList progress = texts(spy, TcpClient::Progress);
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last(), lastProgress);
    // The file is in place with the end: what is on disk is complete, and
    // nothing else is left in the folder.
    const QByteArray written = fileBytes(path);
    QCOMPARE(written.size(), expected.size());
    QVERIFY(written == expected);
    QCOMPARE(entries(*directory), QStringList {"service.nx4"_s});
    delete client;
}

void TestTcpClient::incompleteTransferFails_data()
{
    QTest::addColumn<QList<Piece>>("pieces");
    QTest::addColumn<bool>("older"); // a file of that name was saved before
    QTest::addColumn<QString>("failure");

    const QByteArray hundred = payload(100);
    for (const bool older : {false, true}) {
        const char *const tag = older ? ", file saved before" : "";
        QTest::addRow("closed before the payload ends%s", tag)
            << QList<Piece> {{prefix(1000) + hundred}} << older
            << "Transfer failed. Received 100 Bytes from 1000 Bytes"_s;
        QTest::addRow("closed at once%s", tag)
            << QList<Piece> {} << older
            << "Transfer failed. The connection closed before the file's length arrived"_s;
        QTest::addRow("closed inside the prefix%s", tag)
            << QList<Piece> {{prefix(100).left(3)}} << older
            << "Transfer failed. The connection closed before the file's length arrived"_s;
        QTest::addRow("more bytes than announced%s", tag)
            << QList<Piece> {{prefix(10)}, {hundred, 50}} << older
            << "Transfer failed. The module sent more than the announced 10 Bytes"_s;
        QTest::addRow("negative length%s", tag)
            << QList<Piece> {{prefix(-1) + hundred}} << older
            << "Transfer failed. The module announced a length of -1 Bytes"_s;
    }
}

// A transfer ends as finished only with the whole announced length on disk;
// otherwise it fails with the reason, the file saved before stays as it
// was, and no partial file is left behind.
void TestTcpClient::incompleteTransferFails()
{
    QFETCH(QList<Piece>, pieces);
    QFETCH(bool, older);
    QFETCH(QString, failure);

    StandInModule module(pieces);
    const QString path = directory->filePath("service.nx4"_s);
    if (older)
        writeFile(path, OlderFile);
    auto client = std::make_unique<TcpClient>(QHostAddress::LocalHost, module.port(), QString());
    QSignalSpy spy(client.get(), &TcpClient::statusUpdate);
    QVERIFY(!client->createFile(path));

    QTRY_VERIFY_WITH_TIMEOUT(!texts(spy, TcpClient::Failed).isEmpty(), 20000);
    QCOMPARE(texts(spy, TcpClient::Failed), QStringList {failure});
    QCOMPARE(texts(spy, TcpClient::Finished), QStringList());
    if (older) {
        QCOMPARE(fileBytes(path), OlderFile);
        QCOMPARE(entries(*directory), QStringList {"service.nx4"_s});
    } else {
        QCOMPARE(entries(*directory), QStringList());
    }
}

void TestTcpClient::silentModuleFailsTheTransfer_data()
{
    QTest::addColumn<QList<Piece>>("pieces");
    QTest::newRow("nothing sent") << QList<Piece> {};
    QTest::newRow("inside the prefix") << QList<Piece> {{prefix(100).left(2)}};
    QTest::newRow("inside the payload") << QList<Piece> {{prefix(1000) + payload(100)}};
}

// A module that falls silent with the connection open must not leave the
// service window waiting for ever: the transfer fails, and the file saved
// before stays as it was.
void TestTcpClient::silentModuleFailsTheTransfer()
{
    QFETCH(QList<Piece>, pieces);

    StandInModule module(pieces, false);
    const QString path = directory->filePath("service.nx4"_s);
    writeFile(path, OlderFile);
    auto client = std::make_unique<TcpClient>(QHostAddress::LocalHost, module.port(), QString(),
                                              TcpClient::DefaultStatusHold, 200);
    QSignalSpy spy(client.get(), &TcpClient::statusUpdate);
    QVERIFY(!client->createFile(path));

    QTRY_VERIFY_WITH_TIMEOUT(!texts(spy, TcpClient::Failed).isEmpty(), 20000);
    QCOMPARE(texts(spy, TcpClient::Failed), QStringList {"Timeout occured!\nPlease try again."_s});
    QCOMPARE(texts(spy, TcpClient::Finished), QStringList());
    QCOMPARE(fileBytes(path), OlderFile);
    QCOMPARE(entries(*directory), QStringList {"service.nx4"_s});
}

// The whole announced length arrived but the module keeps the connection:
// the file is saved, and the status says the module did not close.
void TestTcpClient::wholeFileKeptWhenTheModuleNeverCloses()
{
    const QByteArray bytes = payload(3000);
    StandInModule module({{prefix(bytes.size()) + bytes}}, false);
    const QString path = directory->filePath("service.nx4"_s);
    auto client = std::make_unique<TcpClient>(QHostAddress::LocalHost, module.port(), QString(),
                                              TcpClient::DefaultStatusHold,
                                              TcpClient::DefaultSilenceLimit, 100);
    QSignalSpy spy(client.get(), &TcpClient::statusUpdate);
    QVERIFY(!client->createFile(path));

    QTRY_VERIFY_WITH_TIMEOUT(!texts(spy, TcpClient::Finished).isEmpty(), 20000);
    QCOMPARE(texts(spy, TcpClient::Finished),
             QStringList {"Received 3000 Bytes from 3000 Bytes. The file is saved, but the module "
                          "did not close the connection."_s});
    QCOMPARE(texts(spy, TcpClient::Failed), QStringList());
    QVERIFY(fileBytes(path) == bytes);
    QCOMPARE(entries(*directory), QStringList {"service.nx4"_s});
}

// A socket error is the end of the transfer: the disconnection that follows
// it does not report the transfer finished.
void TestTcpClient::socketErrorMidTransferStaysFailed()
{
    const QByteArray bytes = payload(1000);
    StandInModule module({{prefix(bytes.size()) + bytes.left(300)}}, false);
    const QString path = directory->filePath("service.nx4"_s);
    writeFile(path, OlderFile);
    auto client = std::make_unique<TcpClient>(QHostAddress::LocalHost, module.port(), QString());
    QSignalSpy spy(client.get(), &TcpClient::statusUpdate);
    QVERIFY(!client->createFile(path));
    QTRY_VERIFY_WITH_TIMEOUT(
        texts(spy, TcpClient::Progress).contains("Received 300 Bytes from 1000 Bytes"_s), 10000);

    // As the network reports a failure it sees on the way (a time-out, a
    // network gone); the module then ends the connection.
    auto *socket = client->findChild<QTcpSocket *>();
    QVERIFY(socket);
    emit socket->errorOccurred(QAbstractSocket::NetworkError);
    module.write(bytes.mid(300));
    module.close();
    QTRY_VERIFY_WITH_TIMEOUT(
        !module.connection() || module.connection()->state() == QAbstractSocket::UnconnectedState,
        10000);
    QCOMPARE(texts(spy, TcpClient::Failed).size(), 1);
    QVERIFY(texts(spy, TcpClient::Failed).first().startsWith("The following error occurred: "_s));
    QCOMPARE(texts(spy, TcpClient::Finished), QStringList());
    QCOMPARE(spy.last().at(1).value<TcpClient::State>(), TcpClient::Failed);
    QCOMPARE(fileBytes(path), OlderFile);
    QCOMPARE(entries(*directory), QStringList {"service.nx4"_s});
}

void TestTcpClient::bytesReachTheDiskDuringTheTransfer()
{
    const QByteArray bytes = payload(3 * 1024 * 1024);
    const QByteArray first = bytes.left(2 * 1024 * 1024);
    StandInModule module({{prefix(bytes.size()) + first}}, false);
    const QString path = directory->filePath("streamed.nx4"_s);
    auto client = std::make_unique<TcpClient>(QHostAddress::LocalHost, module.port(), QString());
    QSignalSpy spy(client.get(), &TcpClient::statusUpdate);
    QVERIFY(!client->createFile(path));

    // The module has not closed the connection, yet nearly all of it is on
    // disk already, in a temporary file of the target's folder (unnamed
    // where the system has such files): it is written as it comes, not kept
    // until the end.
    const auto besideTheTarget = [this] { return temporaryFileSize(*directory, "streamed.nx4"_s); };
    QTRY_VERIFY_WITH_TIMEOUT(besideTheTarget() >= first.size() - 64 * 1024, 10000);
    QVERIFY(!QFileInfo::exists(path));
    module.write(bytes.mid(first.size()));
    module.close();
    QTRY_VERIFY_WITH_TIMEOUT(texts(spy, TcpClient::Finished).contains(Finished), 10000);
    QVERIFY(fileBytes(path) == bytes);
    QCOMPARE(entries(*directory), QStringList {"streamed.nx4"_s});
}

// The file cannot grow (a full disk): the transfer fails with the reason,
// and the partial file goes.
void TestTcpClient::fullDiskFailsTheTransfer()
{
#ifdef Q_OS_UNIX
    const QByteArray bytes = payload(256 * 1024);
    StandInModule module({{prefix(bytes.size()) + bytes}});
    auto client = std::make_unique<TcpClient>(QHostAddress::LocalHost, module.port(), QString());
    QSignalSpy spy(client.get(), &TcpClient::statusUpdate);
    const QString path = directory->filePath("full.nx4"_s);
    QVERIFY(!client->createFile(path));

    // Files of this process may grow to 64 KiB, as if the disk were full
    // then; a write beyond fails instead of raising SIGXFSZ.
    rlimit saved {};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 64 * 1024;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool failed
        = QTest::qWaitFor([&] { return !texts(spy, TcpClient::Failed).isEmpty(); }, 10000);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    QVERIFY(failed);

    QCOMPARE(texts(spy, TcpClient::Failed),
             QStringList {"The following error occurred: File too large."_s});
    // Nothing after the failure claims the transfer went through: the
    // module's close comes after it, and the client is released.
    QTRY_VERIFY_WITH_TIMEOUT(
        module.done
            && (!module.connection()
                || module.connection()->state() == QAbstractSocket::UnconnectedState),
        10000);
    QCOMPARE(texts(spy, TcpClient::Finished), QStringList());
    QVERIFY(spy.last().at(1).value<TcpClient::State>() == TcpClient::Failed);
    QCOMPARE(entries(*directory), QStringList());
#else
    QSKIP("needs a file-size limit");
#endif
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
    // The socket client shows nothing: the service window tells the user
    // (tst_extras, tst_servicefunctions), and no box may open here.
    ModalAnswerer boxes;
    StandInModule module({});
    auto client = std::make_unique<TcpClient>(QHostAddress::LocalHost, module.port(), QString());
    const QString path = directory->filePath("missing/service.nx4"_s);
    QVERIFY(client->createFile(path));
    QVERIFY(!QFileInfo::exists(path));
    // The error sticks: a second attempt does not open either.
    QVERIFY(client->createFile(directory->filePath("other.nx4"_s)));
    QVERIFY(!QFileInfo::exists(directory->filePath("other.nx4"_s)));
    QVERIFY(boxes.seen().isEmpty());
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
    // Nothing arrived: no file, and nothing beside it.
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(entries(*directory), QStringList());
}

QTEST_MAIN(TestTcpClient)
#include "tst_tcpclient.moc"
