#pragma once

#include "plan/planapply.h"

#include <QList>

class NX4_Data;

// Applying a plan to the modules of a scan: each change is the record's own
// command, as the address dialog and the service window send it. The
// records stay the caller's; found module i is records[i].
class RecordCommands : public ModuleCommands
{
public:
    explicit RecordCommands(const QList<NX4_Data *> &records);

    int checkDataExchange(int found) override;
    int changeIp(int found, const QHostAddress &ip, const QHostAddress &mask,
                 const QHostAddress &gateway, QByteArray *text) override;
    int enableDhcp(int found, QByteArray *text) override;
    int setDeviceName(int found, const QString &name, QByteArray *text) override;

private:
    QList<NX4_Data *> records;
};
