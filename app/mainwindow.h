#pragma once

#include "app/closerequests.h"
#include "app/dialogcontext.h"
#include "app/table/devicetablemodel.h"
#include "app/watchboard.h"
#include "engine/deviceengine.h"
#include "plan/journalrecorder.h"

#include <QColor>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QMenu>
#include <QNetworkAddressEntry>
#include <QNetworkInterface>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <memory>

class AddressUse;
class DeviceTableOrder;
class PlanControl;
class QCheckBox;
class QLabel;
class QSpinBox;
class WatchEventList;
class settingswindow;

namespace Ui {
class MainWindow;
}

// The tool's only top-level window: the device table of the last scan and
// the buttons every function starts from. Its members are spread over files:
// mainwindow.cpp (window, table, dialogs), export.cpp (CSV export and context
// menu), mainwindowscan.cpp (the scan's start and the table build),
// rowdiagnosis.cpp (row colours), scanstatus.cpp (the line under the
// table) and mainwindowwatch.cpp (watching: scans again and again, the table
// updated in place). The table is a view of table/devicetablemodel.h's rows
// in table/devicetableorder.h's order. The device engine beneath it owns the
// socket, runs the scan and the commands. The window holds the modules of the
// last scan as values, in table order; each dialog works on a copy of its
// own and hands back what its commands learned (ModuleHolder).
class MainWindow : public QMainWindow, private ModuleHolder
{
    Q_OBJECT

public:
    // timings: the engine's; only tests pass other than the defaults.
    explicit MainWindow(QWidget *parent = nullptr, const EngineTimings &timings = {});
    ~MainWindow() override;
    Q_DISABLE_COPY_MOVE(MainWindow)

    // Shows the window, after asking which interfaces to scan on when there
    // is more than one candidate; returns at once. Called once, after the
    // service mode is set.
    void start();
    // For a termination signal: closes as the title bar's button does, so
    // that an address change in progress holds the close until it has ended
    // (closing its dialog or wait box would cut it off); once the window has
    // closed, any box still open goes too.
    void closeOnRequest();

    void setServiceMode(bool on);
    bool isServiceMode() const { return serviceMode; }

    // Writes a module into the table row before rowNumber (1-based), after
    // growing the table to rowNumber rows (the rows in between show no
    // cells).
    void fillRow(const ModuleSnapshot &device, int rowNumber);
    // The row a module's table row shows: texts, colour and tool tip.
    DeviceRow rowOf(const ModuleSnapshot &device);
    // Index in the modules of the first whose numberText is number, or -1.
    // Numbers are not unique (a pair with equal slots, modules without an
    // address); rows find their module by its key.
    int findDeviceByNumber(const QString &number) const;
    // Index in the modules of the one with that key, or -1.
    int indexOfModule(const ModuleKey &key) const;
    // What a dialog of this window works with besides its module.
    DialogContext dialogContext();

    // Colour and tool tip of a row (diagnose() in the window's colours,
    // against the modules of the last scan); colour is left alone when
    // nothing applies.
    void diagnoseDevice(const ModuleSnapshot &device, QColor *colour, QString *text);
    bool isInPcSubnet(const QHostAddress &address);

    // The modules of the last scan, in table order once the table is built;
    // while the watch's board is there, its modules (their newest answers,
    // in its row order).
    const QVector<ModuleSnapshot> &modules() const { return board ? board->modules() : devices; }
    const QList<QNetworkAddressEntry> &selectedAddressEntries() const { return addressEntries; }
    // The engine the modules' commands go to.
    DeviceEngine &deviceEngine() { return engine; }
    // The table's rows and the order the view shows them in.
    DeviceTableModel *tableModel() const { return tableRows; }
    DeviceTableOrder *tableOrder() const { return tableSort; }
    // The plan open in this run of the tool, its button and its dialogs.
    PlanControl &planControl() { return *plan; }

    bool isWatching() const { return watching; }
    // Height the watch's event pane takes from the table, with its gap.
    static constexpr int WatchPaneRoom = 180;
    // The rows of the watch since the last manual scan; null before one.
    const WatchBoard *watchBoard() const { return board.get(); }

signals:
    // A watch scan's result is in the table (the events pane, the dialogs'
    // notices).
    void watchScanTaken();

public slots:
    void SortTable();
    void SettingsWindowClosed();
    void on_B_GetDevices_clicked();

protected:
    void resizeEvent(QResizeEvent *event) override;
    // While an address change polls its module, a close waits for its end.
    void closeEvent(QCloseEvent *event) override;
    // The address dialog changing its module now, or null; dialogs of the
    // service windows count too.
    settingswindow *runningChange() const;
    bool event(QEvent *event) override;

private slots:
    void on_B_ChangeAddress_clicked();
    void on_B_About_clicked();
    void on_B_About_2_clicked();
    // Writes the table as shown to the file the export dialog gave.
    void exportTable(const QString &fileName);
    void on_B_Extras_clicked();
    void copyCellToClipboard();
    void openBrowser();
    void on_Table_customContextMenuRequested(const QPoint &pos);

private:
    // Index in the modules of the selected row's, after the scan-running and
    // selection checks (each shows its warning box); -1 when either fails.
    int selectedDevice();
    // Lets the modules go; the rows still shown then name none.
    void freeModules();
    void highlightRowAt(const QPoint &windowPos);
    void setupContextMenu();
    // ModuleHolder, for the dialogs.
    QVector<ModuleSnapshot> heldModules() const override;
    void takeResult(const ModuleKey &module, const CommandResult &result) override;
    void rebuildTable() override { SortTable(); }
    // Ends the tool when the interface dialog left nothing to scan on.
    void leaveWithoutInterfaces();
    void collectAddressEntries();
    void scanFinished();
    // The scan's rows are made: they and its modules become the table.
    void tableBuilt();
    // The table's rows, in one reset; the button column and sorting back.
    void showRows(QVector<DeviceRow> rows);
    // The line under the table after a scan that found nothing
    // (app/scanstatus.cpp).
    QLabel *scanStatusLine();
    void placeScanStatusLine();
    void clearScanStatus();
    void showEmptyScanCause(bool portTaken);
    void showScanCapped(int moduleCap);
    void showWatchLink(const QStringList &withoutLink);

    // Watching (app/mainwindowwatch.cpp).
    void setupWatch();
    void setWatching(bool on);
    // Ends the watch for a manual scan: its rows and marks go with the
    // modules, a watch scan under way is dropped when it ends.
    void endWatch();
    void startWatchScan();
    void watchScanFinished();
    void watchScanPrepared();
    // Frees the turn and, while watching, times the next scan.
    void watchScanDone();
    void applyWatchScan(const WatchBoard::Scan &scan);
    QList<Diagnosis> diagnosesOf(const QVector<ModuleSnapshot> &modules);
    // The table row of a watched module: its texts, finding and marks.
    static DeviceRow watchRow(const WatchBoard::Row &row, const ModuleKey &module, qint64 now);
    // key: of the row that showed the module when the dialog was asked for.
    void trackDialog(QWidget *dialog, quint64 key);
    void untrackDialog(QObject *dialog);
    void updateModuleNotices();
    void placeWatchWidgets();
    // Places the table, the button column and the watch's widgets.
    void layOut();

    // Declared first, so they go last: the modules' commands and the
    // dialogs on them need the engine until they are gone, and the engine
    // tells the journal of every change it sends.
    JournalRecorder journal;
    DeviceEngine engine;
    SharedDialogState dialogState;
    // Parent of what outlives a dialog but not the window (service-file
    // downloads); goes before the engine.
    QObject sessionObjects;
    QFutureWatcher<ScanResult> scanWatcher;
    bool scanPending = false; // started, its modules not yet taken
    // A scan's modules in table order and their rows, made on a pool thread.
    struct TableBuild
    {
        QVector<ModuleSnapshot> modules;
        QVector<DeviceRow> rows;
    };
    QFutureWatcher<TableBuild> tableBuildWatcher;
    // The scan whose rows are being made (without its modules, which the
    // build holds).
    ScanResult builtScan;
    bool tableBuildPending = false;
    QVector<ModuleSnapshot> devices;
    QString savedScanButtonText;
    QList<QNetworkAddressEntry> addressEntries;
    QList<QNetworkInterface> interfaceList;
    Ui::MainWindow *ui = nullptr;
    DeviceTableModel *tableRows = nullptr;
    DeviceTableOrder *tableSort = nullptr;
    std::unique_ptr<PlanControl> plan;
    QMenu contextMenu;
    // The module (its key in the table model) and column the context menu
    // was opened on; its actions find the row again, as a rebuild may come
    // while the menu is open.
    quint64 contextModule = 0;
    int contextColumn = -1;
    bool serviceMode = false;
    bool searchComplete = false;
    bool closeAfterChange = false;
    // The title bar's close while the wait box of a change blocks this
    // window: Qt would drop it.
    WindowCloseRequests closeRequests;
    // The last scan listed this many modules of more that answered; 0 when
    // it listed all.
    int cappedAt = 0;

    // The PC's IPv4 subnets, read once per table build for isInPcSubnet.
    QList<QNetworkAddressEntry> pcSubnets;
    // The addresses the modules use, while SortTable builds the table.
    const AddressUse *addressUse = nullptr;

    // The watch: from its start to the next manual scan it holds the
    // modules, devices none.
    std::unique_ptr<WatchBoard> board;
    // The key of the row that showed each open dialog's module when the
    // dialog was asked for: the row that shows the module's newest answer
    // while watching.
    QHash<QObject *, quint64> dialogKeys;
    QFutureWatcher<ScanResult> watchScanWatcher;
    // The scan compared and its rows' texts made on a pool thread, so that
    // the window's thread only updates the rows that differ.
    QFutureWatcher<WatchBoard::Scan> watchPrepWatcher;
    bool watchPreparing = false;
    bool watching = false;
    // The scan status line says that a watched interface has no link.
    bool linkNoticeShown = false;
    // The interfaces without link when the watch scan under way started.
    QStringList watchScanUnlinked;
    bool watchScanPending = false;
    // Counts the watch's ends: a scan started before the last end is dropped.
    int watchGeneration = 0;
    int watchScanGeneration = 0;
    qint64 watchScanStart = 0;
    QElapsedTimer watchClock;
    QTimer watchTimer;
    QCheckBox *watchBox = nullptr;
    QSpinBox *watchInterval = nullptr;
    WatchEventList *watchEvents = nullptr;
};
