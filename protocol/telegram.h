#pragma once

#include <QByteArray>
#include <QHostAddress>

// Byte layout of the telegrams exchanged with the CPU modules, and the
// encryption of their command part. Pure functions over bytes: no sockets.
namespace Telegram {

constexpr int BufferSize = 1024; // no telegram is longer
constexpr int ModulePort = 9800; // requests go here
constexpr int LocalPort = 9801; // answers arrive here
extern const QByteArray Header; // "KorvaNX4\n"
extern const QByteArray RequestMarker; // " EncryptedData: "
extern const QByteArray ReplyMarker; // "EncryptedData: "

// Header and one NUL: 10 bytes.
QByteArray discoveryRequest();

// Header, target address, RAND line and the command text (which ends with
// its own line feed), NUL-terminated; cut to the 1024-byte buffer.
QByteArray plainCommand(const QHostAddress &target, qint32 rand, const QByteArray &command);

// As plainCommand up to the RAND line, then the marker and the encrypted
// random block and command part. Empty when it would not fit the buffer or
// the cipher failed.
QByteArray encryptedCommand(const QHostAddress &target, qint32 rand, const QByteArray &command);

// The plain answer text of a received datagram: decrypted when it carries
// the reply marker, then cut at its first NUL. Any bytes from anyone on the
// segment are accepted; garbage gives meaningless or empty text.
QByteArray answerText(const QByteArray &datagram);

// As answerText, without the cut at the first NUL: the whole plain part,
// for answers that carry binary data (decrypted ones end in zero padding).
QByteArray answerBytes(const QByteArray &datagram);

} // namespace Telegram

// The random-block scheme. Encrypt (decrypt false): L command bytes become a
// fresh random block R encrypted under IV0, then the command zero-padded to
// P = 16 * floor(L / 16) + 16 bytes encrypted under V = R xor IV0; 16 + P
// bytes in all. Decrypt (decrypt true): 16 + n bytes become the n plain bytes
// (a partial last block is zero-padded first). Returns a null QByteArray when
// the cipher fails or the input is shorter than one block.
QByteArray cryptPayload(bool decrypt, const QByteArray &data);
