/*
 * Turns a plan check's statuses and the journal's entries into the written forms: an aligned text
 * table, ';'-separated CSV, or indented JSON. checkReport builds one Line per status through
 * lineOf, which takes each column from the found module when there is one and from the plan row
 * otherwise. The table and CSV forms share one list of rows and differ only in placeholders,
 * header and quoting. journalReport feeds its rows to the same table function.
 */
#include "plan/planreport.h"

#include "rules/printabletext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

namespace {

QString addressText(const QHostAddress &address)
{
    // A null address, whether not planned or not reported, becomes an empty cell; the table later
    // shows it as "-" and CSV leaves it empty.
    return address.isNull() ? QString() : address.toString();
}

QString csvField(const QString &text)
{
    // Only a field holding the ';' separator, a quote or a line break is quoted; a comma needs no
    // quotes because ';' separates the fields.
    if (!text.contains(QLatin1Char(';')) && !text.contains(QLatin1Char('"'))
        && !text.contains(QLatin1Char('\n')))
        return text;
    QString quoted = text;
    // Quotes are doubled before the field is wrapped, so a"b is written as "a""b".
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// Aligned columns, two blanks apart; the last column is not padded. A row
// is one line: a multi-line text (a module's result) continues after a
// blank. Cells hold what modules answered: a terminal shows their control
// characters as text (measured as shown) instead of obeying them.
QByteArray table(const QList<QStringList> &cells)
{
    QList<QStringList> rows;
    for (const QStringList &row : cells) {
        QStringList shown;
        // The cell is taken by value, so replace changes a copy and the caller's cells stay as
        // given.
        for (QString cell : row)
            shown.append(printableText(cell.replace(QLatin1Char('\n'), QLatin1Char(' '))));
        rows.append(shown);
    }
    // widths grows as longer rows appear, so rows of different lengths still line up. A column is
    // as wide as its longest shown cell: with cells "ab" and "abcde" it is 5, and padding to 7
    // leaves two blanks.
    QVector<int> widths;
    for (const QStringList &row : qAsConst(rows)) {
        for (int i = 0; i < row.size(); ++i) {
            if (widths.size() <= i)
                widths.append(0);
            widths[i] = qMax(widths.at(i), row.at(i).size());
        }
    }
    QString text;
    for (const QStringList &row : qAsConst(rows)) {
        QString line;
        for (int i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row.at(i).leftJustified(widths.at(i) + 2) : row.at(i);
        // trimmed drops blanks at both ends of the line, such as those a cell itself begins or
        // ends with.
        text += line.trimmed() + QLatin1Char('\n');
    }
    return text.toUtf8();
}

// The columns every format shares, for one status.
struct Line
{
    QString status;
    // The plan row's line in the file; 0 when the status has no planned row.
    int line = 0;
    QString serial;
    QString mac;
    QString name;
    QString ip;
    QString interfaceName;
    // The differences and the reason, joined with "; ".
    QString details;
};

Line lineOf(const ModuleStatus &s, const QList<PlannedModule> &plan,
            const QVector<ModuleSnapshot> &found)
{
    Line line;
    line.status = statusText(s.status);
    // s.planned and s.found are indexes into plan and found, negative when the status has no such
    // side. The code relies on every status having at least one of the two.
    const PlannedModule *p = s.planned >= 0 ? &plan.at(s.planned) : nullptr;
    const ModuleSnapshot *f = s.found >= 0 ? &found.at(s.found) : nullptr;
    if (p)
        line.line = p->line;
    // What the module reports wins over what was planned: a found module shows its own serial,
    // MAC, name and ip, and a missing one shows its plan row.
    line.serial = f ? f->address.serialNo : p->serial;
    line.mac = f ? f->address.macText : p->mac;
    line.name = f ? f->address.deviceName : p->name;
    line.ip = f ? addressText(f->address.ipAddress) : addressText(p->ip);
    if (f)
        line.interfaceName = f->interfaceName;
    QStringList details;
    for (const FieldDifference &d : s.differences)
        details.append(
            QStringLiteral("%1 %2 -> %3")
                .arg(d.field, d.found.isEmpty() ? QStringLiteral("-") : d.found, d.planned));
    if (!s.reason.isEmpty())
        details.append(s.reason);
    line.details = details.join(QStringLiteral("; "));
    return line;
}

QString journalValue(const QJsonValue &value)
{
    // A key that one side lacks comes out as empty text, which journalChangeText shows as "-".
    return value.toVariant().toString();
}

} // namespace

QByteArray checkReport(const QList<ModuleStatus> &statuses, const QList<PlannedModule> &plan,
                       const QVector<ModuleSnapshot> &found, ReportFormat format)
{
    if (format == ReportFormat::Json) {
        QJsonArray modules;
        // Every status has its count, 0 included, so that a program reads
        // counts.missing without asking whether it is there.
        QJsonObject counts;
        for (const ModuleStatus::Status status :
             {ModuleStatus::AsPlanned, ModuleStatus::Differs, ModuleStatus::Missing,
              ModuleStatus::Unexpected, ModuleStatus::Conflict})
            counts.insert(statusText(status), 0);
        for (const ModuleStatus &s : statuses) {
            const Line line = lineOf(s, plan, found);
            QJsonObject object {{QStringLiteral("status"), line.status},
                                {QStringLiteral("serial"), line.serial},
                                {QStringLiteral("mac"), line.mac},
                                {QStringLiteral("name"), line.name},
                                {QStringLiteral("ip"), line.ip}};
            // "line" appears only for a status with a planned row, and "interface" only for one
            // with a found module.
            if (line.line > 0)
                object.insert(QStringLiteral("line"), line.line);
            if (s.found >= 0)
                object.insert(QStringLiteral("interface"), line.interfaceName);
            QJsonArray differences;
            for (const FieldDifference &d : s.differences)
                differences.append(QJsonObject {{QStringLiteral("field"), d.field},
                                                {QStringLiteral("planned"), d.planned},
                                                {QStringLiteral("found"), d.found}});
            if (!differences.isEmpty())
                object.insert(QStringLiteral("differences"), differences);
            if (!s.reason.isEmpty())
                object.insert(QStringLiteral("reason"), s.reason);
            modules.append(object);
            // The key is statusText of the status, the same text the counts were seeded with, so
            // the count goes up from its 0 rather than adding a new key.
            counts.insert(line.status, counts.value(line.status).toInt() + 1);
        }
        const QJsonObject report {{QStringLiteral("modules"), modules},
                                  {QStringLiteral("asPlanned"), allAsPlanned(statuses)},
                                  {QStringLiteral("counts"), counts}};
        return QJsonDocument(report).toJson(QJsonDocument::Indented);
    }

    QList<QStringList> rows;
    rows.append({QStringLiteral("status"), QStringLiteral("line"), QStringLiteral("serial"),
                 QStringLiteral("mac"), QStringLiteral("name"), QStringLiteral("ip"),
                 QStringLiteral("details")});
    for (const ModuleStatus &s : statuses) {
        const Line line = lineOf(s, plan, found);
        // A status with no planned row gets an empty line cell rather than "0".
        rows.append({line.status, line.line > 0 ? QString::number(line.line) : QString(),
                     line.serial, line.mac, line.name, line.ip, line.details});
    }
    if (format == ReportFormat::Table) {
        // In the table, every empty cell except the last column becomes "-", so a blank cell
        // cannot be read as a gap between columns. The details column stays empty when there is
        // nothing to say.
        for (QStringList &row : rows) {
            for (int i = 0; i + 1 < row.size(); ++i) {
                if (row.at(i).isEmpty())
                    row[i] = QStringLiteral("-");
            }
        }
        // The capitalised header replaces the first row only for the table; CSV keeps the
        // lowercase names.
        rows.first() = QStringList {QStringLiteral("STATUS"),
                                    QStringLiteral("LINE"),
                                    QStringLiteral("SERIAL"),
                                    QStringLiteral("MAC"),
                                    QStringLiteral("NAME"),
                                    QStringLiteral("IP-SB"),
                                    QStringLiteral("DETAILS (found -> planned)")};
        return table(rows);
    }
    // CSV: each field is quoted only where csvField finds it needed, one status per line.
    QString text;
    for (const QStringList &row : rows) {
        QStringList fields;
        for (const QString &field : row)
            fields.append(csvField(field));
        text += fields.join(QLatin1Char(';')) + QLatin1Char('\n');
    }
    return text.toUtf8();
}

QString checkSummary(const QList<ModuleStatus> &statuses, int foundCount)
{
    // count is indexed by the status value itself, so it relies on the five statuses numbering 0
    // to 4.
    int count[5] = {0, 0, 0, 0, 0};
    int planned = 0;
    for (const ModuleStatus &s : statuses) {
        ++count[s.status];
        // planned counts the statuses that have a plan row; foundCount is taken from the caller,
        // not from the statuses.
        if (s.planned >= 0)
            ++planned;
    }
    return QStringLiteral("%1 planned, %2 found: %3 as planned, %4 differ, %5 missing, "
                          "%6 unexpected, %7 in conflict")
        .arg(planned)
        .arg(foundCount)
        .arg(count[ModuleStatus::AsPlanned])
        .arg(count[ModuleStatus::Differs])
        .arg(count[ModuleStatus::Missing])
        .arg(count[ModuleStatus::Unexpected])
        .arg(count[ModuleStatus::Conflict]);
}

QString journalChangeText(const JournalEntry &entry)
{
    // The keys of "to" come first, then any key found only in "from", so a removed value is shown
    // too. From {ip: a} to {ip: b, name: x} gives "ip a -> b, name - -> x".
    QStringList keys = entry.to.keys();
    for (const QString &key : entry.from.keys()) {
        if (!keys.contains(key))
            keys.append(key);
    }
    QStringList parts;
    for (const QString &key : qAsConst(keys)) {
        const QString from = journalValue(entry.from.value(key));
        const QString to = journalValue(entry.to.value(key));
        // Keys whose value did not change are left out.
        if (from != to)
            parts.append(QStringLiteral("%1 %2 -> %3")
                             .arg(key, from.isEmpty() ? QStringLiteral("-") : from,
                                  to.isEmpty() ? QStringLiteral("-") : to));
    }
    return parts.join(QStringLiteral(", "));
}

QByteArray journalReport(const QList<JournalEntry> &entries, ReportFormat format)
{
    if (format == ReportFormat::Json) {
        QJsonArray array;
        for (const JournalEntry &entry : entries) {
            QJsonObject object = entry.toJson();
            // An entry that is still only an intent gets "outcome": "unknown" on top of its own
            // JSON.
            if (entry.intent)
                object.insert(QStringLiteral("outcome"), QStringLiteral("unknown"));
            array.append(object);
        }
        return QJsonDocument(array).toJson(QJsonDocument::Indented);
    }
    QList<QStringList> rows;
    rows.append({QStringLiteral("TIME"), QStringLiteral("USER@HOST"), QStringLiteral("INTERFACE"),
                 QStringLiteral("SERIAL"), QStringLiteral("MAC"), QStringLiteral("CHANGE"),
                 QStringLiteral("RESULT"), QStringLiteral("WHAT")});
    const auto orDash
        = [](const QString &text) { return text.isEmpty() ? QStringLiteral("-") : text; };
    for (const JournalEntry &e : entries) {
        rows.append({e.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                     orDash(e.user) + QLatin1Char('@') + orDash(e.host), orDash(e.interfaceName),
                     orDash(e.serial), orDash(e.mac), e.change,
                     e.intent ? QStringLiteral("outcome unknown")
                              : QStringLiteral("%1 %2").arg(e.result).arg(e.resultText),
                     journalChangeText(e)});
    }
    return table(rows);
}
