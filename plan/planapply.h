#pragma once

#include "plan/changeorder.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <functional>

// What applying a plan sends to the found modules, by their index in the
// scan. The tool's implementation calls the device records' commands; tests
// give one that records the calls.
class ModuleCommands
{
public:
    virtual ~ModuleCommands() = default;
    // Results as NX4_Data::checkDataExchange, changeIp, enableDhcp and
    // setDeviceName give them.
    virtual int checkDataExchange(int found) = 0;
    virtual int changeIp(int found, const QHostAddress &ip, const QHostAddress &mask,
                         const QHostAddress &gateway, QByteArray *text)
        = 0;
    virtual int enableDhcp(int found, QByteArray *text) = 0;
    virtual int setDeviceName(int found, const QString &name, QByteArray *text) = 0;
};

struct ChangeOutcome
{
    enum State {
        NotSent, // the run stopped before it
        Done,
        Failed, // sent; the module refused it or did not answer
        Refused, // not sent: the module's state forbids it (data exchange, ...)
        Skipped, // not sent: a change it waits for did not succeed
    };

    State state = NotSent;
    int result = 0; // the command's result code, when sent
    QString text;
};

QString outcomeText(ChangeOutcome::State state);

struct ApplyOptions
{
    bool keepGoing = false; // go on after a failure with what does not depend on it
    bool yes = false; // also change modules that run a software update
};

// Sends the changes in their order, as the address dialog does for one
// module: first the question whether the module is in data exchange (once
// per module), which must be answered "no"; a module that does not answer
// it may only be changed while it reports a software update. A module that
// runs a software update keeps its name (the window offers no name change
// then) and gets an address change only with options.yes, since the change
// restarts it. A change whose
// predecessors (PlannedChange::after) did not all succeed is skipped.
// Without keepGoing the first failure or refusal ends the run.
//
// `progress` is called after each change with its position and outcome.
QList<ChangeOutcome>
applyChanges(const QList<PlannedChange> &changes, const QList<FoundModule> &found,
             ModuleCommands *commands, const ApplyOptions &options,
             const std::function<void(int, const ChangeOutcome &)> &progress = {});

// The address dialog's texts for an address command's result, and the
// device-name command's.
QString addressResultText(int result, const QByteArray &deviceText);
QString nameResultText(int result, const QByteArray &deviceText);
