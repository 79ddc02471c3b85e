#include "protocol/transport.h"

#include <QUdpSocket>

// Placeholder.
QUdpSocket *openSocket(const QList<QNetworkAddressEntry> *) { return nullptr; }
void closeSocket() {}
QUdpSocket *checkSocket(QUdpSocket *socket, const QList<QNetworkAddressEntry> *) { return socket; }
QUdpSocket *sharedSocket() { return nullptr; }
QList<QNetworkAddressEntry> selectedEntries() { return {}; }
int sendTelegram(const char *, const QHostAddress &, qint32, bool) { return -1; }
int receiveTelegram(QByteArray *, int, int) { return -2; }
SocketLease::SocketLease() = default;
SocketLease::~SocketLease() = default;
