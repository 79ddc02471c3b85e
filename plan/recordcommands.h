#pragma once

#include "plan/planapply.h"

#include <QList>
#include <QVector>

#include <memory>
#include <vector>

class JournalRecorder;
class CommandRunner;
class NX4_Data;
struct ModuleSnapshot;

// Applying a plan to the modules of a scan: each change is the module's own
// command, as the address dialog and the service window send it. Found
// module i is records[i].
//
// The run works on copies of the records, made when it is built (on the
// thread that owns the records) and chained as the scan's, so that the
// checks against the other modules (an address in use) see the changes the
// run has made so far; the caller's records stay as they were. The copies
// belong to the thread that runs the commands.
//
// With a journal, each change's intent is written before it goes out, so
// that a run ended by force (power, kill -9) leaves a record of the change
// that may have happened; its result follows when the command has ended.
class RecordCommands : public PlanCommands
{
public:
    explicit RecordCommands(const QList<NX4_Data *> &records, JournalRecorder *journal = nullptr);
    // The same over module values, whose commands go to runner.
    RecordCommands(const QVector<ModuleSnapshot> &modules, CommandRunner *runner,
                   JournalRecorder *journal = nullptr);
    ~RecordCommands() override;
    Q_DISABLE_COPY_MOVE(RecordCommands)

    int checkDataExchange(int found) override;
    int changeIp(int found, const QHostAddress &ip, const QHostAddress &mask,
                 const QHostAddress &gateway, QByteArray *text, bool *sent) override;
    int enableDhcp(int found, QByteArray *text, QHostAddress *lease) override;
    int setDeviceName(int found, const QString &name, QByteArray *text) override;

private:
    std::vector<std::unique_ptr<NX4_Data>> records;
    JournalRecorder *journal;
};
