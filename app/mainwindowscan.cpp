#include "app/mainwindow.h"
#include "app/messagebox.h"
#include "app/plan/plancontrol.h"
#include "app/textfit.h"
#include "engine/addressuse.h"
#include "engine/diagnosis.h"
#include "engine/ordering.h"
#include "engine/tablerow.h"
#include "protocol/nx4data.h"
#include "ui_mainwindow.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>

// The network scan from the window's side: the engine broadcasts, reads and
// parses on its own thread; the window gets the finished records and builds
// the table from them.

namespace {

// ms the table build may keep the window from serving its events
constexpr qint64 ServeInterval = 10;
// rows removed at a time when the old table goes
constexpr int ClearStep = 1000;

void processEventsOnce()
{
    QCoreApplication::processEvents();
}

void showNetworkError(const QWidget *window)
{
    showMessageBox(QMessageBox::Critical, QStringLiteral("Network Error"),
                   QStringLiteral("Couldn't create a socket.\nPort already in use!"),
                   window->windowIcon());
}

// The port was free: the box says what really stopped the requests.
void showSendError(const QWidget *window, const ScanResult &result)
{
    showMessageBox(QMessageBox::Critical, QStringLiteral("Network Error"),
                   QStringLiteral("Couldn't send the scan request.\n") + result.sendProblem,
                   window->windowIcon());
}

} // namespace

void MainWindow::on_B_GetDevices_clicked()
{
    // The dialogs work on records that are about to go. Closing lets each
    // finish its business with its module (a blinking LED is switched off);
    // their deferred deletion would come after the records are freed, so
    // they go now.
    // The plan's apply dialog holds no record once its run has ended (no
    // scan starts before): it stays to show the scan's verdict.
    if (plan->isApplying())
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
    freeRecords();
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
    const ScanResult result = scanWatcher.result();
    scanPending = false;
    devices = result.records;
    watchBox->setEnabled(true);
    if (result.status == ScanResult::PortInUse) {
        ui->B_GetDevices->setEnabled(true);
        if (!savedScanButtonText.isEmpty())
            ui->B_GetDevices->setText(savedScanButtonText);
        searchComplete = true;
        showEmptyScanCause(true);
        showNetworkError(this);
        return;
    }
    SortTable();
    if (devices.isEmpty())
        showEmptyScanCause(false);
    else if (result.moduleCapReached)
        showScanCapped(result.moduleCap);
    if (result.status == ScanResult::SendFailed)
        showSendError(this, result);
}

void MainWindow::SortTable()
{
    ui->B_GetDevices->setEnabled(true);
    if (!savedScanButtonText.isEmpty())
        ui->B_GetDevices->setText(savedScanButtonText);

    QTableWidget *table = ui->Table;
    table->setSortingEnabled(false);
    // At plant scale the build takes longer than a window may stand still,
    // so the timers and the rest of the window are served every few
    // milliseconds; user input waits, so nothing can change the records
    // meanwhile. Nothing is drawn before the table is complete: every cell
    // put in would otherwise have the view work out what to repaint.
    table->setUpdatesEnabled(false);
    QElapsedTimer sinceServed;
    sinceServed.start();
    const auto serveNowAndThen = [&sinceServed] {
        if (sinceServed.elapsed() >= ServeInterval) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            sinceServed.start();
        }
    };
    // The old rows go in steps as well: deleting all their items at once
    // is a stall of its own.
    while (table->rowCount() > ClearStep) {
        table->setRowCount(table->rowCount() - ClearStep);
        serveNowAndThen();
    }
    table->clearContents();
    table->setRowCount(0);
    // The PC's subnets as they are now, read once for the whole table.
    pcSubnets = readPcSubnets(interfaceList);

    if (devices.isEmpty()) {
        table->setUpdatesEnabled(true);
        table->setSortingEnabled(true);
        processEventsOnce();
        searchComplete = true;
        plan->scanChanged();
        return;
    }

    orderAndNumber(&devices);

    const AddressUse index(devices);
    addressUse = &index;
    for (int i = 0; i < devices.size(); ++i) {
        fillRow(devices.at(i), i + 1);
        serveNowAndThen();
    }
    // A plant's numbers grow past the designed width ("973.L"): the halves
    // of a pair must not both read "97…".
    fitColumnToTexts(table, 0, NumberColumnWidth);
    table->setUpdatesEnabled(true);
    addressUse = nullptr;

    table->setSortingEnabled(true);
    processEventsOnce();
    searchComplete = true;
    plan->scanChanged();
}
