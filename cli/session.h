#pragma once

#include "engine/deviceengine.h"
#include "engine/diagnosis.h"
#include "plan/journalrecorder.h"
#include "protocol/modulecommands.h"
#include "protocol/nx4data.h"

#include <QList>
#include <QNetworkAddressEntry>
#include <QNetworkInterface>
#include <QObject>
#include <QStringList>
#include <QVector>

class Console;

// An interface the tool can scan on, as the window chooses them: up, not
// a loopback, with an IPv4 address that has a broadcast address (the first
// such address of the interface).
struct ScanInterface
{
    QNetworkInterface networkInterface;
    QNetworkAddressEntry entry;
};

QList<ScanInterface> usableInterfaces();

// The engine of one command run and the modules of its scan, whose commands
// it serves.
class Session
{
public:
    explicit Session(Console &console, const EngineTimings &timings = {});
    ~Session();
    Q_DISABLE_COPY_MOVE(Session)

    // The interfaces to scan on: the ones named (by name, or on Windows by
    // the name the system shows), or every usable one. ExitSuccess, or
    // ExitUsage when a name is no usable interface or there is none.
    int chooseInterfaces(const QStringList &names);
    const QList<ScanInterface> &interfaces() const { return chosen; }
    // The chosen interfaces as the system listed them when they were chosen.
    QList<QNetworkInterface> networkInterfaces() const;

    // One scan with the window's schedule. ExitSuccess (modules() may be
    // empty), or ExitNetwork with the window's "Network Error" text said.
    int scan();
    // The modules of the last scan, in table order; a command applies what
    // it learns to the one it was given (commandsFor).
    const QVector<ModuleSnapshot> &modules() const { return list; }
    ModuleSnapshot &module(int index) { return list[index]; }
    // The waiting commands to module, one of modules(), judged against the
    // others.
    ModuleCommands commandsFor(ModuleSnapshot &module) { return {&engine, module, &list}; }
    // Where the commands to the modules go.
    CommandRunner *runner() { return &engine; }
    const EngineTimings &timings() const { return engine.timings(); }
    // The most modules a scan lists; 0 when the last scan did not reach it.
    void setModuleCap(int cap) { engine.setModuleCap(cap); }
    int moduleCapReached() const { return capReached; }

    // The diagnosis of each module of the last scan, in order, as the
    // window's rows show it.
    QList<Diagnosis> diagnoses(bool serviceMode) const;

    // The journal every change of this session is written to; a command
    // that wants an intent written before its change announces it here.
    JournalRecorder &changeJournal() { return journal; }

private:
    Console &console;
    // The context on the console's thread to which a journal failure,
    // reported on the engine's thread, is handed: only that thread writes
    // the console.
    QObject consoleContext;
    // Before the engine, which tells it of every change it sends.
    JournalRecorder journal;
    DeviceEngine engine;
    QList<ScanInterface> chosen;
    QVector<ModuleSnapshot> list;
    int capReached = 0;
};
