#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QString>

// The simulator's log: one JSON object per line, each with "event", "time"
// (local, ISO 8601 with ms) and "ms" (milliseconds since the simulator
// started, for measuring intervals). Every line is flushed at once, so a
// test can read the file while the simulator runs.
class RequestLog
{
public:
    RequestLog();
    Q_DISABLE_COPY_MOVE(RequestLog)

    // A file name, or "-" for standard output; empty: no log.
    bool open(const QString &target, QString *error);

    qint64 elapsed() const { return clock.elapsed(); }
    qint64 elapsedMicroseconds() const { return clock.nsecsElapsed() / 1000; }
    void write(const QString &event, QJsonObject fields);

private:
    QElapsedTimer clock;
    QFile file;
};
