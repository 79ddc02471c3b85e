#include "protocol/servicefilereceiver.h"

#include <QIODevice>
#include <QSaveFile>
#include <QtEndian>

namespace {

constexpr int PrefixSize = 4;

} // namespace

ServiceFileReceiver::ServiceFileReceiver() = default;

// The QSaveFile removes its temporary file unless it was committed.
ServiceFileReceiver::~ServiceFileReceiver() = default;

bool ServiceFileReceiver::open(const QString &fileName)
{
    file = std::make_unique<QSaveFile>(fileName);
    // Without the fallback a target in a folder the user may not write to
    // fails here, where the user still hears of it, rather than being
    // truncated in place.
    file->setDirectWriteFallback(false);
    // Unbuffered, so a full disk shows at the write that hits it.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        openError = file->errorString();
        file.reset();
        device = nullptr;
        return false;
    }
    device = file.get();
    return true;
}

void ServiceFileReceiver::open(QIODevice *target)
{
    file.reset();
    device = target;
}

QString ServiceFileReceiver::errorString() const
{
    return openError;
}

bool ServiceFileReceiver::receive(const char *data, qint64 size)
{
    if (current == State::Failed || current == State::Complete)
        return current != State::Failed;
    if (!lengthKnown) {
        const qint64 taken = qMin<qint64>(PrefixSize - prefix.size(), size);
        prefix.append(data, int(taken));
        data += taken;
        size -= taken;
        if (prefix.size() < PrefixSize)
            return true;
        lengthKnown = true;
        length = qFromBigEndian<qint32>(prefix.constData());
        current = State::Receiving;
        if (length < 0) {
            fail(QStringLiteral("Transfer failed. The module announced a length of %1 Bytes")
                     .arg(length));
            return false;
        }
    }
    if (size == 0)
        return true;
    if (count + size > length) {
        fail(QStringLiteral("Transfer failed. The module sent more than the announced %1 Bytes")
                 .arg(length));
        return false;
    }
    // A write that stops short (the disk filled up on the way) is tried
    // again for the rest, which fails with the reason.
    for (qint64 written = 0; device && written < size;) {
        const qint64 step = device->write(data + written, size - written);
        if (step <= 0) {
            fail(QStringLiteral("The following error occurred: %1.").arg(device->errorString()));
            return false;
        }
        written += step;
    }
    count += size;
    return true;
}

bool ServiceFileReceiver::finish()
{
    if (current == State::Failed || current == State::Complete)
        return current == State::Complete;
    if (!lengthKnown) {
        fail(QStringLiteral("Transfer failed. The connection closed before the file's length "
                            "arrived"));
        return false;
    }
    if (count != length) {
        fail(QStringLiteral("Transfer failed. Received %1 Bytes from %2 Bytes")
                 .arg(count)
                 .arg(length));
        return false;
    }
    if (file) {
        if (!file->commit()) {
            fail(QStringLiteral("The following error occurred: %1.").arg(file->errorString()));
            return false;
        }
        file.reset();
    }
    current = State::Complete;
    return true;
}

void ServiceFileReceiver::abandon(const QString &reason)
{
    if (current == State::Failed || current == State::Complete)
        return;
    fail(reason);
}

void ServiceFileReceiver::fail(const QString &text)
{
    current = State::Failed;
    failure = text;
    if (file) {
        file->cancelWriting();
        file.reset();
    }
    device = nullptr;
}
