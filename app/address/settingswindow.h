#pragma once

#include "app/dialogcontext.h"

#include <QDialog>

class NX4_Data;
struct network_address;

namespace Ui {
class settingswindow;
}

// The address dialog of one module. Service-bus mode (asAddress null)
// changes the module's IP-SB; protocol-IP mode changes the protocol address
// read by getAsIp into *asAddress. The record and the block must outlive the
// dialog: a new scan closes the dialog before it frees the records. shared:
// what the dialogs of a run remember together (null: this dialog alone).
class settingswindow : public QDialog
{
    Q_OBJECT

public:
    settingswindow(QWidget *parent, NX4_Data *device, network_address *asAddress,
                   SharedDialogState *shared = nullptr);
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
    void on_B_Save_clicked(); // config/changesequence.cpp
    void on_settingswindow_finished(int result);
    void on_DHCP_data_currentIndexChanged(int index);

private:
    void adaptLayoutToFont();
    void queryDataExchange();

    Ui::settingswindow *ui;
    NX4_Data *device;
    network_address *asAddress;
    SharedDialogState ownState;
    SharedDialogState *shared;
    bool changing = false;
};
