#pragma once

#include "app/dialogcontext.h"
#include "protocol/devicecommands.h"
#include "protocol/networkaddress.h"

#include <QDialog>
#include <QFutureWatcher>
#include <QMessageBox>
#include <QPointer>

#include <atomic>
#include <memory>

namespace Ui {
class settingswindow;
}

// The address dialog of one module. Service-bus mode (asAddress null)
// changes the module's IP-SB; protocol-IP mode changes the protocol address
// read by getAsIp into *asAddress, which must outlive the dialog. The dialog
// works on a copy of the module of its own; what a command learns of the
// module is written into that copy here, on the GUI thread, when it ends,
// and handed to the context's holder.
//
// The dialog never waits in an event loop of its own: it starts its
// commands (the data-exchange query when it opens, the change on "Set
// Address") on the context's command pool and goes on when they end, and
// its boxes are shown modal, not run.
class settingswindow : public QDialog
{
    Q_OBJECT

public:
    settingswindow(QWidget *parent, const ModuleSnapshot &module, network_address *asAddress,
                   const DialogContext &context = {});
    ~settingswindow() override; // emits finished()
    Q_DISABLE_COPY_MOVE(settingswindow)

    // Writes the module (or the protocol address) into the form.
    void fillFromDevice();

    // True from "Set Address" until its result has been shown: the module
    // may be polled meanwhile.
    bool isChanging() const { return changing; }
    // The dialog's module as its commands have left it.
    const ModuleSnapshot &module() const { return device; }
    // What a command of another of the window's dialogs learned of the
    // module with that key: this dialog's next command and check start from
    // it, as they would from the table's value.
    void learn(const ModuleKey &module, const CommandResult &result);

signals:
    void sortTable();
    void finished();
    // A change has ended (aborted, or its result shown); the dialog may
    // still be open.
    void changeEnded();

public slots:
    void check_input_data(bool enable_input = false);

private slots:
    void on_B_Close_clicked();
    void on_B_Save_clicked(); // changesequence.cpp
    void on_settingswindow_finished(int result);
    void on_DHCP_data_currentIndexChanged(int index);

private:
    // What a change's command works on from the worker; shared with it, so
    // it stays valid when the dialog goes first.
    struct Change
    {
        std::atomic_bool abortRequested {false};
    };

    void adaptLayoutToFont();
    // The commands to the dialog's module, as it is now.
    DeviceCommands commands() const;
    // Takes what a command learned into the dialog's module, and hands it
    // to the holder for its value of the module.
    void apply(const CommandResult &result);
    void queryDataExchange();
    void showDataExchangeState(int result);
    // changesequence.cpp
    // A Yes/No question (default No) before the change; Yes starts it.
    void askBeforeChange(QMessageBox::Icon icon, const QString &title, const QString &text);
    void startChange();
    void waitBoxClosed();
    void commandEnded();
    void endChange();

    Ui::settingswindow *ui;
    ModuleSnapshot device;
    network_address *asAddress;
    DialogContext context;
    SharedDialogState ownState;
    SharedDialogState *shared;
    QFutureWatcher<CommandResult> dataExchangeQuery;
    QFutureWatcher<CommandResult> changeCommand;
    // What the running change works on; shared with its worker, so it
    // stays valid when the dialog goes first.
    std::shared_ptr<Change> change;
    QPointer<QMessageBox> waitBox;
    bool aborting = false;
    bool changing = false;
};
