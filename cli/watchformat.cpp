/*
 * Renders the watch command's output in two forms from the same records: JSON objects (for events,
 * the start and the summary, each made into a line by jsonLine) and fixed-column table lines as
 * local 8-bit bytes. Times arrive as milliseconds since the epoch. utcText turns them into ISO
 * text in UTC for JSON, and localClock into a local HH:mm:ss clock for the table. Both forms use
 * the event's kind as an index into KindNames, and the table also uses it as an index into
 * KindColours, so the two arrays share one order.
 */
#include "cli/watchformat.h"

#include "rules/printabletext.h"

#include <QDateTime>
#include <QJsonDocument>

namespace {

// Indexed by WatchEvent's kind, so the order here is the enum's, and event.kind must lie in 0..2.
const char *const KindNames[] = {"appeared", "gone", "changed"};
// ANSI foreground by kind: green, gray, yellow.
const char *const KindColours[] = {"\x1b[32m", "\x1b[90m", "\x1b[33m"};
const char ColourOff[] = "\x1b[0m";

QString utcText(qint64 time)
{
    // ISODateWithMs keeps the milliseconds, so events less than a second apart still show their
    // order.
    return QDateTime::fromMSecsSinceEpoch(time, Qt::UTC).toString(Qt::ISODateWithMs);
}

QString localClock(qint64 time)
{
    // Converted in the machine's own time zone and cut to the second; the date is left out.
    return QDateTime::fromMSecsSinceEpoch(time).toString(QStringLiteral("HH:mm:ss"));
}

QJsonObject fieldsJson(const ModuleState &module)
{
    QJsonObject fields;
    // One entry per field index from 0 to ModuleFieldCount - 1, so module.fields must hold at
    // least that many values.
    for (int i = 0; i < ModuleFieldCount; ++i)
        fields.insert(moduleFieldKey(ModuleField(i)), module.fields.at(i));
    return fields;
}

} // namespace

QJsonObject watchEventJson(const WatchEvent &event)
{
    // Serial, slot and MAC also stand at the top level, beside the full field set under "module".
    QJsonObject object {
        {QStringLiteral("time"), utcText(event.time)},
        {QStringLiteral("kind"), QLatin1String(KindNames[event.kind])},
        {QStringLiteral("serialNo"), event.module.serial},
        {QStringLiteral("slot"), event.module.slot},
        {QStringLiteral("macText"), event.module.field(ModuleField::Mac)},
        {QStringLiteral("module"), fieldsJson(event.module)},
    };
    if (event.kind == WatchEvent::Changed) {
        QJsonObject changes;
        // Keyed by field: should one field come twice in event.changes, the later before/after
        // pair replaces the earlier one.
        for (const FieldChange &change : event.changes)
            changes.insert(moduleFieldKey(change.field),
                           QJsonObject {{QStringLiteral("before"), change.before},
                                        {QStringLiteral("after"), change.after}});
        object.insert(QStringLiteral("changes"), changes);
    }
    if (event.kind == WatchEvent::Gone)
        object.insert(QStringLiteral("lastSeen"), utcText(event.lastSeen));
    return object;
}

QJsonObject watchStartJson(const WatchStart &start)
{
    return {
        {QStringLiteral("time"), utcText(start.time)},
        {QStringLiteral("kind"), QStringLiteral("start")},
        {QStringLiteral("modules"), start.modules},
        {QStringLiteral("interval"), start.interval},
        {QStringLiteral("misses"), start.misses},
    };
}

QJsonObject watchSummaryJson(const WatchSummary &summary, qint64 time)
{
    return {
        {QStringLiteral("time"), utcText(time)},
        {QStringLiteral("kind"), QStringLiteral("summary")},
        {QStringLiteral("modulesSeen"), summary.modulesSeen},
        {QStringLiteral("appeared"), summary.appeared},
        {QStringLiteral("gone"), summary.gone},
        {QStringLiteral("changed"), summary.changed},
    };
}

QByteArray jsonLine(const QJsonObject &object)
{
    // Compact output holds no line feeds, so each object fills exactly one line.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray watchEventLine(const WatchEvent &event, bool colour)
{
    const ModuleState &m = event.module;
    // Column widths are kind 8, serial 11, slot 3, MAC 17 and IP 15. leftJustified pads but never
    // cuts, so a longer value shifts the later columns; "gone" becomes "gone" plus four spaces.
    QString line = localClock(event.time) + QStringLiteral("  ")
        + QString(QLatin1String(KindNames[event.kind])).leftJustified(8) + QStringLiteral("  ")
        + m.serial.leftJustified(11) + QLatin1Char(' ') + m.slotText.leftJustified(3)
        + m.field(ModuleField::Mac).leftJustified(17) + QStringLiteral("  ")
        + m.field(ModuleField::Ip).leftJustified(15) + QStringLiteral("  ")
        + m.field(ModuleField::Name);
    if (event.kind == WatchEvent::Changed) {
        QStringList changes;
        for (const FieldChange &change : event.changes)
            changes.append(moduleFieldTitle(change.field) + QStringLiteral(": ")
                           + shownValue(change.before) + QStringLiteral(" -> ")
                           + shownValue(change.after));
        line += QStringLiteral("  ") + changes.join(QStringLiteral("; "));
    } else if (event.kind == WatchEvent::Gone) {
        line += QStringLiteral("  (last seen %1)").arg(localClock(event.lastSeen));
    }
    // Names and values are the modules' own: shown, not obeyed, by the
    // terminal; the colour is the tool's.
    line = printableText(line);
    // The colour wraps the line after printableText has filtered it, so its escapes survive, and
    // it is reset before the line feed.
    if (colour)
        line = QLatin1String(KindColours[event.kind]) + line + QLatin1String(ColourOff);
    return (line + QLatin1Char('\n')).toLocal8Bit();
}

QByteArray watchStartLine(const WatchStart &start)
{
    // interval is a double formatted by arg's default, so 2.0 prints as 2 and 0.5 as 0.5.
    return (localClock(start.time)
            + QStringLiteral("  watching %1 modules, a scan every %2 s, gone after %3 missed "
                             "scans\n")
                  .arg(start.modules)
                  .arg(start.interval)
                  .arg(start.misses))
        .toLocal8Bit();
}

QByteArray watchSummaryLine(const WatchSummary &summary, qint64 time)
{
    return (localClock(time)
            + QStringLiteral("  %1 modules seen, %2 appeared, %3 gone, %4 changed\n")
                  .arg(summary.modulesSeen)
                  .arg(summary.appeared)
                  .arg(summary.gone)
                  .arg(summary.changed))
        .toLocal8Bit();
}
