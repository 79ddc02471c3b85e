#pragma once

#include "plan/changeorder.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// What applying a plan sends to the found modules, by their index in the
// scan. The tool's implementation calls the modules' commands; tests
// give one that records the calls.
class PlanCommands
{
public:
    virtual ~PlanCommands() = default;
    // Results as ModuleCommands::checkDataExchange, changeIp, enableDhcp and
    // setDeviceName give them. changeIp sets *sent to false when the tool's
    // own checks stopped the change before anything went out; enableDhcp
    // gives the address the module answered with afterwards in *lease.
    virtual int checkDataExchange(int found) = 0;
    virtual int changeIp(int found, const QHostAddress &ip, const QHostAddress &mask,
                         const QHostAddress &gateway, QByteArray *text, bool *sent)
        = 0;
    virtual int enableDhcp(int found, QByteArray *text, QHostAddress *lease) = 0;
    virtual int setDeviceName(int found, const QString &name, QByteArray *text) = 0;
};

struct ChangeOutcome
{
    enum State {
        NotSent, // the run stopped before it
        Done,
        Failed, // the module refused it or did not answer, or the tool stopped it
        Refused, // not sent: the module's state forbids it (data exchange, ...)
        Skipped, // not sent: a change it waits for did not succeed
    };

    State state = NotSent;
    int result = 0; // the command's result code, when sent
    QString text;
    bool sent = false; // it went out on the wire
};

QString outcomeText(ChangeOutcome::State state);

struct ApplyOptions
{
    bool keepGoing = false; // go on after a failure with what does not depend on it
    bool yes = false; // also change modules that run a software update
    // How the user says yes, named in the refusal without it: the command-line
    // tool's option, the window's check box.
    QString restartConfirmation = QStringLiteral("--yes");
    // Asked before each change: true ends the run there, as a failure does
    // (the change in flight is always finished first).
    std::function<bool()> interrupted;
    // Told the position of each change just before it goes out, so that a
    // progress list can show the change in flight.
    std::function<void(int)> sending;
};

// What is known before the first change: which modules may not be changed,
// and why. The address dialog asks the module whether it is in data
// exchange before it sends anything; a run asks every module it will change
// before it sends anything to any of them, so that a refusal does not come
// half-way through a swap.
struct Preflight
{
    QHash<int, QString> refused; // found module -> why none of its changes may be sent
    // Changes refused on their own (a name during a software update) while
    // the module's others may go.
    QHash<int, QString> refusedChanges; // position -> why

    // The questions were not all asked: an interrupt came first.
    bool interrupted = false;

    bool passed() const { return !interrupted && refused.isEmpty() && refusedChanges.isEmpty(); }
};

// Asks every module of the changes once whether it is in data exchange (it
// must answer "no"; a module that does not answer may only be changed while
// it reports a software update), applies the software-update rules (a
// module that runs one keeps its name, the window offers no name change
// then, and gets an address change only with options.yes, since the change
// restarts it), and checks every target address against the scan: no
// module may hold it unless an earlier change moves that module away. A
// module that moves through the free address to swap places with others is
// refused with them when any of them is: nothing is parked that cannot go
// on. An interrupt (options.interrupted) ends the questions before the
// next module is asked: the pre-flight has not passed then.
Preflight preflight(const QList<PlannedChange> &changes, const QVector<ModuleSnapshot> &found,
                    PlanCommands *commands, const ApplyOptions &options);

// The pre-flight's reasons, one line each: "serial X: why".
QStringList preflightReasons(const Preflight &checked, const QList<PlannedChange> &changes,
                             const QVector<ModuleSnapshot> &found);

// Sends the changes in their order, as the address dialog does for one
// module, leaving out what the pre-flight refused. A change whose
// predecessors (PlannedChange::after) did not all succeed is skipped.
// Without keepGoing the first failure or refusal ends the run; an interrupt
// ends it before the next change. A DHCP switch that ends on a link-local
// address found no DHCP server: it failed, with the table's warning.
//
// `progress` is called after each change with its position and outcome.
QList<ChangeOutcome>
applyChanges(const QList<PlannedChange> &changes, const QVector<ModuleSnapshot> &found,
             PlanCommands *commands, const ApplyOptions &options, const Preflight &checked,
             const std::function<void(int, const ChangeOutcome &)> &progress = {});

// The found modules the run left on the free address: their parking move
// succeeded and their move on from there did not.
QList<int> parkedModules(const QList<PlannedChange> &changes, const QList<ChangeOutcome> &outcomes);

// The plan that takes every module the changes touch back to the values the
// scan found: its name where a name is changed, its address triple (or
// DHCP) where the address is. Applied as a plan, it undoes the run. What a
// plan cannot hold (two modules on one address, as new modules arrive) is
// left out (planfile.h, leaveOutRepeats) and said in *notes.
QList<PlannedModule> undoPlan(const QList<PlannedChange> &changes,
                              const QVector<ModuleSnapshot> &found, QStringList *notes = nullptr);

// The address a module falls back to without a DHCP server, and the
// warning the table shows for it.
bool isDhcpFallback(const QHostAddress &address);
QString dhcpFallbackText();
// A DHCP switch is done only with a lease: a module still at the address it
// had before waits for one, and may never get it.
QString dhcpNoLeaseText();

// The address dialog's texts for an address command's result, and the
// device-name command's.
QString addressResultText(int result, const QByteArray &deviceText);
QString nameResultText(int result, const QByteArray &deviceText);
