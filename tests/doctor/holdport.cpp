#include "tests/support/net/netnsguard.h"

#include <QCoreApplication>
#include <QUdpSocket>

#include <cstdio>

// hold-port PORT: another program that holds a UDP port, as a second copy of
// the tool or some other service would. Binds PORT on every IPv4 address,
// prints "ready" and keeps it until it is ended. Only inside the test
// namespaces (VORIZA_NETNS_PC names the one it runs in).
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    REQUIRE_TEST_NAMESPACE();
    bool ok = false;
    const uint port = app.arguments().value(1).toUInt(&ok);
    if (!ok || port == 0 || port > 65535) {
        std::fprintf(stderr, "usage: hold-port PORT\n");
        return 2;
    }
    QUdpSocket socket;
    if (!socket.bind(QHostAddress(QHostAddress::AnyIPv4), quint16(port))) {
        std::fprintf(stderr, "hold-port: %s\n", qPrintable(socket.errorString()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
