#pragma once

#include "sim/fleet.h"
#include "sim/module.h"
#include "sim/servicefileserver.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QRandomGenerator>
#include <QSet>
#include <QTimer>
#include <QUdpSocket>
#include <QVector>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QNetworkDatagram;
class RequestLog;
struct Request;

// A plant full of modules on UDP 9800: takes every request, lets the
// modules it names (all of them for discovery) answer at UDP 9801 of the
// requesting PC after their delay, and logs each request with what came of
// it. The tool sends each request twice per interface (subnet-directed and
// limited broadcast), so one sending reaches the plant by several paths
// (sender, port, destination, interface). The n-th arrival of the same
// bytes by a path belongs to the n-th sending: the first of a sending is the
// request, every later one (by another path, however late) is a copy,
// answered as the original was (scripts do not advance) and logged with
// "copy": true. The same bytes again by a path already taken are the tool
// asking again: a new request. No clock decides, so a loaded machine that
// delays a copy does not turn it into a request.
class Plant : public QObject, private ModuleHost
{
    Q_OBJECT
public:
    static constexpr quint16 ModulePort = 9800;
    static constexpr quint16 PcPort = 9801;
    // Requests whose bytes were last heard this many distinct requests ago
    // are forgotten, which bounds the memory of a long run.
    static constexpr int RememberedRequests = 4096;
    // Sendings of the same bytes whose answers are kept for their copies.
    static constexpr int OpenSendings = 8;

    Plant(const Fleet &fleet, RequestLog *log, QObject *parent = nullptr);
    ~Plant() override;
    Q_DISABLE_COPY_MOVE(Plant)

    // Called with addresses the modules need on this host: all of them before
    // listening, then each one a module takes later.
    void setAddressAssigner(std::function<void(const QList<QHostAddress> &)> assign);
    // Every module's IP-SB and every DHCP pool address.
    QList<QHostAddress> hostAddresses() const;
    bool listen(QString *error);

    // Run-time control (the simulator's standard input).
    bool setModule(const QString &id, const QJsonObject &fields, QString *error);
    bool addModule(const QJsonObject &object, QString *error);
    bool removeModule(const QString &id, QString *error);
    bool sendRaw(const QHostAddress &to, quint16 port, const QByteArray &bytes, QString *error);
    // One module's configuration and run-time state, or all of them (id empty).
    QJsonObject state(const QString &id, QString *error);

private:
    // An answer datagram as planned for a request; sent again for its copies.
    struct Answer
    {
        QByteArray text;
        QByteArray encryptedHeader; // empty: the text goes out plain
        QByteArray bytes; // what goes on the wire: the text, or the header and the cipher
        int delay = 0;
        double loss = 0;
        bool twice = false;
        QHostAddress from; // the module's IP-SB: the answer's source where the host has it
    };
    using Answers = QVector<Answer>;
    struct Original
    {
        Answers answers;
        QJsonObject entry;
    };
    // What the plant heard of one request's bytes.
    struct Heard
    {
        QHash<QString, int> arrivals; // by path
        int sendings = 0; // requests so far; the rest were copies
        // The last few sendings, by number, for their copies.
        std::map<int, Original> open;
        quint64 last = 0; // when last heard, in requests heard
    };
    struct Outgoing
    {
        QByteArray bytes;
        QHostAddress to;
        QHostAddress from;
    };

    void readDatagrams();
    void receive(const QNetworkDatagram &datagram);
    void forgetOldRequests();
    Answers answerDiscovery(QJsonObject *entry);
    Answers answerCommand(const Request &request, const QHostAddress &requester,
                          QJsonObject *entry);
    // The answer's bytes, without its delay.
    Answer seal(const Module &module, const Reply &reply) const;
    int delayOf(const Module &module, const Reply &reply);
    int send(const Answers &answers, const QHostAddress &to);
    bool write(const Outgoing &datagram);
    // The cached discovery answers and partner index no longer hold.
    void forgetAnswers();
    void sendDue();
    void advanceAll();
    void armWake();
    void listenForServiceFiles();
    Module *find(const QString &id);
    qint64 now() const;

    // ModuleHost
    const ModuleConfig *partnerOf(const ModuleConfig &module) const override;
    QHostAddress leaseAddress(const Module &module) override;
    void addressTaken(const Module &module) override;
    void serviceFileRequested(const Module &module, const QHostAddress &requester) override;
    void changed(const Module &module, const QString &what, const QJsonValue &from,
                 const QJsonValue &to) override;

    QList<Module> modules;
    QList<QHostAddress> dhcpPool;
    QList<DatagramGroup> datagrams;
    RequestLog *log;
    QUdpSocket socket;
    ServiceFileServer serviceFiles;
    QRandomGenerator random;
    const qint64 linkRate; // bits per second towards the PCs; 0: unlimited
    qint64 linkBusyUntil = 0; // microseconds since start
    // By the millisecond they are due, in the order they were planned;
    // outboxSent of the first millisecond's have gone.
    std::map<qint64, QVector<Outgoing>> outbox;
    int outboxSent = 0;
    // A scan asks twenty times and nearly every module answers alike each
    // time: its discovery answer is built (and encrypted) once and sent
    // until anything in the plant changes. By module index; unset: not
    // built yet, or scripted.
    std::vector<std::optional<Answer>> discoveryAnswers;
    mutable QHash<QString, int> moduleIndex; // by id, then serial; built when needed
    QTimer sendTimer;
    QTimer wakeTimer;
    QHash<QByteArray, Heard> heard;
    quint64 requestsHeard = 0;
    QHash<int, QString> interfaceNames;
    // Module addresses this host does not have (no --assign-addresses): their
    // answers leave from the plant's own address, as before.
    QSet<QHostAddress> foreignSources;
    bool retryLater = false; // the last write failed for a full send buffer
    std::function<void(const QList<QHostAddress> &)> assign;
};
