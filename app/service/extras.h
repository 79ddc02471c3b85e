#pragma once

#include "app/dialogcontext.h"
#include "engine/tcpclient.h"
#include "protocol/devicecommands.h"

#include <QDialog>
#include <QFutureWatcher>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <functional>

class fw_version;
class settingswindow;
struct network_address;

namespace Ui {
class Extras;
}

// The service window of one module: LED, device name, firmware versions,
// MAC addresses, protocol IP, reboot, stopping a software update and the
// service file. Its members are spread over files: extras.cpp,
// devicenamechange.cpp (the device-name change) and servicefile.cpp (the
// service-file request).
//
// The window never waits in an event loop of its own: each button sends its
// command to the engine and goes on when the command's future ends; its
// boxes are shown modal, not run. Closing the window while a command is out
// leaves the command to end unseen. The window works on a copy of the module
// of its own: what a command learns goes into it and on to the context's
// holder.
class Extras : public QDialog
{
    Q_OBJECT

public:
    Extras(QWidget *parent, const ModuleSnapshot &module, const DialogContext &context);
    ~Extras() override;
    Q_DISABLE_COPY_MOVE(Extras)

    // The DNS rules a device name must meet (labels of letters, digits and
    // inner hyphens joined by dots; labels of at most 63, in all at most 240).
    static bool isValidDeviceName(const QString &name);

    // The window's module as its commands have left it.
    const ModuleSnapshot &module() const { return device; }
    // What a command of another of the window's dialogs learned of the
    // module with that key (its new address, above all): the keep-alive and
    // the next command go where the module now answers.
    void learn(const ModuleKey &module, const CommandResult &result);

private slots:
    void LedBlinkTimer();
    void on_B_Reboot_clicked();
    void on_B_ChangeProtIp_clicked();
    void on_B_FwVersion_clicked();
    void on_B_Get_Mac_clicked();
    void on_B_SetDeviceName_clicked();
    void on_B_LedBlink_stateChanged(int arg1);
    void on_B_StopUpdate_clicked();
    void on_B_GetServiceFile_clicked();
    void tcpCallback(QString text, TcpClient::State state);
    void SettingsWindowClosed();
    void keepAliveAnswered();

private:
    QString deviceSummary() const;
    // The summary in SerialData, a name too long for it cut short with "…"
    // and shown whole in the tool tip.
    void showDeviceSummary();
    // A message box by the window's rules: one OK button as default, no
    // parent, this window's icon unless told otherwise, modal; then runs
    // after it closed, if this window is still there.
    void showBox(QMessageBox::Icon icon, const QString &title, const QString &text,
                 bool withIcon = true, const std::function<void()> &then = {});
    // The commands to the window's module, as it is now.
    DeviceCommands commands() const;
    // done gets the result of a module command (a request to the engine)
    // on the GUI thread, unless this window has gone by then. The module
    // takes what the command learned before done runs.
    void runCommand(const QFuture<CommandResult> &request,
                    const std::function<void(const CommandResult &)> &done);
    // done gets the future's result on the GUI thread, unless this window
    // has gone by then.
    template<typename T, typename Done> void whenDone(const QFuture<T> &future, Done done)
    {
        // A child of this window: gone with it, so done never runs on a
        // window that has been closed.
        auto *watcher = new QFutureWatcher<T>(this);
        connect(watcher, &QFutureWatcher<T>::finished, this, [watcher, done] {
            watcher->deleteLater();
            done(watcher->result());
        });
        watcher->setFuture(future);
    }
    // devicenamechange.cpp: the steps after the name was entered.
    void checkDeviceName(const QString &name);
    void sendDeviceName(const QString &name);
    void openProtocolAddressDialog(const network_address &read);
    // servicefile.cpp: the request once the file's name is known.
    void requestServiceFile(const QString &fileName);
    // Stops the keep-alive and, if the LED blinks, sends blink 0 once.
    void switchLedOff();
    // Runs a text request (repeated while a type string comes back) and
    // shows its answer in a result window.
    using TextRequest = std::function<QFuture<CommandResult>(const DeviceCommands &)>;
    void showTextAnswer(const TextRequest &request, const QString &title, int repetition = 0);

    Ui::Extras *ui;
    ModuleSnapshot device;
    const DialogContext context;
    QTimer blinkTimer;
    QFutureWatcher<CommandResult> keepAlive;
    qint32 blinkValue = 0;
    QList<fw_version *> resultWindows;
    QPointer<TcpClient> transferClient;
    network_address *protocolIpRecord = nullptr;
    bool readingProtocolAddress = false;
    QPointer<settingswindow> addressDialog;
};
