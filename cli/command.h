#pragma once

#include <QString>

#include <memory>

class Invocation;
class QCommandLineParser;

// One subcommand of voriza-cli. A command adds its own options and
// positional arguments to a parser of its own (help, --interface and the
// usage line come from the dispatcher), then runs with the parsed result.
//
// To add a command: a class deriving from Command in a file of its own, a
// make function for it in commands.h and one line in the table in
// commands.cpp.
class Command
{
public:
    Command() = default;
    virtual ~Command() = default;
    Q_DISABLE_COPY_MOVE(Command)

    virtual void addArguments(QCommandLineParser &parser) = 0;
    // Returns the exit status (exitstatus.h).
    virtual int run(Invocation &invocation) = 0;
    // A table of exit statuses of its own, for a command whose statuses mean
    // more than the tool's general ones; null: the general table.
    virtual const char *exitStatusHelp() const { return nullptr; }
    // Whether what the run wrote to standard output is what it was run for
    // (asked after the run): then output that could not be written fails
    // the run. False for a run whose product is what it did to the modules.
    virtual bool outputIsProduct() const { return true; }
};

struct CommandEntry
{
    const char *name;
    const char *summary; // one line, for the tool's --help
    std::unique_ptr<Command> (*make)();
};
