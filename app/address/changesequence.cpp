// The change sequence of the address dialog: what "Set Address" does.

#include "app/address/settingswindow.h"
#include "protocol/nx4data.h"
#include "rules/addressvalidation.h"
#include "rules/changeresult.h"
#include "ui_settingswindow.h"

#include <QDebug>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QMessageBox>
#include <QThreadPool>
#include <QtConcurrent>

#include <atomic>

namespace {

struct ResultMessage
{
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

ResultMessage resultMessage(int result, const QByteArray &deviceErrorText)
{
    const ChangeResultText message = changeResultText(result, deviceErrorText);
    const QMessageBox::Icon icon = result == ChangeOk ? QMessageBox::Information
        : result == ChangeDataExchange                ? QMessageBox::Warning
                                                      : QMessageBox::Critical;
    return {icon, message.title, message.text};
}

// Runs an address command on the global pool: the worker blocks while the
// device engine serves the change, the GUI thread waits in the box's event
// loop.
template<typename Command> QFuture<int> runOnWorker(Command command)
{
    return QtConcurrent::run(QThreadPool::globalInstance(), command);
}

// Asks before fixed addresses whose gateway is unlikely to route are sent;
// true when there is nothing to ask or the user answered yes.
bool gatewayConfirmed(QWidget *dialog, const QString &ip, const QString &gateway,
                      const QString &mask)
{
    const QString doubt = gatewayDoubt(QHostAddress(ip), QHostAddress(gateway), QHostAddress(mask));
    if (doubt.isEmpty())
        return true;
    QMessageBox question(QMessageBox::Warning, QStringLiteral("Warning"), gatewayQuestion(doubt),
                         QMessageBox::Yes | QMessageBox::No, nullptr);
    question.setDefaultButton(QMessageBox::No);
    question.setWindowIcon(dialog->windowIcon());
    return question.exec() == QMessageBox::Yes;
}

} // namespace

void settingswindow::on_B_Save_clicked()
{
    qDebug() << "SaveButton Clicked -> Send Data to NX4";

    QMessageBox waitBox(QMessageBox::Information, QStringLiteral("Please wait"),
                        QStringLiteral("Try to reconnect..."), QMessageBox::Abort, nullptr);
    waitBox.setWindowIcon(windowIcon());

    // The command works on these from the worker: every path below waits
    // for it before they go out of scope.
    network_address request;
    QByteArray deviceErrorText;
    std::atomic_bool abortRequested(false);
    NX4_Data *const module = device;

    QFuture<int> future;
    const bool dhcpSelected = ui->DHCP_data->currentIndex() == 1;
    if (asAddress) {
        const int dhcpMode = dhcpSelected ? 1 : 0;
        const QString ip = normalizeAddress(ui->IP_Data->text());
        const QString mask = normalizeAddress(ui->Subnet_Data->text());
        const QString gateway = normalizeAddress(ui->Gateway_Data->text());
        if (!dhcpSelected && !gatewayConfirmed(this, ip, gateway, mask))
            return;
        future = runOnWorker([module, ip, mask, gateway, dhcpMode, &deviceErrorText] {
            return module->changeAsIp(ip, mask, gateway, dhcpMode, &deviceErrorText);
        });
    } else if (!dhcpSelected) {
        request.ipAddress = QHostAddress(normalizeAddress(ui->IP_Data->text()));
        request.gateway = QHostAddress(normalizeAddress(ui->Gateway_Data->text()));
        request.netMask = QHostAddress(normalizeAddress(ui->Subnet_Data->text()));
        if (!gatewayConfirmed(this, request.ipAddress.toString(), request.gateway.toString(),
                              request.netMask.toString()))
            return;
        future = runOnWorker([module, &request, &deviceErrorText, &abortRequested] {
            return module->changeIp(&request, &deviceErrorText, &abortRequested);
        });
    } else {
        if (device->swUpdateRunning) {
            QMessageBox question(QMessageBox::Question, QStringLiteral("SW-Update is runnung"),
                                 QStringLiteral("Activating DHCP will restart the CPU!\n"
                                                "Do you want to proceed?"),
                                 QMessageBox::Yes | QMessageBox::No, nullptr);
            question.setDefaultButton(QMessageBox::No);
            question.setWindowIcon(windowIcon());
            if (question.exec() != QMessageBox::Yes)
                return;
        }
        future = runOnWorker([module, &deviceErrorText, &abortRequested] {
            return module->enableDhcp(&deviceErrorText, &abortRequested, false);
        });
    }

    // Whichever way the slot returns from here, the change has ended.
    changing = true;
    struct ChangeEnd
    {
        settingswindow *dialog;
        ~ChangeEnd()
        {
            dialog->changing = false;
            emit dialog->changeEnded();
        }
    } changeEnd {this};

    // Connected before the future is set, so that a command that has
    // already ended still closes the box.
    QFutureWatcher<int> watcher;
    connect(&watcher, &QFutureWatcher<int>::finished, &waitBox, &QMessageBox::close);
    watcher.setFuture(future);
    waitBox.exec();

    if (!future.isFinished()) {
        abortRequested = true;
        // The command works on the record and on this frame's buffers until
        // it ends: wait for it in an event loop, so the window stays drawn.
        // User input stays queued, so nothing new can start meanwhile.
        QEventLoop loop;
        connect(&watcher, &QFutureWatcher<int>::finished, &loop, &QEventLoop::quit);
        if (!watcher.isFinished())
            loop.exec(QEventLoop::ExcludeUserInputEvents);

        QMessageBox aborted(QMessageBox::Critical, QStringLiteral("Aborted"),
                            QStringLiteral("You have to rescan for Devices to get Correct Data!"),
                            QMessageBox::Ok, nullptr);
        aborted.setDefaultButton(QMessageBox::Ok);
        aborted.setWindowIcon(windowIcon());
        aborted.exec();
        deleteLater();
        return;
    }

    const int result = future.result();
    QMessageBox resultBox(QMessageBox::Critical, QString(), QString(), QMessageBox::Ok, nullptr);
    resultBox.setDefaultButton(QMessageBox::Ok);
    resultBox.setWindowIcon(windowIcon());

    fillFromDevice();

    const ResultMessage message = resultMessage(result, deviceErrorText);
    resultBox.setIcon(message.icon);
    resultBox.setWindowTitle(message.title);
    resultBox.setText(message.text);
    resultBox.exec();

    if (result != ChangeAddressTaken && result != ChangeSbEqualsAs) {
        emit sortTable();
        deleteLater();
    }
}
