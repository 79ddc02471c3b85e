/*
 * Runs each DeviceCommands request, blocks until its result arrives, then applies it to the module
 * reference given at construction. Every call builds a fresh DeviceCommands from the module as it
 * is at that moment, so each command starts from whatever earlier commands applied.
 */
#include "protocol/modulecommands.h"

#include "protocol/answers.h"

namespace {

// A caller's own flag, for a caller that waits for the command to end: the
// request need not keep it.
AbortFlag borrowedFlag(const std::atomic_bool *flag)
{
    // This aliasing constructor has an empty owner, so the pointer is shared but never deleted. A
    // null flag gives a null AbortFlag that reads as never set. The flag must live until the
    // command ends, which holds because every method here waits for it.
    return AbortFlag(AbortFlag(), flag);
}

} // namespace

ModuleCommands::ModuleCommands(CommandRunner *runner, ModuleSnapshot &module,
                               const QVector<ModuleSnapshot> *scan)
    : runner(runner)
    , module(module)
    , scan(scan)
{ }

int ModuleCommands::finish(const CommandResult &result, QByteArray *text)
{
    // The result is applied before the message is handed on, even when the command failed; apply
    // changes only the fields the result carries.
    module.apply(result);
    // text may be null, and an unset message leaves *text as it was.
    if (result.message && text)
        *text = *result.message;
    return result.code;
}

int ModuleCommands::finish(const QFuture<CommandResult> &request, QByteArray *text)
{
    return finish(CommandRunner::resultOf(request), text);
}

int ModuleCommands::checkDataExchange()
{
    return finish(commands().checkDataExchange(), nullptr);
}

int ModuleCommands::enableDhcp(QByteArray *text, const std::atomic_bool *abort, bool sync)
{
    return finish(commands().enableDhcp(borrowedFlag(abort), sync), text);
}

int ModuleCommands::getAsIp(network_address *asAddress, QByteArray *text)
{
    // This waits here rather than through the future overload because the protocol address must be
    // read out of the result before finish. asAddress must not be null.
    const CommandResult result = CommandRunner::resultOf(commands().getAsIp());
    *asAddress = result.protocolAddress;
    return finish(result, text);
}

int ModuleCommands::changeAsIp(const QString &ip, const QString &mask, const QString &gateway,
                               int dhcpMode, QByteArray *text)
{
    return finish(commands().changeAsIp(ip, mask, gateway, dhcpMode), text);
}

int ModuleCommands::changeIp(const network_address *request, QByteArray *text,
                             const std::atomic_bool *abort)
{
    // The change is judged before anything is sent: a refusal returns its code and leaves both the
    // module and *text untouched. request must not be null.
    const int refused = addressChangeRefusal(scan ? *scan : QVector<ModuleSnapshot>(), module,
                                             request->ipAddress);
    if (refused != ChangeOk)
        return refused;
    return finish(commands().changeIp(*request, borrowedFlag(abort)), text);
}

int ModuleCommands::setDeviceName(const QByteArray &name, QByteArray *text)
{
    return finish(commands().setDeviceName(name), text);
}

int ModuleCommands::getProcessVersions(QByteArray *answer, int length)
{
    return finish(commands().getProcessVersions(length), answer);
}

int ModuleCommands::getMac(QByteArray *text, int length)
{
    return finish(commands().getMac(length), text);
}

int ModuleCommands::reboot(QByteArray *text)
{
    return finish(commands().reboot(), text);
}

int ModuleCommands::blink(int value, QByteArray *text)
{
    return finish(commands().blink(value), text);
}

int ModuleCommands::resetRecoveryStatus(QByteArray *text)
{
    return finish(commands().resetRecoveryStatus(), text);
}

int ModuleCommands::uploadServiceFile(QByteArray *text)
{
    return finish(commands().uploadServiceFile(), text);
}
