#include "app/messagebox.h"
#include "app/service/extras.h"
#include "engine/deviceengine.h"
#include "ui_extras.h"

#include <QFileDialog>

namespace {

constexpr quint16 ServiceFilePort = 9802;

} // namespace

void Extras::on_B_GetServiceFile_clicked()
{
    auto *dialog = new QFileDialog(this, QStringLiteral("Save File"), QString(),
                                   QStringLiteral("Data Text (*.nx4);;All Files (*)"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    connect(dialog, &QFileDialog::finished, this, [this, dialog](int result) {
        const QString fileName
            = result == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString();
        if (!fileName.isEmpty())
            requestServiceFile(fileName);
    });
    dialog->show();
}

void Extras::requestServiceFile(const QString &fileName)
{
    // Connecting first: the module may start sending as soon as it has
    // been asked.
    const EngineTimings &timings = context.engine->timings();
    TcpClient *client = new TcpClient(device.address.ipAddress, ServiceFilePort,
                                      ui->SerialData->toPlainText(), timings.transferStatusHold,
                                      timings.transferSilenceLimit, timings.transferCloseLimit);
    // The transfer outlives this window but not the session: the main window
    // takes the client, so one still running when the tool ends is ended
    // with it (its partial file discarded) instead of being left behind.
    client->setParent(context.sessionOwner);
    transferClient = client;
    if (client->createFile(fileName)) {
        client->deleteLater();
        openMessageBox(QMessageBox::Critical, QStringLiteral("File Error"),
                       QStringLiteral("Couldn't create file.\nPlease check that the Path to the "
                                      "File is correct and that the file isn't in use."),
                       QIcon(), this);
        return;
    }

    // A small file may be complete before the request's answer is: the
    // client reports from the start, behind the waiting text.
    const QString summary = ui->SerialData->toPlainText();
    ui->SerialData->setPlainText(QStringLiteral("File is being created, please wait"));
    connect(client, &TcpClient::statusUpdate, this, &Extras::tcpCallback);
    const QPointer<TcpClient> started = client;
    runCommand(commands().uploadServiceFile(),
               [this, started, summary](const CommandResult &result) {
                   if (result.code == 0)
                       return;
                   if (started) {
                       disconnect(started, &TcpClient::statusUpdate, this, &Extras::tcpCallback);
                       started->deleteLater();
                   }
                   ui->SerialData->setPlainText(summary);
                   showBox(QMessageBox::Warning, QStringLiteral("Error"),
                           QString::fromLatin1(result.message.value_or(QByteArray())));
               });
}
