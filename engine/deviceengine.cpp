#include "engine/deviceengine.h"

#include "engine/ordering.h"
#include "engine/scanrecords.h"
#include "protocol/datagramreader.h"
#include "protocol/nx4data.h"
#include "protocol/transport.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureInterface>
#include <QFutureWatcher>
#include <QHash>
#include <QNetworkInterface>
#include <QQueue>
#include <QUdpSocket>

#include <atomic>
#include <functional>

namespace {

// ms the scan's end may spend reading the answers that arrived in time.
constexpr qint64 EndReadBudget = 30;
// ms a scan waits for an answer at most before it looks at the clock and at
// whether the engine is closing.
constexpr int ReadSlice = 5;

} // namespace

// The engine's side on the I/O thread: the transport, the queue of requests
// and the scan in progress. Everything in here runs on that thread, except
// the closing flag.
class EngineWorker : public QObject
{
public:
    explicit EngineWorker(const EngineTimings &timings)
        : timings(timings)
        , makeReader(&makeDatagramReader)
    { }

    void enqueue(std::function<void()> request)
    {
        queue.enqueue(std::move(request));
        serveNext();
    }

    void runCommand(const CommandRunner::Transaction &transaction, QFutureInterface<int> promise)
    {
        transport.setLateAnswerWait(timings.commands.lateAnswerWait);
        const int result = transaction(transport, timings.commands);
        promise.reportFinished(&result);
        busy = false;
    }

    // One scan, from the first broadcast to the modules, on this thread:
    // the passes go out on the schedule, and in between the answers are read
    // as they come, until the next pass is due. Nothing that arrives can
    // move the schedule: reading stops when it says so.
    void runScan(const QList<QNetworkAddressEntry> &entries, int moduleCap,
                 QFutureInterface<ScanResult> promise)
    {
        ScanResult result;
        // A new socket for every scan: whatever waited on the old one is not
        // an answer to this scan.
        if (closing.load() || !transport.open(entries)) {
            result.status = ScanResult::PortInUse;
            finish(promise, result);
            return;
        }
        records.setModuleCap(moduleCap);
        transport.setModuleSenders({});
        const std::unique_ptr<DatagramReader> reader = makeReader(transport.socket());
        scanClock.start();
        lastAnswer = 0;
        bool sendFailed = false;
        const ScanSchedule &schedule = timings.scan;
        for (int pass = 1; pass <= schedule.passes && !closing.load(); ++pass) {
            for (int send = 0; send < schedule.sendsPerPass; ++send) {
                if (transport.send(nullptr, QHostAddress(), 0, false) != 0 && !sendFailed) {
                    sendFailed = true;
                    result.sendProblem
                        = sendFailureCause(transport.entries(), QNetworkInterface::allAddresses(),
                                           transport.sendError(), &result.interfaceGone);
                }
            }
            // Deadlines from the scan's start, so the passes do not drift.
            qint64 due = qint64(pass) * schedule.passInterval;
            if (pass == schedule.passes)
                due += schedule.collectTime;
            if (readUntil(reader.get(), due, true))
                break;
        }
        // What arrived by the end is read, within a short bound; what is
        // still on its way or queued then is not (the next command drops
        // it, the next scan opens a new socket), however much keeps coming.
        readUntil(reader.get(), scanClock.elapsed() + EndReadBudget, false);

        result.status = sendFailed ? ScanResult::SendFailed : ScanResult::Ok;
        result.moduleCapReached = records.moduleCapReached();
        result.moduleCap = records.moduleCap();
        transport.setModuleSenders(records.senders());
        transport.answerSeen();
        result.modules = records.take();
        orderAndNumber(&result.modules);
        finish(promise, result);
    }

    // Ends a scan in progress at once and serves the rest without a socket.
    // Called from any thread first (the flag only), then on this one.
    void close() { closing.store(true); }
    void shutDown()
    {
        closing.store(true);
        transport.close();
        serveNext();
    }

    void setReaderFactory(const DeviceEngine::ReaderFactory &factory) { makeReader = factory; }

private:
    void serveNext()
    {
        while (!busy && !queue.isEmpty()) {
            busy = true;
            queue.dequeue()();
        }
    }

    // Reads until `until` ms of the scan; wait: also waits for answers
    // meanwhile, else reads only what is queued. True when the schedule's
    // enoughModules are listed and no answer came for the late-answer wait:
    // the scan has what it was told to expect.
    bool readUntil(DatagramReader *reader, qint64 until, bool wait)
    {
        const DatagramReader::Sink sink
            = [this, until](const char *data, int size, const QHostAddress &sender,
                            int interfaceIndex) {
                  // The rest of a batch read past the deadline is dropped.
                  if (scanClock.elapsed() >= until)
                      return;
                  records.addDatagram(QByteArray::fromRawData(data, size),
                                      interfaceName(uint(interfaceIndex)), sender);
              };
        const int enough = timings.scan.enoughModules;
        const int quiet = qMax(1, timings.commands.lateAnswerWait);
        for (;;) {
            qint64 rest = until - scanClock.elapsed();
            if (rest <= 0 || closing.load())
                return false;
            if (reader->readBatch(sink) > 0) {
                transport.answerSeen();
                lastAnswer = scanClock.elapsed();
                continue;
            }
            if (!wait)
                return false;
            if (enough > 0 && records.modules().size() >= enough) {
                const qint64 quietLeft = lastAnswer + quiet - scanClock.elapsed();
                if (quietLeft <= 0)
                    return true;
                rest = qMin(rest, quietLeft);
            }
            reader->waitForDatagram(int(qMin<qint64>(rest, ReadSlice)));
        }
    }

    QString interfaceName(uint index)
    {
        if (index == 0)
            return QString();
        auto known = interfaceNames.constFind(index);
        if (known != interfaceNames.constEnd())
            return *known;
        const QString name = QNetworkInterface::interfaceNameFromIndex(int(index));
        interfaceNames.insert(index, name);
        return name;
    }

    void finish(QFutureInterface<ScanResult> &promise, const ScanResult &result)
    {
        promise.reportFinished(&result);
        busy = false;
    }

    const EngineTimings timings;
    DeviceEngine::ReaderFactory makeReader;
    UdpTransport transport;
    QQueue<std::function<void()>> queue;
    bool busy = false;
    std::atomic_bool closing {false};

    ScanRecords records;
    QElapsedTimer scanClock;
    qint64 lastAnswer = 0; // ms of the scan when the last answer was read
    QHash<uint, QString> interfaceNames;
};

QString sendFailureCause(const QList<QNetworkAddressEntry> &entries,
                         const QList<QHostAddress> &hostAddresses, const QString &socketError,
                         bool *gone)
{
    QStringList missing;
    for (const QNetworkAddressEntry &entry : entries) {
        if (!hostAddresses.contains(entry.ip()))
            missing << entry.ip().toString();
    }
    *gone = !missing.isEmpty();
    if (*gone)
        return QStringLiteral("The interface with %1 is gone (unplugged, switched off or its "
                              "address taken away).")
            .arg(missing.join(QStringLiteral(", ")));
    return QStringLiteral("Sending failed %1.")
        .arg(socketError.isEmpty() ? QStringLiteral("for an unknown reason") : socketError);
}

DeviceEngine::DeviceEngine(const EngineTimings &timings, QObject *parent)
    : QObject(parent)
    , engineTimings(timings)
{
    ioThread.setObjectName(QStringLiteral("device I/O"));
    worker = new EngineWorker(engineTimings);
    worker->moveToThread(&ioThread);
    ioThread.start();
}

DeviceEngine::~DeviceEngine()
{
    EngineWorker *const ending = worker;
    // A scan in progress ends at its next look at the flag, so the socket
    // is released at once, whatever keeps arriving.
    ending->close();
    QMetaObject::invokeMethod(
        ending,
        [ending] {
            ending->shutDown();
            delete ending;
        },
        Qt::BlockingQueuedConnection);
    ioThread.quit();
    ioThread.wait();
}

void DeviceEngine::setInterfaces(const QList<QNetworkAddressEntry> &entries)
{
    interfaceEntries = entries;
}

QFuture<ScanResult> DeviceEngine::scan()
{
    QFutureInterface<ScanResult> promise;
    promise.reportStarted();
    EngineWorker *const target = worker;
    const QList<QNetworkAddressEntry> entries = interfaceEntries;
    const int cap = moduleCap;
    QMetaObject::invokeMethod(
        target,
        [target, entries, cap, promise] {
            target->enqueue(
                [target, entries, cap, promise] { target->runScan(entries, cap, promise); });
        },
        Qt::QueuedConnection);
    return promise.future();
}

QFuture<int> DeviceEngine::submit(const Transaction &transaction)
{
    QFutureInterface<int> promise;
    promise.reportStarted();
    EngineWorker *const target = worker;
    QMetaObject::invokeMethod(
        target,
        [target, transaction, promise] {
            target->enqueue(
                [target, transaction, promise] { target->runCommand(transaction, promise); });
        },
        Qt::QueuedConnection);
    return promise.future();
}

ScanResult DeviceEngine::scanAndWait()
{
    QFutureWatcher<ScanResult> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcher<ScanResult>::finished, &loop, &QEventLoop::quit);
    const QFuture<ScanResult> future = scan();
    watcher.setFuture(future);
    if (!future.isFinished())
        loop.exec();
    return future.result();
}

void DeviceEngine::setReaderFactory(const ReaderFactory &factory)
{
    EngineWorker *const target = worker;
    QMetaObject::invokeMethod(
        target, [target, factory] { target->setReaderFactory(factory); },
        Qt::BlockingQueuedConnection);
}
