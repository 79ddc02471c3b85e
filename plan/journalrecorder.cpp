/*
 * Turns the changes a command runner reports into journal entries and writes them through one
 * Journal. announce writes an intent with a fresh id and keeps it under the module's serial and
 * RAND; changeSent or settle then takes that intent back and writes the result under the same id.
 * One mutex guards the open intents and the last reported failure, while the file write runs
 * outside it. A write failure reaches the report callback only when its text differs from the one
 * before.
 */
#include "plan/journalrecorder.h"

#include "plan/planapply.h"
#include "protocol/answers.h"
#include "protocol/nx4data.h"

#include <QUuid>

namespace {

// These texts are the journal's "change" values.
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
    // fromLatin1 maps each byte to one character, so device text in any encoding converts without
    // loss of length.
    return QString::fromLatin1(text).replace(QLatin1Char('\n'), QLatin1Char(' ')).trimmed();
}

// The text the user was shown for the result, on one line.
QString resultText(const SentChange &change)
{
    switch (change.kind) {
    case SentChange::Address:
    case SentChange::Dhcp:
    case SentChange::ProtocolAddress:
        // The three address kinds share the address dialog's result text.
        return addressResultText(change.result, change.deviceText);
    case SentChange::Name:
        return nameResultText(change.result, change.deviceText);
    case SentChange::StopUpdate:
        // StopUpdate and Reboot have their own text only on success; any other result falls
        // through to the device's text.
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

JournalEntry JournalRecorder::entryOf(const ModuleSnapshot &module, const SentChange &change)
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
    if (change.kind == SentChange::Dhcp && change.result == ChangeOk) {
        const QHostAddress before(change.from.value(QLatin1String("ip")).toString());
        const QHostAddress after(change.to.value(QLatin1String("ip")).toString());
        if (isDhcpFallback(after)) {
            entry.result = ChangeModuleError;
            entry.resultText = dhcpFallbackText();
        } else if (after == before) {
            entry.result = ChangeModuleError;
            entry.resultText = dhcpNoLeaseText();
        }
    }
    return entry;
}

QPair<QString, qint32> JournalRecorder::keyOf(const ModuleSnapshot &module)
{
    // Two copies of a module's snapshot match as long as serial and RAND agree, whatever their
    // other fields hold.
    return {module.address.serialNo, module.rand};
}

void JournalRecorder::changeSent(const ModuleSnapshot &module, const SentChange &change)
{
    JournalEntry entry = entryOf(module, change);
    {
        QMutexLocker lock(&reporting);
        // take removes the open intent, so the result carries its id and the module's next change
        // starts without one; with no intent open, the default entry leaves id empty.
        entry.id = announced.take(keyOf(module)).id;
    }
    write(entry);
}

bool JournalRecorder::announce(const ModuleSnapshot &module, SentChange::Kind kind,
                               const QJsonObject &from, const QJsonObject &to)
{
    // Built as a change so that entryOf fills the module fields exactly as it does for the result.
    SentChange change;
    change.kind = kind;
    change.from = from;
    change.to = to;
    JournalEntry entry = entryOf(module, change);
    entry.intent = true;
    // An intent has no result, which also overrides any DHCP verdict entryOf drew from the empty
    // change.
    entry.result = 0;
    entry.resultText.clear();
    entry.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        QMutexLocker lock(&reporting);
        // The intent is stored before it is written, so its result is still matched when writing
        // the intent fails; a newer intent of the same module replaces an open one.
        announced.insert(keyOf(module), entry);
    }
    return write(entry);
}

void JournalRecorder::settle(const ModuleSnapshot &module, int result, const QString &text)
{
    JournalEntry entry;
    {
        QMutexLocker lock(&reporting);
        if (!announced.contains(keyOf(module)))
            return;
        entry = announced.take(keyOf(module));
    }
    // The result is stamped with the time of settling; the other fields come from the intent.
    entry.time = QDateTime::currentDateTimeUtc();
    entry.intent = false;
    entry.result = result;
    entry.resultText = text;
    write(entry);
}

bool JournalRecorder::write(const JournalEntry &entry)
{
    QString error;
    const bool written = journal.append(entry, &error);
    // The lock is taken only after the append, so the file write never waits on it.
    QMutexLocker lock(&reporting);
    if (written) {
        // A success clears the last failure, so the same failure coming back later is reported
        // again.
        lastFailure.clear();
        return true;
    }
    // With no callback, lastFailure stays unchanged and nothing is reported.
    if (error == lastFailure || !failed)
        return false;
    lastFailure = error;
    // failed runs with `reporting` held, so it must not call back into this recorder.
    failed(QStringLiteral("The journal of changes could not be written: %1").arg(error));
    return false;
}
