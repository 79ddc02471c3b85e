#pragma once

#include <QFuture>
#include <QFutureInterface>

#include <atomic>
#include <functional>

class ChangeListener;
class UdpTransport;

// How long the commands wait for answers and how often they try again. The
// defaults are the tool's; tests may run with shorter ones.
struct CommandWaits
{
    int dataExchangeWait = 750; // ms per "Check Data_Exchange State" attempt
    int dataExchangeAttempts = 3;
    int asIpWait = 750; // ms per Get_AS_IP attempt
    // A silent module must not hold the tool for ever: 7.5 s in all.
    int asIpAttempts = 10;
    int serviceWait = 1000; // ms for the service commands' answers
    int macWait = 500;
    int changeAnswerWait = 250; // ms for an address change's own answer
    int changePollWait = 100; // ms per STD_DATA poll after an address change
    int changePolls = 80;
    int dhcpPollWait = 1000; // ms per poll after DHCP is switched on
    int dhcpPolls = 8;
    // ms from one answered DHCP poll to the next; 0: dhcpPollWait. Tests
    // whose lease never comes keep the long wait for each answer and poll
    // more often; the tool leaves it at 0.
    int dhcpPollCycle = 0;
    // ms the socket must be quiet after an answer before the next request:
    // every request goes out twice per interface and is answered as often.
    int lateAnswerWait = 30;
};

// Where a module's commands go: the one owner of the socket, which runs the
// transactions one at a time, in the order they were submitted, each to its
// end before the next begins. A transaction gets the transport and the
// waits, and returns its result. Every submitted transaction runs (a closed
// owner serves what is queued without a socket), so every future ends.
class CommandRunner
{
public:
    using Transaction = std::function<int(UdpTransport &transport, const CommandWaits &waits)>;

    virtual ~CommandRunner() = default;

    // Queues the transaction; the future gets its result.
    virtual QFuture<int> submit(const Transaction &transaction) = 0;

    // Queues a transaction with a result of its own type: the runner's
    // thread reports it into the future as the transaction ends.
    template<typename Result>
    QFuture<Result>
    request(std::function<Result(UdpTransport &transport, const CommandWaits &waits)> body)
    {
        QFutureInterface<Result> promise;
        promise.reportStarted();
        submit([promise, body](UdpTransport &transport, const CommandWaits &waits) {
            QFutureInterface<Result> reported = promise;
            const Result result = body(transport, waits);
            reported.reportFinished(&result);
            return 0;
        });
        return promise.future();
    }

    // Waits until the future has ended: for a caller that owns what it
    // works on and may wait (the command line, a plan's run, tests). Any
    // thread but the application's main thread blocks. The main thread of a
    // program without windows (the command line) waits serving events, user
    // input excluded: its Ctrl-C notifier and progress go on. A window's
    // main thread never waits: it continues from the future
    // (QFutureWatcher), so that no wait runs the window's code from inside
    // one of its own slots; waiting there for an unfinished request is a
    // fault and ends the program.
    static void await(QFuture<void> future);
    template<typename Result> static Result resultOf(const QFuture<Result> &future)
    {
        await(future);
        return future.result();
    }

    // Runs the transaction and returns its result, waiting as await does.
    int run(const Transaction &transaction) { return resultOf(submit(transaction)); }

    // Told of every change a module's command sends through this runner
    // (protocol/changelistener.h); null: nobody. Set before the commands
    // run; the listener must outlive them.
    void setChangeListener(ChangeListener *listener) { changes.store(listener); }
    ChangeListener *changeListener() const { return changes.load(); }

private:
    std::atomic<ChangeListener *> changes {nullptr};
};

// A future that has already ended with result: what a request gives that
// has nothing to send (no socket, refused by the caller's own checks).
template<typename Result> QFuture<Result> finishedFuture(const Result &result)
{
    QFutureInterface<Result> promise;
    promise.reportStarted();
    promise.reportFinished(&result);
    return promise.future();
}
