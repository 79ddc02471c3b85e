#include "app/address/settingswindow.h"
#include "app/mainwindow.h"
#include "app/plan/plancontrol.h"
#include "app/rowcolour.h"
#include "app/service/extras.h"
#include "app/table/devicetablemodel.h"
#include "app/watchevents.h"
#include "doctor/linkstate.h"
#include "engine/addressuse.h"
#include "engine/tablerow.h"
#include "protocol/nx4data.h"
#include "ui_mainwindow.h"

#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QSpinBox>
#include <QTableView>
#include <QtConcurrent>

// Watching the plant from the window: scans again and again through the
// engine, one at a time and after whatever command is queued, and updates
// the table in place: rows keep their place, the selection and the scroll
// position stay, new rows and changed cells are marked for a while, and the
// rows of modules that stopped answering stay, dimmed, until the next
// manual scan. Open dialogs stay open on their copy of the module; they say
// so when their module goes away or answers at another address.

namespace {

constexpr int DefaultInterval = 5; // s, as voriza-cli watch
// Room under the table for the scan status line above the event pane.
constexpr int EventPaneGap = 30;
constexpr int EventPaneHeight = MainWindow::WatchPaneRoom - EventPaneGap;

const QString NoticeName = QStringLiteral("L_ModuleNotice");

QString clock(qint64 time)
{
    return QDateTime::fromMSecsSinceEpoch(time).toString(QStringLiteral("HH:mm:ss"));
}

// Where a dialog has room for a line: under the address dialog's title,
// over the empty lower part of the service window's summary.
QRect noticePlace(const QWidget *dialog)
{
    if (qobject_cast<const Extras *>(dialog))
        return {10, 114, 371, 32};
    return {30, 55, 480, 32};
}

void setNotice(QWidget *dialog, const QString &text)
{
    auto *label = dialog->findChild<QLabel *>(NoticeName, Qt::FindDirectChildrenOnly);
    if (text.isEmpty()) {
        if (label)
            label->hide();
        return;
    }
    if (!label) {
        label = new QLabel(dialog);
        label->setObjectName(NoticeName);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setStyleSheet(QStringLiteral("background: #fff1a8; color: black; "
                                            "border: 1px solid #c8a000; padding: 1px 4px;"));
        label->setGeometry(noticePlace(dialog));
    }
    label->setText(text);
    label->raise();
    label->show();
}

} // namespace

void MainWindow::setupWatch()
{
    watchBox = new QCheckBox(QStringLiteral("Watch"), ui->centralWidget);
    watchBox->setObjectName(QStringLiteral("B_Watch"));
    watchBox->setToolTip(QStringLiteral("Scan again and again and mark what changed"));
    watchInterval = new QSpinBox(ui->centralWidget);
    watchInterval->setObjectName(QStringLiteral("WatchInterval"));
    // A scan lasts 0.85 s: a second is the shortest interval.
    watchInterval->setRange(1, 3600);
    watchInterval->setValue(DefaultInterval);
    watchInterval->setPrefix(QStringLiteral("every "));
    watchInterval->setSuffix(QStringLiteral(" s"));
    watchInterval->setToolTip(QStringLiteral("From the start of one watch scan to the next"));
    watchEvents = new WatchEventList(ui->centralWidget);
    watchEvents->hide();
    watchTimer.setSingleShot(true);
    watchClock.start();
    connect(watchBox, &QCheckBox::toggled, this, &MainWindow::setWatching);
    connect(&watchTimer, &QTimer::timeout, this, &MainWindow::startWatchScan);
    connect(&watchScanWatcher, &QFutureWatcher<ScanResult>::finished, this,
            &MainWindow::watchScanFinished);
    connect(&watchPrepWatcher, &QFutureWatcher<WatchBoard::Scan>::finished, this,
            &MainWindow::watchScanPrepared);
}

void MainWindow::placeWatchWidgets()
{
    if (!watchBox)
        return;
    const QTableView *table = ui->Table;
    // Under the button column.
    const int x = table->x() + table->width() + 20;
    int y = table->y();
    const QList<QToolButton *> buttons
        = ui->centralWidget->findChildren<QToolButton *>(QString(), Qt::FindDirectChildrenOnly);
    for (const QToolButton *button : buttons)
        y = qMax(y, button->y() + button->height() + 10);
    watchBox->setGeometry(x, y, ui->B_GetDevices->width(), watchBox->sizeHint().height());
    watchInterval->setGeometry(x, watchBox->y() + watchBox->height() + 4, ui->B_GetDevices->width(),
                               watchInterval->sizeHint().height());
    watchEvents->setGeometry(table->x(), table->y() + table->height() + EventPaneGap,
                             table->width(), EventPaneHeight);
}

void MainWindow::setWatching(bool on)
{
    if (on == watching)
        return;
    watching = on;
    if (!on) {
        // A scan under way still goes into the table.
        watchTimer.stop();
        showWatchLink({});
        return;
    }
    if (!board) {
        // The watch starts from the table as it is: what differs from the
        // last manual scan is the first scan's news.
        board = std::make_unique<WatchBoard>();
        board->start(devices, diagnosesOf(devices), QDateTime::currentMSecsSinceEpoch());
        // The board holds the modules from here on.
        devices.clear();
    }
    if (watchEvents->isHidden()) {
        watchEvents->show();
        // The table gives the pane its room.
        layOut();
    }
    startWatchScan();
}

void MainWindow::endWatch()
{
    if (watchBox->isChecked())
        watchBox->setChecked(false);
    setWatching(false);
    ++watchGeneration;
    board.reset();
}

void MainWindow::startWatchScan()
{
    // One watch scan at a time; the engine queues it behind any command.
    if (!watching || watchScanPending)
        return;
    // A plan run changes the modules: the watch waits for its end.
    if (plan->isApplying()) {
        watchTimer.start(watchInterval->value() * 1000);
        return;
    }
    engine.setInterfaces(addressEntries);
    watchScanPending = true;
    watchScanGeneration = watchGeneration;
    watchScanStart = watchClock.elapsed();
    watchScanUnlinked = scannedWithoutLink(interfaceList);
    watchScanWatcher.setFuture(engine.scan());
}

void MainWindow::watchScanFinished()
{
    const ScanResult result = watchScanWatcher.result();
    if (watchScanGeneration != watchGeneration || !board || plan->isApplying()
        || result.status == ScanResult::PortInUse) {
        // Ended by a manual scan, or a plan run began: the modules are
        // not needed. Without the port nothing was heard: the next scan
        // may have it.
        watchScanDone();
        return;
    }
    // Diagnosed and compared away from this thread, on the scan's values.
    const std::shared_ptr<PlantWatch> comparison = board->comparison();
    const QList<QNetworkInterface> interfaces = interfaceList;
    const bool service = serviceMode;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Sent on an interface without link, a scan hears nobody behind it:
    // that silence makes no module gone.
    const QStringList unlinked = scannedWithoutLink(interfaceList, watchScanUnlinked);
    showWatchLink(unlinked);
    const bool complete
        = result.status == ScanResult::Ok && !result.moduleCapReached && unlinked.isEmpty();
    const QVector<ModuleSnapshot> modules = result.modules;
    watchPreparing = true;
    watchPrepWatcher.setFuture(QtConcurrent::run([=] {
        const QList<QNetworkAddressEntry> subnets = readPcSubnets(interfaces);
        const AddressUse use(modules);
        QList<Diagnosis> diagnoses;
        diagnoses.reserve(modules.size());
        for (const ModuleSnapshot &module : modules)
            diagnoses.append(diagnose(module, use, subnets, service));
        return WatchBoard::prepare(comparison, modules, diagnoses, now, complete);
    }));
}

void MainWindow::watchScanPrepared()
{
    const WatchBoard::Scan scan = watchPrepWatcher.result();
    watchPreparing = false;
    if (watchScanGeneration == watchGeneration && board && !plan->isApplying())
        applyWatchScan(scan);
    watchScanDone();
}

void MainWindow::watchScanDone()
{
    watchScanPending = false;
    if (!watching)
        return;
    const qint64 next = watchScanStart + watchInterval->value() * 1000 - watchClock.elapsed();
    watchTimer.start(int(qMax<qint64>(0, next)));
}

QList<Diagnosis> MainWindow::diagnosesOf(const QVector<ModuleSnapshot> &modules)
{
    pcSubnets = readPcSubnets(interfaceList);
    const AddressUse use(modules);
    QList<Diagnosis> diagnoses;
    diagnoses.reserve(modules.size());
    for (const ModuleSnapshot &module : modules)
        diagnoses.append(diagnose(module, use, pcSubnets, serviceMode));
    return diagnoses;
}

void MainWindow::applyWatchScan(const WatchBoard::Scan &scan)
{
    const qint64 now = scan.time;
    WatchBoard::Outcome outcome = board->update(scan);
    // The answers and cells the rows held before go on a pool thread.
    QtConcurrent::run([modules = std::move(outcome.replacedModules),
                       texts = std::move(outcome.replacedTexts)] {});
    const QVector<WatchBoard::Row> &rows = board->rows();

    // A module that restarted answers with another RAND: its row keeps its
    // key and names the module by the new one.
    for (const auto &[older, newer] : qAsConst(outcome.rekeyed))
        tableRows->replaceModule(older, newer);

    // Changed rows in place, one dataChanged each; the user's sort column
    // and order put them where they belong.
    const QVector<ModuleSnapshot> &watched = board->modules();
    for (int index : outcome.updatedRows) {
        const ModuleKey module = watched.at(index).key();
        tableRows->updateRow(tableRows->keyOf(module), watchRow(rows.at(index), module, now));
    }
    QVector<DeviceRow> appended;
    for (int index = outcome.firstAppended; index < rows.size(); ++index)
        appended.append(watchRow(rows.at(index), watched.at(index).key(), now));
    tableRows->appendRows(std::move(appended));
    watchEvents->addEvents(outcome.events);
    updateModuleNotices();
    // The plan compares itself with the modules again.
    plan->scanChanged();
    emit watchScanTaken();
}

DeviceRow MainWindow::watchRow(const WatchBoard::Row &row, const ModuleKey &module, qint64 now)
{
    DeviceRow shown;
    shown.module = module;
    shown.texts = row.texts;
    shown.background = rowColour(row.diagnosis.severity);
    shown.toolTip
        = row.gone ? QStringLiteral("last seen ") + clock(row.lastSeen) : row.diagnosis.toolTip;
    shown.isNew = WatchBoard::isNew(row, now);
    shown.gone = row.gone;
    for (int column = 0; column < TableColumnCount; ++column) {
        if (WatchBoard::isChanged(row, column, now))
            shown.changedColumns |= 1u << column;
    }
    return shown;
}

void MainWindow::trackDialog(QWidget *dialog, quint64 key)
{
    dialogKeys.insert(dialog, key);
    connect(dialog, &QObject::destroyed, this, &MainWindow::untrackDialog);
    updateModuleNotices();
}

void MainWindow::untrackDialog(QObject *dialog)
{
    dialogKeys.remove(dialog);
}

namespace {

// The copy of the module a dialog of the window works on.
const ModuleSnapshot *dialogModule(const QObject *dialog)
{
    if (const auto *address = qobject_cast<const settingswindow *>(dialog))
        return &address->module();
    if (const auto *extras = qobject_cast<const Extras *>(dialog))
        return &extras->module();
    return nullptr;
}

} // namespace

void MainWindow::updateModuleNotices()
{
    if (!board)
        return;
    const QVector<WatchBoard::Row> &rows = board->rows();
    for (auto it = dialogKeys.cbegin(); it != dialogKeys.cend(); ++it) {
        auto *dialog = static_cast<QWidget *>(it.key());
        const ModuleSnapshot *module = dialogModule(dialog);
        // The row that showed the dialog's module shows its newest answer.
        const std::optional<ModuleKey> shown = tableRows->moduleAt(tableRows->rowOfKey(it.value()));
        const int index = shown ? board->rowOf(*shown) : -1;
        QString text;
        if (index >= 0 && module) {
            const WatchBoard::Row &row = rows.at(index);
            const QHostAddress &now = board->modules().at(index).address.ipAddress;
            if (row.gone)
                text = QStringLiteral("This module no longer answers (last seen %1). The window "
                                      "shows it as it was.")
                           .arg(clock(row.lastSeen));
            else if (now != module->address.ipAddress)
                text = QStringLiteral("This module now answers at %1. The window shows it as "
                                      "it was.")
                           .arg(now.toString());
        }
        setNotice(dialog, text);
    }
}
