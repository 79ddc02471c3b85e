#include "app/service/extras.h"

#include "app/address/settingswindow.h"
#include "app/messagebox.h"
#include "app/service/fw_version.h"
#include "app/textfit.h"
#include "protocol/networkaddress.h"
#include "protocol/nx4data.h"
#include "ui_extras.h"

#include <QMessageBox>

namespace {

constexpr int KeepAliveInterval = 250; // ms from one keep-alive's answer to the next
constexpr int BlinkOn = 5000; // ms the module blinks unless kept alive
constexpr int AnswerBufferSize = 65000;
constexpr int MaxTypeStringRepetitions = 20;
// A module's discovery answer (its type string) taken in place of the
// text answer asked for.
const QByteArray TypeStringAnswer = QByteArrayLiteral("KORVA Remote IO/Z2");

} // namespace

Extras::Extras(QWidget *parent, NX4_Data *device, const DialogContext &context)
    : QDialog(parent, Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , ui(new Ui::Extras)
    , device(device)
    , context(context)
{
    ui->setupUi(this);
    connect(ui->B_Close, &QPushButton::clicked, this, &QObject::deleteLater);
    connect(this, &QDialog::finished, this, &QObject::deleteLater);
    connect(this, &QDialog::finished, this, &Extras::switchLedOff);
    // Once for the window's life: every switch-on only restarts the timer.
    connect(&blinkTimer, &QTimer::timeout, this, &Extras::LedBlinkTimer);
    connect(&keepAlive, &QFutureWatcher<int>::finished, this, &Extras::keepAliveAnswered);

    const bool serviceMode = context.serviceMode;
    const bool updating = device->swUpdateRunning;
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
    const network_address &address = device->address;
    return QStringLiteral("CPU Ser. No:\t") + address.serialNo + QStringLiteral("\nMAC Address:\t")
        + address.macText + QStringLiteral("\nIP - SB:\t\t") + address.ipAddress.toString()
        + QStringLiteral("\nDevicename:\t") + address.deviceName;
}

void Extras::showDeviceSummary()
{
    // The name comes last: the lines above it have fixed widths.
    const QString summary = deviceSummary();
    const QString &name = device->address.deviceName;
    const QString shown = elideValueToFit(
        ui->SerialData, summary.left(summary.size() - name.size()), name, QString());
    ui->SerialData->setPlainText(shown);
    ui->SerialData->setToolTip(shown == summary ? QString() : name);
}

void Extras::showBox(QMessageBox::Icon icon, const QString &title, const QString &text,
                     bool withIcon)
{
    // Error texts come from the module: shown as they are, never as markup.
    showMessageBox(icon, title, text, withIcon ? windowIcon() : QIcon(), Qt::PlainText);
}

void Extras::switchLedOff()
{
    blinkTimer.stop();
    if (blinkValue == 0)
        return;
    // A module left blinking is switched off; the answer no longer matters.
    blinkValue = 0;
    QByteArray text;
    device->blink(0, &text);
}

void Extras::LedBlinkTimer()
{
    blinkTimer.stop();
    // Sent without waiting: while an address change has the socket, the
    // keep-alive queues behind it, and the next one follows its answer, so
    // there is never more than one outstanding.
    if (blinkValue == 0 || keepAlive.isRunning())
        return;
    keepAlive.setFuture(device->blinkLater(blinkValue));
}

void Extras::keepAliveAnswered()
{
    // Switched off meanwhile: the timer stays off.
    if (blinkValue == 0)
        return;
    if (keepAlive.result() >= 0) {
        context.shared->keepAliveFailures = 0;
        blinkTimer.start(KeepAliveInterval);
    } else if (context.shared->keepAliveFailures > 2) {
        // The fourth failure in a row: give up without a word. Unchecking
        // still tries to switch the LED off.
        context.shared->keepAliveFailures = 0;
        ui->B_LedBlink->setChecked(false);
    } else {
        blinkTimer.start(KeepAliveInterval);
        ++context.shared->keepAliveFailures;
    }
}

void Extras::on_B_Reboot_clicked()
{
    QByteArray text;
    if (device->reboot(&text) != 0)
        showBox(QMessageBox::Warning, QStringLiteral("Error"), QString::fromLatin1(text));
}

void Extras::on_B_ChangeProtIp_clicked()
{
    protocolIpRecord = new network_address;
    QByteArray text;
    if (device->getAsIp(protocolIpRecord, &text) != 0) {
        showBox(QMessageBox::Warning, QStringLiteral("Error"), QString::fromLatin1(text));
        delete protocolIpRecord;
        protocolIpRecord = nullptr;
        return;
    }
    ui->B_ChangeProtIp->setEnabled(false);
    addressDialog = new settingswindow(this, device, protocolIpRecord, context.shared);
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
        [this](QByteArray *answer) { device->getProcessVersions(answer, AnswerBufferSize); },
        QString());
}

void Extras::on_B_Get_Mac_clicked()
{
    showTextAnswer([this](QByteArray *answer) { device->getMac(answer, AnswerBufferSize); },
                   QStringLiteral("MAC"));
}

void Extras::showTextAnswer(const std::function<void(QByteArray *)> &request, const QString &title)
{
    // The result code is not looked at: the window shows whatever text the
    // command left.
    QByteArray answer;
    request(&answer);
    for (int repetitions = 0;
         answer.contains(TypeStringAnswer) && repetitions < MaxTypeStringRepetitions;
         ++repetitions) {
        answer.clear();
        request(&answer);
    }
    if (answer.contains(TypeStringAnswer))
        return;
    auto *window = new fw_version(answer, nullptr);
    if (!title.isEmpty())
        window->setWindowTitle(title);
    window->show();
    resultWindows.append(window);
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
    QByteArray text;
    if (device->blink(blinkValue, &text) >= 0) {
        if (blinkValue > 0)
            blinkTimer.start(KeepAliveInterval);
        return;
    }
    context.shared->blinkError = true;
    showBox(QMessageBox::Critical, QStringLiteral("Error"),
            QStringLiteral("Timeout occured!\nPlease rescan for Devices!"));
    // Re-enters with the box cleared; the flag keeps that from sending.
    ui->B_LedBlink->setChecked(false);
}

void Extras::on_B_StopUpdate_clicked()
{
    QByteArray text;
    if (device->resetRecoveryStatus(&text) == 0)
        showBox(QMessageBox::Information, QStringLiteral("Information"),
                QStringLiteral("Device tries to boot to the Application Linux."), false);
    else
        showBox(QMessageBox::Warning, QStringLiteral("Error"), QString::fromLatin1(text), false);
}

void Extras::tcpCallback(QString text, TcpClient::State state)
{
    Q_UNUSED(state)
    ui->SerialData->setPlainText(text);
}
