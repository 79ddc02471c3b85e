/*
 * Runs AES-256-CBC over whole blocks through OpenSSL's EVP interface with padding switched off,
 * and returns an empty array on unfit input or any cipher failure. The context is freed by its
 * unique_ptr on every return path.
 */
#include "protocol/aescbc.h"

#include <memory>
#include <openssl/evp.h>

QByteArray AesCbc::aes256Cbc(bool decrypt, const QByteArray &key, const QByteArray &iv,
                             const QByteArray &data)
{
    if (key.size() != KeySize || iv.size() != BlockSize || data.size() % BlockSize != 0)
        return {};

    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(
        EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context)
        return {};
    const auto *keyBytes = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *ivBytes = reinterpret_cast<const unsigned char *>(iv.constData());
    // Padding must be off before any data goes in. Otherwise the final call would add or expect a
    // padding block, and the output length would no longer equal the input length.
    if (EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, keyBytes, ivBytes,
                          decrypt ? 0 : 1)
            != 1
        || EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1)
        return {};

    // Without padding the output is exactly as long as the input; QByteArray
    // keeps a terminating byte behind it, so an empty input needs no case.
    QByteArray out(data.size(), '\0');
    auto *outBytes = reinterpret_cast<unsigned char *>(out.data());
    int written = 0;
    int finalWritten = 0;
    // With whole blocks and no padding, the final call should add nothing; the length check
    // rejects any other outcome.
    if (EVP_CipherUpdate(context.get(), outBytes, &written,
                         reinterpret_cast<const unsigned char *>(data.constData()), data.size())
            != 1
        || EVP_CipherFinal_ex(context.get(), outBytes + written, &finalWritten) != 1
        || written + finalWritten != data.size())
        return {};
    return out;
}
