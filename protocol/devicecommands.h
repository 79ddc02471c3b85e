#pragma once

#include "protocol/nx4data.h"

#include <QByteArray>
#include <QFuture>
#include <QString>

#include <atomic>
#include <optional>

class CommandRunner;

// The outcome of one command to a module.
struct CommandResult
{
    int code = 0; // SimpleResult or AddressChangeResult, as the command says
    // What the user is told (Latin-1): the module's refusal, a timeout, or a
    // query's answer; unset when the command has nothing to tell.
    std::optional<QByteArray> message;
    // What the command learned of the module, unset when it learned nothing:
    // the record its polls answered with after an address change, the data-
    // exchange flag a query read, the name the module took. The record the
    // command was issued for stays as it was until its owner applies this
    // (NX4_Data::apply), which changes only what was learned.
    std::optional<ModuleSnapshot> state;
    std::optional<bool> dataExchange;
    std::optional<QString> deviceName;
    // getAsIp: the protocol address the module reported.
    network_address protocolAddress;
};

// The commands to one module, made from a copy of its record on the thread
// that owns the record. Every command names the module by the copy's IP-SB
// and RAND and goes to the runner the record came from (the device engine,
// which must outlive the requests); none reads or writes the record, so a
// command may run on any thread while the owner goes on reading its record.
// Each is one transaction of the runner: the calling thread blocks until it
// has ended (see CommandRunner::run), and the abort flags are read once per
// polling cycle.
//
// checkDataExchange: 1 in data exchange, 0 not (the state's dataExchange);
// -1 no socket or no "Data_Exchange" in three answers; -2, -3.
// changeIp: the checks against the other records of the scan (an address in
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
class DeviceCommands
{
public:
    explicit DeviceCommands(const NX4_Data &record);

    const ModuleSnapshot &module() const { return state; }

    CommandResult checkDataExchange() const;
    CommandResult enableDhcp(const std::atomic_bool *abort, bool sync) const;
    CommandResult getAsIp() const;
    CommandResult changeAsIp(const QString &ip, const QString &mask, const QString &gateway,
                             int dhcpMode) const;
    CommandResult changeIp(const network_address &request, const std::atomic_bool *abort) const;
    CommandResult setDeviceName(const QByteArray &name) const;
    CommandResult getProcessVersions(int length) const;
    CommandResult getMac(int length) const;
    CommandResult reboot() const;
    CommandResult blink(int value) const;
    CommandResult resetRecoveryStatus() const;
    CommandResult uploadServiceFile() const;
    // blink without waiting: the future gets blink's result code. For the
    // LED keep-alive, which must not hold the window while an address change
    // has the socket.
    QFuture<int> blinkLater(int value) const;

private:
    CommandRunner *runner;
    ModuleSnapshot state;
    // A record before this one in the scan's chain is the same module: the
    // module's answer after a change "duplicates" it, which the change
    // reports as an address taken.
    bool listedTwice;
};

// What stops an IP-SB change before anything is sent, judged by the owner
// against the other records of the scan: ChangeSbEqualsAs, ChangeAddressTaken,
// or ChangeOk to go ahead.
int addressChangeRefusal(const NX4_Data &record, const QHostAddress &address);
