#include "app/mainwindow.h"

#include "app/aboutwindow.h"
#include "app/address/settingswindow.h"
#include "app/interfaces.h"
#include "app/messagebox.h"
#include "app/plan/plancontrol.h"
#include "app/service/extras.h"
#include "app/table/devicetablemodel.h"
#include "app/table/devicetableorder.h"
#include "app/textfit.h"
#include "app/watchevents.h"
#include "engine/tablerow.h"
#include "protocol/nx4data.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDebug>
#include <QDialog>
#include <QHeaderView>
#include <QHoverEvent>
#include <QLabel>
#include <QMessageBox>
#include <QResizeEvent>
#include <QToolButton>

#include <cstdlib>
#include <utility>

namespace {

constexpr int ColumnCount = TableColumnCount;
const int ColumnWidths[ColumnCount]
    = {NumberColumnWidth, 80, 110, 100, 80, 80, 80, 60, 75, 80, 100, 30, 90, 120, 80};

void showWarning(QWidget *window, const QString &text)
{
    openMessageBox(QMessageBox::Warning, QStringLiteral("Warning"), text, window->windowIcon(),
                   window);
}

} // namespace

MainWindow::MainWindow(QWidget *parent, const EngineTimings &timings)
    : QMainWindow(parent)
    , journal([](const QString &message) { qWarning().noquote() << message; })
    , engine(timings)
    , ui(new Ui::MainWindow)
    , closeRequests([this](WId window) {
        if (window == internalWinId() && runningChange())
            QMetaObject::invokeMethod(
                this, [this] { close(); }, Qt::QueuedConnection);
    })
{
    ui->setupUi(this);
    QCoreApplication::instance()->installNativeEventFilter(&closeRequests);
    engine.setChangeListener(&journal);
    sessionObjects.setParent(this);

    setAttribute(Qt::WA_Hover);
    tableRows = new DeviceTableModel(ui->Table);
    tableSort = new DeviceTableOrder(tableRows, ui->Table);
    ui->Table->setModel(tableSort);
    // Until the user clicks a header the rows keep the order the scan gave
    // them: the sort indicator points at no column.
    ui->Table->horizontalHeader()->setSortIndicator(-1, Qt::DescendingOrder);
    ui->Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ui->Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    ui->Table->setSelectionMode(QAbstractItemView::SingleSelection);

    for (int column = 0; column < ColumnCount; ++column)
        ui->Table->setColumnWidth(column, ColumnWidths[column]);

    PlanControl::Window planHost;
    planHost.window = this;
    planHost.modules = [this]() -> const QVector<ModuleSnapshot> & { return modules(); };
    planHost.engine = &engine;
    planHost.rescan = [this] { on_B_GetDevices_clicked(); };
    planHost.scanning = [this] { return !ui->B_GetDevices->isEnabled(); };
    planHost.journal = &journal;
    planHost.subnets = [this] {
        QList<PcSubnet> subnets;
        for (int i = 0; i < addressEntries.size(); ++i)
            subnets.append({interfaceList.value(i).name(), addressEntries.at(i).ip(),
                            addressEntries.at(i).prefixLength()});
        return subnets;
    };
    planHost.cappedAt = [this] { return cappedAt; };
    planHost.model = tableRows;
    planHost.order = tableSort;
    plan = std::make_unique<PlanControl>(planHost);
    fitButtonTexts(this);
    setupWatch();

    connect(&tableBuildWatcher, &QFutureWatcher<TableBuild>::finished, this,
            &MainWindow::tableBuilt);
    collectAddressEntries();
    setupContextMenu();
}

void MainWindow::start()
{
    // With one candidate or none there is nothing to choose.
    if (addressEntries.size() <= 1) {
        show();
        return;
    }
    // The dialog narrows both lists to the user's choice when it is
    // destroyed, after it has closed. It blocks the user's input as a modal
    // exec() would, but the start-up goes on from its signal: no event loop
    // of its own, and the window appears only once the choice is applied
    // (or the tool ends, when nothing was ticked).
    auto *dialog = new interfaces(this, &addressEntries, &interfaceList);
    dialog->setWindowModality(Qt::ApplicationModal);
    // It is the only window on the screen: closing it must not count as the
    // last window closed, which would end the tool just as its window comes.
    dialog->setAttribute(Qt::WA_QuitOnClose, false);
    connect(dialog, &interfaces::sigReady, this, &MainWindow::leaveWithoutInterfaces);
    // Queued: the signal comes from the dialog's destructor.
    connect(dialog, &interfaces::sigReady, this, &QWidget::show, Qt::QueuedConnection);
    dialog->show();
}

void MainWindow::closeOnRequest()
{
    if (close())
        QApplication::closeAllWindows();
}

MainWindow::~MainWindow()
{
    QCoreApplication::instance()->removeNativeEventFilter(&closeRequests);
    // Dialogs call back into this window when they go; let them go while
    // both still exist.
    const QList<QDialog *> dialogs = findChildren<QDialog *>(QString(), Qt::FindDirectChildrenOnly);
    for (QObject *dialog : dialogKeys.keys())
        disconnect(dialog, &QObject::destroyed, this, nullptr);
    qDeleteAll(dialogs);
    dialogKeys.clear();
    // A table build, a watch scan's comparison or a scan still running ends
    // unseen: each works on values of its own.
    const bool watchScanUntaken = watchScanPending && !watchPreparing;
    for (QFutureWatcher<ScanResult> *scan : {&scanWatcher, &watchScanWatcher}) {
        if (scan == &scanWatcher ? scanPending : watchScanUntaken)
            disconnect(scan, nullptr, this, nullptr);
    }
    delete ui;
}

void MainWindow::setServiceMode(bool on)
{
    serviceMode = on;
}

void MainWindow::collectAddressEntries()
{
    const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : all) {
        const QNetworkInterface::InterfaceFlags flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp)
            || flags.testFlag(QNetworkInterface::IsLoopBack)) {
            qDebug().nospace().noquote() << "Ignore " << interface.name();
            continue;
        }
        // An entry without a broadcast address ("" or "::") cannot be scanned.
        const QList<QNetworkAddressEntry> entries = interface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol
                && entry.broadcast().toString().size() > 6) {
                addressEntries.append(entry);
                interfaceList.append(interface);
                break;
            }
        }
    }
}

DeviceRow MainWindow::rowOf(const ModuleSnapshot &device)
{
    // While watching, a module's row shows the watch's look of it.
    if (board) {
        const int index = board->rowOf(device.key());
        if (index >= 0)
            return watchRow(board->rows().at(index), device.key(),
                            QDateTime::currentMSecsSinceEpoch());
    }
    DeviceRow row;
    row.module = device.key();
    row.texts = tableRowTexts(device);
    diagnoseDevice(device, &row.background, &row.toolTip);
    return row;
}

void MainWindow::fillRow(const ModuleSnapshot &device, int rowNumber)
{
    if (rowNumber < 1)
        return;
    tableRows->setRow(rowNumber - 1, rowOf(device));
}

int MainWindow::findDeviceByNumber(const QString &number) const
{
    const QVector<ModuleSnapshot> &held = modules();
    for (int i = 0; i < held.size(); ++i) {
        if (held.at(i).numberText == number)
            return i;
    }
    return -1;
}

int MainWindow::indexOfModule(const ModuleKey &key) const
{
    const QVector<ModuleSnapshot> &held = modules();
    for (int i = 0; i < held.size(); ++i) {
        if (held.at(i).key() == key)
            return i;
    }
    return -1;
}

void MainWindow::freeModules()
{
    tableRows->forgetModules();
    devices.clear();
}

void MainWindow::takeResult(const ModuleKey &module, const CommandResult &result)
{
    // Every dialog open on the module goes on from what it learned, as the
    // table does: a service window's keep-alive goes to the address the
    // address dialog just gave, and the address dialog checks against the
    // protocol address the service window just set.
    for (settingswindow *dialog : findChildren<settingswindow *>())
        dialog->learn(module, result);
    for (Extras *dialog : findChildren<Extras *>())
        dialog->learn(module, result);
    if (board) {
        board->takeResult(module, result);
        return;
    }
    const int index = indexOfModule(module);
    if (index >= 0)
        devices[index].apply(result);
}

QVector<ModuleSnapshot> MainWindow::heldModules() const
{
    if (!board)
        return devices;
    // While watching, the modules the last scan heard: a gone row's module
    // did not answer, so its address is not in use.
    QVector<ModuleSnapshot> answering;
    const QVector<WatchBoard::Row> &rows = board->rows();
    for (int i = 0; i < rows.size(); ++i) {
        if (!rows.at(i).gone)
            answering.append(board->modules().at(i));
    }
    return answering;
}

DialogContext MainWindow::dialogContext()
{
    DialogContext context;
    context.engine = &engine;
    context.holder = this;
    context.shared = &dialogState;
    context.sessionOwner = &sessionObjects;
    context.serviceMode = serviceMode;
    return context;
}

void MainWindow::leaveWithoutInterfaces()
{
    // Nothing chosen to scan on: there is nothing this tool can do.
    if (addressEntries.isEmpty())
        std::exit(0);
}

void MainWindow::SettingsWindowClosed()
{
    ui->B_ChangeAddress->setEnabled(true);
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    layOut();
    QMainWindow::resizeEvent(event);
}

void MainWindow::layOut()
{
    QTableView *table = ui->Table;
    // The watch's event pane, once shown, takes the lower part.
    const int paneRoom = watchEvents && !watchEvents->isHidden() ? WatchPaneRoom : 0;
    table->resize(width() - ui->B_GetDevices->width() - 60, height() - table->y() - 50 - paneRoom);
    placeScanStatusLine();

    const int x = table->x() + table->width() + 20;
    int y = table->y();
    // Only the window's own button column: dialogs parented to the window
    // have tool buttons too.
    const QList<QToolButton *> buttons
        = ui->centralWidget->findChildren<QToolButton *>(QString(), Qt::FindDirectChildrenOnly);
    for (QToolButton *button : buttons) {
        button->move(x, y);
        y = button->y() + button->height() + 10;
    }
    placeWatchWidgets();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // A plan run works on the modules: it is cancelled as its own Cancel
    // does, and the window closes once the change in flight has ended.
    if (plan->isApplying()) {
        event->ignore();
        plan->cancelApply();
        if (!closeAfterChange) {
            closeAfterChange = true;
            connect(plan.get(), &PlanControl::applyEnded, this, &QWidget::close,
                    Qt::QueuedConnection);
        }
        QLabel *line = scanStatusLine();
        line->setText(QStringLiteral("A plan run is being cancelled: the window closes when the "
                                     "change in flight has ended."));
        placeScanStatusLine();
        line->show();
        return;
    }
    // The change's result (did the module take the address?) is what the
    // user must see: the window closes once it has been shown. Dialogs of
    // the service windows count too.
    if (settingswindow *dialog = runningChange()) {
        event->ignore();
        if (!closeAfterChange) {
            closeAfterChange = true;
            connect(dialog, &settingswindow::changeEnded, this, &QWidget::close,
                    Qt::QueuedConnection);
        }
        QLabel *line = scanStatusLine();
        line->setText(QStringLiteral("An address change is running: the window closes when it "
                                     "has ended."));
        placeScanStatusLine();
        line->show();
        return;
    }
    QMainWindow::closeEvent(event);
}

settingswindow *MainWindow::runningChange() const
{
    const QList<settingswindow *> dialogs = findChildren<settingswindow *>();
    for (settingswindow *dialog : dialogs) {
        if (dialog->isChanging())
            return dialog;
    }
    return nullptr;
}

bool MainWindow::event(QEvent *event)
{
    if (event->type() == QEvent::HoverMove) {
        highlightRowAt(static_cast<QHoverEvent *>(event)->posF().toPoint());
        return true;
    }
    return QMainWindow::event(event);
}

void MainWindow::highlightRowAt(const QPoint &windowPos)
{
    if (!searchComplete)
        return;
    QTableView *table = ui->Table;
    if (windowPos.isNull())
        return;
    const QPoint inTable = table->mapFrom(this, windowPos);
    if (inTable.isNull())
        return;
    const QPoint inViewport = table->viewport()->mapFrom(table, inTable);
    if (inViewport.isNull())
        return;

    // The model draws the row in the highlight colour; its own colour stays
    // with the row, wherever a sort moves it.
    const QModelIndex index = table->indexAt(inViewport);
    tableRows->setHighlightedRow(index.isValid() ? tableSort->tableRow(index.row()) : -1);
}

int MainWindow::selectedDevice()
{
    if (!ui->B_GetDevices->isEnabled()) {
        showWarning(this, QStringLiteral("Please wait until the search is complete!"));
        return -1;
    }
    const QModelIndexList selected = ui->Table->selectionModel()->selectedIndexes();
    if (selected.size() / tableSort->columnCount() != 1) {
        showWarning(this, QStringLiteral("No Item selected!"));
        return -1;
    }
    const std::optional<ModuleKey> module
        = tableRows->moduleAt(tableSort->tableRow(selected.constFirst().row()));
    const int index = module ? indexOfModule(*module) : -1;
    if (index < 0)
        showWarning(this, QStringLiteral("No Item selected!"));
    return index;
}

void MainWindow::on_B_ChangeAddress_clicked()
{
    const int index = selectedDevice();
    if (index < 0)
        return;
    // One address dialog at a time; it gives the button back from its
    // destructor. It works on a copy of the module: a scan or a watch may
    // replace the window's value meanwhile.
    ui->B_ChangeAddress->setEnabled(false);
    const ModuleSnapshot &device = modules().at(index);
    const quint64 key = tableRows->keyOf(device.key());
    auto *dialog = new settingswindow(this, device, nullptr, dialogContext());
    trackDialog(dialog, key);
    connect(dialog, &settingswindow::sortTable, this, &MainWindow::SortTable);
    connect(dialog, &settingswindow::finished, this, &MainWindow::SettingsWindowClosed);
    dialog->show();
}

void MainWindow::on_B_About_clicked()
{
    // The window enables the button again from its destructor, so there is
    // never more than one.
    ui->B_About->setEnabled(false);
    auto *about = new AboutWindow(this);
    connect(about, &QObject::destroyed, ui->B_About, [this] { ui->B_About->setEnabled(true); });
    about->show();
}

void MainWindow::on_B_Extras_clicked()
{
    const int index = selectedDevice();
    if (index < 0)
        return;
    const ModuleSnapshot &device = modules().at(index);
    const quint64 key = tableRows->keyOf(device.key());
    auto *extras = new Extras(this, device, dialogContext());
    trackDialog(extras, key);
    extras->show();
}
