#pragma once

#include "plan/changeorder.h"
#include "plan/plancheck.h"
#include "plan/planfile.h"

#include <QList>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class ApplyPlanDialog;
class DeviceEngine;
class DeviceTableModel;
class DeviceTableOrder;
class QCheckBox;
class JournalRecorder;
class QDragEnterEvent;
class QDropEvent;
class QMainWindow;
class QToolButton;

// The plan in the window: the "Plan" button of the button column and its
// menu, the plan file open for this run of the tool (dropped on the window
// or chosen), its comparison with the last scan, the apply dialog and the
// as-built export. The window keeps the modules and the scan; this asks it
// for them through the window's public face.
class PlanControl : public QObject
{
    Q_OBJECT

public:
    // What the plan works with, all owned by the window and outliving this.
    struct Window
    {
        QMainWindow *window = nullptr;
        // The modules of the last scan, in table order.
        std::function<const QVector<ModuleSnapshot> &()> modules;
        // Where their commands go.
        DeviceEngine *engine = nullptr;
        // Starts a scan, as "Scan Network" does.
        std::function<void()> rescan;
        // True while a scan runs (its modules are not yet there).
        std::function<bool()> scanning;
        JournalRecorder *journal = nullptr;
        // The PC's addresses the scans use, with their interfaces.
        std::function<QList<PcSubnet>()> subnets;
        // The last scan listed this many modules of more that answered (0:
        // all of them).
        std::function<int()> cappedAt;
        // The table: its rows get the Plan column and the placeholders,
        // its order the filter.
        DeviceTableModel *model = nullptr;
        DeviceTableOrder *order = nullptr;
    };

    // Makes the "Plan" button in the window's central widget, after the
    // buttons already there, so that the column places it below them.
    explicit PlanControl(const Window &window);
    ~PlanControl() override;
    Q_DISABLE_COPY_MOVE(PlanControl)

    bool hasPlan() const { return !planPath.isEmpty(); }
    QString path() const { return planPath; }
    const Plan &plan() const { return openPlan; }
    // The comparison with the last scan, one status per planned module (in
    // the plan's order) and per found module the plan does not name;
    // found indices are into the window's modules.
    const QList<ModuleStatus> &statuses() const { return comparison; }

    // Reads the file; a plan with errors is not opened (the one open stays)
    // and its errors are shown in one box. True when it was opened.
    bool openFile(const QString &path);
    void closePlan();
    // Compares the plan with the window's modules again (after a scan).
    void scanChanged();
    // An apply run is going on: no scan may start.
    bool isApplying() const;
    // Asks a running apply to stop after the change in flight.
    void cancelApply();

protected:
    // A local file dropped anywhere on the window's table and buttons is
    // opened as a plan (the central widget takes the drops, not the window).
    bool eventFilter(QObject *watched, QEvent *event) override;

public:
    QToolButton *button() const { return planButton; }
    QCheckBox *needsWorkFilter() const { return onlyWork; }
    QMenu *menu() { return &planMenu; }

signals:
    // The plan was opened, closed, or compared anew.
    void planChanged();
    // An apply run ended (its outcomes are in the dialog).
    void applyEnded();

private:
    void chooseFile();
    void startApply();
    void chooseExportFile();
    void exportAsBuilt(const QString &path);
    void showBox(int icon, const QString &title, const QString &text);
    void updateActions();
    // The Plan column, the placeholders and the filter as the plan and the
    // comparison now are.
    void showInTable();
    void setOnlyWhatNeedsWork(bool on);
    // "Only what needs work" goes under the button column and whatever the
    // window put below it.
    void placeFilter();

    Window host;
    QToolButton *planButton = nullptr;
    QMenu planMenu;
    QAction *applyAction = nullptr;
    QAction *closeAction = nullptr;
    QString planPath;
    Plan openPlan;
    QList<ModuleStatus> comparison;
    QPointer<ApplyPlanDialog> applyDialog;
    QCheckBox *onlyWork = nullptr;
    bool tableShowsPlan = false;
    // After an undo was asked for: the apply dialog opens on the undo plan
    // once the scan after the run is in.
    bool applyAfterScan = false;
};
