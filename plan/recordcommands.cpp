#include "plan/recordcommands.h"

#include "protocol/nx4data.h"

#include <atomic>

RecordCommands::RecordCommands(const QList<NX4_Data *> &records)
    : records(records)
{ }

int RecordCommands::checkDataExchange(int found)
{
    return records.at(found)->checkDataExchange();
}

int RecordCommands::changeIp(int found, const QHostAddress &ip, const QHostAddress &mask,
                             const QHostAddress &gateway, QByteArray *text)
{
    network_address request;
    request.ipAddress = ip;
    request.netMask = mask;
    request.gateway = gateway;
    // Nobody aborts a planned change half-way: the polls run to their end.
    const std::atomic_bool abort(false);
    return records.at(found)->changeIp(&request, text, &abort);
}

int RecordCommands::enableDhcp(int found, QByteArray *text)
{
    // The plain switch, as the address dialog sends it, never "Enable Sync".
    return records.at(found)->enableDhcp(text, nullptr, false);
}

int RecordCommands::setDeviceName(int found, const QString &name, QByteArray *text)
{
    return records.at(found)->setDeviceName(name.toLatin1(), text);
}
