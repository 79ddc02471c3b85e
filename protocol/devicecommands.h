#pragma once

#include "protocol/commandrunner.h"
#include "protocol/nx4data.h"

#include <QByteArray>
#include <QFuture>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class CommandRunner;
class UdpTransport;
struct CommandWaits;

// The outcome of one command to a module.
struct CommandResult
{
    int code = 0; // SimpleResult or AddressChangeResult, as the command says
    // What the user is told (Latin-1): the module's refusal, a timeout, or a
    // query's answer; unset when the command has nothing to tell.
    std::optional<QByteArray> message;
    // What the command learned of the module, unset when it learned nothing:
    // the module's answer to its polls after an address change, the data-
    // exchange flag a query read, the name the module took. The value the
    // command was issued for stays as it was until its owner applies this
    // (ModuleSnapshot::apply), which changes only what was learned.
    std::optional<ModuleSnapshot> state;
    std::optional<bool> dataExchange;
    std::optional<QString> deviceName;
    // getAsIp: the protocol address the module reported.
    network_address protocolAddress;
};

// A flag a running command reads once per polling cycle to stop early. The
// request holds it until its transaction has ended.
using AbortFlag = std::shared_ptr<const std::atomic_bool>;

// The commands to one module, made from a copy of its value on the thread
// that owns the value. Every command names the module by the copy's IP-SB
// and RAND and is a request to the runner given (the device engine that
// scanned the module, which must outlive the requests): one transaction,
// queued behind those submitted before, made of copies only, whose result
// the runner's thread reports into the returned future. None reads or
// writes the owner's value, so the owner goes on reading it meanwhile and
// applies the result when the future has ended (ModuleSnapshot::apply); a
// caller that may wait does so with ModuleCommands. Without a runner there
// is no socket: the futures have ended already.
//
// checkDataExchange: 1 in data exchange, 0 not (the state's dataExchange);
// -1 no socket or no "Data_Exchange" in three answers; -2, -3.
// changeIp: the checks against the other modules of the scan (an address in
// use, the module's own IP-AS) are the owner's (addressChangeRefusal), made
// before it starts the command.
// changeAsIp: ChangeOk only when the answer to the polls carries the
// requested protocol address; a module that answers with another one gives
// ChangeNoAnswer and the timeout message.
// getAsIp: 0, or -1 for no socket, an answer without "AS_IP", or ten silent
// attempts of 750 ms ("Timeout occured!..." then).
// setDeviceName: a module's refusal gives a positive result (the length of
// its message, at least 1).
// getMac: the message gets five lines "<label>     \t00-1A-2B-3C-4D-5E\n";
// length limits the answer read (at most 1024 bytes).
// getProcessVersions: the message is the module's answer as it came (empty
// when none), whatever the result.
// blink: also the LED keep-alive, which thus queues behind an address
// change that has the socket.
class DeviceCommands
{
public:
    // The commands to module through runner (null: no socket, every future
    // has ended already).
    DeviceCommands(CommandRunner *runner, const ModuleSnapshot &module);

    const ModuleSnapshot &module() const { return state; }

    QFuture<CommandResult> checkDataExchange() const;
    QFuture<CommandResult> enableDhcp(const AbortFlag &abort, bool sync) const;
    QFuture<CommandResult> getAsIp() const;
    QFuture<CommandResult> changeAsIp(const QString &ip, const QString &mask,
                                      const QString &gateway, int dhcpMode) const;
    QFuture<CommandResult> changeIp(const network_address &request, const AbortFlag &abort) const;
    QFuture<CommandResult> setDeviceName(const QByteArray &name) const;
    QFuture<CommandResult> getProcessVersions(int length) const;
    QFuture<CommandResult> getMac(int length) const;
    QFuture<CommandResult> reboot() const;
    QFuture<CommandResult> blink(int value) const;
    QFuture<CommandResult> resetRecoveryStatus() const;
    QFuture<CommandResult> uploadServiceFile() const;

private:
    using Body = std::function<CommandResult(UdpTransport &transport, const CommandWaits &waits)>;
    // The request of body, or noSocket at once without a runner.
    QFuture<CommandResult> request(const CommandResult &noSocket, const Body &body) const;

    CommandRunner *runner;
    ModuleSnapshot state;
};

// What stops an IP-SB change of module before anything is sent, judged by
// its owner against the modules of the scan it has: ChangeSbEqualsAs,
// ChangeAddressTaken, or ChangeOk to go ahead.
int addressChangeRefusal(const QVector<ModuleSnapshot> &modules, const ModuleSnapshot &module,
                         const QHostAddress &address);
