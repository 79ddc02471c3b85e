#include "app/mainwindow.h"
#include "app/messagebox.h"
#include "app/plan/plancontrol.h"
#include "app/rowcolour.h"
#include "app/table/devicetablemodel.h"
#include "app/textfit.h"
#include "engine/addressuse.h"
#include "engine/diagnosis.h"
#include "engine/ordering.h"
#include "engine/tablerow.h"
#include "protocol/nx4data.h"
#include "ui_mainwindow.h"

#include <QCheckBox>
#include <QDialog>
#include <QMessageBox>
#include <QTableView>
#include <QtConcurrent>

#include <utility>

// The network scan from the window's side: the engine broadcasts, reads and
// parses on its own thread; the window gets the finished modules and builds
// the table from them.

namespace {

void showNetworkError(QWidget *window)
{
    openMessageBox(QMessageBox::Critical, QStringLiteral("Network Error"),
                   QStringLiteral("Couldn't create a socket.\nPort already in use!"),
                   window->windowIcon(), window);
}

// The port was free: the box says what really stopped the requests.
void showSendError(QWidget *window, const ScanResult &result)
{
    openMessageBox(QMessageBox::Critical, QStringLiteral("Network Error"),
                   QStringLiteral("Couldn't send the scan request.\n") + result.sendProblem,
                   window->windowIcon(), window);
}

} // namespace

void MainWindow::on_B_GetDevices_clicked()
{
    // The dialogs work on modules of the scan that is about to be replaced.
    // Closing lets each finish its business with its module (a blinking LED
    // is switched off); they go now, not deferred, so that none is still
    // there when the new scan's table comes.
    // The plan's apply dialog works on nothing once its run has ended (no
    // scan starts before): it stays to show the scan's verdict.
    // Nor while the last scan's table is still being made: its modules are
    // not the window's yet.
    if (plan->isApplying() || tableBuildPending)
        return;
    const auto closes
        = [](const QDialog *dialog) { return dialog->objectName() != QLatin1String("PlanApply"); };
    const QList<QDialog *> dialogs = findChildren<QDialog *>();
    for (QDialog *dialog : dialogs) {
        if (closes(dialog))
            dialog->close();
    }
    const QList<QDialog *> owned = findChildren<QDialog *>(QString(), Qt::FindDirectChildrenOnly);
    for (QDialog *dialog : owned) {
        if (closes(dialog))
            delete dialog;
    }

    clearScanStatus();
    // A manual scan ends the watch and starts afresh, gone rows and all.
    endWatch();
    freeModules();
    watchBox->setEnabled(false);

    savedScanButtonText = ui->B_GetDevices->text();
    ui->B_GetDevices->setText(QStringLiteral("searching..."));
    ui->B_GetDevices->setEnabled(false);
    ui->Table->setSortingEnabled(false);
    searchComplete = false;

    engine.setInterfaces(addressEntries);
    connect(&scanWatcher, &QFutureWatcher<ScanResult>::finished, this, &MainWindow::scanFinished,
            Qt::UniqueConnection);
    scanPending = true;
    scanWatcher.setFuture(engine.scan());
}

void MainWindow::scanFinished()
{
    ScanResult result = scanWatcher.result();
    scanPending = false;
    if (result.status == ScanResult::PortInUse) {
        devices = result.modules;
        cappedAt = 0;
        watchBox->setEnabled(true);
        ui->B_GetDevices->setEnabled(true);
        if (!savedScanButtonText.isEmpty())
            ui->B_GetDevices->setText(savedScanButtonText);
        searchComplete = true;
        showEmptyScanCause(true);
        showNetworkError(this);
        return;
    }
    // The rows (texts, diagnosis and its debug lines) are made on a pool
    // thread, from the scan's modules in the order and numbering it gave
    // them. The window's thread only swaps the rows in.
    pcSubnets = readPcSubnets(interfaceList);
    const QList<QNetworkAddressEntry> subnets = pcSubnets;
    const bool service = serviceMode;
    QVector<ModuleSnapshot> modules = std::exchange(result.modules, {});
    builtScan = result;
    tableBuildPending = true;
    tableBuildWatcher.setFuture(QtConcurrent::run([modules, subnets, service] {
        TableBuild build;
        const AddressUse use(modules);
        build.rows = makeDeviceRows(modules, use, subnets, service);
        build.modules = modules;
        return build;
    }));
}

void MainWindow::tableBuilt()
{
    TableBuild build = tableBuildWatcher.result();
    tableBuildPending = false;
    const ScanResult result = std::exchange(builtScan, {});
    devices = std::move(build.modules);
    cappedAt = result.moduleCapReached ? result.moduleCap : 0;
    watchBox->setEnabled(true);
    showRows(std::move(build.rows));
    if (devices.isEmpty())
        showEmptyScanCause(false);
    else if (result.moduleCapReached)
        showScanCapped(result.moduleCap);
    if (result.status == ScanResult::SendFailed)
        showSendError(this, result);
}

void MainWindow::SortTable()
{
    // The PC's subnets as they are now, read once for the whole table.
    pcSubnets = readPcSubnets(interfaceList);
    // The watch's modules stay in its rows' order; the table takes them in
    // the table's.
    QVector<ModuleSnapshot> watched;
    if (board) {
        watched = board->modules();
        orderAndNumber(&watched);
    } else {
        orderAndNumber(&devices);
    }
    const QVector<ModuleSnapshot> &ordered = board ? watched : devices;

    // Every row's texts, colour and tool tip first, then the table in one
    // reset: the view lays out and draws once, whatever the plant's size.
    QVector<DeviceRow> rows;
    rows.reserve(ordered.size());
    const AddressUse index(ordered);
    addressUse = &index;
    for (const ModuleSnapshot &device : ordered)
        rows.append(rowOf(device));
    addressUse = nullptr;
    showRows(std::move(rows));
}

void MainWindow::showRows(QVector<DeviceRow> rows)
{
    ui->B_GetDevices->setEnabled(true);
    if (!savedScanButtonText.isEmpty())
        ui->B_GetDevices->setText(savedScanButtonText);

    QTableView *table = ui->Table;
    table->setSortingEnabled(false);
    // The previous table's rows are let go on a pool thread: nothing but
    // their texts is freed with them.
    QVector<DeviceRow> previous = tableRows->replaceRows(std::move(rows));
    if (!previous.isEmpty())
        QtConcurrent::run([previous = std::move(previous)] {});

    // A plant's numbers grow past the designed width ("973.L"): the halves
    // of a pair must not both read "97…".
    if (!modules().isEmpty())
        fitColumnToTexts(table, 0, NumberColumnWidth);
    // Turned on again, sorting puts the rows in the order of the header's
    // sort indicator.
    table->setSortingEnabled(true);
    searchComplete = true;
    plan->scanChanged();
}
