#pragma once

#include "sim/command.h"
#include "sim/fleet.h"

#include <QHash>
#include <QHostAddress>
#include <QJsonObject>

#include <optional>

class Module;

// What a module needs from the plant it sits in.
class ModuleHost
{
public:
    virtual ~ModuleHost() = default;
    virtual const ModuleConfig *partnerOf(const ModuleConfig &module) const = 0;
    // A free address of the DHCP pool; null when the pool is used up.
    virtual QHostAddress leaseAddress(const Module &module) = 0;
    // The module now answers at a new IP-SB.
    virtual void addressTaken(const Module &module) = 0;
    // An accepted "Upload Service File": serve it to `requester` over TCP.
    virtual void serviceFileRequested(const Module &module, const QHostAddress &requester) = 0;
    // A lasting change of the module's state, for the log.
    virtual void changed(const Module &module, const QString &what, const QJsonValue &from,
                         const QJsonValue &to)
        = 0;
};

// What a module does with one request.
struct Reply
{
    bool silent = true;
    QByteArray text;
    int delay = -1; // ms; -1: the module's own delay and jitter
    QString note; // why it answered as it did, for the log
};

// One simulated CPU module: its state (which lasts: an accepted address
// change really moves it) and its handling of each command. Time is passed
// in as milliseconds since the plant started, so tests can drive it.
class Module
{
public:
    explicit Module(const ModuleConfig &config);

    const ModuleConfig &config() const { return state; }
    // Replaces the configuration; the scripts named start again from their
    // first step.
    void reconfigure(const ModuleConfig &config, const QStringList &restartedScripts);

    // Whether a command naming `target` and `rand` is meant for this module.
    bool isNamedBy(const QByteArray &target, qint32 rand, CommandKind kind) const;

    // Rebooting or taking a new address: the module hears nothing.
    bool isDeaf(qint64 now) const { return now < deafUntil; }
    QString deafReason() const { return deafWhy; }

    // Applies what has fallen due (a DHCP lease, the end of blinking).
    void advance(qint64 now, ModuleHost &host);
    // When advance next has something to do; -1 when nothing is pending.
    qint64 nextDue() const;

    Reply discovery(ModuleHost &host);
    Reply handle(const Command &command, qint64 now, const QHostAddress &requester,
                 ModuleHost &host);

    bool isBlinking(qint64 now) const { return now < blinkUntil; }
    QJsonObject runtimeState(qint64 now) const;

private:
    ScriptStep takeStep(CommandKind kind);
    Reply perform(const Command &command, qint64 now, const QHostAddress &requester,
                  ModuleHost &host);
    Reply refuseForDataExchange(const QHostAddress &pollName);
    void moveTo(const QHostAddress &ip, ModuleHost &host);
    void setDeaf(qint64 until, const QString &why);
    QByteArray record(const ModuleConfig &config, ModuleHost &host) const;

    ModuleConfig state;
    std::optional<ModuleConfig> beforeChange; // for "previous" steps
    QHash<QString, int> stepsTaken;
    QHostAddress formerIp; // DHCP polls still name the module by it
    qint64 deafUntil = 0;
    QString deafWhy;
    qint64 leaseDue = -1;
    qint64 blinkUntil = 0;
    bool blinkOn = false;
    QByteArray refusal; // answers the next poll
    QHostAddress refusalName; // the address that poll names
};
