#pragma once

#include "plan/journal.h"
#include "protocol/changelistener.h"

#include <QMutex>
#include <QString>

#include <functional>

// Writes every change a runner reports into the journal. A journal that
// cannot be written is reported through `failed` (from the thread that sent
// the change; the same failure once, not at every change) and the change
// goes on as if nothing had happened.
class JournalRecorder : public ChangeListener
{
public:
    using Report = std::function<void(const QString &message)>;

    explicit JournalRecorder(Report failed, const QString &path = Journal::defaultPath());

    void changeSent(const NX4_Data &module, const SentChange &change) override;

    // The journal entry of a change, stamped now.
    static JournalEntry entryOf(const NX4_Data &module, const SentChange &change);

private:
    const Journal journal;
    const Report failed;
    QMutex reporting;
    QString lastFailure; // guarded by reporting
};
