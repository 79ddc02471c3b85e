#include "protocol/telegram.h"

// Placeholder.
const QByteArray Telegram::Header = QByteArrayLiteral("KorvaNX4\n");
const QByteArray Telegram::RequestMarker = QByteArrayLiteral(" EncryptedData: ");
const QByteArray Telegram::ReplyMarker = QByteArrayLiteral("EncryptedData: ");
QByteArray Telegram::discoveryRequest() { return {}; }
QByteArray Telegram::plainCommand(const QHostAddress &, qint32, const QByteArray &) { return {}; }
QByteArray Telegram::encryptedCommand(const QHostAddress &, qint32, const QByteArray &) { return {}; }
QByteArray Telegram::answerText(const QByteArray &) { return {}; }
QByteArray cryptPayload(bool, const QByteArray &) { return {}; }
