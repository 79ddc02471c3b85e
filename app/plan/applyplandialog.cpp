/*
 * Shows a plan's changes in the order they are sent, followed by its refusals, and sends them to
 * the modules on worker threads from the dialog's own pool. The constructor orders the changes,
 * builds the form, lists them and starts a pre-flight. Editing the free address or ticking the
 * restarts box calls replan, which orders again and asks again. A second pre-flight waits while
 * one is still running. "Apply" runs its own pre-flight, then writes the undo file, then sends.
 * The worker reports each step through the workerSending and workerDone signals, and each future's
 * end through its watcher. The running, ran and previewDone flags decide what the form allows, and
 * the cancelled flag is shared with every worker task so it can still be read after the dialog is
 * gone.
 */
#include "app/plan/applyplandialog.h"

#include "plan/journalrecorder.h"
#include "plan/planrun.h"
#include "plan/recordcommands.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <algorithm>

namespace {

// Column indices of the change list; listChanges resizes every column before StatusColumn, so
// StatusColumn must stay last.
enum Column { StepColumn, ModuleColumn, ChangeColumn, StatusColumn };

// Used both as the check box's label and, quoted, as the restart confirmation in confirmedOptions,
// so the two always read alike.
const char AllowRestartsText[] = "Restart modules that run a software update";

QString statusOf(const ChangeOutcome &outcome)
{
    // An outcome without text shows only its state's text; otherwise the text follows in
    // parentheses, as "<state> (<text>)".
    const QString state = outcomeText(outcome.state);
    return outcome.text.isEmpty() ? state : QStringLiteral("%1 (%2)").arg(state, outcome.text);
}

} // namespace

// cancelled is shared, so worker lambdas that copied it still read a live flag after the dialog is
// deleted.
ApplyPlanDialog::ApplyPlanDialog(QWidget *parent, const Input &input)
    : QDialog(parent)
    , input(input)
    , found(input.modules)
    , cancelled(std::make_shared<std::atomic_bool>(false))
{
    setObjectName(QStringLiteral("PlanApply"));
    setWindowTitle(QStringLiteral("Apply plan"));
    setWindowModality(Qt::WindowModal);
    // The same order and refusals as the command-line tool's run.
    order = orderChanges(input.plan.modules, found, input.statuses);
    // Computed once: replan never recomputes the gateway warnings, so the visibility that
    // buildForm gives acceptWarnings stays right.
    gatewayProblems = gatewayWarnings(input.plan.modules, found, input.statuses);
    // Needed before buildForm, whose undo label shows it.
    undoPath = undoFilePath();
    // Must come before listChanges, which reads allowRestarts, and before showFindings, which
    // writes into findings.
    buildForm();
    listChanges();
    // No pre-flight result yet: the findings say the modules are being asked.
    showFindings(nullptr);
    // Emitted on the worker thread; the receiver lives on the dialog's thread, so the slots run
    // there, queued.
    connect(this, &ApplyPlanDialog::workerSending, this, &ApplyPlanDialog::changeSending);
    connect(this, &ApplyPlanDialog::workerDone, this, &ApplyPlanDialog::changeDone);
    connect(&preflightWatcher, &QFutureWatcher<Preflight>::finished, this,
            &ApplyPlanDialog::preflightEnded);
    connect(&runWatcher, &QFutureWatcher<RunResult>::finished, this, &ApplyPlanDialog::runEnded_);
    // Started last, once the watchers are connected, so its end cannot go unnoticed.
    startPreflight();
}

ApplyPlanDialog::~ApplyPlanDialog()
{
    // Only when the window goes during a run: the change in flight goes
    // through the window's engine, which goes after this.
    cancelled->store(true);
    // The run's lambdas capture this to emit signals, so no task may outlive the members; the flag
    // makes a running task stop after its change in flight.
    workers.waitForDone();
}

void ApplyPlanDialog::buildForm()
{
    auto *layout = new QVBoxLayout(this);
    heading = new QLabel(this);
    heading->setObjectName(QStringLiteral("Heading"));
    heading->setWordWrap(true);
    heading->setText(QStringLiteral("Plan: %1\nThe changes, in the order they are sent:")
                         .arg(QDir::toNativeSeparators(input.planPath)));
    layout->addWidget(heading);

    changes = new QTreeWidget(this);
    changes->setObjectName(QStringLiteral("Changes"));
    changes->setRootIsDecorated(false);
    changes->setUniformRowHeights(true);
    changes->setSelectionMode(QAbstractItemView::NoSelection);
    changes->setHeaderLabels({QStringLiteral("No."), QStringLiteral("Module"),
                              QStringLiteral("Change"), QStringLiteral("Status")});
    changes->header()->setStretchLastSection(true);
    // Stretch 3 against the findings' 1: the list takes three quarters of the spare height.
    layout->addWidget(changes, 3);

    findings = new QPlainTextEdit(this);
    findings->setObjectName(QStringLiteral("Findings"));
    findings->setReadOnly(true);
    findings->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    layout->addWidget(findings, 1);

    undoLabel = new QLabel(this);
    undoLabel->setObjectName(QStringLiteral("UndoFile"));
    undoLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    undoLabel->setWordWrap(true);
    undoLabel->setText(QStringLiteral("Undo file (written before the first change): %1")
                           .arg(QDir::toNativeSeparators(undoPath)));
    layout->addWidget(undoLabel);

    summary = new QLabel(this);
    summary->setObjectName(QStringLiteral("Summary"));
    summary->setWordWrap(true);
    layout->addWidget(summary);

    auto *parkLine = new QHBoxLayout;
    parkLine->addWidget(new QLabel(QStringLiteral("Free address for swaps:"), this));
    parkField = new QLineEdit(this);
    parkField->setObjectName(QStringLiteral("Park"));
    parkField->setPlaceholderText(QStringLiteral("none: modules that swap addresses are refused"));
    parkLine->addWidget(parkField, 1);
    layout->addLayout(parkLine);
    // editingFinished comes on Return or when the field loses focus; each time the order is worked
    // out again.
    connect(parkField, &QLineEdit::editingFinished, this, &ApplyPlanDialog::replan);

    keepGoing = new QCheckBox(
        QStringLiteral("Send what can be done when modules are refused or a change fails"), this);
    keepGoing->setObjectName(QStringLiteral("KeepGoing"));
    layout->addWidget(keepGoing);
    acceptWarnings = new QCheckBox(QStringLiteral("Send although the plan has warnings"), this);
    acceptWarnings->setObjectName(QStringLiteral("AcceptWarnings"));
    // Shown only when the plan has gateway warnings; updateApply then requires it to be ticked.
    acceptWarnings->setVisible(!gatewayProblems.isEmpty());
    layout->addWidget(acceptWarnings);
    // The command-line tool's --yes: without it, an address change to a
    // module in a software update is refused, since it restarts the module.
    allowRestarts = new QCheckBox(QString::fromLatin1(AllowRestartsText), this);
    allowRestarts->setObjectName(QStringLiteral("AllowRestarts"));
    // listChanges shows it when a change other than a name change targets a module whose software
    // update runs.
    allowRestarts->setVisible(false);
    layout->addWidget(allowRestarts);

    auto *buttons = new QHBoxLayout;
    undoButton = new QPushButton(QStringLiteral("Undo…"), this);
    undoButton->setObjectName(QStringLiteral("B_Undo"));
    // Only showRescan shows it, after a run that sent something but did not all succeed.
    undoButton->setVisible(false);
    buttons->addWidget(undoButton);
    buttons->addStretch(1);
    applyButton = new QPushButton(QStringLiteral("Apply"), this);
    applyButton->setObjectName(QStringLiteral("B_Apply"));
    // updateApply enables it once the pre-flight is done and nothing stands in the way.
    applyButton->setEnabled(false);
    buttons->addWidget(applyButton);
    cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("B_Cancel"));
    buttons->addWidget(cancelButton);
    layout->addLayout(buttons);

    connect(applyButton, &QPushButton::clicked, this, &ApplyPlanDialog::startRun);
    // reject decides: during a run it cancels, otherwise it closes the dialog.
    connect(cancelButton, &QPushButton::clicked, this, &ApplyPlanDialog::reject);
    connect(undoButton, &QPushButton::clicked, this, [this] { emit undoRequested(undoPath); });
    connect(keepGoing, &QCheckBox::toggled, this, &ApplyPlanDialog::updateApply);
    connect(acceptWarnings, &QCheckBox::toggled, this, &ApplyPlanDialog::updateApply);
    // The pre-flight's refusals depend on it.
    connect(allowRestarts, &QCheckBox::toggled, this, &ApplyPlanDialog::replan);
    resize(760, 520);
}

void ApplyPlanDialog::replan()
{
    // Once Apply is pressed the order is frozen: run outcomes are indexed by positions in
    // order.changes.
    if (running || ran)
        return;
    // Four dotted numbers, nothing the resolver would also take.
    static const QRegularExpression quad(
        QStringLiteral("^[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}$"));
    const QString text = parkField->text().trimmed();
    // An empty field leaves wanted null: no free address, and modules that swap addresses are
    // refused.
    QHostAddress wanted;
    QString interfaceName;
    parkingProblemText.clear();
    if (!text.isEmpty()) {
        // QHostAddress accepts more than dotted quads; the pattern keeps only those, and the parse
        // then rejects values such as 1.2.3.300.
        wanted = QHostAddress(text);
        if (!quad.match(text).hasMatch() || wanted.protocol() != QAbstractSocket::IPv4Protocol)
            parkingProblemText = QStringLiteral("\"%1\" is no IPv4 address").arg(text);
        else
            parkingProblemText = parkingProblem(wanted, input.subnets, &interfaceName);
    }
    // A rejected address counts as none; the non-empty problem text also keeps Apply disabled.
    if (!parkingProblemText.isEmpty())
        wanted = QHostAddress();
    parking = wanted;
    order = orderChanges(input.plan.modules, found, input.statuses, parking, interfaceName);
    // listChanges only appends rows, so the old ones go first.
    changes->clear();
    listChanges();
    showFindings(nullptr);
    // Any earlier pre-flight answered for the old order.
    previewDone = false;
    updateApply();
    // Only one pre-flight at a time: the flag makes preflightEnded drop its result and start
    // another one.
    if (preflightWatcher.isRunning())
        previewAgain = true;
    else
        startPreflight();
}

void ApplyPlanDialog::listChanges()
{
    // Changes come first and are numbered from 1, refusals after them without a number, so a
    // change's row index equals its position, which setStatus relies on.
    QList<QTreeWidgetItem *> items;
    items.reserve(order.changes.size() + order.refusals.size());
    for (int i = 0; i < order.changes.size(); ++i) {
        const PlannedChange &change = order.changes.at(i);
        items.append(new QTreeWidgetItem({QString::number(i + 1), changeModuleLabel(change, found),
                                          change.description(found.at(change.found)), QString()}));
    }
    for (const Refusal &refusal : qAsConst(order.refusals)) {
        auto *item = new QTreeWidgetItem(
            {QString(), refusal.found >= 0 ? moduleLabel(found.at(refusal.found)) : QString(),
             refusal.reason, outcomeText(ChangeOutcome::Refused)});
        item->setForeground(ChangeColumn, palette().brush(QPalette::Disabled, QPalette::Text));
        items.append(item);
    }
    changes->addTopLevelItems(items);
    // A ticked box is never hidden, so it can still be unticked after a replan removes the changes
    // that showed it.
    if (!allowRestarts->isChecked())
        allowRestarts->setVisible(std::any_of(
            order.changes.cbegin(), order.changes.cend(), [this](const PlannedChange &change) {
                return change.kind != PlannedChange::Name && found.at(change.found).swUpdateRunning;
            }));
    // Otherwise the summary is left as it is; the run fills it later.
    if (order.changes.isEmpty() && order.refusals.isEmpty())
        summary->setText(QStringLiteral("Nothing to change."));
    // The Status column is not resized: it is the header's stretched last section.
    for (int column = StepColumn; column < StatusColumn; ++column)
        changes->resizeColumnToContents(column);
}

// A null checked means the pre-flight has not answered yet.
void ApplyPlanDialog::showFindings(const Preflight *checked)
{
    QStringList lines;
    if (!parkingProblemText.isEmpty())
        lines.append(QStringLiteral("free address: %1").arg(parkingProblemText));
    for (const PlanProblem &warning : input.plan.warnings)
        lines.append(QStringLiteral("warning: %1").arg(warning.toString()));
    for (const PlanProblem &warning : qAsConst(gatewayProblems))
        lines.append(QStringLiteral("warning: %1").arg(warning.toString()));
    for (const Refusal &refusal : qAsConst(order.refusals)) {
        const QString who = refusal.found >= 0 ? moduleLabel(found.at(refusal.found)) : QString();
        lines.append(
            QStringLiteral("refused: %1%2")
                .arg(who.isEmpty() ? QString() : who + QStringLiteral(": "), refusal.reason));
    }
    if (!checked)
        lines.append(order.changes.isEmpty()
                         ? QString()
                         : QStringLiteral("Pre-flight: asking the modules whether they may be "
                                          "changed…"));
    else if (checked->passed())
        lines.append(QStringLiteral("Pre-flight: every module may be changed."));
    else
        for (const QString &reason : preflightReasons(*checked, order.changes, found))
            lines.append(QStringLiteral("pre-flight: %1").arg(reason));
    // Drops the empty placeholders so the findings have no blank lines.
    lines.removeAll(QString());
    findings->setPlainText(lines.join(QLatin1Char('\n')));
}

// The commands of a run: the modules' own, journaled as the command-line
// tool journals them.
static std::shared_ptr<RecordCommands> commandsFor(const ApplyPlanDialog::Input &input,
                                                   JournalRecorder *journal)
{
    // A null journal, as the pre-flight passes, gives commands whose questions go unjournaled; the
    // run passes the window's journal.
    return std::make_shared<RecordCommands>(input.modules, input.runner, journal);
}

ApplyOptions ApplyPlanDialog::confirmedOptions() const
{
    ApplyOptions options;
    // Keep going is left to startRun; the pre-flight never sends, so it does not need it.
    options.yes = allowRestarts->isChecked();
    options.restartConfirmation
        = QStringLiteral("\"%1\"").arg(QString::fromLatin1(AllowRestartsText));
    return options;
}

void ApplyPlanDialog::startPreflight()
{
    // Nothing to ask: counted as done so updateApply can decide, and it keeps Apply disabled since
    // there are no changes.
    if (order.changes.isEmpty()) {
        previewDone = true;
        updateApply();
        return;
    }
    // Asks the modules without sending any change; "Apply" asks again just
    // before the first change, as the command-line tool does.
    const auto commands = commandsFor(input, nullptr);
    // Copies, so the worker never reads members that a later replan changes.
    const QList<PlannedChange> planned = order.changes;
    const QVector<ModuleSnapshot> modules = found;
    ApplyOptions options = confirmedOptions();
    const std::shared_ptr<std::atomic_bool> stop = cancelled;
    // Polled by the pre-flight between questions; it reads the shared flag, never the dialog.
    options.interrupted = [stop] { return stop->load(); };
    // The lambda does not capture this, so a pre-flight may finish after the dialog has gone.
    preflightWatcher.setFuture(QtConcurrent::run(&workers, [commands, planned, modules, options] {
        return preflight(planned, modules, commands.get(), options);
    }));
}

void ApplyPlanDialog::preflightEnded()
{
    // A replan came during this pre-flight: its result is dropped and the new order is asked,
    // unless a run started or the dialog is closing.
    if (previewAgain && !running && !ran && !cancelled->load()) {
        previewAgain = false;
        startPreflight();
        return;
    }
    previewDone = true;
    // The run's future may still be running; idle means both are done.
    if (!isBusy())
        emit idle();
    // The run's own pre-flight takes over once Apply is pressed, and a closed dialog has nothing
    // to show.
    if (running || ran || cancelled->load())
        return;
    const Preflight checked = preflightWatcher.result();
    showFindings(&checked);
    updateApply();
}

void ApplyPlanDialog::updateApply()
{
    if (running || ran) {
        applyButton->setEnabled(false);
        return;
    }
    // Without gateway warnings the box is hidden and needs no tick.
    const bool warningsAccepted = gatewayProblems.isEmpty() || acceptWarnings->isChecked();
    applyButton->setEnabled(previewDone && !order.changes.isEmpty() && warningsAccepted
                            && parkingProblemText.isEmpty());
}

void ApplyPlanDialog::startRun()
{
    if (running || ran || order.changes.isEmpty())
        return;
    // Set before the future starts, so reject and cancel already treat the dialog as running.
    running = true;
    updateApply();
    // The inputs of the order are frozen for the run and given back only if nothing was sent.
    keepGoing->setEnabled(false);
    acceptWarnings->setEnabled(false);
    allowRestarts->setEnabled(false);
    parkField->setEnabled(false);
    summary->setText(QStringLiteral("Pre-flight…"));

    ApplyOptions options = confirmedOptions();
    options.keepGoing = keepGoing->isChecked();
    // This time through the journal: the run's commands are recorded.
    const auto commands = commandsFor(input, input.journal);
    const QList<PlannedChange> planned = order.changes;
    const QVector<ModuleSnapshot> modules = found;
    const bool refusedByOrder = !order.refusals.isEmpty();
    const QString undo = undoPath;
    const std::shared_ptr<std::atomic_bool> stop = cancelled;
    options.interrupted = [stop] { return stop->load(); };
    // Captures this; the destructor waits for the pool, so the dialog outlives the emit.
    options.sending = [this](int position) { emit workerSending(position); };
    runWatcher.setFuture(QtConcurrent::run(&workers, [=] {
        RunResult result;
        QElapsedTimer clock;
        clock.start();
        // Nothing goes out before every module of the run has been asked.
        result.checked = preflight(planned, modules, commands.get(), options);
        // One default outcome per change, so an interrupted run still has a status for every row.
        for (int i = 0; i < planned.size(); ++i)
            result.outcomes.append(ChangeOutcome());
        // Cancelled during the pre-flight: no undo file, nothing sent.
        if (stop->load()) {
            result.interrupted = true;
            return result;
        }
        // With keep going, refusals and a failed pre-flight do not stop the run; applyChanges
        // receives the check and works with it.
        if ((!result.checked.passed() || refusedByOrder) && !options.keepGoing) {
            result.refused = true;
            return result;
        }
        // The way back, before anything changes.
        if (!writeUndoFile(undo, undoPlan(planned, modules), &result.undoError))
            return result;
        result.outcomes
            = applyChanges(planned, modules, commands.get(), options, result.checked,
                           [this](int position, const ChangeOutcome &outcome) {
                               // The state goes as an int to cross the queued signal; changeDone
                               // turns it back.
                               emit workerDone(position, outcome.state, outcome.text, outcome.sent);
                           });
        result.interrupted = stop->load();
        result.elapsed = clock.elapsed();
        return result;
    }));
}

void ApplyPlanDialog::setStatus(int position, const QString &text)
{
    // A position with no row is ignored.
    if (QTreeWidgetItem *item = changes->topLevelItem(position))
        item->setText(StatusColumn, text);
}

void ApplyPlanDialog::changeSending(int position)
{
    summary->setText(
        QStringLiteral("Sending change %1 of %2…").arg(position + 1).arg(order.changes.size()));
    setStatus(position, QStringLiteral("sending…"));
    if (QTreeWidgetItem *item = changes->topLevelItem(position))
        changes->scrollToItem(item);
}

void ApplyPlanDialog::changeDone(int position, int state, const QString &text, bool sent)
{
    ChangeOutcome outcome;
    outcome.state = ChangeOutcome::State(state);
    outcome.text = text;
    outcome.sent = sent;
    setStatus(position, statusOf(outcome));
}

// Runs on the dialog's thread when the run's future ends, whichever way it ended.
void ApplyPlanDialog::runEnded_()
{
    const RunResult result = runWatcher.result();
    running = false;
    if (!isBusy())
        emit idle();
    // cancel disabled it while the run went on.
    cancelButton->setEnabled(true);
    // Nothing was sent: the technician may choose otherwise and try again.
    if ((result.refused || !result.undoError.isEmpty()) && !cancelled->load()) {
        keepGoing->setEnabled(true);
        acceptWarnings->setEnabled(true);
        allowRestarts->setEnabled(true);
        parkField->setEnabled(true);
        updateApply();
        if (result.refused) {
            showFindings(&result.checked);
            summary->setText(QStringLiteral("Not every module can be changed as planned: "
                                            "nothing sent (tick \"Send what can be done\" to "
                                            "send what can be)."));
        } else {
            summary->setText(QStringLiteral("The undo file could not be written: %1: nothing sent.")
                                 .arg(result.undoError));
        }
        // false: nothing was sent, so no rescan.
        emit runEnded(false);
        return;
    }
    // From here on the dialog is final: replan, startRun and updateApply refuse everything.
    ran = true;
    outcomes = result.outcomes;
    cancelButton->setText(QStringLiteral("Close"));
    updateApply();
    if (!result.checked.passed())
        showFindings(&result.checked);
    // A change never sent shows only its state, whatever text came with it.
    for (int i = 0; i < outcomes.size(); ++i)
        setStatus(i,
                  outcomes.at(i).state == ChangeOutcome::NotSent
                      ? outcomeText(ChangeOutcome::NotSent)
                      : statusOf(outcomes.at(i)));
    const RunTally tally = runTally(order, outcomes, found, result.elapsed, result.interrupted);
    anySent = tally.anySent;
    allDone = tally.allDone;
    QStringList lines {tally.summary};
    lines.append(tally.notSent);
    if (!allDone)
        lines.append(parkedLines(order, outcomes, found, parking));
    if (!allDone && anySent)
        lines.append(QStringLiteral("Scanning again… then \"Undo…\" takes the changed modules "
                                    "back to where they were."));
    else if (anySent)
        lines.append(QStringLiteral("Scanning again…"));
    summary->setText(lines.join(QLatin1Char('\n')));
    // With anySent the owner scans again, and the scan's result comes back through showRescan.
    emit runEnded(anySent);
}

void ApplyPlanDialog::showRescan(const QList<ModuleStatus> &statuses)
{
    // Before a run there is no summary to add the verdict to.
    if (!ran)
        return;
    // One counter per status value, indexed by the status itself.
    int count[5] = {0, 0, 0, 0, 0};
    for (const ModuleStatus &status : statuses)
        ++count[status.status];
    QString text = summary->text();
    // Removes the "Scanning again…" line that runEnded_ put last, with the rest of that line.
    text.replace(QRegularExpression(QStringLiteral("\nScanning again….*$")), QString());
    text += QStringLiteral("\nAfter the run: %1 as planned, %2 differ, %3 missing, %4 "
                           "unexpected, %5 in conflict.")
                .arg(count[ModuleStatus::AsPlanned])
                .arg(count[ModuleStatus::Differs])
                .arg(count[ModuleStatus::Missing])
                .arg(count[ModuleStatus::Unexpected])
                .arg(count[ModuleStatus::Conflict]);
    if (!allDone && anySent)
        text += QStringLiteral("\nThe run did not go to plan: \"Undo…\" applies the undo file.");
    summary->setText(text);
    // The way back is offered only for a run that sent something and did not go wholly to plan.
    undoButton->setVisible(!allDone && anySent);
}

void ApplyPlanDialog::cancel()
{
    // Outside a run there is nothing to stop; reject closes the dialog then.
    if (!running)
        return;
    // The worker reads this through options.interrupted and stops after the change in flight.
    cancelled->store(true);
    cancelButton->setEnabled(false);
    summary->setText(summary->text()
                     + QStringLiteral("\nCancelling: the change in flight is finished, nothing "
                                      "more is sent."));
}

void ApplyPlanDialog::reject()
{
    // During a run the dialog stays: it shows how the run ends.
    if (running) {
        cancel();
        return;
    }
    // Makes preflightEnded ignore a pre-flight still in flight and start no other.
    cancelled->store(true);
    QDialog::reject();
    // The pre-flight's questions may still be on their way: the dialog goes
    // once they are answered, never with the window waiting for them.
    if (isBusy())
        connect(this, &ApplyPlanDialog::idle, this, &QObject::deleteLater);
    else
        deleteLater();
}
