#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QScopedPointer>
#include <QString>
#include <QTemporaryDir>

#include <functional>

// Pulls the plant's end of the test PC's cable (up false) or plugs it in
// again: the PC's interface pc0 stays up, without a carrier, as when a cable
// is pulled. True when done.
bool setPlantCable(bool up);

// A simulated plant for end-to-end tests: voriza-sim running in the plant
// namespace that scripts/test creates, with a fleet the test gives, and its
// request log as the witness of what the tool sent.
//
//     SimPlant plant;
//     QVERIFY2(plant.start(SimPlant::fleet({SimPlant::module("A", "10.0.0.11")})),
//              qPrintable(plant.errorString()));
//     ... drive the tool ...
//     QTRY_COMPARE(plant.requests("Blink: 5000").size(), 1);
//     QCOMPARE(plant.requests("Blink").first()["encrypted"].toBool(), true);
//
// Module keys, scripts, control commands and log fields are those of
// `voriza-sim --help`. The simulator ends with the fixture, and by itself
// when the test process dies (it watches its standard input and parent).
// Tests using it are registered with voriza_add_test(... NETWORK).
class SimPlant
{
public:
    enum Copies { Originals, WithCopies };

    SimPlant();
    ~SimPlant(); // stops the simulator
    Q_DISABLE_COPY_MOVE(SimPlant)

    // Starts the simulator (a running one is stopped first) and waits for it
    // to listen. False with errorString() when it could not: not inside the
    // test namespaces, the fleet refused, the simulator missing.
    bool start(const QJsonObject &fleet);
    bool startWithFile(const QString &fleetPath);
    // As start(), but a simulator that runs with the same plant keys is kept:
    // its modules are replaced by the fleet's through control and its log is
    // reset, which spares a start per row of a table. Only for rows whose
    // modules answer without delay: an answer a removed module still had to
    // send would reach the next row.
    bool startReusing(const QJsonObject &fleet);
    void stop();
    bool isRunning() const;
    QString errorString() const { return error; }
    // The modules of the plant now (0 when stopped): its fleet's, and those
    // added or removed through control since. A scan that lists them all
    // has heard every module there is.
    int moduleCount() const { return modules; }

    // A fleet of these modules; `plant` adds plant-level keys (dhcpPool,
    // datagrams, seed).
    static QJsonObject fleet(const QJsonArray &modules, const QJsonObject &plant = {});
    // A module with id `id`, IP-SB `ip`, a serial made from the id, and any
    // further keys.
    static QJsonObject module(const QString &id, const QString &ip, const QJsonObject &more = {});

    // The log lines so far (reading what is new), after the last resetLog().
    QList<QJsonObject> log();
    // Later queries see only lines logged from now on.
    void resetLog();
    // "request" lines whose decoded command text begins with `prefix`
    // (empty: all requests, discovery included), without copies unless asked.
    QList<QJsonObject> requests(const QString &prefix = {}, Copies copies = Originals);
    // "request" lines of one kind ("discovery", "blink", "poll", ...).
    QList<QJsonObject> requestsOfKind(const QString &kind, Copies copies = Originals);
    // Lines of one event ("change", "tcp-end", ...).
    QList<QJsonObject> events(const QString &event);
    // Polls the log (and the event loop) until `condition` holds.
    bool waitFor(const std::function<bool()> &condition, int timeoutMs = 10000);

    // Sends a control command and returns its reply ({"ok": false, "error":
    // ...} when none came).
    QJsonObject control(const QJsonObject &command, int timeoutMs = 5000);
    bool set(const QString &module, const QJsonObject &fields);
    bool script(const QString &module, const QString &command, const QJsonArray &steps);
    // A raw datagram from the plant's UDP 9800, e.g. a stale answer.
    bool send(const QHostAddress &to, quint16 port, const QByteArray &bytes);
    // The module's fleet keys and its "runtime" object.
    QJsonObject state(const QString &module);

private:
    bool launch(const QString &fleetPath);
    void collectErrors();

    QScopedPointer<QProcess> process;
    QTemporaryDir directory;
    QString logPath;
    qint64 logOffset = 0;
    QByteArray partialLine;
    QList<QJsonObject> lines;
    QByteArray replies;
    QString error;
    QByteArray stderrText;
    int modules = 0;
    QJsonObject plantKeys; // the running fleet's keys besides its modules
};
