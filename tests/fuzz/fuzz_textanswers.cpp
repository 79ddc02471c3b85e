// libFuzzer target over the text answers of the commands: a datagram whose
// plain text (decrypted when it carries the marker, cut at its first NUL) is
// read for a refusal, the data-exchange state, the protocol address block
// and the end of an address change. Each reader must keep to what it
// promises for any text a host on the segment can send.

#include "protocol/answers.h"
#include "protocol/networkaddress.h"
#include "protocol/telegram.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void fail(const char *what, int value)
{
    std::fprintf(stderr, "%s (%d)\n", what, value);
    std::abort();
}

void readValues(const QByteArray &text)
{
    static const char *const keys[]
        = {"Data_Exchange", "IP-Addr", "NetMask", "Default Gateway", "DHCP", "AS_IP", "Error", ""};
    for (const char *key : keys) {
        QString value = QStringLiteral("untouched");
        const int result = extractValue(key, text.constData(), &value);
        if (result < -4 || result > 0)
            fail("extractValue gave an unknown result", result);
        if (result != 0 && value != QStringLiteral("untouched"))
            fail("extractValue wrote a value it did not find", result);
        if (result == 0
            && (value.size() > 255 || value.contains(QLatin1Char(':'))
                || value.contains(QLatin1Char('\n'))))
            fail("extractValue gave a value no line can hold", int(value.size()));
    }
}

void readRefusal(const QByteArray &text)
{
    const QByteArray message = refusalMessage(text);
    // Always the end of the answer: from the colon after "Error" on, or
    // from "Error", or all of it.
    if (!text.endsWith(message))
        fail("refusalMessage is not the end of the answer", int(message.size()));
    const int error = text.indexOf("Error");
    if (error < 0 && message != text)
        fail("refusalMessage changed an answer without \"Error\"", int(message.size()));
    if (error >= 0 && message.size() > text.size() - error)
        fail("refusalMessage begins before \"Error\"", int(message.size()));
}

void readStates(const QByteArray &text)
{
    const int state = dataExchangeState(text);
    QString value;
    const bool found = extractValue("Data_Exchange", text.constData(), &value) == 0;
    const int expected = !found ? -1 : value.contains(QLatin1String("nable")) ? 1 : 0;
    if (state != expected)
        fail("dataExchangeState disagrees with the Data_Exchange line", state);

    network_address block;
    block.dhcp = QStringLiteral("untouched");
    const bool read = readProtocolAddress(text, &block);
    if (read != text.contains("AS_IP"))
        fail("readProtocolAddress read an answer without AS_IP", read);
    if (!read && (!block.ipAddress.isNull() || block.dhcp != QStringLiteral("untouched")))
        fail("readProtocolAddress changed the block of an answer it refused", 0);

    QByteArray message;
    const int result = pollAnswerResult(ChangeOk, text, &message);
    const bool refused = text.contains("Error");
    if (refused != (result != ChangeOk))
        fail("pollAnswerResult took a refusal for the new state, or the other way", result);
    if (result == ChangeModuleError && message != refusalMessage(text))
        fail("pollAnswerResult lost the module's message", result);
    if (result != ChangeOk && result != ChangeDataExchange && result != ChangeModuleError)
        fail("pollAnswerResult gave an unknown result", result);
    // A poll that went unanswered stays a failure, whatever the answer says.
    message.clear();
    if (pollAnswerResult(ChangeNoAnswer, text, &message) != ChangeNoAnswer
        || message != QByteArray(TimeoutMessage))
        fail("pollAnswerResult turned a lost poll into something else", 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > std::size_t(Telegram::BufferSize))
        return -1; // a command reads at most its buffer
    const QByteArray datagram(reinterpret_cast<const char *>(data), int(size));
    const QByteArray text = Telegram::answerText(datagram);
    readValues(text);
    readRefusal(text);
    readStates(text);
    return 0;
}
