#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <memory>

class QIODevice;
class QSaveFile;

// The receiving end of a module's service-file stream: a 4-byte big-endian
// signed length, then exactly that many bytes of the file, the end marked by
// the module closing the connection. The stream may be cut into segments
// anywhere, the prefix included.
//
// The bytes go to a temporary file beside the target as they come, so a
// large file never sits in memory. The target is replaced only when the
// connection ends with exactly the announced length received; a failed
// transfer leaves a file that was there before as it was, and leaves no
// partial file behind. Qt Core only: the window's TcpClient, the command-line
// tool and the fuzzer share it.
class ServiceFileReceiver
{
public:
    enum class State { WaitingForLength, Receiving, Complete, Failed };

    ServiceFileReceiver();
    ~ServiceFileReceiver(); // discards the temporary file of an unfinished transfer
    Q_DISABLE_COPY_MOVE(ServiceFileReceiver)

    // Creates the temporary file beside fileName. False, with the reason in
    // errorString(), when it cannot be created (a missing directory, no
    // right to write there).
    bool open(const QString &fileName);
    // Writes into a device the caller opened and keeps instead; nothing is
    // committed at the end.
    void open(QIODevice *device);
    QString errorString() const;

    // The next bytes of the stream. False once the transfer has failed: a
    // write error, a negative length, or more bytes than announced.
    bool receive(const char *data, qint64 size);
    bool receive(const QByteArray &bytes) { return receive(bytes.constData(), bytes.size()); }
    // The connection has ended. Puts the file in place when exactly the
    // announced length arrived; otherwise the transfer fails. True when the
    // file is complete.
    bool finish();
    // The transfer failed outside the stream (a socket error); reason is
    // what failureText() says.
    void abandon(const QString &reason);

    State state() const { return current; }
    bool hasLength() const { return lengthKnown; }
    // The length prefix; 0 until it has arrived.
    qint32 announced() const { return length; }
    // Payload bytes so far, written or not.
    qint64 received() const { return count; }
    // Why the transfer failed, as a sentence for the user; empty unless
    // state() is Failed.
    QString failureText() const { return failure; }

private:
    void fail(const QString &text);

    std::unique_ptr<QSaveFile> file;
    QIODevice *device = nullptr;
    QString openError;
    State current = State::WaitingForLength;
    QByteArray prefix;
    bool lengthKnown = false;
    qint32 length = 0;
    qint64 count = 0;
    QString failure;
};
