#include "cli/console.h"
#include "cli/exitstatus.h"
#include "cli/session.h"
#include "engine/plantwatch.h"
#include "protocol/nx4data.h"
#include "tests/support/net/netnsguard.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <ctime>

// A long watch on a simulated plant, through the same session, engine and
// comparison as `voriza-cli watch`, with scans back to back on a short
// schedule so that a thousand of them take minutes, not hours:
//   memory    the resident memory after scan 10 and after the last scan
//   compare   the processor time of one comparison (PlantWatch::update)
//   listed    modules listed per scan, and the events the watch gave
// Run by scripts/bench-watch inside the test namespaces, with voriza-sim
// serving a fleet of --modules modules in the plant namespace (and changing
// some of them while the watch runs).

namespace {

// Resident memory in KiB (Linux), or -1 where the system does not tell.
qint64 residentKiB(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n == 0 ? 0 : n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

double cpuMsSince(std::clock_t start)
{
    return 1000.0 * double(std::clock() - start) / CLOCKS_PER_SEC;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A long watch of a simulated plant."));
    parser.addHelpOption();
    const QCommandLineOption modulesOption(
        QStringLiteral("modules"), QStringLiteral("modules in the plant"), QStringLiteral("n"));
    const QCommandLineOption scansOption(QStringLiteral("scans"), QStringLiteral("watch scans"),
                                         QStringLiteral("n"), QStringLiteral("1000"));
    parser.addOptions({modulesOption, scansOption});
    parser.process(app);

    QString why;
    if (!NetnsGuard::inTestNamespace(&why)) {
        std::fprintf(stderr, "voriza-bench-watch: refusing to scan here: %s\n", qPrintable(why));
        return 2;
    }
    const int modules = parser.value(modulesOption).toInt();
    const int scans = qMax(11, parser.value(scansOption).toInt());
    if (modules < 1) {
        std::fprintf(stderr, "voriza-bench-watch: --modules is required\n");
        return 2;
    }

    // One pass: a quarter of a second per scan.
    EngineTimings timings;
    timings.scan.passes = 1;
    timings.scan.passInterval = 150;
    timings.scan.collectTime = 100;
    QFile nowhere(QStringLiteral("/dev/null"));
    nowhere.open(QIODevice::WriteOnly);
    Console console(&nowhere, &nowhere);
    Session plant(console, timings);
    if (plant.chooseInterfaces({}) != ExitSuccess)
        return 2;

    PlantWatch watch;
    QVector<double> compareMs;
    QVector<double> listed;
    qint64 afterTen = -1;
    int failed = 0;
    QElapsedTimer clock;
    clock.start();
    for (int i = 1; i <= scans; ++i) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (plant.scan() != ExitSuccess) {
            ++failed;
            continue;
        }
        const QList<Diagnosis> diagnoses = plant.diagnoses(false);
        QVector<ModuleState> states;
        states.reserve(plant.modules().size());
        for (int r = 0; r < plant.modules().size(); ++r)
            states.append(moduleState(plant.modules().at(r), diagnoses.at(r)));
        const std::clock_t start = std::clock();
        watch.update(states, now);
        compareMs << cpuMsSince(start);
        listed << plant.modules().size();
        if (i == 10)
            afterTen = residentKiB("VmRSS:");
        if (i % 100 == 0)
            std::printf("scan %d: %d listed, %lld KiB resident, %.0f s\n", i,
                        int(plant.modules().size()), residentKiB("VmRSS:"),
                        double(clock.elapsed()) / 1000);
        std::fflush(stdout); // progress as it comes, through a pipe too
    }
    const qint64 atEnd = residentKiB("VmRSS:");
    const WatchSummary summary = watch.summary();
    std::printf("RESULT scans=%d failed=%d rss10_kib=%lld rss_end_kib=%lld growth_kib=%lld "
                "peak_kib=%lld compare_ms=%.2f listed_median=%.0f listed_lowest=%.0f "
                "appeared=%d gone=%d changed=%d seconds=%.0f\n",
                scans, failed, afterTen, atEnd, atEnd - afterTen, residentKiB("VmHWM:"),
                median(compareMs), median(listed),
                listed.isEmpty() ? 0.0 : *std::min_element(listed.cbegin(), listed.cend()),
                summary.appeared, summary.gone, summary.changed, double(clock.elapsed()) / 1000);
    return 0;
}
