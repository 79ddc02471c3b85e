#pragma once

#include "plan/planapply.h"
#include "protocol/nx4data.h"

#include <QVector>

class CommandRunner;
class JournalRecorder;

// Applying a plan to the modules of a scan: each change is the module's own
// command, as the address dialog and the service window send it, through
// runner (the engine that scanned them). Found module i is modules[i].
//
// The run works on copies of the modules, made when it is built, so that
// the checks against the other modules (an address in use) see the changes
// the run has made so far; the caller's modules stay as they were. The
// copies belong to the thread that runs the commands.
//
// With a journal, each change's intent is written before it goes out, so
// that a run ended by force (power, kill -9) leaves a record of the change
// that may have happened; its result follows when the command has ended.
class RecordCommands : public PlanCommands
{
public:
    RecordCommands(const QVector<ModuleSnapshot> &modules, CommandRunner *runner,
                   JournalRecorder *journal = nullptr);
    Q_DISABLE_COPY_MOVE(RecordCommands)

    int checkDataExchange(int found) override;
    int changeIp(int found, const QHostAddress &ip, const QHostAddress &mask,
                 const QHostAddress &gateway, QByteArray *text, bool *sent) override;
    int enableDhcp(int found, QByteArray *text, QHostAddress *lease) override;
    int setDeviceName(int found, const QString &name, QByteArray *text) override;

private:
    QVector<ModuleSnapshot> modules;
    CommandRunner *runner;
    JournalRecorder *journal;
};
