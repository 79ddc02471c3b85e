#pragma once

#include "protocol/devicecommands.h"
#include "protocol/nx4data.h"

#include <QObject>
#include <QSize>
#include <QString>
#include <QVector>

class DeviceEngine;

// Who holds the modules a dialog's module was copied from (the main
// window's list of the last scan), on the GUI thread.
class ModuleHolder
{
public:
    // The modules the last scan heard, the dialog's among them: what an
    // address is checked against before a change.
    virtual QVector<ModuleSnapshot> heldModules() const = 0;
    // What a dialog's command to the module with that key learned: the
    // holder's value of the module takes it as the dialog's copy did
    // (ModuleSnapshot::apply), and nothing else of the dialog's copy, which
    // may be older than the holder's. The table shows it from its next
    // rebuild on.
    virtual void takeResult(const ModuleKey &module, const CommandResult &result) = 0;
    // Has the device table built again from the modules held.
    virtual void rebuildTable() = 0;

protected:
    ~ModuleHolder() = default;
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

// What the main window hands to a dialog besides its own copy of the module
// it works on. Everything pointed to outlives the dialogs: the main window
// closes them before it lets any of it go.
struct DialogContext
{
    // Where the dialog's commands go; null: no socket (every command ends
    // at once without an answer).
    DeviceEngine *engine = nullptr;
    ModuleHolder *holder = nullptr;
    SharedDialogState *shared = nullptr;
    // Takes what must outlive a dialog but not the session (a service-file
    // download still running).
    QObject *sessionOwner = nullptr;
    bool serviceMode = false;

    // The modules to check an address against: none without a holder.
    QVector<ModuleSnapshot> modules() const
    {
        return holder ? holder->heldModules() : QVector<ModuleSnapshot>();
    }
    void takeResult(const ModuleKey &module, const CommandResult &result) const
    {
        if (holder)
            holder->takeResult(module, result);
    }
    void rebuildTable() const
    {
        if (holder)
            holder->rebuildTable();
    }
};
