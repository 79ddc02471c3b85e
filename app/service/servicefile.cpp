#include "app/messagebox.h"
#include "app/service/extras.h"
#include "engine/deviceengine.h"
#include "protocol/nx4data.h"
#include "ui_extras.h"

#include <QFileDialog>

namespace {

constexpr quint16 ServiceFilePort = 9802;

} // namespace

void Extras::on_B_GetServiceFile_clicked()
{
    const QString fileName
        = QFileDialog::getSaveFileName(this, QStringLiteral("Save File"), QString(),
                                       QStringLiteral("Data Text (*.nx4);;All Files (*)"));
    if (fileName.isEmpty())
        return;

    // Connecting first: the module may start sending as soon as it has
    // been asked.
    const EngineTimings &timings = context.engine->timings();
    TcpClient *client = new TcpClient(device->address.ipAddress, ServiceFilePort,
                                      ui->SerialData->toPlainText(), timings.transferStatusHold,
                                      timings.transferSilenceLimit, timings.transferCloseLimit);
    // The transfer outlives this window but not the session: the main window
    // takes the client, so one still running when the tool ends is ended
    // with it (its partial file discarded) instead of being left behind.
    client->setParent(context.sessionOwner);
    transferClient = client;
    if (client->createFile(fileName)) {
        client->deleteLater();
        showMessageBox(QMessageBox::Critical, QStringLiteral("File Error"),
                       QStringLiteral("Couldn't create file.\nPlease check that the Path to the "
                                      "File is correct and that the file isn't in use."));
        return;
    }

    // The window serves events while the request waits for its answer, and
    // a small file may be complete before the answer is: the client reports
    // from the start, behind the waiting text.
    const QString summary = ui->SerialData->toPlainText();
    ui->SerialData->setPlainText(QStringLiteral("File is being created, please wait"));
    connect(client, &TcpClient::statusUpdate, this, &Extras::tcpCallback);
    QByteArray text;
    if (device->uploadServiceFile(&text) != 0) {
        disconnect(client, &TcpClient::statusUpdate, this, &Extras::tcpCallback);
        ui->SerialData->setPlainText(summary);
        showBox(QMessageBox::Warning, QStringLiteral("Error"), QString::fromLatin1(text));
        client->deleteLater();
    }
}
