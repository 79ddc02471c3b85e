#pragma once

#include "protocol/devicecommands.h"
#include "protocol/nx4data.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <atomic>

class CommandRunner;

// The requests of DeviceCommands for a caller that owns a module value and
// may wait (the command line, a plan's run, tests): each waits for its
// result (CommandRunner::resultOf) and applies it to the module it was given
// before it returns. It holds nothing of the module's own: every command
// starts from the module as it is then. A window's GUI thread never waits: it
// continues from DeviceCommands' futures and applies the results.
//
// Results: see SimpleResult and AddressChangeResult, and DeviceCommands for
// each command; a message goes into *text, replacing its content, only when
// the command has one. changeIp is first judged against the modules of the
// scan when given (addressChangeRefusal), else against the module's own
// IP-AS alone.
class ModuleCommands
{
public:
    ModuleCommands(CommandRunner *runner, ModuleSnapshot &module,
                   const QVector<ModuleSnapshot> *scan = nullptr);

    int checkDataExchange();
    int enableDhcp(QByteArray *text, const std::atomic_bool *abort, bool sync);
    int getAsIp(network_address *asAddress, QByteArray *text);
    int changeAsIp(const QString &ip, const QString &mask, const QString &gateway, int dhcpMode,
                   QByteArray *text);
    int changeIp(const network_address *request, QByteArray *text, const std::atomic_bool *abort);
    int setDeviceName(const QByteArray &name, QByteArray *text);
    int getProcessVersions(QByteArray *answer, int length);
    int getMac(QByteArray *text, int length);
    int reboot(QByteArray *text);
    int blink(int value, QByteArray *text);
    int resetRecoveryStatus(QByteArray *text);
    int uploadServiceFile(QByteArray *text);

private:
    DeviceCommands commands() const { return DeviceCommands(runner, module); }
    // Applies what the command learned, and hands its message on.
    int finish(const CommandResult &result, QByteArray *text);
    // Waits for the request, then finishes it.
    int finish(const QFuture<CommandResult> &request, QByteArray *text);

    CommandRunner *const runner;
    ModuleSnapshot &module;
    const QVector<ModuleSnapshot> *const scan;
};
