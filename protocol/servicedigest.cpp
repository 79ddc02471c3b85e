#include "protocol/servicepassword.h"

// Built once per digest (voriza_add_service_digest): the value comes from
// the object library this file is compiled into, so nothing else of the
// tool changes with it.
QByteArray serviceDigest()
{
    return QByteArrayLiteral(VORIZA_SERVICE_DIGEST_VALUE);
}

bool checkServicePassword(const QByteArray &password)
{
    return matchesServiceDigest(password, serviceDigest());
}
