// libFuzzer target over everything a host on the segment controls: the bytes
// of a datagram reaching port 9801, turned into answer text and parsed into
// device records the way the scan does, plus the key reads of the commands.

#include "protocol/nx4data.h"
#include "protocol/telegram.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// The largest datagram the scan reads; a command reads at most 1024 bytes.
constexpr int ScanBufferSize = 65500;

// What the scan does with one received datagram (see processPendingDatagrams):
// a record per answer in it, linked behind the last accepted one; duplicates
// and records without an address are deleted again.
void scanDatagram(const QByteArray &text, QList<NX4_Data *> *devices)
{
    bool lastInTelegram = true;
    int position = 0;
    for (;;) {
        auto *record = new NX4_Data;
        if (!devices->isEmpty()) {
            record->previous = devices->last();
            devices->last()->next = record;
        }
        if (record->parseResponse(text.constData() + position, &lastInTelegram)) {
            delete record;
        } else if (record->address.ipAddress.isNull()) {
            delete record;
        } else {
            if (record->redundantData)
                record->findPartner();
            devices->append(record);
        }
        if (lastInTelegram)
            return;
        const int next = nextAnswerOffset(text, position);
        if (next < 0)
            return;
        // Each further answer starts at least 250 bytes on: a parser that
        // promises another one without moving on would hang the scan.
        if (next < position + 250) {
            std::fprintf(stderr, "nextAnswerOffset(%d) gave %d: the scan would not move on\n",
                         position, next);
            std::abort();
        }
        position = next;
    }
}

// The keys the commands read from an answer with extractValue.
void readCommandKeys(const QByteArray &text)
{
    static const char *const keys[]
        = {"Data_Exchange", "IP-Addr", "NetMask", "Default Gateway", "DHCP", "AS_IP", "Error"};
    for (const char *key : keys) {
        QString value;
        if (extractValue(key, text.constData(), &value) == 0 && value.size() > 255) {
            std::fprintf(stderr, "extractValue(\"%s\") gave %d characters, more than 255\n", key,
                         int(value.size()));
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The parser logs what it drops; at thousands of inputs a second that
    // would only slow the search down.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > std::size_t(ScanBufferSize))
        return -1; // longer datagrams are cut before they get here
    const QByteArray datagram(reinterpret_cast<const char *>(data), int(size));
    const QByteArray text = Telegram::answerText(datagram);

    // Twice, as a module answers every broadcast of a scan: the second pass
    // runs the duplicate check and deletes records out of the chain.
    QList<NX4_Data *> devices;
    scanDatagram(text, &devices);
    scanDatagram(text, &devices);
    qDeleteAll(devices);

    // A command reads at most its 1024-byte buffer.
    const QByteArray commandText = Telegram::answerText(datagram.left(1024));
    readCommandKeys(commandText);
    return 0;
}
