// libFuzzer target over the service-file stream a module sends on TCP 9802:
// a length prefix and the file, cut into segments anywhere. The input says
// where the cuts fall and what the bytes are; the receiver must come to the
// same verdict and the same file however the stream was cut, and never
// call a transfer complete unless exactly the announced length arrived.

#include "protocol/servicefilereceiver.h"

#include <QBuffer>
#include <QByteArray>
#include <QtEndian>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void fail(const char *what, long long value)
{
    std::fprintf(stderr, "%s (%lld)\n", what, value);
    std::abort();
}

struct Outcome
{
    bool complete = false;
    ServiceFileReceiver::State state = ServiceFileReceiver::State::WaitingForLength;
    QString failure;
    QByteArray file;
};

// The stream fed in the given segments (sizes taken from the cut bytes in
// turn, the rest in one piece), then the connection's end.
Outcome receive(const QByteArray &stream, const QByteArray &cuts)
{
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    ServiceFileReceiver receiver;
    receiver.open(&sink);
    int position = 0;
    for (int i = 0; i < cuts.size() && position < stream.size(); ++i) {
        const int size = qMin(int(quint8(cuts.at(i))), stream.size() - position);
        const bool ok = receiver.receive(stream.constData() + position, size);
        position += size;
        if (ok != (receiver.state() != ServiceFileReceiver::State::Failed))
            fail("receive() and state() disagree", position);
        if (receiver.hasLength() && receiver.announced() >= 0
            && receiver.received() > receiver.announced())
            fail("more bytes taken than announced", receiver.received());
    }
    receiver.receive(stream.constData() + position, stream.size() - position);
    Outcome outcome;
    outcome.complete = receiver.finish();
    outcome.state = receiver.state();
    outcome.failure = receiver.failureText();
    outcome.file = sink.data();
    if (outcome.complete) {
        if (outcome.state != ServiceFileReceiver::State::Complete)
            fail("complete but not in state Complete", int(outcome.state));
        if (receiver.received() != receiver.announced()
            || outcome.file.size() != receiver.announced())
            fail("complete without the announced length", outcome.file.size());
    } else if (outcome.state != ServiceFileReceiver::State::Failed || outcome.failure.isEmpty()) {
        fail("incomplete but not failed with a reason", int(outcome.state));
    }
    return outcome;
}

} // namespace

// Input: one byte N, then N bytes of segment sizes, then the stream itself.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1 || size > 1 << 20)
        return -1;
    const QByteArray input
        = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    const int cutCount = qMin(int(quint8(input.at(0))), input.size() - 1);
    const QByteArray cuts = input.mid(1, cutCount);
    const QByteArray stream = input.mid(1 + cutCount);

    const Outcome cut = receive(stream, cuts);
    const Outcome whole = receive(stream, QByteArray());
    if (cut.complete != whole.complete || cut.state != whole.state || cut.failure != whole.failure)
        fail("the verdict depends on where the stream was cut", cut.complete);
    if (cut.complete && (cut.file != whole.file || cut.file != stream.mid(4)))
        fail("the file depends on where the stream was cut", cut.file.size());
    // A failure's text names a count only where the stream was complete up
    // to the connection's end; a stream that is whole from its prefix on is
    // the file.
    if (stream.size() >= 4) {
        const qint32 announced = qFromBigEndian<qint32>(stream.constData());
        const bool exact = announced >= 0 && stream.size() - 4 == announced;
        if (exact != whole.complete)
            fail("a stream of exactly the announced length is the file", announced);
    } else if (whole.complete) {
        fail("complete without a length prefix", stream.size());
    }
    return 0;
}
