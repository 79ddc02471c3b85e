/*
 * Runs all simulated modules behind one UDP socket. Each received datagram is compared with
 * earlier identical ones to tell a copy on another path from a new sending, then parsed and
 * answered by every module (discovery) or by the modules it names, and logged. Answers are sealed,
 * optionally encrypted, given a delay, maybe dropped by loss, and queued in the outbox by due
 * millisecond; sendDue drains it, pacing by link rate and retrying while the send buffer is full.
 * Modules call back through ModuleHost, which logs changes and drops the cached discovery answers
 * and partner index. Time is the request log's clock.
 */
#include "sim/plant.h"

#include "sim/answertext.h"
#include "sim/linuxhost.h"
#include "sim/request.h"
#include "sim/requestlog.h"

#include <QJsonArray>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QSet>
#include <QVector>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace {

// Used for both the send and the receive buffer, so a discovery answered by many modules can queue
// without the kernel dropping datagrams.
constexpr int SendBuffer = 4 * 1024 * 1024;
constexpr int RetryInterval = 1; // ms, when the socket's send buffer is full
// Bytes an Ethernet link carries besides a UDP payload: headers, preamble, gap.
constexpr qint64 FrameOverhead = 8 + 20 + 14 + 4 + 8 + 12;
// sendDue pauses once the link is booked more than this far beyond the present, as a switch would
// hold only that much.
constexpr qint64 SwitchQueue = 1000; // microseconds of traffic sent ahead

QJsonValue text(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes);
}

QJsonValue text(const QHostAddress &address)
{
    return address.isNull() ? QJsonValue() : QJsonValue(address.toString());
}

// The link-level view of a received datagram, which copies do not share.
QJsonObject transport(const QNetworkDatagram &datagram, const QString &interface)
{
    return QJsonObject {
        {QStringLiteral("from"), text(datagram.senderAddress())},
        {QStringLiteral("fromPort"), datagram.senderPort()},
        {QStringLiteral("to"), text(datagram.destinationAddress())},
        {QStringLiteral("interface"), interface},
        {QStringLiteral("size"), datagram.data().size()},
    };
}

} // namespace

// Each module is built from its fleet configuration. Both timers are single-shot and precise,
// because the send timer paces link traffic to the millisecond.
Plant::Plant(const Fleet &fleet, RequestLog *log, QObject *parent)
    : QObject(parent)
    , dhcpPool(fleet.dhcpPool)
    , datagrams(fleet.datagrams)
    , log(log)
    , serviceFiles(log)
    , random(fleet.seed)
    , linkRate(fleet.linkRate)
{
    for (const ModuleConfig &config : fleet.modules)
        modules << Module(config);
    sendTimer.setSingleShot(true);
    sendTimer.setTimerType(Qt::PreciseTimer);
    connect(&sendTimer, &QTimer::timeout, this, &Plant::sendDue);
    wakeTimer.setSingleShot(true);
    wakeTimer.setTimerType(Qt::PreciseTimer);
    // Applies what has fallen due, then sets the timer for the next deadline of any module.
    connect(&wakeTimer, &QTimer::timeout, this, [this] {
        advanceAll();
        armWake();
    });
    connect(&socket, &QUdpSocket::readyRead, this, &Plant::readDatagrams);
}

Plant::~Plant() = default;

// The log's clock, so log timestamps and module deadlines count from the same start.
qint64 Plant::now() const
{
    return log->elapsed();
}

void Plant::setAddressAssigner(std::function<void(const QList<QHostAddress> &)> assigner)
{
    assign = std::move(assigner);
}

// Module IPs first and then the DHCP pool, each once and nulls skipped; putting the pool on the
// host up front means a lease later needs no new address.
QList<QHostAddress> Plant::hostAddresses() const
{
    QList<QHostAddress> addresses;
    for (const Module &module : modules) {
        if (!module.config().ip.isNull() && !addresses.contains(module.config().ip))
            addresses << module.config().ip;
    }
    for (const QHostAddress &address : dhcpPool) {
        if (!addresses.contains(address))
            addresses << address;
    }
    return addresses;
}

// Binds every IPv4 address on ModulePort, so requests to any module address reach this one socket.
bool Plant::listen(QString *error)
{
    if (!socket.bind(QHostAddress::AnyIPv4, ModulePort)) {
        *error = QStringLiteral("cannot bind UDP port %1: %2")
                     .arg(ModulePort)
                     .arg(socket.errorString());
        return false;
    }
    socket.setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, SendBuffer);
    socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, SendBuffer);
    listenForServiceFiles();
    return true;
}

// Only modules whose service file is listening and which have an IP get a listener; the set keeps
// each address once.
void Plant::listenForServiceFiles()
{
    QSet<QHostAddress> addresses;
    for (const Module &module : modules) {
        if (module.config().serviceFile.listening && !module.config().ip.isNull())
            addresses.insert(module.config().ip);
    }
    serviceFiles.listenOn(addresses);
}

// Matches a module's id or serial text; the first module that matches wins.
Module *Plant::find(const QString &id)
{
    for (Module &module : modules) {
        if (module.config().id == id || QString::fromLatin1(module.config().serial) == id)
            return &module;
    }
    return nullptr;
}

void Plant::readDatagrams()
{
    while (socket.hasPendingDatagrams())
        receive(socket.receiveDatagram());
}

// Copies are told apart per distinct datagram: arrivals counts how often each path
// (from:port>to@interface) brought these bytes, and sendings how many sendings have been answered.
// If the tool sends one request on paths A and B, A arrives (A=1 > 0) and becomes sending 1, which
// is answered; B's arrival (B=1 ≤ 1) is a copy of sending 1; a second A (A=2 > 1) is the new
// sending 2.
void Plant::receive(const QNetworkDatagram &datagram)
{
    const int index = datagram.interfaceIndex();
    // Interface names are looked up once per index and cached.
    if (!interfaceNames.contains(index))
        interfaceNames.insert(index, QNetworkInterface::interfaceNameFromIndex(index));
    QJsonObject link = transport(datagram, interfaceNames.value(index));
    const QHostAddress requester = datagram.senderAddress();

    const QString path = QStringLiteral("%1:%2>%3@%4")
                             .arg(link.value(QStringLiteral("from")).toString())
                             .arg(datagram.senderPort())
                             .arg(link.value(QStringLiteral("to")).toString(),
                                  link.value(QStringLiteral("interface")).toString());
    Heard &bytes = heard[datagram.data()];
    bytes.last = ++requestsHeard;
    const int sending = ++bytes.arrivals[path];
    if (sending <= bytes.sendings) {
        // Another path brought this sending first. One no longer kept (a
        // path that kept quiet for long) is answered as the latest.
        auto original = bytes.open.find(sending);
        // When that sending is no longer kept, the most recent one stands in for it.
        if (original == bytes.open.end())
            original = std::prev(bytes.open.end());
        QJsonObject entry = original->second.entry;
        const Answers answers = original->second.answers;
        for (auto it = link.begin(); it != link.end(); ++it)
            entry.insert(it.key(), it.value());
        entry.insert(QStringLiteral("copy"), true);
        // A copy re-sends the original's answers to this requester with fresh loss draws, and its
        // log entry repeats the original's with this copy's link fields.
        entry.insert(QStringLiteral("lost"), send(answers, requester));
        log->write(QStringLiteral("request"), entry);
        return;
    }
    bytes.sendings = sending;

    // Applies due leases and the end of blinking first, so a module answers from its state as of
    // now.
    advanceAll();
    const Request request = Request::parse(datagram.data());
    QJsonObject entry;
    Answers answers;
    switch (request.form) {
    case Request::Malformed:
        entry.insert(QStringLiteral("kind"), QStringLiteral("malformed"));
        entry.insert(QStringLiteral("problem"), request.problem);
        // A malformed datagram gets no answer; its bytes go to the log as hex.
        entry.insert(QStringLiteral("bytes"), QString::fromLatin1(datagram.data().toHex()));
        break;
    case Request::Discovery:
        answers = answerDiscovery(&entry);
        break;
    case Request::Plain:
    case Request::Encrypted:
        answers = answerCommand(request, requester, &entry);
        break;
    }
    // Kept for the copies to come (the reference above may have moved).
    Heard &same = heard[datagram.data()];
    same.open[sending] = Original {answers, entry};
    // How many paths a sending takes is not known (a path may show up late),
    // so the last few sendings stay, whatever the paths brought.
    if (same.open.size() > OpenSendings)
        same.open.erase(same.open.begin());
    // Stored first, then the oldest requests may be dropped; the entry just stored has the newest
    // age, so it survives.
    forgetOldRequests();
    for (auto it = link.begin(); it != link.end(); ++it)
        entry.insert(it.key(), it.value());
    entry.insert(QStringLiteral("copy"), false);
    entry.insert(QStringLiteral("lost"), send(answers, requester));
    log->write(QStringLiteral("request"), entry);
    // Handling may have set new module deadlines, such as a DHCP lease, so the wake timer is set
    // again.
    armWake();
}

// Once heard holds more than RememberedRequests, nth_element places the value at a quarter of the
// ages; with 4000 entries that is the 1000th oldest, and every entry older than it is erased,
// about a quarter of them, while the entry at the cutoff stays.
void Plant::forgetOldRequests()
{
    if (heard.size() <= RememberedRequests)
        return;
    // The oldest quarter goes: a copy still to come of one of them would
    // have to arrive after thousands of other requests.
    QVector<quint64> ages;
    ages.reserve(heard.size());
    for (const Heard &bytes : qAsConst(heard))
        ages << bytes.last;
    std::nth_element(ages.begin(), ages.begin() + ages.size() / 4, ages.end());
    const quint64 oldest = ages.at(ages.size() / 4);
    for (auto it = heard.begin(); it != heard.end();)
        it = it->last < oldest ? heard.erase(it) : std::next(it);
}

// The plain text is kept beside the bytes sent, so discovery groups can combine the texts and
// encrypt them afresh; loss, doubling and the source address come from the module's configuration.
Plant::Answer Plant::seal(const Module &module, const Reply &reply) const
{
    const ModuleConfig &config = module.config();
    Answer answer;
    answer.text = reply.text;
    if (config.encryptAnswers) {
        answer.encryptedHeader = AnswerText::encryptedHeader(config);
        answer.bytes = AnswerText::encrypted(answer.encryptedHeader, answer.text);
    } else {
        answer.bytes = answer.text;
    }
    answer.loss = config.loss;
    answer.twice = config.answerTwice;
    answer.from = config.ip;
    return answer;
}

// A reply delay of 0 or more is used as is, without jitter. Otherwise the module's delay plus a
// uniform 0 to jitter: delay 20 and jitter 5 give 20 to 25 ms.
int Plant::delayOf(const Module &module, const Reply &reply)
{
    const ModuleConfig &config = module.config();
    return reply.delay >= 0 ? reply.delay
                            : config.delay
            + (config.jitter > 0 ? static_cast<int>(random.bounded(config.jitter + 1)) : 0);
}

// Every module that is not deaf or silent answers. A module's sealed answer is cached by its
// index, though each use draws a new delay; members of a datagram group are set aside and sent
// together, one datagram per group.
Plant::Answers Plant::answerDiscovery(QJsonObject *entry)
{
    const qint64 at = now();
    Answers answers;
    answers.reserve(modules.size());
    QJsonArray silent;
    int answering = 0;
    // The answers of modules that share a datagram, by member id.
    QHash<QString, Answer> shared;
    QSet<QString> grouped;
    for (const DatagramGroup &group : qAsConst(datagrams)) {
        for (const QString &member : group.modules)
            grouped.insert(member);
    }
    // forgetAnswers empties the cache, and this refills it with one empty slot per module.
    if (discoveryAnswers.size() != static_cast<size_t>(modules.size()))
        discoveryAnswers.assign(static_cast<size_t>(modules.size()), std::nullopt);
    const QString scriptName = commandName(CommandKind::Discovery);

    for (int i = 0; i < modules.size(); ++i) {
        Module &module = modules[i];
        // A deaf module is listed as silent and takes no script step.
        if (module.isDeaf(at)) {
            silent << module.config().id;
            continue;
        }
        std::optional<Answer> &known = discoveryAnswers[static_cast<size_t>(i)];
        Answer answer;
        if (known) {
            answer = *known;
            answer.delay = delayOf(module, Reply());
        } else {
            const Reply reply = module.discovery(*this);
            if (reply.silent) {
                silent << module.config().id;
                continue;
            }
            answer = seal(module, reply);
            answer.delay = delayOf(module, reply);
            // A script's answer may differ from one request to the next.
            if (!module.config().script.contains(scriptName))
                known = answer;
        }
        ++answering;
        const ModuleConfig &config = module.config();
        // Groups may name a member by id or by serial, so both are checked; the set-aside answers
        // are keyed by id.
        if (!grouped.isEmpty()
            && (grouped.contains(config.id)
                || grouped.contains(QString::fromLatin1(config.serial))))
            shared.insert(config.id, answer);
        else
            answers << answer;
    }

    // The first present member gives the header and the source address; the datagram is encrypted
    // only if every part was; delay and loss are the largest of the parts, and doubling applies if
    // any part asks. Members with delays 10 and 30 go out together at 30.
    for (const DatagramGroup &group : qAsConst(datagrams)) {
        QList<QByteArray> texts;
        Answer combined;
        bool encrypt = true;
        for (const QString &member : group.modules) {
            const Module *module = find(member);
            if (!module || !shared.contains(module->config().id))
                continue;
            const Answer &part = shared.value(module->config().id);
            if (texts.isEmpty()) {
                combined.encryptedHeader = part.encryptedHeader;
                combined.from = part.from;
            }
            texts << part.text;
            encrypt = encrypt && !part.encryptedHeader.isEmpty();
            combined.delay = qMax(combined.delay, part.delay);
            combined.loss = qMax(combined.loss, part.loss);
            combined.twice = combined.twice || part.twice;
        }
        // A group whose members are all missing, deaf or silent sends nothing.
        if (texts.isEmpty())
            continue;
        combined.text = AnswerText::shareDatagram(texts, group.spacing);
        if (!encrypt)
            combined.encryptedHeader.clear();
        combined.bytes = combined.encryptedHeader.isEmpty()
            ? combined.text
            : AnswerText::encrypted(combined.encryptedHeader, combined.text);
        answers << combined;
    }

    entry->insert(QStringLiteral("kind"), QStringLiteral("discovery"));
    entry->insert(QStringLiteral("answered"), answering);
    entry->insert(QStringLiteral("datagrams"), answers.size());
    if (!silent.isEmpty())
        entry->insert(QStringLiteral("silent"), silent);
    return answers;
}

Plant::Answers Plant::answerCommand(const Request &request, const QHostAddress &requester,
                                    QJsonObject *entry)
{
    const qint64 at = now();
    // Every command drops the discovery cache and partner index, since a command may change a
    // module.
    forgetAnswers();
    const Command command = Command::parse(request.command);
    entry->insert(QStringLiteral("kind"), commandName(command.kind));
    entry->insert(QStringLiteral("command"), text(request.command));
    entry->insert(QStringLiteral("encrypted"), request.form == Request::Encrypted);
    entry->insert(QStringLiteral("target"),
                  QJsonObject {{QStringLiteral("ip"), text(request.target)},
                               {QStringLiteral("rand"), request.rand}});
    if (!command.problem.isEmpty())
        entry->insert(QStringLiteral("problem"), command.problem);

    Answers answers;
    QJsonArray named;
    QJsonArray replies;
    // Several modules can match the same target and rand, and each of them answers.
    for (Module &module : modules) {
        if (!module.isNamedBy(request.target, request.rand, command.kind))
            continue;
        named << module.config().id;
        // A deaf module is listed as named but takes no script step, and its reason is logged as
        // the note.
        if (module.isDeaf(at)) {
            replies << QJsonObject {{QStringLiteral("module"), module.config().id},
                                    {QStringLiteral("note"), module.deafReason()}};
            continue;
        }
        const Reply reply = module.handle(command, at, requester, *this);
        QJsonObject outcome {{QStringLiteral("module"), module.config().id},
                             {QStringLiteral("answered"), !reply.silent}};
        if (!reply.note.isEmpty())
            outcome.insert(QStringLiteral("note"), reply.note);
        if (!reply.silent) {
            Answer answer = seal(module, reply);
            answer.delay = delayOf(module, reply);
            outcome.insert(QStringLiteral("answer"), text(reply.text));
            outcome.insert(QStringLiteral("delay"), answer.delay);
            outcome.insert(QStringLiteral("answerEncrypted"), !answer.encryptedHeader.isEmpty());
            answers << answer;
        }
        replies << outcome;
    }

    // The usual case is one module named; its outcome is flattened into the
    // line so that tests read entry["answer"] directly.
    entry->insert(QStringLiteral("module"), named.isEmpty() ? QJsonValue() : named.first());
    if (named.size() > 1)
        entry->insert(QStringLiteral("named"), named);
    // True when at least one named module sent an answer; with none named the module field is
    // null.
    entry->insert(QStringLiteral("answered"), !answers.isEmpty());
    if (replies.size() == 1) {
        const QJsonObject outcome = replies.first().toObject();
        for (auto it = outcome.begin(); it != outcome.end(); ++it) {
            if (it.key() != QLatin1String("module") && it.key() != QLatin1String("answered"))
                entry->insert(it.key(), it.value());
        }
    } else if (replies.size() > 1) {
        entry->insert(QStringLiteral("replies"), replies);
    }
    return answers;
}

// Each answer is queued once, or twice when doubled, the second copy 1 ms later, and loss is drawn
// for each copy on its own. The count of dropped copies is returned for the log.
int Plant::send(const Answers &answers, const QHostAddress &to)
{
    const qint64 at = now();
    int lost = 0;
    for (const Answer &answer : answers) {
        for (int copy = 0; copy < (answer.twice ? 2 : 1); ++copy) {
            if (answer.loss > 0 && random.generateDouble() < answer.loss) {
                ++lost;
                continue;
            }
            // The outbox is keyed by due millisecond, earliest first, and datagrams due in the
            // same millisecond keep the order they were queued in.
            outbox[at + answer.delay + copy].append(Outgoing {answer.bytes, to, answer.from});
        }
    }
    sendDue();
    return lost;
}

// outboxSent indexes the earliest bucket, so a pause for the link or a full buffer resumes at the
// next unsent datagram without sending any twice.
void Plant::sendDue()
{
    const qint64 at = now();
    const qint64 atMicroseconds = log->elapsedMicroseconds();
    while (!outbox.empty() && outbox.begin()->first <= at) {
        const QVector<Outgoing> &due = outbox.begin()->second;
        while (outboxSent < due.size()) {
            // The link to the PC carries one datagram after the other; a
            // switch queues what the next millisecond will carry.
            if (linkRate > 0 && linkBusyUntil > atMicroseconds + SwitchQueue) {
                sendTimer.start(static_cast<int>(
                    qMax<qint64>(1, (linkBusyUntil - atMicroseconds - SwitchQueue) / 1000)));
                return;
            }
            const Outgoing &next = due.at(outboxSent);
            // A failure that cannot be retried is logged and that datagram is skipped; it still
            // counts against the link below.
            if (!write(next)) {
                if (retryLater) {
                    sendTimer.start(RetryInterval);
                    return;
                }
                log->write(QStringLiteral("send-failed"),
                           {{QStringLiteral("to"), text(next.to)},
                            {QStringLiteral("error"), socket.errorString()}});
            }
            if (linkRate > 0)
                linkBusyUntil = qMax(linkBusyUntil, atMicroseconds)
                    + (next.bytes.size() + FrameOverhead) * 8 * 1000000 / linkRate;
            ++outboxSent;
        }
        outbox.erase(outbox.begin());
        outboxSent = 0;
    }
    // The timer is set for the next due bucket; the pause returns above set it themselves.
    if (!outbox.empty())
        sendTimer.start(static_cast<int>(outbox.begin()->first - at));
}

// A real module answers from its own address, which the PC's reverse-path
// filter and firewall judge; the plant's one socket sends from each module's
// address (IP_PKTINFO) when the host has it.
bool Plant::write(const Outgoing &datagram)
{
    // An address in foreignSources is not tried as a source again until addressTaken removes it.
    if (!datagram.from.isNull() && !foreignSources.contains(datagram.from)) {
        if (LinuxHost::sendFrom(socket.socketDescriptor(), datagram.bytes, datagram.to, PcPort,
                                datagram.from))
            return true;
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS) {
            retryLater = true;
            return false;
        }
        // Not an address of this host (no --assign-addresses): the plant's
        // own address then, as the kernel picks it.
        foreignSources.insert(datagram.from);
        log->write(QStringLiteral("source-not-local"),
                   {{QStringLiteral("address"), text(datagram.from)},
                    {QStringLiteral("error"), QString::fromLocal8Bit(std::strerror(error))}});
    }
    if (socket.writeDatagram(datagram.bytes, datagram.to, PcPort) >= 0)
        return true;
    // retryLater is set on every failure path, and TemporaryError asks sendDue to try again later
    // rather than skip the datagram.
    retryLater = socket.error() == QAbstractSocket::TemporaryError;
    return false;
}

// Both caches are derived from module configurations and positions, so any change to them drops
// both.
void Plant::forgetAnswers()
{
    discoveryAnswers.clear();
    moduleIndex.clear();
}

void Plant::advanceAll()
{
    const qint64 at = now();
    for (Module &module : modules)
        module.advance(at, *this);
}

// The timer is set for the earliest deadline of any module, at once if it has passed, and stopped
// when none is pending.
void Plant::armWake()
{
    qint64 due = -1;
    for (const Module &module : qAsConst(modules)) {
        const qint64 next = module.nextDue();
        if (next >= 0 && (due < 0 || next < due))
            due = next;
    }
    if (due >= 0)
        wakeTimer.start(static_cast<int>(qMax<qint64>(0, due - now())));
    else
        wakeTimer.stop();
}

// The index is built on first use. Both loops run backwards, so lower positions overwrite higher
// ones, and ids go in after serials, so an id beats a serial with the same text: if module 3 has
// id "x" and module 1 has serial "x", "x" names module 3. The pointer returned points into
// modules.
const ModuleConfig *Plant::partnerOf(const ModuleConfig &module) const
{
    if (module.partner.isEmpty())
        return nullptr;
    if (moduleIndex.isEmpty()) {
        // An id names a module before a serial does, and the first of equal
        // names wins.
        for (int i = modules.size() - 1; i >= 0; --i)
            moduleIndex.insert(QString::fromLatin1(modules.at(i).config().serial), i);
        for (int i = modules.size() - 1; i >= 0; --i)
            moduleIndex.insert(modules.at(i).config().id, i);
    }
    const auto found = moduleIndex.constFind(module.partner);
    return found == moduleIndex.constEnd() ? nullptr : &modules.at(*found).config();
}

// A module already holding a pool address keeps it, as on a renewal; otherwise it gets the first
// pool address no module holds, or null when all are taken.
QHostAddress Plant::leaseAddress(const Module &module)
{
    if (dhcpPool.contains(module.config().ip))
        return module.config().ip;
    for (const QHostAddress &address : qAsConst(dhcpPool)) {
        bool taken = false;
        for (const Module &other : qAsConst(modules))
            taken = taken || other.config().ip == address;
        if (!taken)
            return address;
    }
    return {};
}

// With an assigner, the new address is put on the host and taken out of foreignSources, so the
// next answer tries it as the source again.
void Plant::addressTaken(const Module &module)
{
    forgetAnswers();
    if (assign) {
        assign({module.config().ip});
        foreignSources.remove(module.config().ip);
    }
    listenForServiceFiles();
}

void Plant::serviceFileRequested(const Module &module, const QHostAddress &requester)
{
    const ModuleConfig &config = module.config();
    serviceFiles.request(config.id, config.ip, requester, config.serviceFile, config.serial);
}

// Every logged change also drops the cached answers, since the change may alter a discovery answer
// or a partner's record.
void Plant::changed(const Module &module, const QString &what, const QJsonValue &from,
                    const QJsonValue &to)
{
    forgetAnswers();
    log->write(QStringLiteral("change"),
               {{QStringLiteral("module"), module.config().id},
                {QStringLiteral("what"), what},
                {QStringLiteral("from"), from},
                {QStringLiteral("to"), to}});
}

// The whole fleet, with this one module's new configuration, is checked before anything is
// applied, so a rejected change leaves the module untouched. Only the scripts present in fields
// restart.
bool Plant::setModule(const QString &id, const QJsonObject &fields, QString *error)
{
    Module *module = find(id);
    if (!module) {
        *error = QStringLiteral("no module \"%1\"").arg(id);
        return false;
    }
    ModuleConfig config = module->config();
    if (!applyModuleFields(fields, QStringLiteral("fields"), &config, error))
        return false;
    Fleet candidate;
    for (const Module &other : qAsConst(modules))
        candidate.modules << (&other == module ? config : other.config());
    candidate.datagrams = datagrams;
    *error = candidate.check();
    if (!error->isEmpty())
        return false;
    const QHostAddress oldIp = module->config().ip;
    module->reconfigure(config, fields.value(QStringLiteral("script")).toObject().keys());
    forgetAnswers();
    // Only a real change of IP puts the address on the host and drops its foreign-source mark.
    if (config.ip != oldIp)
        addressTaken(*module);
    listenForServiceFiles();
    armWake();
    return true;
}

// Checked against the whole fleet as with setModule; addressTaken then assigns the new module's IP
// and restarts the listeners.
bool Plant::addModule(const QJsonObject &object, QString *error)
{
    const std::optional<ModuleConfig> config
        = moduleFromJson(object, QStringLiteral("module"), error);
    if (!config)
        return false;
    Fleet candidate;
    for (const Module &other : qAsConst(modules))
        candidate.modules << other.config();
    candidate.modules << *config;
    candidate.datagrams = datagrams;
    *error = candidate.check();
    if (!error->isEmpty())
        return false;
    modules << Module(*config);
    forgetAnswers();
    addressTaken(modules.last());
    return true;
}

bool Plant::removeModule(const QString &id, QString *error)
{
    Module *module = find(id);
    if (!module) {
        *error = QStringLiteral("no module \"%1\"").arg(id);
        return false;
    }
    const QString removed = module->config().id;
    const QString removedSerial = QString::fromLatin1(module->config().serial);
    // The caches hold module positions, which the removal shifts.
    forgetAnswers();
    for (int i = 0; i < modules.size(); ++i) {
        if (&modules[i] == module) {
            modules.removeAt(i);
            break;
        }
    }
    // A partner pulled out of the rack leaves a module without one (its
    // answer has no partner section now), and a fleet that still names it
    // would refuse every later change.
    for (Module &other : modules) {
        const QString &partner = other.config().partner;
        // The partner may have been named by id, by serial, or by the text used to remove it, so
        // all three are cleared.
        if (partner == removed || partner == removedSerial || partner == id) {
            ModuleConfig config = other.config();
            config.partner.clear();
            other.reconfigure(config, {});
        }
    }
    // Group members named by the removed id or by the text used to remove it are dropped.
    for (DatagramGroup &group : datagrams) {
        group.modules.removeAll(removed);
        group.modules.removeAll(id);
    }
    serviceFiles.forget(removed);
    listenForServiceFiles();
    return true;
}

// Goes straight out on the plant's socket to any port, past the outbox, link pacing and loss, and
// is logged with its text.
bool Plant::sendRaw(const QHostAddress &to, quint16 port, const QByteArray &bytes, QString *error)
{
    if (socket.writeDatagram(bytes, to, port) < 0) {
        *error = socket.errorString();
        return false;
    }
    log->write(QStringLiteral("sent"),
               {{QStringLiteral("to"), text(to)},
                {QStringLiteral("port"), port},
                {QStringLiteral("size"), bytes.size()},
                {QStringLiteral("text"), text(bytes)}});
    return true;
}

QJsonObject Plant::state(const QString &id, QString *error)
{
    // Due leases and blink ends are applied first, so the state shown is current.
    advanceAll();
    const qint64 at = now();
    const auto describe = [at](const Module &module) {
        QJsonObject object = moduleToJson(module.config());
        object.insert(QStringLiteral("runtime"), module.runtimeState(at));
        return object;
    };
    if (!id.isEmpty()) {
        const Module *module = find(id);
        if (!module) {
            *error = QStringLiteral("no module \"%1\"").arg(id);
            return {};
        }
        return describe(*module);
    }
    QJsonArray all;
    for (const Module &module : qAsConst(modules))
        all << describe(module);
    return QJsonObject {{QStringLiteral("modules"), all}};
}
