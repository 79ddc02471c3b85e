#pragma once

#include "engine/timings.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class Console;
class ModuleCommands;
struct ModuleSnapshot;
class QCommandLineParser;
class Session;

// One run of a command: its parsed command line, the console, and the plant
// as far as the command has asked for it. Helpers for what most commands do
// first (find the target module, make sure of service mode) live here so
// that every command says the same in the same case.
class Invocation
{
public:
    Invocation(const QString &command, const QCommandLineParser &parser, Console &console,
               const EngineTimings &timings = {});
    ~Invocation();
    Q_DISABLE_COPY_MOVE(Invocation)

    const QString command;
    const QCommandLineParser &parser;
    Console &console;

    QStringList positional() const;
    // Prints the message and where to find the command's help: ExitUsage.
    int usageError(const QString &message);
    // Prints the message: status.
    int fail(int status, const QString &message);

    // The scanning and commanding side, on the interfaces --interface names
    // (all usable ones without it). Made on first use.
    Session &session();

    // Scans and finds the one module that target names: its serial number
    // (as the table shows it), its MAC address or its IP-SB. ExitSuccess with
    // *device set to the session's module, or the status of what went
    // wrong, said on the console.
    int findTarget(const QString &target, ModuleSnapshot **device);
    // The waiting commands to a module findTarget gave.
    ModuleCommands commandsFor(ModuleSnapshot *device);

    // Service mode for a service function: the password from
    // VORIZA_SERVICE_PASSWORD, or asked without echo on a terminal. Never
    // from the command line, where other users see it. ExitSuccess when it
    // is this build's password; otherwise ExitUsage, said on the console.
    int requireServiceMode();
    // Service mode as far as the environment gives it, without asking: a
    // scan diagnoses as the window does when started with the password.
    static bool serviceModeFromEnvironment();

private:
    const EngineTimings timings;
    std::unique_ptr<Session> plant;
};
