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
// read by getAsIp into *asAddress. The record and the block must outlive the
// dialog: a new scan closes the dialog before it frees the records. The
// dialog's commands work from copies; what they learn of the module is
// written into the record here, on the GUI thread, when they end.
//
// The dialog never waits in an event loop of its own: it starts its
// commands (the data-exchange query when it opens, the change on "Set
// Address") on the context's command pool and goes on when they end, and
// its boxes are shown modal, not run.
class settingswindow : public QDialog
{
    Q_OBJECT

public:
    settingswindow(QWidget *parent, NX4_Data *device, network_address *asAddress,
                   const DialogContext &context = {});
    ~settingswindow() override; // emits finished()
    Q_DISABLE_COPY_MOVE(settingswindow)

    // Writes the record (or the protocol address) into the form.
    void fillFromDevice();

    // True from "Set Address" until its result has been shown: the module
    // may be polled meanwhile, and its record is in use.
    bool isChanging() const { return changing; }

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
    NX4_Data *device;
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
