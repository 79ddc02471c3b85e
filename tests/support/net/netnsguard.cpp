#include "tests/support/net/netnsguard.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

bool sameNamespace(const QString &a, const QString &b)
{
    struct stat sa
    {
    }, sb {};
    if (stat(QFile::encodeName(a).constData(), &sa) != 0
        || stat(QFile::encodeName(b).constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace

bool NetnsGuard::inTestNamespace(QString *why)
{
    const QString self = QStringLiteral("/proc/self/ns/net");
    for (const char *variable : {"VORIZA_NETNS_PC", "VORIZA_NETNS_PC2"}) {
        const QString name = qEnvironmentVariable(variable);
        if (!name.isEmpty() && sameNamespace(self, QStringLiteral("/run/netns/") + name))
            return true;
    }
    if (sameNamespace(self, QStringLiteral("/proc/1/ns/net")))
        *why = QStringLiteral("this is the machine's own network namespace; run the tests "
                              "through scripts/test");
    else
        *why = QStringLiteral("not inside the namespaces scripts/test creates "
                              "(VORIZA_NETNS_PC / VORIZA_NETNS_PC2)");
    return false;
}
