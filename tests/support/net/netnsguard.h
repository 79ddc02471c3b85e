#pragma once

#include <QString>

// Tests that open sockets run only inside the network namespaces that
// scripts/test creates: the tool broadcasts on every interface it sees, and
// the machine's own namespace has a real one.
namespace NetnsGuard {

// True when this process runs in one of the namespaces named by
// VORIZA_NETNS_PC / VORIZA_NETNS_PC2; otherwise *why says what is wrong.
bool inTestNamespace(QString *why);

} // namespace NetnsGuard

// For initTestCase() of every test that opens a socket.
#define REQUIRE_TEST_NAMESPACE()                                                                   \
    do {                                                                                           \
        QString why_;                                                                              \
        if (!NetnsGuard::inTestNamespace(&why_))                                                   \
            qFatal("refusing to open sockets here: %s", qPrintable(why_));                         \
    } while (false)
