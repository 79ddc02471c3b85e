#pragma once

#include <QAbstractSocket>
#include <QFile>
#include <QHostAddress>
#include <QObject>
#include <QString>

class QTcpSocket;

// Receives a module's service file: a 4-byte big-endian length, then the
// file's bytes until the module closes the connection. The bytes are
// streamed to the file as they arrive. The client has no parent: it outlives
// the service window that asked, and deletes itself a few seconds after its
// transfer ended or failed.
class TcpClient : public QObject
{
    Q_OBJECT

public:
    enum State { Connected = 0, Progress = 1, Finished = 2, Failed = 3 };
    Q_ENUM(State)

    static constexpr int DefaultStatusHold = 5000; // ms

    // statusHold: how long the last status stays before the client goes.
    TcpClient(const QHostAddress &address, quint16 port, const QString &text,
              int statusHold = DefaultStatusHold);
    ~TcpClient() override; // reports the saved text with Finished
    Q_DISABLE_COPY_MOVE(TcpClient)

    // Opens the target file (created or truncated). True when that failed;
    // the file-error box has then been shown.
    bool createFile(const QString &fileName);

signals:
    void statusUpdate(QString statusText, TcpClient::State state);

private slots:
    void startTransfer();
    void endTransfer();
    void onError(QAbstractSocket::SocketError socketError);

private:
    void appendAvailable();
    void failWriting();
    // Deletes the client a little later, once its transfer ended or failed.
    void release();

    bool fileError = false;
    bool writeFailed = false;
    bool expectingLength = true;
    QTcpSocket *socket = nullptr;
    QFile file;
    QString savedText;
    qint32 bytesToRead = 0;
    qint64 bytesReceived = 0; // the file may outgrow its 32-bit prefix
    bool releasing = false;
    const int statusHold;
};
