/*
 * Hashes the password's Latin-1 bytes with SHA-512 and compares the lower-case hex text to the
 * digest.
 */
#include "protocol/servicepassword.h"

#include <QCryptographicHash>
#include <QString>

bool matchesServiceDigest(const QByteArray &password, const QByteArray &digest)
{
    // Characters outside Latin-1 become '?' here, so such a password never hashes as typed.
    const QByteArray bytes = QString::fromUtf8(password).toLatin1();
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha512).toHex() == digest;
}
