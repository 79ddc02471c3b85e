#include "engine/deviceengine.h"
#include "plan/changeorder.h"
#include "plan/planapply.h"
#include "plan/plancheck.h"
#include "plan/planfile.h"
#include "plan/recordcommands.h"
#include "protocol/nx4data.h"
#include "tests/support/net/netnsguard.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <cstdio>

// Times commissioning from a plan on a simulated plant:
//   check   one scan, then reading a plan of one row per module (a tenth of
//           them with another name or address) and comparing it with the
//           scan: the comparison's median over --repeat runs
//   apply   --changes address changes to free addresses, sent in order as
//           voriza-cli plan apply sends them (each with its data-exchange
//           question): the total and the time per change, then a rescan that
//           counts the modules as planned
// Run by scripts/bench-plan inside the test namespaces, with voriza-sim
// serving a fleet of --modules modules in the plant namespace.

namespace {

double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n == 0 ? 0 : n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

double msSince(const QElapsedTimer &clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

QList<QNetworkAddressEntry> scanEntries()
{
    QList<QNetworkAddressEntry> entries;
    const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : all) {
        if (!interface.flags().testFlag(QNetworkInterface::IsUp)
            || interface.flags().testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol
                && !entry.broadcast().isNull()) {
                entries.append(entry);
                break;
            }
        }
    }
    return entries;
}

QList<NX4_Data *> scan(DeviceEngine *engine, double *ms)
{
    QElapsedTimer clock;
    clock.start();
    QFutureWatcher<ScanResult> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcher<ScanResult>::finished, &loop, &QEventLoop::quit);
    const QFuture<ScanResult> future = engine->scan();
    watcher.setFuture(future);
    if (!future.isFinished())
        loop.exec();
    *ms = msSince(clock);
    return future.result().records;
}

QList<FoundModule> foundOf(const QList<NX4_Data *> &records)
{
    QList<FoundModule> found;
    for (const NX4_Data *record : records)
        found.append(foundModule(*record));
    return found;
}

// A free address for module i of the plan: 10.0.200.0/21 is outside what
// --generate hands out for the plant sizes benchmarked.
QHostAddress freeAddress(int i)
{
    return QHostAddress(quint32((10u << 24) | (200u << 8)) + quint32(i) + 10u);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("modules"), QStringLiteral("modules in the plant"),
                      QStringLiteral("N"), QStringLiteral("1000")});
    parser.addOption({QStringLiteral("repeat"), QStringLiteral("comparisons timed"),
                      QStringLiteral("N"), QStringLiteral("7")});
    parser.addOption({QStringLiteral("changes"), QStringLiteral("address changes applied"),
                      QStringLiteral("N"), QStringLiteral("100")});
    parser.addOption({QStringLiteral("fleet"), QStringLiteral("the simulator's fleet file"),
                      QStringLiteral("FILE")});
    parser.process(app);
    QString why;
    if (!NetnsGuard::inTestNamespace(&why))
        qFatal("refusing to open sockets here: %s", qPrintable(why));
    const int modules = parser.value(QStringLiteral("modules")).toInt();
    const int repeat = qMax(1, parser.value(QStringLiteral("repeat")).toInt());
    const int changes = parser.value(QStringLiteral("changes")).toInt();

    // The MACs of the modules that take an address change: neither in data
    // exchange nor updating, and answering the data-exchange question in
    // plain text (the tool does not read an encrypted answer to it).
    QSet<QString> changeable;
    QFile fleetFile(parser.value(QStringLiteral("fleet")));
    if (!fleetFile.open(QIODevice::ReadOnly))
        qFatal("no fleet file: %s", qPrintable(fleetFile.errorString()));
    const QJsonArray fleet = QJsonDocument::fromJson(fleetFile.readAll())
                                 .object()
                                 .value(QStringLiteral("modules"))
                                 .toArray();
    for (const QJsonValue &value : fleet) {
        const QJsonObject module = value.toObject();
        if (!module.value(QStringLiteral("dataExchange")).toBool()
            && !module.value(QStringLiteral("swUpdate")).toBool()
            && !module.value(QStringLiteral("encryptAnswers")).toBool())
            changeable.insert(normalizedMac(module.value(QStringLiteral("mac")).toString()));
    }

    DeviceEngine engine;
    engine.setInterfaces(scanEntries());

    // check: one scan, then the plan against it.
    double scanMs = 0;
    QList<NX4_Data *> records = scan(&engine, &scanMs);
    QList<FoundModule> found = foundOf(records);
    QList<PlannedModule> rows = asBuilt(found);
    for (int i = 0; i < rows.size(); i += 10) {
        rows[i].name = QStringLiteral("planned-%1").arg(i);
        if (i % 20 == 0)
            rows[i].ip = freeAddress(i);
    }
    const QByteArray planText = writePlan(rows);
    QVector<double> parseMs;
    QVector<double> compareMs;
    int differing = 0;
    for (int run = 0; run < repeat; ++run) {
        QElapsedTimer clock;
        clock.start();
        const Plan plan = parsePlan(planText);
        parseMs.append(msSince(clock));
        clock.restart();
        const QList<ModuleStatus> statuses = comparePlan(plan.modules, found);
        compareMs.append(msSince(clock));
        differing
            = int(std::count_if(statuses.cbegin(), statuses.cend(), [](const ModuleStatus &s) {
                  return s.status != ModuleStatus::AsPlanned;
              }));
    }
    qDeleteAll(records);

    // apply: `changes` modules to free addresses.
    records = scan(&engine, &scanMs);
    found = foundOf(records);
    rows = asBuilt(found);
    // Most modules of a generated plant are in data exchange and refuse any
    // change: the moves go to modules the fleet file has out of it.
    int moved = 0;
    for (int i = 0; i < records.size() && moved < changes; ++i) {
        if (changeable.contains(found.at(i).mac))
            rows[i].ip = freeAddress(moved++);
    }
    const QList<ModuleStatus> before = comparePlan(rows, found);
    const ChangeOrder order = orderChanges(rows, found, before);
    RecordCommands commands(records);
    // The copies of a thousand discovery answers trickle in over the plant's
    // 100 Mbit/s link for a while after the scan's schedule: the changes are
    // timed once the link is quiet, not while stray answers fill their waits.
    QEventLoop quiet;
    QTimer::singleShot(3000, &quiet, &QEventLoop::quit);
    quiet.exec();
    QElapsedTimer clock;
    clock.start();
    ApplyOptions options;
    options.keepGoing = true;
    // The pre-flight's questions are part of the run, as in voriza-cli.
    const Preflight checked = preflight(order.changes, found, &commands, options);
    const QList<ChangeOutcome> outcomes = applyChanges(
        order.changes, found, &commands, options, checked,
        [](int position, const ChangeOutcome &outcome) {
            if (outcome.state != ChangeOutcome::Done)
                std::fprintf(stderr, "change %d: %s (%s)\n", position + 1,
                             qPrintable(outcomeText(outcome.state)), qPrintable(outcome.text));
        });
    const double applyMs = msSince(clock);
    const int done
        = int(std::count_if(outcomes.cbegin(), outcomes.cend(),
                            [](const ChangeOutcome &o) { return o.state == ChangeOutcome::Done; }));
    qDeleteAll(records);
    double verifyScanMs = 0;
    records = scan(&engine, &verifyScanMs);
    const QList<ModuleStatus> after = comparePlan(rows, foundOf(records));
    const int asPlanned
        = int(std::count_if(after.cbegin(), after.cend(), [](const ModuleStatus &s) {
              return s.status == ModuleStatus::AsPlanned;
          }));
    qDeleteAll(records);

    std::printf("RESULT modules=%d found=%d plan_rows=%d differing=%d scan_ms=%.0f parse_ms=%.2f "
                "compare_ms=%.2f changes=%d done=%d apply_ms=%.0f per_change_ms=%.1f "
                "verify_scan_ms=%.0f as_planned_after=%d\n",
                modules, int(found.size()), int(rows.size()), differing, scanMs, median(parseMs),
                median(compareMs), int(order.changes.size()), done, applyMs,
                order.changes.isEmpty() ? 0.0 : applyMs / order.changes.size(), verifyScanMs,
                asPlanned);
    return 0;
}
