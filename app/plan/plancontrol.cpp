/*
 * Adds a Plan button and a filter check box to the window's central widget, with a menu to open,
 * apply, export and close a plan. An opened plan is compared with the host's scanned modules, and
 * each module's verdict is shown in the table's plan column, with placeholder rows for the
 * comparison's missing modules. scanChanged must be called after each scan: it compares again,
 * passes the result to an apply dialog that has run, and may start an apply. startApply keeps at
 * most one ApplyPlanDialog, disables the scan button until the dialog reports idle, and asks the
 * host to rescan after a run that sent something. The event filter takes single-file drops on the
 * central widget and places the filter box after the table moves or resizes.
 */
#include "app/plan/plancontrol.h"

#include "app/plan/applyplandialog.h"
#include "app/plan/planerrors.h"
#include "app/plan/planverdicts.h"
#include "app/table/devicetablemodel.h"
#include "app/table/devicetableorder.h"
#include "engine/deviceengine.h"
#include "plan/planrun.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QMainWindow>
#include <QMessageBox>
#include <QMimeData>
#include <QSaveFile>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <functional>

namespace {

// Shared by the open and export dialogs.
const QString PlanFilter = QStringLiteral("Plan (*.csv);;All Files (*)");

// The one local file of a drag, or an empty text.
QString droppedFile(const QMimeData *mime)
{
    // Two files, or none, give an empty text; so does a link that is not a local file.
    if (!mime || !mime->hasUrls() || mime->urls().size() != 1)
        return {};
    const QUrl url = mime->urls().constFirst();
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

} // namespace

PlanControl::PlanControl(const Window &window)
    : host(window)
{
    QWidget *column = host.window->centralWidget();
    // As the five buttons of the form: the window's resize lays out every
    // tool button of its central widget in a column, in creation order.
    planButton = new QToolButton(column);
    planButton->setObjectName(QStringLiteral("B_Plan"));
    // A starting place only: the window's resize moves it into the button column.
    planButton->setGeometry(1100, 460, 101, 41);
    QFont font = planButton->font();
    font.setPointSize(10);
    font.setBold(false);
    font.setKerning(true);
    planButton->setFont(font);
    planButton->setMouseTracking(true);
    planButton->setStyleSheet(QStringLiteral("selection-color: rgb(255, 100, 10);"));
    planButton->setText(QStringLiteral("Plan"));
    planButton->show();
    column->setAcceptDrops(true);
    // Drags and drops on the central widget are handled in eventFilter.
    column->installEventFilter(this);

    // Two lines: the column is as narrow as its buttons.
    onlyWork = new QCheckBox(QStringLiteral("Only what\nneeds work"), column);
    onlyWork->setObjectName(QStringLiteral("OnlyNeedsWork"));
    onlyWork->setToolTip(QStringLiteral("Hides the modules that are as planned"));
    // showInTable shows it once a plan is in the table.
    onlyWork->hide();
    connect(onlyWork, &QCheckBox::toggled, this, &PlanControl::setOnlyWhatNeedsWork);
    // The window lays out its table and column on a resize; the filter goes
    // below them once it has.
    if (auto *table = column->findChild<QAbstractItemView *>(QStringLiteral("Table")))
        table->installEventFilter(this);

    planMenu.setObjectName(QStringLiteral("PlanMenu"));
    planMenu.addAction(QStringLiteral("Open plan…"), this, &PlanControl::chooseFile)
        ->setObjectName(QStringLiteral("OpenPlan"));
    applyAction = planMenu.addAction(QStringLiteral("Apply plan…"), this, &PlanControl::startApply);
    applyAction->setObjectName(QStringLiteral("ApplyPlan"));
    planMenu.addAction(QStringLiteral("Export as-built…"), this, &PlanControl::chooseExportFile)
        ->setObjectName(QStringLiteral("ExportAsBuilt"));
    closeAction = planMenu.addAction(QStringLiteral("Close plan"), this, &PlanControl::closePlan);
    closeAction->setObjectName(QStringLiteral("ClosePlan"));
    // No plan is open yet, so apply and close start disabled.
    updateActions();
    // popup, not exec: the menu must not run an event loop of its own.
    connect(planButton, &QToolButton::clicked, this, [this] {
        updateActions();
        // Actions are refreshed just before the menu opens below the button.
        planMenu.popup(planButton->mapToGlobal(QPoint(0, planButton->height())));
    });
}

PlanControl::~PlanControl() = default;

void PlanControl::updateActions()
{
    applyAction->setEnabled(hasPlan());
    closeAction->setEnabled(hasPlan());
}

bool PlanControl::openFile(const QString &path)
{
    // Returns whether the plan opened; the undo path uses that to decide whether to apply.
    const Plan read = readPlanFile(path);
    if (!read.isValid()) {
        // Nothing of it is used: the plan open before stays open.
        auto *box = new PlanErrors(host.window, QDir::toNativeSeparators(path), read.errors);
        box->open();
        return false;
    }
    planPath = path;
    openPlan = read;
    updateActions();
    // Compared at once with the modules of the last scan.
    scanChanged();
    return true;
}

void PlanControl::closePlan()
{
    // A worker still talks to the modules: the plan stays, and so does its dialog.
    if (applyDialog && applyDialog->isBusy())
        return;
    delete applyDialog;
    planPath.clear();
    openPlan = Plan();
    comparison.clear();
    updateActions();
    showInTable();
    emit planChanged();
}

void PlanControl::scanChanged()
{
    if (!hasPlan())
        return;
    comparison = comparePlan(openPlan.modules, host.modules());
    showInTable();
    emit planChanged();
    // Only after a run: the rescan that follows it becomes the dialog's verdict.
    if (applyDialog && applyDialog->hasRun())
        applyDialog->showRescan(comparison);
    // Reset before startApply, so the request is served once.
    if (applyAfterScan) {
        applyAfterScan = false;
        startApply();
    }
}

bool PlanControl::isApplying() const
{
    return applyDialog && applyDialog->isBusy();
}

void PlanControl::cancelApply()
{
    if (applyDialog)
        applyDialog->cancel();
}

bool PlanControl::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != host.window->centralWidget()) {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Move)
            QTimer::singleShot(0, this, &PlanControl::placeFilter);
        return QObject::eventFilter(watched, event);
    }
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
        auto *drag = static_cast<QDragMoveEvent *>(event);
        // A drag is accepted only for one local file and never while an apply is busy; the event
        // is consumed either way.
        if (!droppedFile(drag->mimeData()).isEmpty() && !isApplying())
            drag->acceptProposedAction();
        return true;
    }
    if (event->type() == QEvent::Drop) {
        auto *drop = static_cast<QDropEvent *>(event);
        const QString path = droppedFile(drop->mimeData());
        // Consumed even when refused, so the central widget gets no drop of its own.
        if (!path.isEmpty() && !isApplying()) {
            drop->acceptProposedAction();
            openFile(path);
        }
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void PlanControl::chooseFile()
{
    auto *dialog = new QFileDialog(host.window, QStringLiteral("Open plan"), QString(), PlanFilter);
    dialog->setObjectName(QStringLiteral("PlanFileDialog"));
    // open, not exec, with WA_DeleteOnClose: no nested event loop, and the dialog frees itself.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &path) {
        if (!path.isEmpty())
            openFile(path);
    });
    dialog->open();
}

void PlanControl::showBox(int icon, const QString &title, const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Icon(icon), title, text, QMessageBox::Ok, host.window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void PlanControl::startApply()
{
    // One apply dialog at a time, and only with a plan open.
    if (!hasPlan() || applyDialog)
        return;
    if (host.scanning()) {
        showBox(QMessageBox::Warning, QStringLiteral("Warning"),
                QStringLiteral("Please wait until the search is complete!"));
        return;
    }
    if (host.modules().isEmpty()) {
        showBox(QMessageBox::Warning, QStringLiteral("Warning"),
                QStringLiteral("No module found."));
        return;
    }
    // The pre-flight holds every target address against the scan: one that
    // listed only part of what answered cannot tell who holds them.
    if (host.cappedAt && host.cappedAt() > 0) {
        showBox(QMessageBox::Warning, QStringLiteral("Warning"),
                QStringLiteral("The scan listed only %1 modules of more that answered: nothing "
                               "sent.")
                    .arg(host.cappedAt()));
        return;
    }
    ApplyPlanDialog::Input input;
    input.planPath = planPath;
    input.plan = openPlan;
    // The dialog keeps its own copies of the modules and of the comparison.
    input.modules = host.modules();
    input.runner = host.engine;
    input.statuses = comparison;
    input.journal = host.journal;
    input.subnets = host.subnets();
    applyDialog = new ApplyPlanDialog(host.window, input);
    // While the dialog's workers talk to the modules, no scan may replace
    // the modules the plan was compared with.
    QToolButton *scanButton = host.window->findChild<QToolButton *>(QStringLiteral("B_GetDevices"));
    // The button may be absent; the lambda below checks it again.
    if (scanButton)
        scanButton->setEnabled(false);
    // The dialog emits idle when neither its pre-flight nor its run is busy any more.
    connect(applyDialog, &ApplyPlanDialog::idle, this, [scanButton] {
        if (scanButton)
            scanButton->setEnabled(true);
    });
    // A rescan, only if something went to a module, ends in scanChanged and so in showRescan.
    connect(applyDialog, &ApplyPlanDialog::runEnded, this, [this](bool anySent) {
        emit applyEnded();
        if (anySent)
            host.rescan();
    });
    connect(applyDialog, &ApplyPlanDialog::undoRequested, this, [this](const QString &undo) {
        // From the dialog's own button: it goes once that has returned.
        ApplyPlanDialog *done = applyDialog;
        applyDialog = nullptr;
        done->hide();
        done->deleteLater();
        // The undo file is opened as a plan; with applyDialog cleared, startApply builds a new
        // dialog for it.
        if (openFile(undo))
            startApply();
    });
    applyDialog->open();
}

void PlanControl::chooseExportFile()
{
    auto *dialog
        = new QFileDialog(host.window, QStringLiteral("Export as-built"), QString(), PlanFilter);
    dialog->setObjectName(QStringLiteral("AsBuiltFileDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(QStringLiteral("csv"));
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &path) {
        if (!path.isEmpty())
            exportAsBuilt(path);
    });
    dialog->open();
}

void PlanControl::exportAsBuilt(const QString &path)
{
    if (host.scanning()) {
        showBox(QMessageBox::Warning, QStringLiteral("Warning"),
                QStringLiteral("Please wait until the search is complete!"));
        return;
    }
    const QVector<ModuleSnapshot> &found = host.modules();
    if (found.isEmpty()) {
        showBox(QMessageBox::Warning, QStringLiteral("Warning"),
                QStringLiteral("No module found."));
        return;
    }
    QStringList notes;
    const QByteArray bytes = writePlan(asBuilt(found, &notes));
    QSaveFile file(path);
    // QSaveFile replaces the target only on commit, so a failed or short write leaves the earlier
    // file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        showBox(QMessageBox::Information, QStringLiteral("Unable to open file"),
                file.errorString());
        return;
    }
    // asBuilt's notes are shown only when there are any, each with an "as built: " prefix.
    if (!notes.isEmpty()) {
        for (QString &note : notes)
            note.prepend(QStringLiteral("as built: "));
        showBox(QMessageBox::Information, QStringLiteral("Export as-built"),
                notes.join(QLatin1Char('\n')));
    }
}

void PlanControl::showInTable()
{
    DeviceTableModel *model = host.model;
    if (!model)
        return;
    if (!hasPlan()) {
        // Never touched without a plan: the table stays as it always was.
        if (!tableShowsPlan)
            return;
        tableShowsPlan = false;
        onlyWork->setChecked(false);
        onlyWork->hide();
        // Every row's plan cells are cleared, and the empty list removes the placeholder rows.
        model->setPlanCells(
            [](DeviceRow *row) {
                row->planText.clear();
                row->planForeground = QColor();
                row->planToolTip.clear();
            },
            {});
        model->setPlanColumnShown(false);
        return;
    }
    const QVector<ModuleSnapshot> &modules = host.modules();
    // Maps a module's key to its index in host.modules, the index that verdicts uses.
    QHash<ModuleKey, int> foundIndex;
    foundIndex.reserve(modules.size());
    for (int i = 0; i < modules.size(); ++i)
        foundIndex.insert(modules.at(i).key(), i);
    const QVector<PlanVerdict> verdicts
        = verdictsOfFound(comparison, openPlan.modules, modules.size());
    QVector<DeviceRow> placeholders;
    const QList<PlaceholderRow> missing = placeholderRows(comparison, openPlan.modules);
    placeholders.reserve(missing.size());
    for (const PlaceholderRow &row : missing) {
        DeviceRow placeholder;
        placeholder.texts = row.cells;
        placeholder.toolTip = row.verdict.toolTip;
        placeholder.planText = row.verdict.text;
        placeholder.planForeground = row.verdict.colour;
        placeholder.planToolTip = row.verdict.toolTip;
        placeholders.append(placeholder);
    }
    model->setPlanCells(
        [&](DeviceRow *row) {
            // A row without a module, or with a key no longer among the modules, gets an empty
            // verdict.
            const int i = row->module ? foundIndex.value(*row->module, -1) : -1;
            const PlanVerdict verdict = i >= 0 ? verdicts.at(i) : PlanVerdict();
            row->planText = verdict.text;
            row->planForeground = verdict.colour;
            row->planToolTip = verdict.toolTip;
        },
        std::move(placeholders));
    // The width is set only when the column first appears, so a width the user chose stays.
    if (!model->isPlanColumnShown()) {
        model->setPlanColumnShown(true);
        // Wide enough for "differs: name, ip, mask" beside a full table.
        if (auto *view = host.window->findChild<QTableView *>(QStringLiteral("Table")))
            view->setColumnWidth(model->planColumn(), 160);
    }
    tableShowsPlan = true;
    // Placed when it first appears; later table resizes reach placeFilter through eventFilter.
    if (onlyWork->isHidden()) {
        onlyWork->show();
        placeFilter();
    }
}

void PlanControl::setOnlyWhatNeedsWork(bool on)
{
    // Without a row order there is nothing to filter.
    if (!host.order)
        return;
    if (on)
        host.order->setRowFilter([](const DeviceRow &row) {
            // Placeholder rows always stay; other rows stay unless their plan text is the
            // as-planned text.
            return row.placeholder || row.planText != statusText(ModuleStatus::AsPlanned);
        });
    else
        host.order->setRowFilter({});
}

void PlanControl::placeFilter()
{
    QWidget *column = host.window->centralWidget();
    const int x = planButton->x();
    // Ten pixels below the button: a button at y 460 with height 41 puts the box at y 511.
    int y = planButton->y() + planButton->height() + 10;
    // Below whatever the window put under its buttons (the watch's).
    const QList<QWidget *> children
        = column->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (const QWidget *child : children) {
        // A visible child within 20 pixels left of the button up to its right edge pushes the box
        // down: one ending at y 600 moves it to 610.
        if (child != onlyWork && !child->isHidden() && child->x() >= x - 20
            && child->x() <= x + planButton->width())
            y = qMax(y, child->y() + child->height() + 10);
    }
    onlyWork->setGeometry(x, y, planButton->width(), onlyWork->sizeHint().height());
}
