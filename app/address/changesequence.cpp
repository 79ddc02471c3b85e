// The change sequence of the address dialog: what "Set Address" does.

#include "app/address/settingswindow.h"
#include "app/messagebox.h"
#include "protocol/devicecommands.h"
#include "rules/addressvalidation.h"
#include "rules/changeresult.h"
#include "ui_settingswindow.h"

#include <QDebug>
#include <QMessageBox>

#include <atomic>

namespace {

QMessageBox::Icon resultIcon(int result)
{
    return result == ChangeOk          ? QMessageBox::Information
        : result == ChangeDataExchange ? QMessageBox::Warning
                                       : QMessageBox::Critical;
}

} // namespace

void settingswindow::on_B_Save_clicked()
{
    qDebug() << "SaveButton Clicked -> Send Data to NX4";
    // One change at a time, also while an aborted one runs to its end.
    if (changing)
        return;

    const bool dhcpSelected = ui->DHCP_data->currentIndex() == 1;
    if (!asAddress && dhcpSelected && device.swUpdateRunning) {
        askBeforeChange(QMessageBox::Question, QStringLiteral("SW-Update is runnung"),
                        QStringLiteral("Activating DHCP will restart the CPU!\n"
                                       "Do you want to proceed?"));
        return;
    }
    if (!dhcpSelected) {
        // A gateway that is unlikely to route is allowed, but only once the
        // user has said so.
        const QString doubt = gatewayDoubt(QHostAddress(normalizeAddress(ui->IP_Data->text())),
                                           QHostAddress(normalizeAddress(ui->Gateway_Data->text())),
                                           QHostAddress(normalizeAddress(ui->Subnet_Data->text())));
        if (!doubt.isEmpty()) {
            askBeforeChange(QMessageBox::Warning, QStringLiteral("Warning"),
                            gatewayQuestion(doubt));
            return;
        }
    }
    startChange();
}

void settingswindow::askBeforeChange(QMessageBox::Icon icon, const QString &title,
                                     const QString &text)
{
    // Application-modal, so the form cannot change before the answer; any
    // answer but Yes (No, Escape, the close button) sends nothing.
    QMessageBox *question
        = openModalBox(icon, title, text, QMessageBox::Yes | QMessageBox::No, windowIcon());
    question->setDefaultButton(QMessageBox::No);
    connect(question, &QMessageBox::finished, this, [this](int answer) {
        if (answer == QMessageBox::Yes)
            startChange();
    });
    question->show();
}

void settingswindow::startChange()
{
    if (changing)
        return;
    // From here until its result has been shown, the change is running.
    changing = true;
    aborting = false;
    change = std::make_shared<Change>();
    // The request holds the flag the abort sets until its transaction ends.
    const AbortFlag abort(change, &change->abortRequested);
    // The command works from a copy of the dialog's module, made here; the
    // module takes what it learned when it ends (commandEnded).
    const DeviceCommands commands = this->commands();

    const bool dhcpSelected = ui->DHCP_data->currentIndex() == 1;
    QFuture<CommandResult> future;
    if (asAddress) {
        const int dhcpMode = dhcpSelected ? 1 : 0;
        future = commands.changeAsIp(normalizeAddress(ui->IP_Data->text()),
                                     normalizeAddress(ui->Subnet_Data->text()),
                                     normalizeAddress(ui->Gateway_Data->text()), dhcpMode);
    } else if (!dhcpSelected) {
        network_address request;
        request.ipAddress = QHostAddress(normalizeAddress(ui->IP_Data->text()));
        request.gateway = QHostAddress(normalizeAddress(ui->Gateway_Data->text()));
        request.netMask = QHostAddress(normalizeAddress(ui->Subnet_Data->text()));
        // Judged against the other modules of the scan, which only this
        // thread reads: a refused change sends nothing.
        const int refused = addressChangeRefusal(context.modules(), device, request.ipAddress);
        if (refused != ChangeOk) {
            CommandResult refusal;
            refusal.code = refused;
            future = finishedFuture(refusal);
        } else {
            future = commands.changeIp(request, abort);
        }
    } else {
        future = commands.enableDhcp(abort, false);
    }

    // Application-modal as long as the command runs: the user cannot start
    // anything else meanwhile. It closes by itself when the command ends;
    // closed by the user (Abort, Escape), it asks the command to stop.
    waitBox = openModalBox(QMessageBox::Information, QStringLiteral("Please wait"),
                           QStringLiteral("Try to reconnect..."), QMessageBox::Abort, windowIcon());
    connect(waitBox, &QMessageBox::finished, this, &settingswindow::waitBoxClosed);
    changeCommand.setFuture(future);
    waitBox->show();
}

void settingswindow::waitBoxClosed()
{
    if (changeCommand.isFinished())
        return;
    // The command works on the module until it ends; "Aborted" follows
    // then. The protocol-address command has no abort flag and runs on to
    // its end.
    aborting = true;
    change->abortRequested = true;
}

void settingswindow::commandEnded()
{
    if (waitBox) {
        disconnect(waitBox, nullptr, this, nullptr);
        waitBox->close();
    }
    const CommandResult outcome = changeCommand.result();
    apply(outcome);
    // Each continuation ends the change, then lets the dialog go, and
    // touches nothing of it after that: the table rebuild it asks for last
    // may end with this dialog deleted.
    if (aborting) {
        openMessageBox(QMessageBox::Critical, QStringLiteral("Aborted"),
                       QStringLiteral("You have to rescan for Devices to get Correct Data!"),
                       windowIcon(), this, [this] {
                           endChange();
                           deleteLater();
                       });
        return;
    }

    const int result = outcome.code;
    fillFromDevice();
    const ChangeResultText message
        = changeResultText(result, outcome.message.value_or(QByteArray()));
    openMessageBox(resultIcon(result), message.title, message.text, windowIcon(), this,
                   [this, result] {
                       endChange();
                       if (result == ChangeAddressTaken || result == ChangeSbEqualsAs)
                           return; // stays open for another address
                       deleteLater();
                       emit sortTable();
                   });
}

void settingswindow::endChange()
{
    changing = false;
    emit changeEnded();
}
