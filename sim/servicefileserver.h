#pragma once

#include "sim/fleet.h"
#include "sim/linuxhost.h"

#include <QCryptographicHash>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>

class QTcpServer;
class QTcpSocket;
class QTimer;
class RequestLog;

// The modules' service-file stream on TCP 9802 of their IP-SB. The tool
// connects first and then asks over UDP; a connection waits (up to a
// while) for its request, and a request waits for its connection, so
// either order works. The stream is a 4-byte big-endian length and the
// bytes, then the module closes the connection.
class ServiceFileServer : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 Port = 9802;

    explicit ServiceFileServer(RequestLog *log, QObject *parent = nullptr);
    ~ServiceFileServer() override;
    Q_DISABLE_COPY_MOVE(ServiceFileServer)

    // Listens on exactly these addresses (servers for others are closed).
    // An address that is not on the host cannot be listened on; that is
    // logged, and connections to it fail as they would to an absent module.
    void listenOn(const QSet<QHostAddress> &addresses);

    // A module accepted "Upload Service File": serve `file` on the next (or
    // the waiting) connection from `requester` to `moduleIp`.
    void request(const QString &moduleId, const QHostAddress &moduleIp,
                 const QHostAddress &requester, const ServiceFileConfig &file,
                 const QByteArray &serial);

    // The module left the plant: its transfers end, waiting or not, so that
    // no module added later at its address serves its file.
    void forget(const QString &moduleId);

    // The generated content: fixed-width text lines naming the module, so
    // any offset's bytes are known without holding the file.
    static QByteArray generated(const QByteArray &serial, qint64 offset, qint64 count);

private:
    struct Transfer;

    Transfer *newTransfer(const QHostAddress &moduleIp, const QHostAddress &peer, int wait,
                          const QString &expiry);
    void accept(QTcpServer *server);
    void start(Transfer *transfer);
    void pump(Transfer *transfer);
    void finish(Transfer *transfer, const QString &how);
    QByteArray contentAt(const Transfer &transfer, qint64 offset, qint64 count) const;

    RequestLog *log;
    QHash<QHostAddress, QTcpServer *> servers;
    // The servers wait with accepting switched off; this says when one has a
    // connection to take.
    ReadyDescriptors ready;
    QHash<qintptr, QTcpServer *> byDescriptor;
    QList<Transfer *> transfers;
};
