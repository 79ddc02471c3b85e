#pragma once

#include <QByteArray>
#include <QString>

// The modules' side of the command encryption, written independently of the
// tool's so that each checks the other: AES-256-CBC without padding (OpenSSL
// EVP) under the provisioned key. An encrypted part is a random block R,
// encrypted under IV0, followed by the zero-padded text, encrypted under
// R xor IV0.
namespace Cipher {

// 16 + P bytes, P = 16 * floor(L / 16) + 16 for L text bytes. `randomBlock`
// must be 16 bytes (tests fix it; the simulator draws it fresh).
QByteArray encrypt(const QByteArray &text, const QByteArray &randomBlock);
// Same, with a fresh random block.
QByteArray encrypt(const QByteArray &text);

// The padded plain text of an encrypted part (its length less 16). Empty
// with *problem set when the part is shorter than two blocks or not made of
// whole blocks.
QByteArray decrypt(const QByteArray &part, QString *problem);

} // namespace Cipher
