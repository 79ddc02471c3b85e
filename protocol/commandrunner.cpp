#include "protocol/commandrunner.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QThread>

void CommandRunner::await(QFuture<void> future)
{
    const QCoreApplication *application = QCoreApplication::instance();
    const bool mainThread = application && QThread::currentThread() == application->thread();
    // Checked by name: this library links no GUI module.
    if (mainThread && application->inherits("QGuiApplication")) {
        if (!future.isFinished())
            qFatal("A command waited for on a window's GUI thread: continue from its future "
                   "instead");
        return;
    }
    if (mainThread) {
        // The program's timers and notifiers go on meanwhile, and what the
        // request handed to this thread before it ended (a journal failure
        // to print) is served before the wait is over: the watcher's end
        // comes after it, also for a request that has ended already.
        QEventLoop loop;
        QFutureWatcher<void> watcher;
        QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(future);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    future.waitForFinished();
}
