#include "engine/deviceengine.h"

#include "discovery/ordering.h"
#include "engine/scanrecords.h"
#include "protocol/nx4data.h"
#include "protocol/transport.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureInterface>
#include <QFutureWatcher>
#include <QHash>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QQueue>
#include <QTimer>
#include <QUdpSocket>

#include <functional>

namespace {

constexpr qint64 MaxDatagram = 65500;

} // namespace

// The engine's side on the I/O thread: the transport, the queue of requests
// and the scan in progress. Everything in here runs on that thread.
class EngineWorker : public QObject
{
public:
    EngineWorker(const EngineTimings &timings, CommandRunner *runner)
        : timings(timings)
        , runner(runner)
    {
        // A child, so that it moves to the I/O thread with the worker.
        scanTimer.setParent(this);
        scanTimer.setSingleShot(true);
        scanTimer.setTimerType(Qt::PreciseTimer);
        connect(&scanTimer, &QTimer::timeout, this, &EngineWorker::scanTick);
    }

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

    void startScan(const QList<QNetworkAddressEntry> &entries, QFutureInterface<ScanResult> promise)
    {
        scanPromise = promise;
        // A new socket for every scan: whatever waited on the old one is not
        // an answer to this scan.
        if (closing || !transport.open(entries)) {
            ScanResult result;
            result.status = ScanResult::PortInUse;
            finishScan(result);
            return;
        }
        connect(transport.socket(), &QUdpSocket::readyRead, this, &EngineWorker::readAnswers);
        sendFailed = false;
        sendProblem.clear();
        interfaceGone = false;
        passesSent = 0;
        scanClock.start();
        scanTick();
    }

    // Ends what is running and serves the rest without a socket.
    void shutDown()
    {
        closing = true;
        if (scanTimer.isActive()) {
            scanTimer.stop();
            endScan();
        }
        transport.close();
        serveNext();
    }

private:
    void serveNext()
    {
        while (!busy && !queue.isEmpty()) {
            busy = true;
            queue.dequeue()();
        }
    }

    void scanTick()
    {
        readAnswers();
        const ScanSchedule &schedule = timings.scan;
        if (passesSent == schedule.passes) {
            endScan();
            return;
        }
        for (int send = 0; send < schedule.sendsPerPass; ++send) {
            if (transport.send(nullptr, QHostAddress(), 0, false) != 0 && !sendFailed) {
                sendFailed = true;
                sendProblem
                    = sendFailureCause(transport.entries(), QNetworkInterface::allAddresses(),
                                       transport.sendError(), &interfaceGone);
            }
        }
        ++passesSent;
        // Deadlines from the scan's start, so the passes do not drift.
        qint64 due = qint64(passesSent) * schedule.passInterval;
        if (passesSent == schedule.passes)
            due += schedule.collectTime;
        scanTimer.start(int(qMax<qint64>(0, due - scanClock.elapsed())));
    }

    void readAnswers()
    {
        QUdpSocket *socket = transport.socket();
        if (!socket)
            return;
        while (socket->hasPendingDatagrams()) {
            const qint64 size = socket->pendingDatagramSize();
            const QNetworkDatagram datagram
                = socket->receiveDatagram(qBound<qint64>(1, size, MaxDatagram));
            if (!datagram.isValid()) {
                qDebug("UDP Receive Error");
                break;
            }
            records.addDatagram(datagram.data(), interfaceName(datagram.interfaceIndex()));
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

    void endScan()
    {
        // Every answer that arrived before the end is read; later ones stay
        // in the socket for the next command to drop.
        readAnswers();
        disconnect(transport.socket(), &QUdpSocket::readyRead, this, &EngineWorker::readAnswers);
        ScanResult result;
        result.status = sendFailed ? ScanResult::SendFailed : ScanResult::Ok;
        result.sendProblem = sendProblem;
        result.interfaceGone = interfaceGone;
        result.records = records.take();
        orderAndNumber(&result.records);
        for (NX4_Data *record : qAsConst(result.records))
            record->runner = runner;
        finishScan(result);
    }

    void finishScan(const ScanResult &result)
    {
        scanPromise.reportFinished(&result);
        scanPromise = QFutureInterface<ScanResult>();
        busy = false;
        serveNext();
    }

    const EngineTimings timings;
    CommandRunner *const runner;
    UdpTransport transport;
    QQueue<std::function<void()>> queue;
    bool busy = false;
    bool closing = false;

    ScanRecords records;
    QFutureInterface<ScanResult> scanPromise;
    QTimer scanTimer;
    QElapsedTimer scanClock;
    int passesSent = 0;
    bool sendFailed = false;
    QString sendProblem;
    bool interfaceGone = false;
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
    worker = new EngineWorker(engineTimings, this);
    worker->moveToThread(&ioThread);
    ioThread.start();
}

DeviceEngine::~DeviceEngine()
{
    EngineWorker *const ending = worker;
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
    QMetaObject::invokeMethod(
        target,
        [target, entries, promise] {
            target->enqueue([target, entries, promise] { target->startScan(entries, promise); });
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
