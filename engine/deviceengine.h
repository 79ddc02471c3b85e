#pragma once

#include "engine/scanrecords.h"
#include "engine/timings.h"
#include "protocol/commandrunner.h"
#include "protocol/nx4data.h"

#include <QFuture>
#include <QList>
#include <QNetworkAddressEntry>
#include <QObject>
#include <QThread>
#include <QVector>

#include <functional>
#include <memory>

class DatagramReader;
class EngineWorker;
class QUdpSocket;

// What a scan gives: the modules ordered and numbered as the table shows
// them (orderAndNumber), partners paired by key, each with the name of the
// interface its answer came in on. Their commands go to the engine that
// scanned them (DeviceCommands, ModuleCommands).
struct ScanResult
{
    enum Status {
        Ok,
        PortInUse, // port 9801 could not be bound: no modules
        SendFailed, // a broadcast could not be sent; the modules that came anyway
    };
    Status status = Ok;
    QVector<ModuleSnapshot> modules;
    // The scan heard from more modules than it lists (moduleCap).
    bool moduleCapReached = false;
    int moduleCap = 0;
    // SendFailed: why, in a sentence, and whether an interface the scan
    // sent on has gone (unplugged adapter, VPN down) rather than the network
    // refusing.
    QString sendProblem;
    bool interfaceGone = false;
};

// The sentence for a failed send: an address of the scan that the PC no
// longer has means its interface went away (*gone true); otherwise the
// system's words. hostAddresses: the PC's addresses now.
QString sendFailureCause(const QList<QNetworkAddressEntry> &entries,
                         const QList<QHostAddress> &hostAddresses, const QString &socketError,
                         bool *gone);

// The one owner of the tool's UDP socket (port 9801). The socket lives on
// the engine's own I/O thread; every scan and every command is a request to
// it, served one at a time, in the order submitted, each to its end, so no
// command can take another's answer. Answers of a scan are read, de-
// duplicated and parsed on the I/O thread, never held up by a window.
//
// The engine must outlive the commands to the modules it gave: they come back
// here (CommandRunner).
class DeviceEngine : public QObject, public CommandRunner
{
    Q_OBJECT

public:
    explicit DeviceEngine(const EngineTimings &timings = {}, QObject *parent = nullptr);
    // Ends a scan under way at once; requests already handed to the I/O
    // thread are served as ever, those it has not taken yet without a
    // socket; then the thread ends.
    ~DeviceEngine() override;
    Q_DISABLE_COPY_MOVE(DeviceEngine)

    // The interfaces' address entries the next scans broadcast on (empty:
    // the limited broadcast address alone).
    void setInterfaces(const QList<QNetworkAddressEntry> &entries);
    const EngineTimings &timings() const { return engineTimings; }
    // The most modules the next scans list (ScanRecords::DefaultModuleCap
    // unless set); further ones are left out and the result says so.
    void setModuleCap(int cap) { moduleCap = cap; }

    // One scan with the schedule: binds the socket anew (dropping whatever
    // waited), broadcasts, collects until the schedule ends (or has the
    // enoughModules it was told to expect) and every answer that arrived by
    // then is read.
    QFuture<ScanResult> scan();
    // The same scan, for a caller without a window of its own to return to:
    // waits for it serving this thread's events (a Ctrl-C notifier, timers).
    ScanResult scanAndWait();

    QFuture<int> submit(const Transaction &transaction) override;

    // Where the scans read their answers from: the platform's reader of the
    // socket unless a test gives another (called on the I/O thread with the
    // bound socket, for every scan).
    using ReaderFactory = std::function<std::unique_ptr<DatagramReader>(QUdpSocket *socket)>;
    void setReaderFactory(const ReaderFactory &factory);

private:
    const EngineTimings engineTimings;
    QList<QNetworkAddressEntry> interfaceEntries;
    int moduleCap = ScanRecords::DefaultModuleCap;
    QThread ioThread;
    EngineWorker *worker = nullptr;
};

Q_DECLARE_METATYPE(ScanResult)
