#include "app/mainwindow.h"
#include "tests/support/net/netnsguard.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSpinBox>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <ctime>

// Watching a simulated plant with the real main window: one manual scan,
// then watch scans while the simulator renames modules, in two runs:
//   stall   with a 1 ms heartbeat on the GUI thread: the longest time it
//           served no events in a watch cycle (the scan on the engine's
//           thread, then the table updated in place)
//   cpu     without the heartbeat: the GUI thread's processor time from one
//           watch scan's result to the next (taking the result in, the
//           table's update and repaint, starting the next scan)
// Run by scripts/bench-watch inside the test namespaces, with voriza-sim
// serving --modules modules in the plant namespace.

namespace {

double median(QVector<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

double maximum(const QVector<double> &values)
{
    return values.isEmpty() ? 0 : *std::max_element(values.cbegin(), values.cend());
}

double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000 + double(now.tv_nsec) / 1e6;
}

// One manual scan, to the built table.
int manualScan(MainWindow *window)
{
    auto *button = window->findChild<QToolButton *>(QStringLiteral("B_GetDevices"));
    auto *table = window->findChild<QTableView *>(QStringLiteral("Table"));
    QEventLoop done;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (button->isEnabled() && table->isSortingEnabled())
            done.quit();
    });
    QTimer::singleShot(0, [&] {
        button->click();
        poll.start(5);
    });
    QTimer::singleShot(30000, &done, &QEventLoop::quit);
    done.exec();
    return window->modules().size();
}

struct Cycle
{
    double stallMs = 0;
    double cpuMs = 0;
    int events = 0;
};

// Watches for `scans` watch scans after the first; one figure per cycle.
QVector<Cycle> watch(MainWindow *window, int scans, int interval, bool heartbeat)
{
    auto *box = window->findChild<QCheckBox *>(QStringLiteral("B_Watch"));
    const QAbstractItemModel *events
        = window->findChild<QTableView *>(QStringLiteral("WatchEvents"))->model();
    window->findChild<QSpinBox *>(QStringLiteral("WatchInterval"))->setValue(interval);

    QVector<Cycle> cycles;
    QEventLoop done;
    QElapsedTimer clock;
    clock.start();
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    beat.setInterval(1);
    qint64 lastBeat = 0;
    qint64 longestGap = 0;
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longestGap = qMax(longestGap, now - lastBeat);
        lastBeat = now;
    });
    int taken = 0;
    int eventsBefore = events->rowCount();
    double cpuBefore = 0;
    const QMetaObject::Connection connection
        = QObject::connect(window, &MainWindow::watchScanTaken, [&] {
              const double cpu = threadCpuMs();
              // The gap the result itself made counts in its cycle.
              const qint64 now = clock.nsecsElapsed();
              longestGap = qMax(longestGap, now - lastBeat);
              if (taken++ > 0) {
                  Cycle cycle;
                  cycle.stallMs = double(longestGap) / 1e6;
                  cycle.cpuMs = cpu - cpuBefore;
                  cycle.events = events->rowCount() - eventsBefore;
                  cycles.append(cycle);
              }
              eventsBefore = events->rowCount();
              longestGap = 0;
              lastBeat = now;
              if (cycles.size() == scans)
                  done.quit();
              cpuBefore = threadCpuMs();
          });
    QTimer::singleShot(0, [&] {
        if (heartbeat) {
            lastBeat = clock.nsecsElapsed();
            beat.start();
        }
        box->setChecked(true);
    });
    done.exec();
    beat.stop();
    box->setChecked(false);
    QObject::disconnect(connection);
    return cycles;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Watching a simulated plant in the window."));
    parser.addHelpOption();
    const QCommandLineOption modulesOption(
        QStringLiteral("modules"), QStringLiteral("modules in the plant"), QStringLiteral("n"));
    const QCommandLineOption scansOption(QStringLiteral("scans"),
                                         QStringLiteral("watch scans per run"), QStringLiteral("n"),
                                         QStringLiteral("20"));
    const QCommandLineOption intervalOption(QStringLiteral("interval"),
                                            QStringLiteral("the watch's interval"),
                                            QStringLiteral("s"), QStringLiteral("2"));
    parser.addOptions({modulesOption, scansOption, intervalOption});
    parser.process(app);

    QString why;
    if (!NetnsGuard::inTestNamespace(&why)) {
        std::fprintf(stderr, "voriza-bench-windowwatch: refusing to scan here: %s\n",
                     qPrintable(why));
        return 2;
    }
    const int modules = parser.value(modulesOption).toInt();
    const int scans = qMax(1, parser.value(scansOption).toInt());
    const int interval = qMax(1, parser.value(intervalOption).toInt());
    if (modules < 1) {
        std::fprintf(stderr, "voriza-bench-windowwatch: --modules is required\n");
        return 2;
    }

    // The tool's own schedule: with one pass, a loaded host loses the
    // answers of thousands of modules, and a watch of them sees little.
    const EngineTimings timings;
    MainWindow window(nullptr, timings);
    window.show();
    int listed = 0;
    for (int attempt = 0; attempt < 3 && listed < modules * 98 / 100; ++attempt)
        listed = manualScan(&window);

    const QVector<Cycle> beating = watch(&window, scans, interval, true);
    const QVector<Cycle> quiet = watch(&window, scans, interval, false);
    QVector<double> stalls, cpu, cpuChanged, events;
    for (const Cycle &cycle : beating)
        stalls << cycle.stallMs;
    for (const Cycle &cycle : quiet) {
        cpu << cycle.cpuMs;
        events << cycle.events;
        if (cycle.events > 0)
            cpuChanged << cycle.cpuMs;
    }
    std::printf("RESULT modules=%d listed=%d scans=%d stall_ms=%.1f stall_max_ms=%.1f "
                "cpu_ms=%.2f cpu_changed_ms=%.2f cpu_max_ms=%.2f events_median=%.0f "
                "events_max=%.0f\n",
                modules, listed, scans, median(stalls), maximum(stalls), median(cpu),
                median(cpuChanged), maximum(cpu), median(events), maximum(events));
    return 0;
}
