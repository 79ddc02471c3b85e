#include "protocol/aescbc.h"

#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

// Windows' own AES (CNG): no cryptography library to build for MinGW or to
// ship beside the program. aescbc.cpp is the same transform on OpenSSL.
namespace {

struct Algorithm
{
    BCRYPT_ALG_HANDLE handle = nullptr;
    ~Algorithm()
    {
        if (handle)
            ::BCryptCloseAlgorithmProvider(handle, 0);
    }
};

struct Key
{
    BCRYPT_KEY_HANDLE handle = nullptr;
    ~Key()
    {
        if (handle)
            ::BCryptDestroyKey(handle);
    }
};

bool succeeded(NTSTATUS status)
{
    return status >= 0;
}

} // namespace

QByteArray AesCbc::aes256Cbc(bool decrypt, const QByteArray &key, const QByteArray &iv,
                             const QByteArray &data)
{
    if (key.size() != KeySize || iv.size() != BlockSize || data.size() % BlockSize != 0)
        return {};

    Algorithm algorithm;
    if (!succeeded(
            ::BCryptOpenAlgorithmProvider(&algorithm.handle, BCRYPT_AES_ALGORITHM, nullptr, 0)))
        return {};
    auto *chainMode = reinterpret_cast<PUCHAR>(const_cast<wchar_t *>(BCRYPT_CHAIN_MODE_CBC));
    if (!succeeded(::BCryptSetProperty(algorithm.handle, BCRYPT_CHAINING_MODE, chainMode,
                                       ULONG(sizeof BCRYPT_CHAIN_MODE_CBC), 0)))
        return {};
    Key cipherKey;
    QByteArray keyBytes = key;
    if (!succeeded(::BCryptGenerateSymmetricKey(algorithm.handle, &cipherKey.handle, nullptr, 0,
                                                reinterpret_cast<PUCHAR>(keyBytes.data()),
                                                ULONG(keyBytes.size()), 0)))
        return {};

    if (data.isEmpty())
        return QByteArray(0, '\0');
    // CNG writes the chaining state back into the iv: a copy of its own.
    QByteArray chain = iv;
    QByteArray input = data;
    QByteArray out(data.size(), '\0');
    ULONG written = 0;
    auto *in = reinterpret_cast<PUCHAR>(input.data());
    auto *outBytes = reinterpret_cast<PUCHAR>(out.data());
    auto *chainBytes = reinterpret_cast<PUCHAR>(chain.data());
    // No padding flag: whole blocks in, as many bytes out.
    const NTSTATUS status = decrypt
        ? ::BCryptDecrypt(cipherKey.handle, in, ULONG(input.size()), nullptr, chainBytes,
                          ULONG(chain.size()), outBytes, ULONG(out.size()), &written, 0)
        : ::BCryptEncrypt(cipherKey.handle, in, ULONG(input.size()), nullptr, chainBytes,
                          ULONG(chain.size()), outBytes, ULONG(out.size()), &written, 0);
    if (!succeeded(status) || int(written) != data.size())
        return {};
    return out;
}
