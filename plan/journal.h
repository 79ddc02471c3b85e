#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

// One change sent to one module, as the journal keeps it.
struct JournalEntry
{
    QDateTime time; // UTC
    QString user; // on the PC
    QString host;
    QString interfaceName;
    QString serial;
    QString mac;
    QString change; // "address", "dhcp", "protocol address", "name", "reboot", "stop update"
    QJsonObject from; // what the change replaced (empty for reboot and stop update)
    QJsonObject to;
    int result = 0; // the command's result code
    QString resultText;
    // A change is written twice: before it is sent (intent, without result)
    // and after (its result), both with the same id. An intent without its
    // result is a change that may or may not have happened: the program
    // ended meanwhile.
    QString id;
    bool intent = false;

    // An entry stamped now, by this user on this host.
    static JournalEntry now();

    QJsonObject toJson() const;
    static JournalEntry fromJson(const QJsonObject &object);
};

// The journal of every change sent to a module, by the window or by the
// command-line tool: one JSON object per line, appended to a file in the
// user's data location.
//
// Appending opens the file in append mode and writes each entry with one
// write, flushed before it returns, so that earlier lines are never touched
// and two programs appending at once do not mix their lines. A last line
// without line end (a program ended while writing) gets one first, so that
// the new entry is a line of its own. A failure is
// returned, never thrown: the caller reports it and the change goes on.
class Journal
{
public:
    explicit Journal(const QString &path = defaultPath());

    // "journal.jsonl" in QStandardPaths::AppDataLocation, which follows the
    // organisation and application names: every program that writes or shows
    // the journal sets the same ones (setApplicationIdentity).
    static QString defaultPath();

    QString path() const { return filePath; }

    bool append(const JournalEntry &entry, QString *error = nullptr) const;

    // The entries at or after `since` (all of them when it is invalid), in
    // the file's order. An intent whose result follows is left out (the
    // result stands for it); one without stays, with intent set. A line that
    // is no entry (cut short by a full disk or a crash, say) is skipped and
    // counted in *skipped. False with *error when the
    // file exists but cannot be read; a journal not yet written is empty.
    bool read(QList<JournalEntry> *entries, const QDateTime &since = {}, int *skipped = nullptr,
              QString *error = nullptr) const;

private:
    QString filePath;
};

// The organisation and application names under which the window and the
// command-line tool keep their journal; set once at the start of main().
void setApplicationIdentity();
