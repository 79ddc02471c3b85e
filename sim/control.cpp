/*
 * Runs control lines. execute parses one JSON object and hands its "cmd" to dispatch, which
 * forwards module changes, raw sends and state queries to the Plant. It then writes the command
 * and its outcome to the RequestLog before building the reply. Every line is logged, including
 * malformed ones.
 */
#include "sim/control.h"

#include "sim/plant.h"
#include "sim/requestlog.h"

#include <QJsonDocument>

Controller::Controller(Plant *plant, RequestLog *log, QObject *parent)
    : QObject(parent)
    , plant(plant)
    , log(log)
{ }

QJsonObject Controller::execute(const QByteArray &line)
{
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    const QJsonObject command = document.object();
    const QString cmd = command.value(QStringLiteral("cmd")).toString();
    QJsonObject reply;
    QString error;
    // A line that is not a JSON object leaves command empty, so cmd is "" and the reply carries
    // "reply": "".
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        error = QStringLiteral("a control command is one JSON object per line");
    else if (cmd.isEmpty())
        error = QStringLiteral("no \"cmd\"");
    else
        reply = dispatch(cmd, command, &error);

    log->write(QStringLiteral("control"),
               {{QStringLiteral("command"), command},
                {QStringLiteral("ok"), error.isEmpty()},
                {QStringLiteral("error"), error}});
    // Inserted after dispatch, so these keys replace any same-named key in a dispatch result; "id"
    // is echoed back whatever its JSON type.
    reply.insert(QStringLiteral("reply"), cmd);
    reply.insert(QStringLiteral("ok"), error.isEmpty());
    if (!error.isEmpty())
        reply.insert(QStringLiteral("error"), error);
    if (command.contains(QStringLiteral("id")))
        reply.insert(QStringLiteral("id"), command.value(QStringLiteral("id")));
    return reply;
}

QJsonObject Controller::dispatch(const QString &cmd, const QJsonObject &command, QString *error)
{
    const QString module = command.value(QStringLiteral("module")).toString();
    if (cmd == QLatin1String("set")) {
        plant->setModule(module, command.value(QStringLiteral("fields")).toObject(), error);
    } else if (cmd == QLatin1String("add")) {
        plant->addModule(command.value(QStringLiteral("module")).toObject(), error);
    } else if (cmd == QLatin1String("remove")) {
        plant->removeModule(module, error);
    } else if (cmd == QLatin1String("send")) {
        const QHostAddress to(command.value(QStringLiteral("to")).toString());
        // A missing or non-integer "port" falls back to 9801; a "to" that is not an address gives
        // a null QHostAddress and fails the check below.
        const int port = command.value(QStringLiteral("port")).toInt(9801);
        // "hex" wins when both "hex" and "text" are given; a missing "text" sends an empty
        // datagram.
        const QByteArray bytes = command.contains(QStringLiteral("hex"))
            ? QByteArray::fromHex(command.value(QStringLiteral("hex")).toString().toLatin1())
            : command.value(QStringLiteral("text")).toString().toLatin1();
        if (to.isNull() || port <= 0 || port > 65535)
            *error = QStringLiteral("send needs \"to\" (an address) and a \"port\" of 1-65535");
        else
            plant->sendRaw(to, static_cast<quint16>(port), bytes, error);
    } else if (cmd == QLatin1String("state")) {
        // The "state" key is returned even when state() reports an error, and execute then adds ok
        // false beside it.
        const QJsonObject state = plant->state(module, error);
        return QJsonObject {{QStringLiteral("state"), state}};
    } else if (cmd == QLatin1String("mark")) {
        log->write(QStringLiteral("mark"),
                   {{QStringLiteral("text"), command.value(QStringLiteral("text"))}});
    } else if (cmd == QLatin1String("quit")) {
        // The reply is still built and returned after the signal.
        emit quitRequested();
    } else {
        *error
            = QStringLiteral("unknown command \"%1\" (set, add, remove, send, state, mark, quit)")
                  .arg(cmd);
    }
    return {};
}
