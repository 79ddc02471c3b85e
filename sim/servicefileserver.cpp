/*
 * Serves service files over TCP on the module addresses it is told to listen on. A Transfer pairs
 * a connection from the tool with the plant's request for a file, which may come in either order.
 * Whichever comes first creates the Transfer with an expiry timer. A later request starts it after
 * AnswerFirst ms, and a later connection starts it at once. Starting writes a four-byte big-endian
 * length prefix, pump then streams the content in chunks, paced when a rate is set, and finish
 * logs the byte count and SHA-256 and closes the socket.
 */
#include "sim/servicefileserver.h"

#include "sim/requestlog.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <optional>

namespace {

constexpr int LineWidth = 64;
constexpr qint64 Chunk = 64 * 1024;
constexpr qint64 Backlog = 1024 * 1024; // bytes queued in the socket before waiting
constexpr int PaceInterval = 20; // ms between paced chunks
constexpr int SplitPause = 100; // ms between the two halves of a split prefix
constexpr int RequestWait = 10000; // ms a request waits for its connection
constexpr int AnswerFirst = 50; // ms from a request to its file, its answer being due before
constexpr int ConnectionWait = 30000; // ms a connection waits for its request

QJsonValue text(const QHostAddress &address)
{
    return address.isNull() ? QJsonValue() : QJsonValue(address.toString());
}

} // namespace

// Lives until its end is logged; later signals find it `done` (its
// deletion is deferred, so a handler may end it from its own timer).
struct ServiceFileServer::Transfer : QObject
{
    bool done = false;
    // Guarded, so it reads null once the socket object is gone; null also marks a transfer still
    // waiting for its connection.
    QPointer<QTcpSocket> socket;
    QHostAddress moduleIp;
    QHostAddress peer;
    QString moduleId;
    QByteArray serial;
    // Stays unset until the plant's request arrives; request finds a connected transfer by its
    // absence.
    std::optional<ServiceFileConfig> file;
    qint64 total = 0;
    qint64 sent = 0;
    bool streaming = false;
    QElapsedTimer paced; // since the content began, when a rate is set
    QCryptographicHash hash {QCryptographicHash::Sha256};
    // First serves as the expiry for the missing half, then, once started with a rate, as the
    // repeating pace timer.
    QTimer timer;
};

ServiceFileServer::ServiceFileServer(RequestLog *log, QObject *parent)
    : QObject(parent)
    , log(log)
{
    // Servers registered with ready have their own accepting paused; when ready reports a
    // descriptor readable, waitForNewConnection(0) lets that server take what is pending without
    // blocking.
    connect(&ready, &ReadyDescriptors::readable, this, [this](qintptr descriptor) {
        if (QTcpServer *server = byDescriptor.value(descriptor))
            server->waitForNewConnection(0);
    });
}

ServiceFileServer::~ServiceFileServer() = default;

QByteArray ServiceFileServer::generated(const QByteArray &serial, qint64 offset, qint64 count)
{
    QByteArray out;
    if (count <= 0)
        return out;
    out.reserve(static_cast<int>(count + 2 * LineWidth));
    const qint64 first = offset / LineWidth;
    const qint64 last = (offset + count - 1) / LineWidth;
    for (qint64 line = first; line <= last; ++line) {
        QByteArray text = "NX4 service file " + serial + " record "
            + QByteArray::number(line).rightJustified(10, '0');
        // Each line is exactly LineWidth bytes: padded with '-' or cut to 63, then a line feed, so
        // the line that holds any byte follows from its offset alone.
        text = text.leftJustified(LineWidth - 1, '-', true) + '\n';
        out += text;
    }
    return out.mid(static_cast<int>(offset - first * LineWidth), static_cast<int>(count));
}

void ServiceFileServer::listenOn(const QSet<QHostAddress> &addresses)
{
    // Closes the servers whose address left the set, dropping their descriptor from ready and
    // byDescriptor before the delete, while it still reads valid.
    for (auto it = servers.begin(); it != servers.end();) {
        if (addresses.contains(it.key())) {
            ++it;
            continue;
        }
        log->write(QStringLiteral("tcp-closed"), {{QStringLiteral("address"), text(it.key())}});
        ready.remove(it.value()->socketDescriptor());
        byDescriptor.remove(it.value()->socketDescriptor());
        delete it.value();
        it = servers.erase(it);
    }
    for (const QHostAddress &address : addresses) {
        if (servers.contains(address))
            continue;
        auto *server = new QTcpServer(this);
        // A failed listen is logged and not kept, so a later call with the same address tries
        // again.
        if (!server->listen(address, Port)) {
            log->write(QStringLiteral("tcp-listen-failed"),
                       {{QStringLiteral("address"), text(address)},
                        {QStringLiteral("error"), server->errorString()}});
            delete server;
            continue;
        }
        connect(server, &QTcpServer::newConnection, this, [this, server] { accept(server); });
        servers.insert(address, server);
        if (ready.add(server->socketDescriptor())) {
            server->pauseAccepting();
            byDescriptor.insert(server->socketDescriptor(), server);
        }
    }
}

void ServiceFileServer::accept(QTcpServer *server)
{
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        socket->setParent(this);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        const QHostAddress local = socket->localAddress();
        const QHostAddress peer = socket->peerAddress();
        log->write(
            QStringLiteral("tcp-connect"),
            {{QStringLiteral("address"), text(local)}, {QStringLiteral("from"), text(peer)}});
        // A waiting transfer with no socket, the same local address and the same peer is the
        // request this connection serves.
        Transfer *transfer = nullptr;
        for (Transfer *waiting : qAsConst(transfers)) {
            if (!waiting->socket && waiting->moduleIp == local && waiting->peer == peer) {
                transfer = waiting;
                break;
            }
        }
        // Records whether the request came first; only then can the file start at once.
        const bool requested = transfer != nullptr;
        if (!transfer) {
            transfer = newTransfer(local, peer, ConnectionWait, QStringLiteral("no request came"));
        }
        transfer->socket = socket;
        // Both handlers use the transfer as context, so finish can cut them with
        // socket->disconnect(transfer), and they end when the transfer is deleted.
        connect(socket, &QTcpSocket::disconnected, transfer, [this, transfer] {
            finish(transfer, QStringLiteral("the tool closed the connection"));
        });
        // While streaming, each write's progress refills the socket, which also lets pump see the
        // buffer drain and finish.
        connect(socket, &QTcpSocket::bytesWritten, transfer, [this, transfer] {
            if (transfer->streaming)
                pump(transfer);
        });
        if (requested)
            start(transfer);
    }
    // Taking a connection switches accepting back on.
    if (byDescriptor.contains(server->socketDescriptor()))
        server->pauseAccepting();
}

void ServiceFileServer::request(const QString &moduleId, const QHostAddress &moduleIp,
                                const QHostAddress &requester, const ServiceFileConfig &file,
                                const QByteArray &serial)
{
    Transfer *transfer = nullptr;
    for (Transfer *waiting : qAsConst(transfers)) {
        if (waiting->socket && !waiting->file && waiting->moduleIp == moduleIp
            && waiting->peer == requester) {
            transfer = waiting;
            break;
        }
    }
    const bool connected = transfer != nullptr;
    if (!transfer) {
        transfer
            = newTransfer(moduleIp, requester, RequestWait, QStringLiteral("no connection came"));
    }
    transfer->moduleId = moduleId;
    transfer->serial = serial;
    transfer->file = file;
    // The module answers the request before the file follows: started at
    // once, a large file would hold back the answer (it is written in the
    // same event loop) on a slow or busy machine, past the tool's wait.
    // Timers fire in the order they fall due, so the answer, due within a
    // few milliseconds, leaves first however long either takes.
    if (connected) {
        QTimer::singleShot(AnswerFirst, transfer, [this, transfer] {
            if (!transfer->done)
                start(transfer);
        });
    }
}

void ServiceFileServer::forget(const QString &moduleId)
{
    // Iterates over a copy, since finish removes each ended transfer from transfers.
    const QList<Transfer *> all = transfers;
    for (Transfer *transfer : all) {
        if (transfer->moduleId == moduleId)
            finish(transfer, QStringLiteral("module removed"));
    }
}

ServiceFileServer::Transfer *ServiceFileServer::newTransfer(const QHostAddress &moduleIp,
                                                            const QHostAddress &peer, int wait,
                                                            const QString &expiry)
{
    // Owned by the server; its single-shot timer ends it with expiry as the reason unless start
    // stops the timer first.
    auto *transfer = new Transfer;
    transfer->setParent(this);
    transfer->moduleIp = moduleIp;
    transfer->peer = peer;
    transfers << transfer;
    transfer->timer.setSingleShot(true);
    connect(&transfer->timer, &QTimer::timeout, transfer,
            [this, transfer, expiry] { finish(transfer, expiry); });
    transfer->timer.start(wait);
    return transfer;
}

QByteArray ServiceFileServer::contentAt(const Transfer &transfer, qint64 offset, qint64 count) const
{
    // Configured content is served as it is; otherwise the bytes are generated from the serial,
    // without holding the whole file.
    if (transfer.file->content)
        return transfer.file->content->mid(static_cast<int>(offset), static_cast<int>(count));
    return generated(transfer.serial, offset, count);
}

void ServiceFileServer::start(Transfer *transfer)
{
    // Stops the expiry and cuts its timeout handler, so the same timer can later pace without also
    // ending the transfer.
    transfer->timer.stop();
    transfer->timer.disconnect(transfer);
    const ServiceFileConfig &file = *transfer->file;
    transfer->total = file.content ? file.content->size() : file.size;
    // A configured prefix is sent as given, even when it differs from the size; otherwise the
    // total is cast to 32 bits.
    const qint32 prefix
        = file.lengthPrefix ? *file.lengthPrefix : static_cast<qint32>(transfer->total);
    log->write(QStringLiteral("tcp-start"),
               {{QStringLiteral("module"), transfer->moduleId},
                {QStringLiteral("address"), text(transfer->moduleIp)},
                {QStringLiteral("to"), text(transfer->peer)},
                {QStringLiteral("size"), transfer->total},
                {QStringLiteral("prefix"), prefix}});
    if (file.closeImmediately) {
        finish(transfer, QStringLiteral("closed at once"));
        return;
    }

    QByteArray prefixBytes(4, '\0');
    qToBigEndian(prefix, prefixBytes.data());
    // Sets streaming so that bytesWritten drives pump; with a rate, a repeating 20 ms timer also
    // calls pump, so pacing goes on while the socket is idle.
    const auto stream = [this, transfer] {
        transfer->streaming = true;
        if (transfer->file->rate > 0) {
            transfer->paced.start();
            connect(&transfer->timer, &QTimer::timeout, transfer,
                    [this, transfer] { pump(transfer); });
            transfer->timer.setSingleShot(false);
            transfer->timer.start(PaceInterval);
        }
        pump(transfer);
    };
    if (file.splitPrefix) {
        // Two segments: the delay lets the first leave on its own (no Nagle).
        transfer->socket->write(prefixBytes.left(2));
        transfer->socket->flush();
        // The guard covers a transfer that ended, or a socket that was lost, during the pause.
        QTimer::singleShot(SplitPause, transfer, [transfer, prefixBytes, stream] {
            if (transfer->done || !transfer->socket)
                return;
            transfer->socket->write(prefixBytes.mid(2));
            stream();
        });
        return;
    }
    transfer->socket->write(prefixBytes);
    stream();
}

void ServiceFileServer::pump(Transfer *transfer)
{
    QTcpSocket *socket = transfer->socket;
    if (transfer->done || !socket)
        return;
    // Every write calls this again (bytesWritten): the allowance follows the
    // time since the start, not the calls, or the rate would not hold.
    const qint64 rate = transfer->file->rate;
    // Without a rate, the only limits are the socket backlog and the total.
    qint64 allowance = Backlog;
    if (rate > 0) {
        // The bytes due by the end of the next pace interval, minus what has gone: at rate 100000
        // and 80 ms elapsed, due is 100000 * 100 / 1000 = 10000, so with 6000 sent, 4000 more may
        // go.
        const qint64 due
            = qMax<qint64>(1, rate * (transfer->paced.elapsed() + PaceInterval) / 1000);
        allowance = qMin(due, transfer->total) - transfer->sent;
    }
    // Writes up to 64 KiB at a time while under 1 MiB is queued; sent counts bytes handed to the
    // socket, and the hash covers exactly those.
    while (transfer->sent < transfer->total && socket->bytesToWrite() < Backlog && allowance > 0) {
        const qint64 count = qMin(qMin(Chunk, allowance), transfer->total - transfer->sent);
        const QByteArray bytes = contentAt(*transfer, transfer->sent, count);
        socket->write(bytes);
        transfer->hash.addData(bytes);
        transfer->sent += count;
        allowance -= count;
    }
    // A module that keeps the connection open leaves its end to the tool.
    if (transfer->sent >= transfer->total && socket->bytesToWrite() == 0
        && !transfer->file->keepOpen)
        finish(transfer, QStringLiteral("sent"));
}

void ServiceFileServer::finish(Transfer *transfer, const QString &how)
{
    // Calls from expiry, disconnection, pump or forget do nothing after the first one.
    if (transfer->done)
        return;
    transfer->done = true;
    transfer->timer.stop();
    transfers.removeOne(transfer);
    // The module is logged as null when no request ever named one.
    log->write(QStringLiteral("tcp-end"),
               {{QStringLiteral("module"),
                 transfer->moduleId.isEmpty() ? QJsonValue() : QJsonValue(transfer->moduleId)},
                {QStringLiteral("address"), text(transfer->moduleIp)},
                {QStringLiteral("to"), text(transfer->peer)},
                {QStringLiteral("how"), how},
                {QStringLiteral("bytes"), transfer->sent},
                {QStringLiteral("sha256"), QString::fromLatin1(transfer->hash.result().toHex())}});
    if (QTcpSocket *socket = transfer->socket) {
        // Cuts the transfer's own handlers first, so the disconnection below does not call finish
        // or pump again.
        socket->disconnect(transfer);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        socket->disconnectFromHost();
        // An already unconnected socket sends no disconnected signal to delete it, so its deletion
        // is scheduled here.
        if (socket->state() == QAbstractSocket::UnconnectedState)
            socket->deleteLater();
    }
    // Deferred, so finish may be called from a handler running on the transfer's own timer.
    transfer->deleteLater();
}
