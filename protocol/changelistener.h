#pragma once

#include <QByteArray>
#include <QJsonObject>

struct ModuleSnapshot;

// A change a command sent to a module, with its outcome: what the journal
// of changes keeps.
struct SentChange
{
    enum Kind { Address, Dhcp, ProtocolAddress, Name, Reboot, StopUpdate };

    Kind kind = Address;
    QJsonObject from; // the module's values the change replaces
    QJsonObject to; // the values it asked for
    int result = 0; // the command's result code
    QByteArray deviceText; // the command's message buffer afterwards
};

// Told of every change sent to a module through a runner it listens to,
// on the runner's thread (the engine's I/O thread) as the command's
// transaction ends: in the order the changes were served, and before the
// command's future ends for its caller. Commands that only
// ask (scan, data exchange, versions, MAC, protocol address) or only show
// (LED) are no changes.
class ChangeListener
{
public:
    virtual ~ChangeListener() = default;
    virtual void changeSent(const ModuleSnapshot &module, const SentChange &change) = 0;
};
