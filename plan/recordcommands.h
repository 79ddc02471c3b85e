#pragma once

#include "plan/planapply.h"

#include <QList>

class JournalRecorder;
class NX4_Data;

// Applying a plan to the modules of a scan: each change is the record's own
// command, as the address dialog and the service window send it. The
// records stay the caller's; found module i is records[i].
//
// With a journal, each change's intent is written before it goes out, so
// that a run ended by force (power, kill -9) leaves a record of the change
// that may have happened; its result follows when the command has ended.
class RecordCommands : public ModuleCommands
{
public:
    explicit RecordCommands(const QList<NX4_Data *> &records, JournalRecorder *journal = nullptr);

    int checkDataExchange(int found) override;
    int changeIp(int found, const QHostAddress &ip, const QHostAddress &mask,
                 const QHostAddress &gateway, QByteArray *text, bool *sent) override;
    int enableDhcp(int found, QByteArray *text, QHostAddress *lease) override;
    int setDeviceName(int found, const QString &name, QByteArray *text) override;

private:
    QList<NX4_Data *> records;
    JournalRecorder *journal;
};
