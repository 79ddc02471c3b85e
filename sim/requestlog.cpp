/*
 * Writes the simulator's log lines and times each against a clock started when the log is
 * constructed.
 */
#include "sim/requestlog.h"

#include <QDateTime>
#include <QJsonDocument>

#include <cstdio>

RequestLog::RequestLog()
{
    clock.start();
}

bool RequestLog::open(const QString &target, QString *error)
{
    // With no target the file stays closed, so every later write is skipped.
    if (target.isEmpty())
        return true;
    const bool opened = target == QLatin1String("-")
        ? file.open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered)
        : (file.setFileName(target), file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    if (!opened)
        *error = QStringLiteral("cannot write the log %1: %2").arg(target, file.errorString());
    return opened;
}

void RequestLog::write(const QString &event, QJsonObject fields)
{
    if (!file.isOpen())
        return;
    // These keys are added after the caller's fields, so they replace any caller fields of the
    // same name.
    fields.insert(QStringLiteral("event"), event);
    fields.insert(QStringLiteral("time"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
    fields.insert(QStringLiteral("ms"), clock.elapsed());
    file.write(QJsonDocument(fields).toJson(QJsonDocument::Compact) + '\n');
    file.flush();
}
