#pragma once

#include <QFuture>
#include <QObject>
#include <QSize>
#include <QString>

class DeviceEngine;

// Has the device table built again from the records it shows, after a
// dialog changed one of them.
class TableRebuild
{
public:
    virtual void rebuildTable() = 0;

protected:
    ~TableRebuild() = default;
};

// What the window's dialogs share for the length of a run. The main window
// owns it; a dialog only borrows it.
struct SharedDialogState
{
    // LED keep-alive failures in a row, counted across every service window.
    int keepAliveFailures = 0;
    // The last switch-on of the LED failed: unchecking sends nothing.
    bool blinkError = false;
    // The caption and size "Set Address" had before the first switch to
    // DHCP, so that a dialog opened on a DHCP module still knows the caption
    // to go back to.
    QString rememberedCaption;
    QSize rememberedSize;
};

// What the main window hands to a dialog besides the module it works on.
// Everything pointed to outlives the dialogs: the main window closes them
// before it lets any of it go.
struct DialogContext
{
    DeviceEngine *engine = nullptr;
    TableRebuild *table = nullptr;
    SharedDialogState *shared = nullptr;
    // Takes what must outlive a dialog but not the session (a service-file
    // download still running).
    QObject *sessionOwner = nullptr;
    bool serviceMode = false;

    void rebuildTable() const
    {
        if (table)
            table->rebuildTable();
    }
};
