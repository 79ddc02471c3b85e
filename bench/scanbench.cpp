#include "app/mainwindow.h"
#include "app/table/devicetablemodel.h"
#include "protocol/nx4data.h"
#include "tests/support/net/netnsguard.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTableView>
#include <QTextStream>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <ctime>

#ifdef Q_OS_UNIX
#include <time.h>
#endif

// Scans a simulated plant with the real main window, several times, and
// prints the medians of what a technician waits for:
//   listed      modules in the table / modules in the plant (lowest scan too)
//   click       from the click on "Scan Network" to the table being built
//   stall       the longest time the GUI thread served no events in a scan
//   build       the GUI thread's processor time in a scan's table build: from
//               the rows being swapped in to the table built (the rows are
//               made on a pool thread before)
//   sort        one SortTable (order, number, diagnose, fill) over the result,
//               all of it on the GUI thread: the build's whole processor time
//   peak        the process's peak resident memory after the scans
// Run by scripts/bench inside the test namespaces, with voriza-sim serving a
// fleet of --modules modules in the plant namespace.

namespace {

struct ScanFigures
{
    int listed = 0;
    double clickMs = 0;
    double stallMs = 0;
    double buildGuiCpuMs = -1;
    qint64 drops = -1;
};

// Datagrams the kernel dropped on the socket bound to UDP 9801 since it was
// bound (Linux: the last column of /proc/net/udp); -1 where the system does
// not tell. The engine binds a new socket for every scan.
qint64 socketDrops()
{
    QFile table(QStringLiteral("/proc/net/udp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = table.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 13 && fields.at(1).endsWith(":2649"))
            return fields.last().toLongLong();
    }
    return -1;
}

// Processor time the calling thread has used, in ns; -1 where the system
// does not tell.
qint64 threadCpuNs()
{
#ifdef Q_OS_UNIX
    timespec now {};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) == 0)
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
#endif
    return -1;
}

double median(QVector<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

// One scan, from a click out of the event loop to the built table. A 1 ms
// heartbeat timer measures how long the thread goes without serving events:
// it fires from every event loop, the scan's own waits included.
ScanFigures scanOnce(MainWindow *window)
{
    QToolButton *button = window->findChild<QToolButton *>(QStringLiteral("B_GetDevices"));
    QTableView *table = window->findChild<QTableView *>(QStringLiteral("Table"));
    ScanFigures figures;
    QElapsedTimer clock;
    QEventLoop done;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(1);
    qint64 lastBeat = 0;
    qint64 longestGap = 0;
    bool clickReturned = false;
    // The first reset after the click is the scan's rows going in.
    qint64 buildCpuStart = -1;
    const QMetaObject::Connection reset
        = QObject::connect(window->tableModel(), &QAbstractItemModel::modelAboutToBeReset, [&] {
              if (clickReturned && buildCpuStart < 0)
                  buildCpuStart = threadCpuNs();
          });

    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longestGap = qMax(longestGap, now - lastBeat);
        lastBeat = now;
        // The button comes back at the start of SortTable; sorting, which
        // the click turned off, at its end, with the table built.
        if (clickReturned && button->isEnabled() && table->isSortingEnabled()) {
            figures.clickMs = double(now) / 1e6;
            if (buildCpuStart >= 0)
                figures.buildGuiCpuMs = double(threadCpuNs() - buildCpuStart) / 1e6;
            done.quit();
        }
    });
    QTimer::singleShot(0, [&] {
        clock.start();
        lastBeat = 0;
        heartbeat.start();
        button->click(); // returns at once: the engine scans
        clickReturned = true;
    });
    QTimer::singleShot(10000, &done, &QEventLoop::quit); // a scan that never ends
    done.exec();
    heartbeat.stop();
    QObject::disconnect(reset);

    figures.stallMs = double(longestGap) / 1e6;
    figures.listed = window->modules().size();
    figures.drops = socketDrops();
    return figures;
}

// Wall time of one SortTable, and the processor time it took (the process's:
// the engine's thread is idle meanwhile), which a busy host does not inflate.
double sortTableMs(MainWindow *window, double *cpuMs)
{
    QElapsedTimer clock;
    const std::clock_t cpuStart = std::clock();
    clock.start();
    window->SortTable();
    *cpuMs = 1000.0 * double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    return double(clock.nsecsElapsed()) / 1e6;
}

// Peak resident set size in KiB (Linux), or -1 where the system does not
// tell.
qint64 peakMemoryKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Times scans of a simulated plant."));
    parser.addHelpOption();
    const QCommandLineOption modulesOption(
        QStringLiteral("modules"), QStringLiteral("modules in the plant"), QStringLiteral("n"));
    const QCommandLineOption scansOption(QStringLiteral("scans"), QStringLiteral("scans to time"),
                                         QStringLiteral("n"), QStringLiteral("5"));
    const QCommandLineOption sortsOption(QStringLiteral("sorts"),
                                         QStringLiteral("SortTable runs to time"),
                                         QStringLiteral("n"), QStringLiteral("5"));
    const QCommandLineOption pauseOption(QStringLiteral("pause"),
                                         QStringLiteral("ms between scans, for the plant to go "
                                                        "quiet"),
                                         QStringLiteral("ms"), QStringLiteral("1500"));
    parser.addOptions({modulesOption, scansOption, sortsOption, pauseOption});
    parser.process(app);

    QString why;
    if (!NetnsGuard::inTestNamespace(&why)) {
        std::fprintf(stderr, "voriza-bench-scan: refusing to scan here: %s\n", qPrintable(why));
        return 2;
    }
    const int modules = parser.value(modulesOption).toInt();
    const int scans = qMax(1, parser.value(scansOption).toInt());
    const int sorts = qMax(1, parser.value(sortsOption).toInt());
    const int pause = qMax(0, parser.value(pauseOption).toInt());
    if (modules < 1) {
        std::fprintf(stderr, "voriza-bench-scan: --modules is required\n");
        return 2;
    }

    MainWindow window;
    window.show();
    QTextStream out(stdout);

    QVector<double> listedRatios, clicks, stalls, buildGuiCpu, sortTimes, drops;
    int lowestListed = modules;
    for (int i = 0; i < scans; ++i) {
        wait(pause);
        const ScanFigures figures = scanOnce(&window);
        listedRatios << 100.0 * figures.listed / modules;
        clicks << figures.clickMs;
        stalls << figures.stallMs;
        buildGuiCpu << figures.buildGuiCpuMs;
        lowestListed = qMin(lowestListed, figures.listed);
        out << QStringLiteral("scan %1: listed %2/%3, click to table %4 ms, longest stall %5 ms, "
                              "table build on the GUI thread %6 ms processor time, "
                              "datagrams dropped by the kernel %7\n")
                   .arg(i + 1)
                   .arg(figures.listed)
                   .arg(modules)
                   .arg(figures.clickMs, 0, 'f', 1)
                   .arg(figures.stallMs, 0, 'f', 1)
                   .arg(figures.buildGuiCpuMs, 0, 'f', 1)
                   .arg(figures.drops);
        drops << double(figures.drops);
        out.flush();
    }
    QVector<double> sortCpuTimes;
    for (int i = 0; i < sorts; ++i) {
        double cpuMs = 0;
        sortTimes << sortTableMs(&window, &cpuMs);
        sortCpuTimes << cpuMs;
    }
    const qint64 peak = peakMemoryKiB();

    out << QStringLiteral(
               "sort table over %1 records: %2 ms, %3 ms processor time (median of %4)\n")
               .arg(window.modules().size())
               .arg(median(sortTimes), 0, 'f', 1)
               .arg(median(sortCpuTimes), 0, 'f', 1)
               .arg(sorts);
    // One machine-readable line for scripts/bench.
    out << QStringLiteral("RESULT modules=%1 scans=%2 listed_median=%3 listed_lowest=%4 "
                          "click_ms=%5 stall_ms=%6 sort_ms=%7 sort_records=%8 peak_kib=%9 "
                          "listed_lowest_count=%10 drops=%11 sort_cpu_ms=%12 "
                          "build_gui_cpu_ms=%13\n")
               .arg(modules)
               .arg(scans)
               .arg(median(listedRatios), 0, 'f', 1)
               .arg(100.0 * lowestListed / modules, 0, 'f', 1)
               .arg(median(clicks), 0, 'f', 1)
               .arg(median(stalls), 0, 'f', 1)
               .arg(median(sortTimes), 0, 'f', 1)
               .arg(window.modules().size())
               .arg(peak)
               .arg(lowestListed)
               .arg(median(drops), 0, 'f', 0)
               .arg(median(sortCpuTimes), 0, 'f', 1)
               .arg(median(buildGuiCpu), 0, 'f', 1);
    return 0;
}
