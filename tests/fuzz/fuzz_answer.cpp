// libFuzzer target over everything a host on the segment controls: the bytes
// of a datagram reaching port 9801, turned into device records by the scan's
// own datagram reader, plus the readers the commands use on their answers.

#include "engine/scanrecords.h"
#include "protocol/answers.h"
#include "protocol/networkaddress.h"
#include "protocol/nx4data.h"
#include "protocol/telegram.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// The largest datagram the scan reads (UDP over IPv4 carries no more); a
// command reads at most 1024 bytes.
constexpr int ScanBufferSize = 65507;

void fail(const char *what, int value)
{
    std::fprintf(stderr, "%s (%d)\n", what, value);
    std::abort();
}

// What the commands read from an answer of theirs.
void readAsCommands(const QByteArray &text, const QByteArray &bytes)
{
    static const char *const keys[]
        = {"Data_Exchange", "IP-Addr", "NetMask", "Default Gateway", "DHCP", "AS_IP", "Error"};
    for (const char *key : keys) {
        QString value;
        if (extractValue(key, text.constData(), &value) == 0 && value.size() > 255)
            fail("extractValue gave more than 255 characters", int(value.size()));
    }
    const QByteArray refusal = refusalMessage(text);
    if (refusal.size() > text.size())
        fail("refusalMessage grew the answer", int(refusal.size()));
    const int state = dataExchangeState(text);
    if (state < -1 || state > 1)
        fail("dataExchangeState out of range", state);
    network_address block;
    readProtocolAddress(text, &block);
    // Five lines of 6 + label + tab bytes each, whatever the answer.
    const QByteArray lines = macLines(bytes);
    if (lines.count('\n') != 5)
        fail("macLines did not give five lines", int(lines.count('\n')));
    QByteArray message;
    const int result = pollAnswerResult(0, text, &message);
    if (result != ChangeOk && result != ChangeDataExchange && result != ChangeModuleError)
        fail("pollAnswerResult gave an unknown result", result);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The parser logs what it drops; at thousands of inputs a second that
    // would only slow the search down.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > std::size_t(ScanBufferSize))
        return -1; // longer datagrams are cut before they get here
    const QByteArray datagram(reinterpret_cast<const char *>(data), int(size));

    // The scan's reader must move on through the datagram: a further answer
    // begins at least 250 bytes after the one before.
    const QByteArray text = Telegram::answerText(datagram);
    const int next = nextAnswerOffset(text, 0);
    if (next >= 0 && next < 250)
        fail("nextAnswerOffset did not move on", next);

    {
        // Twice as one datagram and once as a datagram of its own, as the
        // scan receives them: the second copy is dropped as seen, and a
        // shifted copy runs the duplicate check on every module in it.
        ScanRecords records;
        records.addDatagram(datagram, QStringLiteral("eth0"));
        records.addDatagram(datagram);
        const QByteArray shifted = QByteArray(" ") + datagram;
        records.addDatagram(shifted);
        // The parser is handed each byte of an answer text once.
        if (records.bytesParsed() > qint64(text.size()) + Telegram::answerText(shifted).size())
            fail("the datagrams were parsed more than once per byte", int(records.bytesParsed()));
        for (const ModuleSnapshot &module : records.modules()) {
            if (module.address.ipAddress.isNull())
                fail("a module without an address was listed", 0);
        }
    }

    // A command reads at most its 1024-byte buffer.
    const QByteArray command = datagram.left(1024);
    readAsCommands(Telegram::answerText(command), Telegram::answerBytes(command));
    isModuleRecord(Telegram::answerText(datagram));
    return 0;
}
