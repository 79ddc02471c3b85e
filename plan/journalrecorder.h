#pragma once

#include "plan/journal.h"
#include "protocol/changelistener.h"

#include <QHash>
#include <QMutex>
#include <QPair>
#include <QString>

#include <functional>

// Writes every change a runner reports into the journal. A journal that
// cannot be written is reported through `failed` (on the engine's I/O
// thread for a change, on the caller's for an intent; the same failure once,
// not at every change) and the change goes on as if nothing had happened.
class JournalRecorder : public ChangeListener
{
public:
    using Report = std::function<void(const QString &message)>;

    explicit JournalRecorder(Report failed, const QString &path = Journal::defaultPath());

    void changeSent(const ModuleSnapshot &module, const SentChange &change) override;

    // Writes the intent of a change about to be sent to the module: the
    // module's next change reported through changeSent is its result, under
    // the same id. False when the journal could not be written (reported as
    // any failure is).
    bool announce(const ModuleSnapshot &module, SentChange::Kind kind, const QJsonObject &from,
                  const QJsonObject &to);

    // Completes an intent that no changeSent completed, for a command that
    // ended before it sent anything (its own checks refused it): the entry
    // gets the result and text given. Nothing when no intent is open.
    void settle(const ModuleSnapshot &module, int result, const QString &text);

    // The journal entry of a change, stamped now. A switch to DHCP that
    // ends on a link-local address (169.254.0.0/16) found no DHCP server:
    // it is recorded as failed, with the warning the table shows for it.
    static JournalEntry entryOf(const ModuleSnapshot &module, const SentChange &change);

private:
    bool write(const JournalEntry &entry);

    const Journal journal;
    const Report failed;
    QMutex reporting;
    QString lastFailure; // guarded by reporting
    // The open intents, by module (serial and RAND: the command reports the
    // change with its own copy of the module). Guarded by reporting.
    QHash<QPair<QString, qint32>, JournalEntry> announced;
    static QPair<QString, qint32> keyOf(const ModuleSnapshot &module);
};
