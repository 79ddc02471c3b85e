#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>

class Plant;
class RequestLog;

// Control commands, one JSON object per line (from standard input), each
// answered with one JSON line on standard output: {"reply": <cmd>, "ok":
// true, ...} or {"reply": <cmd>, "ok": false, "error": "..."}; an "id" given
// with the command comes back with its reply. voriza-sim --help lists the
// commands.
class Controller : public QObject
{
    Q_OBJECT
public:
    Controller(Plant *plant, RequestLog *log, QObject *parent = nullptr);
    Q_DISABLE_COPY_MOVE(Controller)

    // Carries out one line and returns the reply object.
    QJsonObject execute(const QByteArray &line);

signals:
    void quitRequested();

private:
    QJsonObject dispatch(const QString &cmd, const QJsonObject &command, QString *error);

    Plant *plant;
    RequestLog *log;
};
