#include "app/mainwindow.h"
#include "app/plan/applyplandialog.h"
#include "app/plan/plancontrol.h"
#include "engine/deviceengine.h"
#include "plan/changeorder.h"
#include "plan/planapply.h"
#include "plan/plancheck.h"
#include "plan/planfile.h"
#include "plan/planrun.h"
#include "plan/recordcommands.h"
#include "protocol/nx4data.h"
#include "tests/support/net/netnsguard.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QNetworkInterface>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtConcurrent>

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
//   window  the real main window (offscreen): a plan of one row per module
//           opened and its Plan column drawn, "Only what needs work" switched
//           on, and --changes address changes applied through "Apply plan…"
//           while a 1 ms heartbeat measures the longest time the window
//           goes without serving its events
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

QVector<ModuleSnapshot> scan(DeviceEngine *engine, double *ms)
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
    return future.result().modules;
}

// A free address for module i of the plan: 10.0.200.0/21 is outside what
// --generate hands out for the plant sizes benchmarked.
QHostAddress freeAddress(int i)
{
    return QHostAddress(quint32((10u << 24) | (200u << 8)) + quint32(i) + 10u);
}

// Serves events until the condition holds (the bench drives the window
// from outside, as a user would; the window itself never waits like this).
bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// The longest gap between two beats of a 1 ms timer while it runs.
class Heartbeat
{
public:
    Heartbeat()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            longest = qMax(longest, now - last);
            last = now;
        });
    }
    void start()
    {
        clock.start();
        last = 0;
        longest = 0;
        timer.start();
    }
    double stop()
    {
        timer.stop();
        return double(longest) / 1e6;
    }

private:
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
};

struct WindowFigures
{
    int found = 0;
    int planRows = 0;
    int needWork = 0;
    double firstOpenMs = -1;
    double openMs = -1;
    double filterMs = -1;
    int shownFiltered = -1;
    int changes = 0;
    int done = 0;
    double applyMs = -1;
    double applyStallMs = -1;
    double rescanStallMs = -1;
};

bool scanWindow(MainWindow *window, int modules)
{
    QToolButton *button = window->findChild<QToolButton *>(QStringLiteral("B_GetDevices"));
    for (int attempt = 0; attempt < 5; ++attempt) {
        button->click();
        if (!waitUntil([button] { return button->isEnabled(); }, 60000))
            return false;
        if (window->modules().size() >= modules)
            return true;
    }
    return !window->modules().isEmpty();
}

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

WindowFigures windowPhase(int modules, int changes, int repeat, const QSet<QString> &changeable)
{
    WindowFigures figures;
    QTemporaryDir dir;
    MainWindow window;
    window.resize(1400, 900);
    window.show();
    if (!scanWindow(&window, modules))
        return figures;
    const QVector<ModuleSnapshot> found = window.modules();
    figures.found = found.size();
    auto *view = window.findChild<QAbstractItemView *>(QStringLiteral("Table"));
    PlanControl &plan = window.planControl();

    // A tenth with another name, every twentieth elsewhere, as the check above.
    QList<PlannedModule> rows = asBuilt(found);
    for (int i = 0; i < rows.size(); i += 10) {
        rows[i].name = QStringLiteral("planned-%1").arg(i);
        if (i % 20 == 0)
            rows[i].ip = freeAddress(1000 + i);
    }
    figures.planRows = rows.size();
    const QString planPath = writeFile(dir, QStringLiteral("plan.csv"), writePlan(rows));
    // The first opening pays for what is made once (the reader's patterns);
    // the others are the median.
    QElapsedTimer clock;
    QVector<double> opens;
    for (int run = 0; run < repeat; ++run) {
        if (run > 0)
            plan.closePlan();
        clock.restart();
        plan.openFile(planPath);
        view->viewport()->repaint();
        opens.append(msSince(clock));
    }
    figures.firstOpenMs = opens.first();
    figures.openMs = median(opens.mid(1));
    for (const ModuleStatus &status : plan.statuses())
        figures.needWork += status.status == ModuleStatus::AsPlanned ? 0 : 1;

    if (auto *onlyWork = window.findChild<QCheckBox *>(QStringLiteral("OnlyNeedsWork"))) {
        QVector<double> toggles;
        for (int run = 0; run < repeat; ++run) {
            clock.restart();
            onlyWork->click();
            view->viewport()->repaint();
            toggles.append(msSince(clock));
            figures.shownFiltered = view->model()->rowCount();
            clock.restart();
            onlyWork->click();
            view->viewport()->repaint();
            toggles.append(msSince(clock));
        }
        figures.filterMs = median(toggles);
    }

    // The moves: modules out of data exchange to free addresses.
    rows = asBuilt(found);
    int moved = 0;
    for (int i = 0; i < rows.size() && moved < changes; ++i) {
        if (changeable.contains(found.at(i).address.macText))
            rows[i].ip = freeAddress(1000 + moved++);
    }
    plan.openFile(writeFile(dir, QStringLiteral("moves.csv"), writePlan(rows)));
    plan.menu()->findChild<QAction *>(QStringLiteral("ApplyPlan"))->trigger();
    auto *dialog = window.findChild<ApplyPlanDialog *>(QStringLiteral("PlanApply"));
    if (!dialog || !waitUntil([dialog] { return dialog->hasPreflight(); }, 600000))
        return figures;
    auto *apply = dialog->findChild<QPushButton *>(QStringLiteral("B_Apply"));
    if (!waitUntil([apply] { return apply->isEnabled(); }, 60000))
        return figures;
    Heartbeat beat;
    beat.start();
    clock.restart();
    apply->click();
    waitUntil([dialog] { return dialog->hasRun(); }, 3600000);
    figures.applyMs = msSince(clock);
    figures.applyStallMs = beat.stop();
    // The window scans again by itself: the table's rebuild, timed apart.
    QToolButton *scanButton = window.findChild<QToolButton *>(QStringLiteral("B_GetDevices"));
    beat.start();
    waitUntil([scanButton] { return !scanButton->isEnabled(); }, 5000);
    waitUntil([scanButton] { return scanButton->isEnabled(); }, 120000);
    figures.rescanStallMs = beat.stop();
    figures.changes = moved;
    for (const ModuleStatus &status : plan.statuses())
        figures.done += status.status == ModuleStatus::AsPlanned && status.planned >= 0
                && !rows.at(status.planned).ip.isNull()
                && rows.at(status.planned).ip.toIPv4Address() >= freeAddress(1000).toIPv4Address()
            ? 1
            : 0;
    return figures;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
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

    double scanMs = 0;
    double verifyScanMs = 0;
    double applyMs = 0;
    int differing = 0;
    int done = 0;
    int asPlanned = 0;
    int foundCount = 0;
    int planRows = 0;
    int orderedChanges = 0;
    QVector<double> parseMs;
    QVector<double> compareMs;
    {
        DeviceEngine engine;
        engine.setInterfaces(scanEntries());

        // check: one scan, then the plan against it.
        QVector<ModuleSnapshot> found = scan(&engine, &scanMs);
        QList<PlannedModule> rows = asBuilt(found);
        for (int i = 0; i < rows.size(); i += 10) {
            rows[i].name = QStringLiteral("planned-%1").arg(i);
            if (i % 20 == 0)
                rows[i].ip = freeAddress(i);
        }
        const QByteArray planText = writePlan(rows);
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

        // apply: `changes` modules to free addresses.
        found = scan(&engine, &scanMs);
        rows = asBuilt(found);
        // Most modules of a generated plant are in data exchange and refuse any
        // change: the moves go to modules the fleet file has out of it.
        int moved = 0;
        for (int i = 0; i < found.size() && moved < changes; ++i) {
            if (changeable.contains(found.at(i).address.macText))
                rows[i].ip = freeAddress(moved++);
        }
        const QList<ModuleStatus> before = comparePlan(rows, found);
        const ChangeOrder order = orderChanges(rows, found, before);
        RecordCommands commands(found, &engine);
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
        // The pre-flight's questions are part of the run, as in voriza-cli. A
        // window's GUI thread never waits for a command, so the run goes on a
        // thread of its own, as the window's does; nothing else touches the
        // modules meanwhile. A pool of its own: waiting for the pool, unlike
        // waiting on the future, never runs the task on this thread.
        QThreadPool runner;
        const QFuture<QList<ChangeOutcome>> run = QtConcurrent::run(&runner, [&] {
            const Preflight checked = preflight(order.changes, found, &commands, options);
            return applyChanges(order.changes, found, &commands, options, checked,
                                [](int position, const ChangeOutcome &outcome) {
                                    if (outcome.state != ChangeOutcome::Done)
                                        std::fprintf(stderr, "change %d: %s (%s)\n", position + 1,
                                                     qPrintable(outcomeText(outcome.state)),
                                                     qPrintable(outcome.text));
                                });
        });
        runner.waitForDone();
        const QList<ChangeOutcome> outcomes = run.result();
        applyMs = msSince(clock);
        done = int(std::count_if(outcomes.cbegin(), outcomes.cend(), [](const ChangeOutcome &o) {
            return o.state == ChangeOutcome::Done;
        }));
        const QList<ModuleStatus> after = comparePlan(rows, scan(&engine, &verifyScanMs));
        asPlanned = int(std::count_if(after.cbegin(), after.cend(), [](const ModuleStatus &s) {
            return s.status == ModuleStatus::AsPlanned;
        }));
        foundCount = found.size();
        planRows = rows.size();
        orderedChanges = order.changes.size();
    }

    // The window: the engine above has let the port go.
    const WindowFigures window = windowPhase(modules, changes, qMax(2, repeat), changeable);

    std::printf("RESULT modules=%d found=%d plan_rows=%d differing=%d scan_ms=%.0f parse_ms=%.2f "
                "compare_ms=%.2f changes=%d done=%d apply_ms=%.0f per_change_ms=%.1f "
                "verify_scan_ms=%.0f as_planned_after=%d window_found=%d window_plan_rows=%d "
                "window_need_work=%d window_first_open_ms=%.1f window_open_ms=%.1f "
                "window_filter_ms=%.1f "
                "window_filtered_rows=%d window_changes=%d window_done=%d window_apply_ms=%.0f "
                "window_apply_stall_ms=%.1f window_rescan_stall_ms=%.1f\n",
                modules, foundCount, planRows, differing, scanMs, median(parseMs),
                median(compareMs), orderedChanges, done, applyMs,
                orderedChanges == 0 ? 0.0 : applyMs / orderedChanges, verifyScanMs, asPlanned,
                window.found, window.planRows, window.needWork, window.firstOpenMs, window.openMs,
                window.filterMs, window.shownFiltered, window.changes, window.done, window.applyMs,
                window.applyStallMs, window.rescanStallMs);
    return 0;
}
