// libFuzzer target over the answer to "Get Mac": a datagram whose plain part
// (decrypted when it carries the marker) holds five binary MAC addresses,
// which the service window shows as five labelled lines. Whatever the
// answer holds, each line must show exactly the six bytes of its address,
// zero where the answer ends early.

#include "protocol/answers.h"
#include "protocol/telegram.h"

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// The lines as the module's bytes say they must read, built another way.
QByteArray expectedLines(const QByteArray &answer)
{
    static const char *const labels[] = {"Device", "Port1", "Port2", "ServBus", "Debug"};
    QByteArray lines;
    for (int mac = 0; mac < 5; ++mac) {
        unsigned byte[6];
        for (int i = 0; i < 6; ++i) {
            const int at = mac * 6 + i;
            byte[i] = at < answer.size() ? quint8(answer.at(at)) : 0;
        }
        char line[64];
        std::snprintf(line, sizeof line, "%s     \t%02X-%02X-%02X-%02X-%02X-%02X\n", labels[mac],
                      byte[0], byte[1], byte[2], byte[3], byte[4], byte[5]);
        lines += line;
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > std::size_t(Telegram::BufferSize))
        return -1; // a command reads at most its buffer
    const QByteArray datagram(reinterpret_cast<const char *>(data), int(size));
    const QByteArray answer = Telegram::answerBytes(datagram);
    const QByteArray lines = macLines(answer);
    if (lines != expectedLines(answer)) {
        std::fprintf(stderr, "macLines gave\n%s\ninstead of\n%s\n", lines.constData(),
                     expectedLines(answer).constData());
        std::abort();
    }
    return 0;
}
