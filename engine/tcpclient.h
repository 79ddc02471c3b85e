#pragma once

#include "protocol/servicefilereceiver.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>

class QTcpSocket;

// Receives a module's service file over TCP (the stream and the file are
// ServiceFileReceiver's business) and reports its progress. The transfer is
// finished only when the whole announced length arrived and the file is in
// place; anything else ends it as failed, with the reason. A module that
// falls silent mid-transfer fails it after silenceLimit; one that sent the
// whole file but keeps the connection open gets closeLimit to close it, then
// the file is kept and the status says the module did not close. The client
// outlives the service window that asked (the main window keeps it), and
// deletes itself a few seconds after its transfer ended or failed.
class TcpClient : public QObject
{
    Q_OBJECT

public:
    enum State { Connected = 0, Progress = 1, Finished = 2, Failed = 3 };
    Q_ENUM(State)

    static constexpr int DefaultStatusHold = 5000; // ms
    static constexpr int DefaultSilenceLimit = 60000;
    static constexpr int DefaultCloseLimit = 5000;

    // statusHold: how long the last status stays before the client goes.
    TcpClient(const QHostAddress &address, quint16 port, const QString &text,
              int statusHold = DefaultStatusHold, int silenceLimit = DefaultSilenceLimit,
              int closeLimit = DefaultCloseLimit);
    ~TcpClient() override; // reports the saved text with Finished
    Q_DISABLE_COPY_MOVE(TcpClient)

    // Creates the temporary file beside fileName; the file itself is only
    // replaced once the transfer is complete. True when that failed, now or
    // before (the caller tells the user).
    bool createFile(const QString &fileName);

signals:
    void statusUpdate(QString statusText, TcpClient::State state);

private slots:
    void startTransfer();
    void endTransfer();
    void onError(QAbstractSocket::SocketError socketError);
    void silenceEnded();

private:
    // Ends the transfer as failed with the receiver's reason.
    void failTransfer();
    // Deletes the client a little later, once its transfer ended or failed.
    void release();

    bool fileError = false;
    bool expectingLength = true;
    // Set once the transfer has ended either way: a disconnection that
    // follows a failure must not report it finished.
    bool ended = false;
    QTcpSocket *socket = nullptr;
    ServiceFileReceiver receiver;
    QString savedText;
    bool releasing = false;
    const int statusHold;
    const int silenceLimit;
    const int closeLimit;
    QTimer silence;
};
