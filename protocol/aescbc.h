#pragma once

#include <QByteArray>

// The raw AES-256-CBC transform under the telegram scheme, without padding.
// Kept apart so that it can be checked against the published AES vectors.
namespace AesCbc {

constexpr int BlockSize = 16;
constexpr int KeySize = 32;

// Encrypts (decrypt false) or decrypts whole blocks of data under a 32-byte
// key, chaining from a 16-byte iv. Null when the key, the iv or the length
// (not a multiple of 16) is unfit, or when the cipher fails.
QByteArray aes256Cbc(bool decrypt, const QByteArray &key, const QByteArray &iv,
                     const QByteArray &data);

} // namespace AesCbc
