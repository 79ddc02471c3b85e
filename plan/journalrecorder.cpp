#include "plan/journalrecorder.h"

#include "plan/planapply.h"
#include "protocol/nx4data.h"

namespace {

QString kindText(SentChange::Kind kind)
{
    switch (kind) {
    case SentChange::Address:
        return QStringLiteral("address");
    case SentChange::Dhcp:
        return QStringLiteral("dhcp");
    case SentChange::ProtocolAddress:
        return QStringLiteral("protocol address");
    case SentChange::Name:
        return QStringLiteral("name");
    case SentChange::Reboot:
        return QStringLiteral("reboot");
    case SentChange::StopUpdate:
        return QStringLiteral("stop update");
    }
    return {};
}

QString oneLine(const QByteArray &text)
{
    return QString::fromLatin1(text).replace(QLatin1Char('\n'), QLatin1Char(' ')).trimmed();
}

// The text the user was shown for the result, on one line.
QString resultText(const SentChange &change)
{
    switch (change.kind) {
    case SentChange::Address:
    case SentChange::Dhcp:
    case SentChange::ProtocolAddress:
        return addressResultText(change.result, change.deviceText);
    case SentChange::Name:
        return nameResultText(change.result, change.deviceText);
    case SentChange::StopUpdate:
        if (change.result == 0)
            return QStringLiteral("Device tries to boot to the Application Linux.");
        break;
    case SentChange::Reboot:
        if (change.result == 0)
            return QStringLiteral("OK");
        break;
    }
    return oneLine(change.deviceText);
}

} // namespace

JournalRecorder::JournalRecorder(Report failed, const QString &path)
    : journal(path)
    , failed(std::move(failed))
{ }

JournalEntry JournalRecorder::entryOf(const NX4_Data &module, const SentChange &change)
{
    JournalEntry entry = JournalEntry::now();
    entry.interfaceName = module.interfaceName;
    entry.serial = module.address.serialNo;
    entry.mac = module.address.macText;
    entry.change = kindText(change.kind);
    entry.from = change.from;
    entry.to = change.to;
    entry.result = change.result;
    entry.resultText = resultText(change);
    return entry;
}

void JournalRecorder::changeSent(const NX4_Data &module, const SentChange &change)
{
    QString error;
    const bool written = journal.append(entryOf(module, change), &error);
    QMutexLocker lock(&reporting);
    if (written) {
        lastFailure.clear();
        return;
    }
    if (error == lastFailure || !failed)
        return;
    lastFailure = error;
    failed(QStringLiteral("The journal of changes could not be written: %1").arg(error));
}
