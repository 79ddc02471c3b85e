#include "plan/recordcommands.h"

#include "plan/journalrecorder.h"
#include "protocol/answers.h"
#include "protocol/devicecommands.h"
#include "protocol/modulecommands.h"
#include "protocol/nx4data.h"

#include <QJsonObject>

#include <atomic>

RecordCommands::RecordCommands(const QVector<ModuleSnapshot> &found, CommandRunner *runner,
                               JournalRecorder *journal)
    : modules(found)
    , runner(runner)
    , journal(journal)
{ }

int RecordCommands::checkDataExchange(int found)
{
    // Once is enough: a command takes only its own module's answer, so the
    // previous module's late copy cannot pass for this one's.
    return ModuleCommands(runner, modules[found], &modules).checkDataExchange();
}

int RecordCommands::changeIp(int found, const QHostAddress &ip, const QHostAddress &mask,
                             const QHostAddress &gateway, QByteArray *text, bool *sent)
{
    ModuleSnapshot *record = &modules[found];
    network_address request;
    request.ipAddress = ip;
    request.netMask = mask;
    request.gateway = gateway;
    // The command's own checks, which stop it before anything goes out.
    *sent = addressChangeRefusal(modules, *record, ip) == ChangeOk;
    if (*sent && journal)
        journal->announce(*record, SentChange::Address,
                          {{QStringLiteral("ip"), record->address.ipAddress.toString()},
                           {QStringLiteral("mask"), record->address.netMask.toString()},
                           {QStringLiteral("gateway"), record->address.gateway.toString()},
                           {QStringLiteral("dhcp"), record->address.dhcp}},
                          {{QStringLiteral("ip"), ip.toString()},
                           {QStringLiteral("mask"), mask.toString()},
                           {QStringLiteral("gateway"), gateway.toString()},
                           {QStringLiteral("dhcp"), QStringLiteral("Disable")}});
    // An interrupt waits for the change in flight: the polls run to their
    // end, so that its result is known and journaled.
    const std::atomic_bool abort(false);
    const int result = ModuleCommands(runner, *record, &modules).changeIp(&request, text, &abort);
    if (journal)
        journal->settle(*record, result, addressResultText(result, *text));
    return result;
}

int RecordCommands::enableDhcp(int found, QByteArray *text, QHostAddress *lease)
{
    ModuleSnapshot *record = &modules[found];
    if (journal)
        journal->announce(*record, SentChange::Dhcp,
                          {{QStringLiteral("ip"), record->address.ipAddress.toString()},
                           {QStringLiteral("dhcp"), record->address.dhcp}},
                          {{QStringLiteral("dhcp"), QStringLiteral("Enable")}});
    // The plain switch, as the address dialog sends it, never "Enable Sync".
    const int result = ModuleCommands(runner, *record, &modules).enableDhcp(text, nullptr, false);
    if (journal)
        journal->settle(*record, result, addressResultText(result, *text));
    *lease = record->address.ipAddress;
    return result;
}

int RecordCommands::setDeviceName(int found, const QString &name, QByteArray *text)
{
    ModuleSnapshot *record = &modules[found];
    if (journal)
        journal->announce(*record, SentChange::Name,
                          {{QStringLiteral("name"), record->address.deviceName}},
                          {{QStringLiteral("name"), name}});
    const int result
        = ModuleCommands(runner, *record, &modules).setDeviceName(name.toLatin1(), text);
    if (journal)
        journal->settle(*record, result, nameResultText(result, *text));
    return result;
}
