/*
 * Decides whether this process may open sockets. Outside Windows, it compares the identity of
 * /proc/self/ns/net with the namespaces named under /run/netns and with that of process 1. On
 * Windows, it checks that every non-loopback IPv4 address is one of the test links with a /24
 * prefix. Either way, *why explains a false result.
 */
#include "tests/support/net/netnsguard.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInterface>

#ifdef Q_OS_WIN

// A Windows program under Wine cannot tell namespaces apart (its stat() has
// no inode numbers, so any two files would look alike). It sees the
// interfaces, though: inside the test namespaces those are a loopback and
// the links the scripts made, nothing else.
bool NetnsGuard::inTestNamespace(QString *why)
{
    // Without the variable the scripts set, nothing else is checked.
    if (qEnvironmentVariableIsEmpty("VORIZA_NETNS_PC")) {
        *why = QStringLiteral("not started by the scripts (VORIZA_NETNS_PC is not set)");
        return false;
    }
    const QList<QHostAddress> links {QHostAddress(QStringLiteral("10.0.0.1")),
                                     QHostAddress(QStringLiteral("10.1.0.1")),
                                     QHostAddress(QStringLiteral("10.2.0.1"))};
    // any notes that at least one test link was seen; interfaces with no IPv4 entry are passed
    // over, so a machine with only loopback still fails.
    bool any = false;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        if (interface.flags().testFlag(QNetworkInterface::IsLoopBack))
            continue;
        const QList<QNetworkAddressEntry> entries = interface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            if (!links.contains(entry.ip()) || entry.prefixLength() != 24) {
                *why = QStringLiteral("%1 has %2/%3, which no test namespace has")
                           .arg(interface.humanReadableName(), entry.ip().toString())
                           .arg(entry.prefixLength());
                return false;
            }
            any = true;
        }
    }
    if (!any)
        *why = QStringLiteral("none of the test namespaces' links is here");
    return any;
}

#else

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
    // Two paths name the same namespace when stat gives the same device and inode; a failed stat,
    // as for a name with no file under /run/netns, counts as different.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace

bool NetnsGuard::inTestNamespace(QString *why)
{
    const QString self = QStringLiteral("/proc/self/ns/net");
    // Either variable may name this namespace; an empty one is skipped.
    for (const char *variable : {"VORIZA_NETNS_PC", "VORIZA_NETNS_PC2"}) {
        const QString name = qEnvironmentVariable(variable);
        if (!name.isEmpty() && sameNamespace(self, QStringLiteral("/run/netns/") + name))
            return true;
    }
    // Process 1's namespace stands for the machine's own, which lets the message tell a run
    // outside the scripts from one in some other namespace.
    if (sameNamespace(self, QStringLiteral("/proc/1/ns/net")))
        *why = QStringLiteral("this is the machine's own network namespace; run the tests "
                              "through scripts/test");
    else
        *why = QStringLiteral("not inside the namespaces scripts/test creates "
                              "(VORIZA_NETNS_PC / VORIZA_NETNS_PC2)");
    return false;
}

#endif
