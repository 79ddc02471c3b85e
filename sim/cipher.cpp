/*
 * Encrypts and decrypts reply texts with AES-256-CBC under the device key and IV: a random block
 * is encrypted first, and its XOR with the device IV becomes the IV for the zero-padded text.
 * Decryption reads the first block back to rebuild that IV, so each message carries its own
 * chaining start.
 */
#include "sim/cipher.h"

#include "protocol/devicekey.h"

#include <QRandomGenerator>

#include <memory>
#include <openssl/evp.h>

namespace {

constexpr int Block = 16;

// CBC over whole blocks under the device key; null on a cipher failure.
QByteArray cbc(bool encrypt, const QByteArray &data, const QByteArray &iv)
{
    // Callers pass whole blocks, so OpenSSL padding is turned off below.
    Q_ASSERT(data.size() % Block == 0 && iv.size() == Block);
    const QByteArray &key = deviceSecrets().key;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            &EVP_CIPHER_CTX_free);
    if (!context
        || EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr,
                             reinterpret_cast<const unsigned char *>(key.constData()),
                             reinterpret_cast<const unsigned char *>(iv.constData()),
                             encrypt ? 1 : 0)
            != 1
        || EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1)
        return {};
    // One block of headroom beyond the input; with padding off Final adds nothing, and out is cut
    // to what was written.
    QByteArray out(data.size() + Block, '\0');
    int written = 0;
    int last = 0;
    if (EVP_CipherUpdate(context.get(), reinterpret_cast<unsigned char *>(out.data()), &written,
                         reinterpret_cast<const unsigned char *>(data.constData()), data.size())
            != 1
        || EVP_CipherFinal_ex(context.get(),
                              reinterpret_cast<unsigned char *>(out.data()) + written, &last)
            != 1)
        return {};
    out.truncate(written + last);
    return out;
}

QByteArray exclusiveOr(const QByteArray &a, const QByteArray &b)
{
    QByteArray out(Block, '\0');
    for (int i = 0; i < Block; ++i)
        out[i] = static_cast<char>(a.at(i) ^ b.at(i));
    return out;
}

} // namespace

QByteArray Cipher::encrypt(const QByteArray &text, const QByteArray &randomBlock)
{
    const QByteArray &iv0 = deviceSecrets().iv;
    QByteArray padded = text;
    // Always adds 1 to 16 zero bytes: 20 bytes become 32, and 16 bytes become 32 too, so the text
    // ends in at least one NUL.
    padded.append(Block - text.size() % Block, '\0');
    return cbc(true, randomBlock, iv0) + cbc(true, padded, exclusiveOr(randomBlock, iv0));
}

QByteArray Cipher::encrypt(const QByteArray &text)
{
    QByteArray randomBlock(Block, '\0');
    // Four 32-bit words from the system generator fill the 16 bytes.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(randomBlock.data()),
                                          Block / sizeof(quint32));
    return encrypt(text, randomBlock);
}

QByteArray Cipher::decrypt(const QByteArray &part, QString *problem)
{
    // A 48-byte part is the random block plus 32 bytes of text; the zero padding is kept in the
    // result.
    if (part.size() < 2 * Block || part.size() % Block != 0) {
        *problem = QStringLiteral("encrypted part of %1 bytes: not two or more whole blocks")
                       .arg(part.size());
        return {};
    }
    const QByteArray &iv0 = deviceSecrets().iv;
    const QByteArray randomBlock = cbc(false, part.left(Block), iv0);
    if (randomBlock.size() != Block) {
        *problem = QStringLiteral("cipher failure");
        return {};
    }
    return cbc(false, part.mid(Block), exclusiveOr(randomBlock, iv0));
}
