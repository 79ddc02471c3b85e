#pragma once

#include <QByteArray>

// Service mode is switched on by a password of which the tool keeps only the
// SHA-512 digest (lower-case hexadecimal). The digest is compiled in, from
// the build setting VORIZA_SERVICE_DIGEST: a vendor or a test build may set
// its own, a user cannot switch service mode on by editing a file.
//
// The window and the command-line tool both ask checkServicePassword. The
// digest lives in a separate object library (voriza_servicedigest) that each
// executable links, so that test builds can link one made from a test
// password instead (voriza_testservicedigest).

// The digest this executable was linked with.
QByteArray serviceDigest();

// Whether password hashes to digest. The password bytes are read as UTF-8
// (command-line arguments and the environment are UTF-8 on every desktop the
// tool runs on) and hashed as Latin-1, the encoding the digest was made in.
bool matchesServiceDigest(const QByteArray &password, const QByteArray &digest);

// Whether password is the service password of this build.
bool checkServicePassword(const QByteArray &password);
