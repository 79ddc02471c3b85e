#include "plan/recordcommands.h"

#include "protocol/nx4data.h"

#include <atomic>

RecordCommands::RecordCommands(const QList<NX4_Data *> &records)
    : records(records)
{ }

int RecordCommands::checkDataExchange(int found)
{
    // Each request goes out twice on every interface and the module answers
    // every copy; the answer ("Data_Exchange: Enable") does not say whose it
    // is. Right after the previous module's question, its late second
    // answer can be read as this module's. Asked twice, the second answer is
    // the module's own.
    NX4_Data *record = records.at(found);
    const int first = record->checkDataExchange();
    const int second = record->checkDataExchange();
    return second == 0 || second == 1 ? second : first;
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
