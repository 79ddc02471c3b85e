#include "plan/recordcommands.h"

#include "plan/journalrecorder.h"
#include "protocol/nx4data.h"

#include <QJsonObject>

#include <atomic>

RecordCommands::RecordCommands(const QList<NX4_Data *> &found, JournalRecorder *journal)
    : journal(journal)
{
    records.reserve(size_t(found.size()));
    NX4_Data *previous = nullptr;
    for (const NX4_Data *record : found) {
        auto copy = std::make_unique<NX4_Data>();
        static_cast<ModuleSnapshot &>(*copy) = *record;
        copy->runner = record->runner;
        copy->previous = previous;
        if (previous)
            previous->next = copy.get();
        previous = copy.get();
        records.push_back(std::move(copy));
    }
}

RecordCommands::RecordCommands(const QVector<ModuleSnapshot> &modules, CommandRunner *runner,
                               JournalRecorder *journal)
    : journal(journal)
{
    records.reserve(size_t(modules.size()));
    NX4_Data *previous = nullptr;
    for (const ModuleSnapshot &module : modules) {
        auto copy = std::make_unique<NX4_Data>();
        static_cast<ModuleSnapshot &>(*copy) = module;
        copy->runner = runner;
        copy->previous = previous;
        if (previous)
            previous->next = copy.get();
        previous = copy.get();
        records.push_back(std::move(copy));
    }
}

RecordCommands::~RecordCommands()
{
    // From the end: each copy unlinks itself from the one before.
    while (!records.empty())
        records.pop_back();
}

int RecordCommands::checkDataExchange(int found)
{
    // Once is enough: a command takes only its own module's answer, so the
    // previous module's late copy cannot pass for this one's.
    return records.at(size_t(found)).get()->checkDataExchange();
}

int RecordCommands::changeIp(int found, const QHostAddress &ip, const QHostAddress &mask,
                             const QHostAddress &gateway, QByteArray *text, bool *sent)
{
    NX4_Data *record = records.at(size_t(found)).get();
    network_address request;
    request.ipAddress = ip;
    request.netMask = mask;
    request.gateway = gateway;
    // The command's own checks, which stop it before anything goes out.
    *sent = !(isEthernetProtocol(record->protocolNumber) && ip.toString() == record->protocolIp)
        && !record->isAddressInUse(ip);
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
    const int result = record->changeIp(&request, text, &abort);
    if (journal)
        journal->settle(*record, result, addressResultText(result, *text));
    return result;
}

int RecordCommands::enableDhcp(int found, QByteArray *text, QHostAddress *lease)
{
    NX4_Data *record = records.at(size_t(found)).get();
    if (journal)
        journal->announce(*record, SentChange::Dhcp,
                          {{QStringLiteral("ip"), record->address.ipAddress.toString()},
                           {QStringLiteral("dhcp"), record->address.dhcp}},
                          {{QStringLiteral("dhcp"), QStringLiteral("Enable")}});
    // The plain switch, as the address dialog sends it, never "Enable Sync".
    const int result = record->enableDhcp(text, nullptr, false);
    if (journal)
        journal->settle(*record, result, addressResultText(result, *text));
    *lease = record->address.ipAddress;
    return result;
}

int RecordCommands::setDeviceName(int found, const QString &name, QByteArray *text)
{
    NX4_Data *record = records.at(size_t(found)).get();
    if (journal)
        journal->announce(*record, SentChange::Name,
                          {{QStringLiteral("name"), record->address.deviceName}},
                          {{QStringLiteral("name"), name}});
    const int result = record->setDeviceName(name.toLatin1(), text);
    if (journal)
        journal->settle(*record, result, nameResultText(result, *text));
    return result;
}
