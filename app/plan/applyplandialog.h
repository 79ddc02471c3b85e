#pragma once

#include "plan/changeorder.h"
#include "plan/planapply.h"
#include "plan/planfile.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QList>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <memory>

class CommandRunner;
class JournalRecorder;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

// "Apply plan…": the changes the plan needs, in the order they are sent
// and with the refusals, the pre-flight's findings and the undo file's name;
// "Apply" sends them through the modules' commands, each change's status
// shown as it happens. The commands run on a worker thread (each blocks
// until its module answered), the dialog continues from the worker's
// signals and its future: the window never waits.
//
// "Cancel" during a run is the command-line tool's interrupt: the change in
// flight is finished and journaled, nothing more is sent. The run works on
// copies of the modules.
class ApplyPlanDialog : public QDialog
{
    Q_OBJECT

public:
    struct Input
    {
        QString planPath;
        Plan plan;
        QVector<ModuleSnapshot> modules; // the window's, in table order
        CommandRunner *runner = nullptr; // where their commands go
        QList<ModuleStatus> statuses; // the plan against these modules
        JournalRecorder *journal = nullptr;
        QList<PcSubnet> subnets; // where a free address for swaps may lie
    };

    ApplyPlanDialog(QWidget *parent, const Input &input);
    // A run still going is cancelled and its change in flight awaited.
    ~ApplyPlanDialog() override;
    Q_DISABLE_COPY_MOVE(ApplyPlanDialog)

    bool isRunning() const { return running; }
    // A worker still talks to the modules (the pre-flight, a run): no scan
    // may start.
    // (The futures, not their watchers: a watcher learns of its future's
    // start only later, through the event loop.)
    bool isBusy() const
    {
        return preflightWatcher.future().isRunning() || runWatcher.future().isRunning();
    }
    // The pre-flight's findings are shown: "Apply" may be pressed.
    bool hasPreflight() const { return previewDone; }
    bool hasRun() const { return ran; }
    void cancel();
    QString undoFile() const { return undoPath; }
    // The scan after the run is in: its verdict, and the way back.
    void showRescan(const QList<ModuleStatus> &statuses);

signals:
    // The run ended; anySent: something went to a module, the plant must
    // be scanned again.
    void runEnded(bool anySent);
    void undoRequested(const QString &undoPath);
    // No worker talks to the modules any more.
    void idle();
    // From the worker thread, delivered queued on the dialog's: a change
    // goes out, a change ended.
    void workerSending(int position);
    void workerDone(int position, int state, const QString &text, bool sent);

protected:
    void reject() override;

private:
    struct RunResult
    {
        Preflight checked;
        QList<ChangeOutcome> outcomes;
        bool refused = false; // the pre-flight stopped the run: nothing sent
        QString undoError; // the undo file could not be written: nothing sent
        bool interrupted = false;
        qint64 elapsed = 0;
    };

    void buildForm();
    // The order again, with the free address as the field now says.
    void replan();
    // The options the check boxes give (keep going aside).
    ApplyOptions confirmedOptions() const;
    void listChanges();
    void startPreflight();
    void preflightEnded();
    void startRun();
    void runEnded_();
    void changeSending(int position);
    void changeDone(int position, int state, const QString &text, bool sent);
    void setStatus(int position, const QString &text);
    void showFindings(const Preflight *checked);
    void updateApply();

    const Input input;
    QVector<ModuleSnapshot> found;
    ChangeOrder order;
    QList<PlanProblem> gatewayProblems;
    QString undoPath;
    std::shared_ptr<std::atomic_bool> cancelled;
    // The pre-flight and the run wait for the modules here, never on the
    // window's thread: a pool of the dialog's own, so that waiting for it
    // at the end cannot pull a task that has not started yet onto this
    // thread, as waiting on a future of Qt's shared pool would.
    QThreadPool workers;
    QFutureWatcher<Preflight> preflightWatcher;
    QFutureWatcher<RunResult> runWatcher;
    QList<ChangeOutcome> outcomes;
    bool previewDone = false;
    bool previewAgain = false; // the order changed while the pre-flight asked
    QHostAddress parking;
    QString parkingProblemText;
    bool running = false;
    bool ran = false;
    bool anySent = false;
    bool allDone = false;

    QLabel *heading = nullptr;
    QTreeWidget *changes = nullptr;
    QPlainTextEdit *findings = nullptr;
    QLabel *undoLabel = nullptr;
    QLabel *summary = nullptr;
    QLineEdit *parkField = nullptr;
    QCheckBox *keepGoing = nullptr;
    QCheckBox *acceptWarnings = nullptr;
    QCheckBox *allowRestarts = nullptr;
    QPushButton *applyButton = nullptr;
    QPushButton *cancelButton = nullptr;
    QPushButton *undoButton = nullptr;
};
