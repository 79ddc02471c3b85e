#pragma once

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QObject>
#include <QThread>

// Sees the window's code run an event loop of its own: a modal exec(), a
// QEventLoop, a wait that serves events. Such a loop is about to block
// (sleep until the next event) while an event is being handled, which the
// main loop alone never is; it is the wait that can run the window's code,
// user input included, from inside one of its own slots.
//
// The test's application must be a DepthApplication, which knows how deep
// in event delivery the GUI thread is. A test function's own waits
// (QTRY_VERIFY, qWait) run outside any event and are not counted.

class DepthApplication : public QApplication
{
public:
    using QApplication::QApplication;

    // notify() runs in every thread that delivers events (the engine's I/O
    // thread too); only the GUI thread's depth matters, and only the GUI
    // thread may touch the counter.
    bool notify(QObject *receiver, QEvent *event) override
    {
        if (QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        ++depth;
        const bool handled = QApplication::notify(receiver, event);
        --depth;
        return handled;
    }

    int depth = 0;
};

class NestedLoopWatch
{
public:
    NestedLoopWatch()
    {
        connection = QObject::connect(QAbstractEventDispatcher::instance(),
                                      &QAbstractEventDispatcher::aboutToBlock, [this] {
                                          if (static_cast<DepthApplication *>(qApp)->depth > 0)
                                              ++nested;
                                      });
    }
    ~NestedLoopWatch() { QObject::disconnect(connection); }
    Q_DISABLE_COPY_MOVE(NestedLoopWatch)

    int nested = 0;

private:
    QMetaObject::Connection connection;
};
