#include "app/service/extras.h"

#include "app/address/settingswindow.h"
#include "app/messagebox.h"
#include "app/service/fw_version.h"
#include "app/textfit.h"
#include "engine/deviceengine.h"
#include "protocol/networkaddress.h"
#include "ui_extras.h"

#include <QMessageBox>

#include <memory>

namespace {

constexpr int BlinkOn = 5000; // ms the module blinks unless kept alive
constexpr int AnswerBufferSize = 65000;
constexpr int MaxTypeStringRepetitions = 20;
// A module's discovery answer (its type string) taken in place of the
// text answer asked for.
const QByteArray TypeStringAnswer = QByteArrayLiteral("KORVA Remote IO/Z2");

// ms from one keep-alive's answer to the next: the engine's timings.
int keepAliveInterval(const DialogContext &context)
{
    return context.engine ? context.engine->timings().keepAliveInterval
                          : EngineTimings().keepAliveInterval;
}

} // namespace

Extras::Extras(QWidget *parent, const ModuleSnapshot &module, const DialogContext &context)
    : QDialog(parent, Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , ui(new Ui::Extras)
    , device(module)
    , context(context)
{
    ui->setupUi(this);
    // Closing (the button, the title bar, Escape) switches the LED off and
    // lets the window go.
    connect(ui->B_Close, &QPushButton::clicked, this, &QWidget::close);
    connect(this, &QDialog::finished, this, &QObject::deleteLater);
    connect(this, &QDialog::finished, this, &Extras::switchLedOff);
    // Once for the window's life: every switch-on only restarts the timer.
    connect(&blinkTimer, &QTimer::timeout, this, &Extras::LedBlinkTimer);
    connect(&keepAlive, &QFutureWatcher<CommandResult>::finished, this, &Extras::keepAliveAnswered);

    const bool serviceMode = context.serviceMode;
    const bool updating = device.swUpdateRunning;
    const auto show = [](QWidget *widget, bool shown) {
        widget->setVisible(shown);
        widget->setEnabled(shown);
    };
    show(ui->B_FwVersion, serviceMode && !updating);
    show(ui->B_Get_Mac, serviceMode);
    show(ui->B_LedBlink, !updating);
    show(ui->B_ChangeProtIp, serviceMode && !updating);
    show(ui->B_Reboot, serviceMode);
    show(ui->B_SetDeviceName, !updating);
    show(ui->B_StopUpdate, updating);

    fitButtonTexts(this);
    showDeviceSummary();
    // The dialog shows through the summary area.
    ui->SerialData->viewport()->setAutoFillBackground(false);
}

Extras::~Extras()
{
    // Deleted without being closed (the main window going): the switch-off
    // is a request of copies that does not wait for its answer.
    switchLedOff();
    // The address dialog is a child and would otherwise report its end to a
    // window that is no longer there.
    if (addressDialog) {
        disconnect(addressDialog, nullptr, this, nullptr);
        delete addressDialog;
    }
    delete protocolIpRecord;
    for (fw_version *window : qAsConst(resultWindows))
        window->deleteLater();
    delete ui;
}

QString Extras::deviceSummary() const
{
    const network_address &address = device.address;
    return QStringLiteral("CPU Ser. No:\t") + address.serialNo + QStringLiteral("\nMAC Address:\t")
        + address.macText + QStringLiteral("\nIP - SB:\t\t") + address.ipAddress.toString()
        + QStringLiteral("\nDevicename:\t") + address.deviceName;
}

void Extras::showDeviceSummary()
{
    // The name comes last: the lines above it have fixed widths.
    const QString summary = deviceSummary();
    const QString &name = device.address.deviceName;
    const QString shown = elideValueToFit(
        ui->SerialData, summary.left(summary.size() - name.size()), name, QString());
    ui->SerialData->setPlainText(shown);
    ui->SerialData->setToolTip(shown == summary ? QString() : name);
}

void Extras::showBox(QMessageBox::Icon icon, const QString &title, const QString &text,
                     bool withIcon, const std::function<void()> &then)
{
    // Error texts come from the module: shown as they are, never as markup.
    openMessageBox(icon, title, text, withIcon ? windowIcon() : QIcon(), this, then, Qt::PlainText);
}

void Extras::learn(const ModuleKey &module, const CommandResult &result)
{
    if (module == device.key())
        device.apply(result);
}

DeviceCommands Extras::commands() const
{
    return DeviceCommands(context.engine, device);
}

void Extras::runCommand(const QFuture<CommandResult> &request,
                        const std::function<void(const CommandResult &)> &done)
{
    whenDone(request, [this, done](const CommandResult &result) {
        context.takeResult(device.key(), result);
        device.apply(result);
        done(result);
    });
}

void Extras::switchLedOff()
{
    blinkTimer.stop();
    if (blinkValue == 0)
        return;
    // A module left blinking is switched off; the answer no longer matters,
    // and the request is made of copies, so it may go after this window.
    blinkValue = 0;
    commands().blink(0);
}

void Extras::LedBlinkTimer()
{
    blinkTimer.stop();
    // Sent without waiting: while an address change has the socket, the
    // keep-alive queues behind it, and the next one follows its answer, so
    // there is never more than one outstanding.
    if (blinkValue == 0 || keepAlive.isRunning())
        return;
    keepAlive.setFuture(commands().blink(blinkValue));
}

void Extras::keepAliveAnswered()
{
    // Switched off meanwhile: the timer stays off.
    if (blinkValue == 0)
        return;
    if (keepAlive.result().code >= 0) {
        context.shared->keepAliveFailures = 0;
        blinkTimer.start(keepAliveInterval(context));
    } else if (context.shared->keepAliveFailures > 2) {
        // The fourth failure in a row: give up without a word. Unchecking
        // still tries to switch the LED off.
        context.shared->keepAliveFailures = 0;
        ui->B_LedBlink->setChecked(false);
    } else {
        blinkTimer.start(keepAliveInterval(context));
        ++context.shared->keepAliveFailures;
    }
}

void Extras::on_B_Reboot_clicked()
{
    runCommand(commands().reboot(), [this](const CommandResult &result) {
        if (result.code != 0)
            showBox(QMessageBox::Warning, QStringLiteral("Error"),
                    QString::fromLatin1(result.message.value_or(QByteArray())));
    });
}

void Extras::on_B_ChangeProtIp_clicked()
{
    // One request at a time; the button goes off once the dialog is open.
    if (readingProtocolAddress)
        return;
    readingProtocolAddress = true;
    runCommand(commands().getAsIp(), [this](const CommandResult &result) {
        readingProtocolAddress = false;
        if (result.code != 0) {
            showBox(QMessageBox::Warning, QStringLiteral("Error"),
                    QString::fromLatin1(result.message.value_or(QByteArray())));
            return;
        }
        openProtocolAddressDialog(result.protocolAddress);
    });
}

void Extras::openProtocolAddressDialog(const network_address &read)
{
    ui->B_ChangeProtIp->setEnabled(false);
    delete protocolIpRecord;
    protocolIpRecord = new network_address(read);
    addressDialog = new settingswindow(this, device, protocolIpRecord, context);
    connect(addressDialog, &settingswindow::finished, this, &Extras::SettingsWindowClosed);
    connect(addressDialog, &settingswindow::sortTable, this, [this] { context.rebuildTable(); });
    addressDialog->show();
}

void Extras::SettingsWindowClosed()
{
    ui->B_ChangeProtIp->setEnabled(true);
    delete protocolIpRecord;
    protocolIpRecord = nullptr;
}

void Extras::on_B_FwVersion_clicked()
{
    showTextAnswer(
        [](const DeviceCommands &commands) {
            return commands.getProcessVersions(AnswerBufferSize);
        },
        QString());
}

void Extras::on_B_Get_Mac_clicked()
{
    showTextAnswer([](const DeviceCommands &commands) { return commands.getMac(AnswerBufferSize); },
                   QStringLiteral("MAC"));
}

void Extras::showTextAnswer(const TextRequest &request, const QString &title, int repetition)
{
    // The result code is not looked at: the window shows whatever text the
    // command left. A type string for an answer asks again, one request
    // after the other.
    runCommand(request(commands()),
               [this, request, title, repetition](const CommandResult &result) {
                   const QByteArray answer = result.message.value_or(QByteArray());
                   if (answer.contains(TypeStringAnswer)) {
                       if (repetition < MaxTypeStringRepetitions)
                           showTextAnswer(request, title, repetition + 1);
                       return;
                   }
                   auto *window = new fw_version(answer, nullptr);
                   if (!title.isEmpty())
                       window->setWindowTitle(title);
                   window->show();
                   resultWindows.append(window);
               });
}

void Extras::on_B_LedBlink_stateChanged(int arg1)
{
    if (arg1 == Qt::Checked) {
        context.shared->blinkError = false;
        blinkValue = BlinkOn;
    } else {
        blinkValue = 0;
        blinkTimer.stop();
        if (context.shared->blinkError)
            return;
    }
    // Requested in the order of the clicks: a switch-off sent when the
    // window closes right after is served after it.
    const int value = blinkValue;
    whenDone(commands().blink(value), [this, value](const CommandResult &result) {
        if (result.code >= 0) {
            // Not when the LED has been switched off meanwhile.
            if (value > 0 && blinkValue == value)
                blinkTimer.start(keepAliveInterval(context));
            return;
        }
        context.shared->blinkError = true;
        showBox(QMessageBox::Critical, QStringLiteral("Error"),
                QStringLiteral("Timeout occured!\nPlease rescan for Devices!"), true, [this] {
                    // Re-enters with the box cleared; the flag keeps that
                    // from sending.
                    ui->B_LedBlink->setChecked(false);
                });
    });
}

void Extras::on_B_StopUpdate_clicked()
{
    runCommand(commands().resetRecoveryStatus(), [this](const CommandResult &result) {
        if (result.code == 0)
            showBox(QMessageBox::Information, QStringLiteral("Information"),
                    QStringLiteral("Device tries to boot to the Application Linux."), false);
        else
            showBox(QMessageBox::Warning, QStringLiteral("Error"),
                    QString::fromLatin1(result.message.value_or(QByteArray())), false);
    });
}

void Extras::tcpCallback(QString text, TcpClient::State state)
{
    Q_UNUSED(state)
    ui->SerialData->setPlainText(text);
}
