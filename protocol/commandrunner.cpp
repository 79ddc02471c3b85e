#include "protocol/commandrunner.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QThread>

int CommandRunner::run(const Transaction &transaction)
{
    const QCoreApplication *application = QCoreApplication::instance();
    const bool mainThread = application && QThread::currentThread() == application->thread();
    // Checked by name: this library links no GUI module.
    if (mainThread && application->inherits("QGuiApplication"))
        qFatal("CommandRunner::run on a window's GUI thread: submit the command instead");
    QFuture<int> future = submit(transaction);
    if (mainThread) {
        // The program's timers and notifiers go on meanwhile.
        QEventLoop loop;
        QFutureWatcher<int> watcher;
        QObject::connect(&watcher, &QFutureWatcher<int>::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(future);
        if (!watcher.isFinished())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    future.waitForFinished();
    return future.result();
}
