/*
 * Writes and reads the change journal as lines of compact JSON, one entry per line.
 * JournalEntry::now stamps an entry with UTC time, the user and the host, and toJson and fromJson
 * map its fields to fixed keys, so that an intent carries a stage and a result carries its code
 * and text. Journal::append creates the folder and appends one line per call. Journal::read parses
 * each line, skips the unreadable ones and drops each intent whose result with the same id follows
 * it. setApplicationIdentity sets the names from which the default path is derived.
 */
#include "plan/journal.h"

#include "engine/toolsettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QSet>
#include <QStandardPaths>
#include <QSysInfo>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace {

// The name of the user running the program: the first non-empty variable wins, then the account's
// own name, else an empty text.
QString userName()
{
    // USER or LOGNAME on Unix (a root shell may set only one), USERNAME on
    // Windows.
    for (const char *variable : {"USER", "LOGNAME", "USERNAME"}) {
        const QString name = qEnvironmentVariable(variable);
        if (!name.isEmpty())
            return name;
    }
    // A service or a cron job has none of them; the account still has a name.
#ifdef Q_OS_WIN
    wchar_t name[257]; // the longest user name and its terminating null
    // GetUserNameW takes the buffer size in characters and on success sets it to the characters
    // written, the null included, so size - 1 is the name's length; size > 1 leaves out an empty
    // name.
    DWORD size = 257;
    if (::GetUserNameW(name, &size) && size > 1)
        return QString::fromWCharArray(name, int(size) - 1);
#else
    // The effective user id is used, so a program running with another account's rights records
    // that account.
    if (const passwd *account = ::getpwuid(::geteuid()))
        return QString::fromLocal8Bit(account->pw_name);
#endif
    return {};
}

} // namespace

JournalEntry JournalEntry::now()
{
    JournalEntry entry;
    // Only time, user and host are filled here; the caller sets the module and change fields.
    entry.time = QDateTime::currentDateTimeUtc();
    entry.user = userName();
    entry.host = QSysInfo::machineHostName();
    return entry;
}

QJsonObject JournalEntry::toJson() const
{
    // Every key is written even when its value is empty, so each line has the same keys; from and
    // to stay nested objects.
    QJsonObject object {
        {QStringLiteral("time"), time.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("user"), user},
        {QStringLiteral("host"), host},
        {QStringLiteral("interface"), interfaceName},
        {QStringLiteral("serial"), serial},
        {QStringLiteral("mac"), mac},
        {QStringLiteral("change"), change},
        {QStringLiteral("from"), from},
        {QStringLiteral("to"), to},
    };
    if (!id.isEmpty())
        object.insert(QStringLiteral("id"), id);
    // An intent carries "stage" in place of result and resultText, so fromJson tells the two kinds
    // apart by that key alone.
    if (intent) {
        object.insert(QStringLiteral("stage"), QStringLiteral("intent"));
    } else {
        object.insert(QStringLiteral("result"), result);
        object.insert(QStringLiteral("resultText"), resultText);
    }
    return object;
}

JournalEntry JournalEntry::fromJson(const QJsonObject &object)
{
    JournalEntry entry;
    // A missing or malformed time gives an invalid QDateTime, and read skips any such line.
    entry.time
        = QDateTime::fromString(object.value(QLatin1String("time")).toString(), Qt::ISODateWithMs);
    entry.user = object.value(QLatin1String("user")).toString();
    entry.host = object.value(QLatin1String("host")).toString();
    entry.interfaceName = object.value(QLatin1String("interface")).toString();
    entry.serial = object.value(QLatin1String("serial")).toString();
    entry.mac = object.value(QLatin1String("mac")).toString();
    entry.change = object.value(QLatin1String("change")).toString();
    entry.from = object.value(QLatin1String("from")).toObject();
    entry.to = object.value(QLatin1String("to")).toObject();
    // An intent has no result key and so reads back with result 0.
    entry.result = object.value(QLatin1String("result")).toInt();
    entry.resultText = object.value(QLatin1String("resultText")).toString();
    entry.id = object.value(QLatin1String("id")).toString();
    entry.intent = object.value(QLatin1String("stage")).toString() == QLatin1String("intent");
    return entry;
}

Journal::Journal(const QString &path)
    : filePath(path)
{ }

QString Journal::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        + QStringLiteral("/journal.jsonl");
}

bool Journal::append(const JournalEntry &entry, QString *error) const
{
    const auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    const QString directory = QFileInfo(filePath).absolutePath();
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(directory))
        return fail(QStringLiteral("%1: the folder cannot be made").arg(directory));

    QFile file(filePath);
    // Append puts each write at the file's end. ReadWrite is needed as well, to read the last byte
    // below, and Unbuffered hands the write to the system at once.
    if (!file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered))
        return fail(QStringLiteral("%1: %2").arg(filePath, file.errorString()));
    QByteArray line = QJsonDocument(entry.toJson()).toJson(QJsonDocument::Compact) + '\n';
    if (file.size() > 0) {
        char last = '\n';
        // For a file ending in "...}" with no line end, '\n' is put before the new line, so the
        // cut line stays alone and read skips it as one bad line. If the seek or the read fails,
        // last keeps '\n' and nothing is added.
        if (file.seek(file.size() - 1) && file.read(&last, 1) == 1 && last != '\n')
            line.prepend('\n');
    }
    // One write: the system appends it whole, after whatever another
    // program appended meanwhile.
    if (file.write(line) != line.size() || !file.flush())
        return fail(QStringLiteral("%1: %2").arg(filePath, file.errorString()));
    file.close();
    // close flushes the file once more, and an error found then is returned as well.
    if (file.error() != QFileDevice::NoError)
        return fail(QStringLiteral("%1: %2").arg(filePath, file.errorString()));
    return true;
}

bool Journal::read(QList<JournalEntry> *entries, const QDateTime &since, int *skipped,
                   QString *error) const
{
    // The list is cleared first, so a missing file or a failure leaves it empty.
    entries->clear();
    if (skipped)
        *skipped = 0;
    QFile file(filePath);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(filePath, file.errorString());
        return false;
    }
    // openIntent maps the id of each listed intent to its position; completed collects the
    // positions whose result has arrived.
    QHash<QString, int> openIntent; // id -> its position in *entries
    QSet<int> completed;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty())
            continue;
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
        // A line that is not an object gives an empty object and so an invalid time; the test
        // below rejects it either way.
        const JournalEntry entry = JournalEntry::fromJson(document.object());
        if (parseError.error != QJsonParseError::NoError || !document.isObject()
            || !entry.time.isValid()) {
            if (skipped)
                ++*skipped;
            continue;
        }
        // A result completes its intent whatever its own time. take removes the id, so a second
        // result with the same id completes nothing.
        if (!entry.intent && !entry.id.isEmpty() && openIntent.contains(entry.id))
            completed.insert(openIntent.take(entry.id));
        // An intent before `since` is never tracked, so its later result is kept on its own.
        if (!since.isValid() || entry.time >= since) {
            // An intent with an empty id can never be completed and always stays.
            if (entry.intent && !entry.id.isEmpty())
                openIntent.insert(entry.id, entries->size());
            entries->append(entry);
        }
    }
    // For entries intent A (0), other (1), result A (2), completed is {0}, and the kept list is
    // other and result A, in the file's order.
    if (!completed.isEmpty()) {
        QList<JournalEntry> kept;
        for (int i = 0; i < entries->size(); ++i) {
            if (!completed.contains(i))
                kept.append(entries->at(i));
        }
        *entries = kept;
    }
    return true;
}

void setApplicationIdentity()
{
    // Both names feed QStandardPaths::AppDataLocation, so this must run before defaultPath is
    // first called, including through a Journal built with its default argument.
    QCoreApplication::setOrganizationName(toolOrganisation());
    QCoreApplication::setApplicationName(toolApplication());
}
