#include "app/mainwindow.h"
#include "app/plan/applyplandialog.h"
#include "app/plan/plancontrol.h"
#include "app/plan/planverdicts.h"
#include "app/table/devicetablemodel.h"
#include "app/table/devicetableorder.h"
#include "plan/journal.h"
#include "plan/planfile.h"
#include "tests/support/gui/modalanswerer.h"
#include "tests/support/net/netnsguard.h"
#include "tests/support/net/simplant.h"
#include "tests/support/quicktimings.h"
#include "tests/support/testpath.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

// The plan in the window, end to end: the real main window in the PC
// namespace, voriza-sim in the plant namespace, the simulator's log the
// witness of what went out and voriza-cli the measure of what the window
// must do the same way (the journal, the as-built file).

namespace {

QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

QString mac(int n)
{
    return QStringLiteral("02-4B-52-00-00-%1").arg(n, 2, 10, QLatin1Char('0'));
}

// Modules 1..count at 10.0.0.11.., each with `more`.
QJsonArray modulesOf(int count, const QJsonObject &more = {})
{
    QJsonArray modules;
    for (int n = 1; n <= count; ++n) {
        QJsonObject keys = more;
        keys.insert("mac"_s, mac(n));
        modules.append(SimPlant::module(QStringLiteral("m%1").arg(n),
                                        QStringLiteral("10.0.0.%1").arg(10 + n), keys));
    }
    return modules;
}

QStringList changesSeen(const QList<QJsonObject> &events)
{
    QStringList changes;
    for (const QJsonObject &event : events)
        changes.append(event.value("module"_s).toString() + QLatin1Char(' ')
                       + event.value("what"_s).toString() + QLatin1Char(' ')
                       + event.value("to"_s).toVariant().toString());
    return changes;
}

// What a journal entry says about the change, without when and by whom.
QString entryText(const JournalEntry &entry)
{
    JournalEntry copy = entry;
    copy.time = QDateTime();
    copy.user.clear();
    copy.host.clear();
    copy.id.clear();
    return QString::fromUtf8(QJsonDocument(copy.toJson()).toJson(QJsonDocument::Compact));
}

// The window's own scan after a run, and a module's wait for its DHCP lease,
// decide the verdicts these cases compare with the command-line tool's, so
// they keep the tool's lengths: a shorter scan can miss a module slowed by
// the sanitizers, and the simulator's lease takes 1.5 s of the eight polls'
// 2 s on the quick timings. The other waits end on the answer.
EngineTimings planTimings()
{
    EngineTimings timings = quickTimings();
    timings.scan = EngineTimings().scan;
    timings.commands.dhcpPollWait = EngineTimings().commands.dhcpPollWait;
    return timings;
}

} // namespace

class TestPlanWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void errorsInOneBoxNothingSent();
    void planColumnPlaceholdersAndFilter();
    void dataExchangeRefusedTheRestAppliedAsTheCliDoes();
    void cancelEndsAfterTheChangeInFlightAndOffersTheUndo();
    void closingDuringARunEndsItFirst();
    void exportAsBuiltWritesWhatTheCliWrites();
    void aScanCutShortIsNotApplied();
    void aRestartIsSentOnlyOnceAllowed();

private:
    void openWindow(int modules);
    bool scan(int modules);
    QToolButton *button(const char *name)
    {
        return window->findChild<QToolButton *>(QString::fromLatin1(name));
    }
    // Picks an entry of the "Plan" menu.
    void pick(const QString &objectName);
    // "Open plan…" with the file dialog answered.
    void openThroughTheMenu(const QString &path);
    ApplyPlanDialog *openApply();
    // Opens a plan that moves four slow modules and applies it; *dialog
    // is set once the first module took its change.
    void startMovingFourModules(ApplyPlanDialog **dialog);
    // After a run of startMovingFourModules was ended in the middle: the
    // changes the plant took (*changes), each journaled as done, fewer than
    // the four planned.
    void verifyEndedAfterTheChangeInFlight(QStringList *changes);
    QString writeFile(const QString &name, const QByteArray &content);
    QByteArray runCli(const QStringList &arguments, int *status);
    QList<JournalEntry> windowJournal();
    QStringList sentCommands();
    // "Export to CSV" into a file, answered as a user would; its bytes.
    QByteArray exportCsv(const QString &name);
    // The view's row whose MAC cell reads mac, or -1.
    int viewRowOf(const QString &mac);
    QString cell(int viewRow, int column);

    SimPlant plant;
    QTemporaryDir dir;
    QScopedPointer<MainWindow> window;
};

void TestPlanWindow::initTestCase()
{
    REQUIRE_TEST_NAMESPACE();
    QVERIFY(dir.isValid());
    QStandardPaths::setTestModeEnabled(true);
    setApplicationIdentity();
}

void TestPlanWindow::init()
{
    // Each case reads the journal and the undo files of its own run.
    QDir(QFileInfo(Journal::defaultPath()).absolutePath()).removeRecursively();
}

void TestPlanWindow::cleanup()
{
    window.reset();
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
    plant.stop();
}

void TestPlanWindow::openWindow(int modules)
{
    window.reset(new MainWindow(nullptr, planTimings()));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.data()));
    QVERIFY(scan(modules));
}

bool TestPlanWindow::scan(int modules)
{
    // One broadcast pass may miss a module on a busy machine: again then.
    for (int attempt = 0; attempt < 5; ++attempt) {
        button("B_GetDevices")->click();
        if (!QTest::qWaitFor([this] { return button("B_GetDevices")->isEnabled(); }, 20000))
            return false;
        if (window->modules().size() == modules)
            return true;
    }
    return false;
}

void TestPlanWindow::pick(const QString &objectName)
{
    // The button opens the menu as a user sees it; the entry is triggered
    // as a click on it would.
    button("B_Plan")->click();
    QMenu *menu = window->planControl().menu();
    QTRY_VERIFY(menu->isVisible());
    QAction *action = menu->findChild<QAction *>(objectName);
    QVERIFY2(action, qPrintable(objectName));
    QVERIFY2(action->isEnabled(), qPrintable(objectName));
    menu->close();
    action->trigger();
}

void TestPlanWindow::openThroughTheMenu(const QString &path)
{
    pick("OpenPlan"_s);
    QFileDialog *files = nullptr;
    QTRY_VERIFY((files = window->findChild<QFileDialog *>("PlanFileDialog"_s)));
    files->selectFile(path);
    static_cast<QDialog *>(files)->accept();
}

ApplyPlanDialog *TestPlanWindow::openApply()
{
    pick("ApplyPlan"_s);
    ApplyPlanDialog *dialog = window->findChild<ApplyPlanDialog *>("PlanApply"_s);
    if (dialog && !QTest::qWaitFor([dialog] { return dialog->hasPreflight(); }, 30000))
        qWarning("the pre-flight did not end");
    return dialog;
}

QString TestPlanWindow::writeFile(const QString &name, const QByteArray &content)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QByteArray TestPlanWindow::runCli(const QStringList &arguments, int *status)
{
    // The command-line tool's journal goes to a folder of its own.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("QT_LOGGING_RULES"_s);
    environment.insert("XDG_DATA_HOME"_s, dir.filePath("cli-data"_s));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(testPath("VORIZA_CLI"), arguments);
    process.closeWriteChannel();
    if (!process.waitForFinished(300000))
        process.kill();
    *status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAllStandardOutput();
}

QList<JournalEntry> TestPlanWindow::windowJournal()
{
    QList<JournalEntry> entries;
    Journal(Journal::defaultPath()).read(&entries);
    return entries;
}

QStringList TestPlanWindow::sentCommands()
{
    QStringList kinds;
    for (const QJsonObject &request : plant.requests()) {
        if (request.value("kind"_s).toString() != "discovery"_s)
            kinds.append(request.value("kind"_s).toString());
    }
    return kinds;
}

QByteArray TestPlanWindow::exportCsv(const QString &name)
{
    const QString path = dir.filePath(name);
    ModalAnswerer boxes;
    boxes.expectDialog([path](QWidget *widget) {
        auto *dialog = qobject_cast<QFileDialog *>(widget);
        if (!dialog) {
            widget->close();
            return;
        }
        dialog->setOption(QFileDialog::DontConfirmOverwrite);
        dialog->findChild<QLineEdit *>("fileNameEdit"_s)->setText(path);
        static_cast<QDialog *>(dialog)->accept();
    });
    button("B_About_2")->click();
    if (!QTest::qWaitFor([&boxes] { return boxes.isDone(); }, 10000))
        return {};
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int TestPlanWindow::viewRowOf(const QString &mac)
{
    const QAbstractItemModel *view = window->findChild<QTableView *>("Table"_s)->model();
    for (int row = 0; row < view->rowCount(); ++row) {
        if (view->index(row, 2).data().toString() == mac)
            return row;
    }
    return -1;
}

QString TestPlanWindow::cell(int viewRow, int column)
{
    const QAbstractItemModel *view = window->findChild<QTableView *>("Table"_s)->model();
    return view->index(viewRow, column).data().toString();
}

void TestPlanWindow::planColumnPlaceholdersAndFilter()
{
    // tests/plan/plant20.csv: two planned modules are not there, one found
    // is not planned, two swap addresses, others differ.
    QVERIFY2(plant.startWithFile(testPath("PLANT20_FLEET")), qPrintable(plant.errorString()));
    openWindow(20);
    const QByteArray before = exportCsv("before.csv"_s);
    QVERIFY(before.startsWith("No.;"));
    const QAbstractItemModel *view = window->findChild<QTableView *>("Table"_s)->model();
    QCOMPARE(view->columnCount(), 15);

    openThroughTheMenu(testPath("PLANT20_PLAN"));
    QTRY_VERIFY(window->planControl().hasPlan());
    QCOMPARE(view->columnCount(), 16);
    QCOMPARE(view->headerData(15, Qt::Horizontal).toString(), "Plan"_s);
    QCOMPARE(view->rowCount(), 22);
    const int plan = 15;
    QCOMPARE(cell(viewRowOf("02-4B-52-50-01-11"_s), plan), "as planned"_s);
    const int labeler = viewRowOf("02-4B-52-50-01-15"_s);
    QCOMPARE(cell(labeler, plan), "differs: name"_s);
    QCOMPARE(view->index(labeler, plan).data(Qt::ToolTipRole).toString(),
             "name: labeler-1a → labeler-01\nPlan line 6"_s);
    // The verdict has its own colour; the row keeps its diagnosis colour.
    QCOMPARE(view->index(labeler, plan).data(Qt::ForegroundRole).value<QBrush>().color(),
             verdictColour(ModuleStatus::Differs));
    QCOMPARE(view->index(labeler, 3).data(Qt::BackgroundRole).value<QBrush>().color(),
             QColor(Qt::white));
    const int wrapper = viewRowOf("02-4B-52-50-01-19"_s);
    QCOMPARE(cell(wrapper, plan), "differs: ip"_s);
    QVERIFY(view->index(wrapper, plan)
                .data(Qt::ToolTipRole)
                .toString()
                .startsWith("ip: 10.0.0.20 → 10.0.0.19"_s));
    QCOMPARE(cell(viewRowOf("02-4B-52-50-01-24"_s), plan), "unexpected"_s);
    // The missing ones: rows of their own with what the plan says, dimmed
    // and in italics, no record behind them.
    for (const QString &name : {"spare-02"_s, "spare-03"_s}) {
        int row = -1;
        for (int r = 0; r < view->rowCount() && row < 0; ++r)
            row = cell(r, 3) == name ? r : -1;
        QVERIFY2(row >= 0, qPrintable(name));
        QCOMPARE(cell(row, plan), "missing"_s);
        QCOMPARE(cell(row, 0), QString());
        QVERIFY(view->index(row, 3).data(Qt::FontRole).value<QFont>().italic());
        QCOMPARE(view->index(row, 3).data(Qt::ForegroundRole).value<QBrush>().color(),
                 DeviceTableModel::GoneText);
        QVERIFY(!window->tableModel()->moduleAt(window->tableOrder()->tableRow(row)));
    }
    int asPlanned = 0;
    for (int row = 0; row < view->rowCount(); ++row)
        asPlanned += cell(row, plan) == "as planned"_s ? 1 : 0;
    QVERIFY(asPlanned > 0);

    // "Only what needs work" leaves the rest, and the plan stays across a
    // scan.
    auto *onlyWork = window->findChild<QCheckBox *>("OnlyNeedsWork"_s);
    QVERIFY(onlyWork && onlyWork->isVisible());
    onlyWork->click();
    QCOMPARE(view->rowCount(), 22 - asPlanned);
    for (int row = 0; row < view->rowCount(); ++row)
        QVERIFY(cell(row, plan) != "as planned"_s);
    QVERIFY(scan(20));
    QTRY_COMPARE(view->rowCount(), 22 - asPlanned);
    QCOMPARE(window->planControl().path(), testPath("PLANT20_PLAN"));

    // Closed, the window is as it was, its export byte for byte.
    pick("ClosePlan"_s);
    QCOMPARE(view->columnCount(), 15);
    QCOMPARE(view->rowCount(), 20);
    QVERIFY(!onlyWork->isVisible());
    QCOMPARE(exportCsv("after.csv"_s), before);
}

void TestPlanWindow::errorsInOneBoxNothingSent()
{
    QVERIFY2(plant.start(SimPlant::fleet(modulesOf(2))), qPrintable(plant.errorString()));
    openWindow(2);
    plant.resetLog();
    // A good plan is open; a bad one dropped on the window replaces nothing.
    const QString good = writeFile("good.csv"_s, "mac;name\n" + mac(1).toLatin1() + ";first\n");
    openThroughTheMenu(good);
    QTRY_VERIFY(window->planControl().hasPlan());
    const QString bad
        = writeFile("bad.csv"_s,
                    "mac;ip\n" + mac(1).toLatin1() + ";10.0.0.300\n" + mac(2).toLatin1()
                        + ";10.0.0.12\n" + mac(2).toLatin1() + ";10.0.0.13\n");
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(bad)});
    QDragEnterEvent enter(QPoint(400, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QWidget *target = window->centralWidget();
    QApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(400, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);

    QDialog *box = nullptr;
    QTRY_VERIFY((box = window->findChild<QDialog *>("PlanErrors"_s)));
    const QString errors = box->findChild<QPlainTextEdit *>("Errors"_s)->toPlainText();
    QVERIFY2(errors.contains("line 2: "_s) && errors.contains("line 4: "_s), qPrintable(errors));
    QVERIFY(box->findChild<QLabel *>("Text"_s)->text().contains("2 errors in the plan"_s));
    box->accept();
    QCOMPARE(window->planControl().path(), good);
    QVERIFY(sentCommands().isEmpty());
}

void TestPlanWindow::dataExchangeRefusedTheRestAppliedAsTheCliDoes()
{
    // The measure: the command-line tool's run on the same plant.
    QVERIFY2(plant.startWithFile(testPath("PLANT20_FLEET")), qPrintable(plant.errorString()));
    int status = -1;
    runCli({"plan"_s, "apply"_s, testPath("PLANT20_PLAN"), "--yes"_s, "--keep-going"_s, "--park"_s,
            "10.0.0.250"_s, "--format"_s, "json"_s},
           &status);
    QCOMPARE(status, 1);
    const QStringList cliChanges = changesSeen(plant.events("change"_s));
    QList<JournalEntry> cliJournal;
    QVERIFY(Journal(dir.filePath("cli-data/Korva Automation GmbH/NX4+ Voriza/journal.jsonl"_s))
                .read(&cliJournal));
    QCOMPARE(cliJournal.size(), 11);

    QVERIFY2(plant.startWithFile(testPath("PLANT20_FLEET")), qPrintable(plant.errorString()));
    openWindow(20);
    openThroughTheMenu(testPath("PLANT20_PLAN"));
    QTRY_VERIFY(window->planControl().hasPlan());
    plant.resetLog();

    // Without "Send what can be done" the pre-flight's refusal stops it all.
    ApplyPlanDialog *dialog = openApply();
    QVERIFY(dialog);
    const auto findings
        = [&dialog] { return dialog->findChild<QPlainTextEdit *>("Findings"_s)->toPlainText(); };
    QVERIFY2(findings().contains("pre-flight: serial 01357300369: CPU is in data exchange mode!"_s),
             qPrintable(findings()));
    QVERIFY2(findings().contains("refused: "_s),
             qPrintable(findings())); // the swap, no free address
    auto *apply = dialog->findChild<QPushButton *>("B_Apply"_s);
    apply->click();
    QTRY_VERIFY_WITH_TIMEOUT(
        dialog->findChild<QLabel *>("Summary"_s)->text().contains("nothing sent"_s), 30000);
    QVERIFY(!dialog->hasRun());
    for (const QString &kind : sentCommands())
        QCOMPARE(kind, "checkDataExchange"_s);
    QVERIFY(windowJournal().isEmpty());

    // With it and a free address for the swap, as the tool was run above.
    auto *park = dialog->findChild<QLineEdit *>("Park"_s);
    park->setText("10.0.0.250"_s);
    emit park->editingFinished();
    dialog->findChild<QCheckBox *>("KeepGoing"_s)->setChecked(true);
    QTRY_VERIFY_WITH_TIMEOUT(apply->isEnabled(), 30000);
    QCOMPARE(dialog->findChild<QTreeWidget *>("Changes"_s)->topLevelItem(3)->text(2),
             "ip 10.0.0.17 -> 10.0.0.41"_s);
    apply->click();
    QTRY_VERIFY_WITH_TIMEOUT(dialog->hasRun(), 120000);
    // The window scans again by itself and tells the verdict.
    QTRY_VERIFY_WITH_TIMEOUT(dialog->findChild<QLabel *>("Summary"_s)
                                 ->text()
                                 .contains("After the run: 18 as planned, "
                                           "1 differ, 2 missing, 1 "
                                           "unexpected, 0 in conflict."_s),
                             60000);
    const QString summary = dialog->findChild<QLabel *>("Summary"_s)->text();
    QVERIFY2(summary.contains("11 of 12 changes sent in "_s), qPrintable(summary));
    QCOMPARE(dialog->findChild<QTreeWidget *>("Changes"_s)->topLevelItem(7)->text(3),
             "refused (CPU is in data exchange mode! No modifications are allowed!)"_s);

    // The plant saw what it saw from the command-line tool, in its order,
    // and the journal says the same, line by line.
    QCOMPARE(changesSeen(plant.events("change"_s)), cliChanges);
    const QList<JournalEntry> journal = windowJournal();
    QCOMPARE(journal.size(), cliJournal.size());
    for (int i = 0; i < journal.size(); ++i)
        QCOMPARE(entryText(journal.at(i)), entryText(cliJournal.at(i)));
    int asPlanned = 0;
    for (const ModuleStatus &s : window->planControl().statuses())
        asPlanned += s.status == ModuleStatus::AsPlanned ? 1 : 0;
    QCOMPARE(asPlanned, 18);
    // The Plan column shows it: all but boiler, the two missing and the
    // unexpected one are as planned.
    const QAbstractItemModel *view = window->findChild<QTableView *>("Table"_s)->model();
    int shownAsPlanned = 0;
    for (int row = 0; row < view->rowCount(); ++row)
        shownAsPlanned += cell(row, 15) == "as planned"_s ? 1 : 0;
    QCOMPARE(shownAsPlanned, 18);
    QCOMPARE(cell(viewRowOf("02-4B-52-50-01-1D"_s), 15), "differs: ip"_s);
}

void TestPlanWindow::startMovingFourModules(ApplyPlanDialog **dialog)
{
    // Each accepted change leaves the module deaf for 1.5 s: slow enough
    // to end a run in the middle.
    QVERIFY2(plant.start(SimPlant::fleet(modulesOf(4, {{"changeDelay"_s, 1500}}))),
             qPrintable(plant.errorString()));
    openWindow(4);
    QByteArray move = "mac;ip\n";
    for (int n = 1; n <= 4; ++n)
        move += mac(n).toLatin1() + ";10.0.0." + QByteArray::number(30 + n) + '\n';
    openThroughTheMenu(writeFile("move.csv"_s, move));
    QTRY_VERIFY(window->planControl().hasPlan());
    ApplyPlanDialog *opened = openApply();
    QVERIFY(opened);
    auto *apply = opened->findChild<QPushButton *>("B_Apply"_s);
    QTRY_VERIFY(apply->isEnabled());
    plant.resetLog();
    apply->click();
    // The witness: the first module took its change.
    QVERIFY(plant.waitFor([this] { return !plant.events("change"_s).isEmpty(); }, 60000));
    *dialog = opened;
}

void TestPlanWindow::verifyEndedAfterTheChangeInFlight(QStringList *changes)
{
    // The change in flight was finished and journaled; nothing after it.
    *changes = changesSeen(plant.events("change"_s));
    QVERIFY2(changes->size() < 4, qPrintable(changes->join(", "_s)));
    const QList<JournalEntry> entries = windowJournal();
    QCOMPARE(entries.size(), changes->size());
    for (int i = 0; i < entries.size(); ++i) {
        QVERIFY(!entries.at(i).intent);
        QCOMPARE(entries.at(i).result, 0);
        QCOMPARE(changes->at(i), QStringLiteral("m%1 ip 10.0.0.%2").arg(i + 1).arg(31 + i));
    }
}

void TestPlanWindow::cancelEndsAfterTheChangeInFlightAndOffersTheUndo()
{
    ApplyPlanDialog *dialog = nullptr;
    startMovingFourModules(&dialog);
    QVERIFY(dialog);
    dialog->findChild<QPushButton *>("B_Cancel"_s)->click();
    QVERIFY(dialog->isVisible()); // it stays to show how the run ends
    QTRY_VERIFY_WITH_TIMEOUT(dialog->hasRun(), 60000);

    QStringList changes;
    verifyEndedAfterTheChangeInFlight(&changes);
    const auto *list = dialog->findChild<QTreeWidget *>("Changes"_s);
    for (int i = changes.size(); i < 4; ++i)
        QCOMPARE(list->topLevelItem(i)->text(3), "not sent"_s);
    QVERIFY(
        dialog->findChild<QLabel *>("Summary"_s)
            ->text()
            .contains("Interrupted: the change in flight was finished, these were not sent:"_s));

    // After the rescan the way back is offered: the undo file as a plan.
    auto *undo = dialog->findChild<QPushButton *>("B_Undo"_s);
    QTRY_VERIFY_WITH_TIMEOUT(undo->isVisible(), 60000);
    const QString undoPath = dialog->undoFile();
    undo->click();
    QTRY_COMPARE(window->planControl().path(), undoPath);
    ApplyPlanDialog *back = nullptr;
    QTRY_VERIFY((back = window->findChild<ApplyPlanDialog *>("PlanApply"_s)) && back != dialog);
    QTRY_VERIFY_WITH_TIMEOUT(back->hasPreflight(), 30000);
    QCOMPARE(back->findChild<QTreeWidget *>("Changes"_s)->topLevelItemCount(), changes.size());
    back->findChild<QPushButton *>("B_Apply"_s)->click();
    QTRY_VERIFY_WITH_TIMEOUT(back->hasRun(), 120000);
    QTRY_VERIFY_WITH_TIMEOUT(
        back->findChild<QLabel *>("Summary"_s)->text().contains("After the run: 4 as planned"_s),
        60000);
    // The modules that moved went back, the others were left alone.
    const QStringList all = changesSeen(plant.events("change"_s));
    QCOMPARE(all.size(), 2 * changes.size());
    for (int i = 0; i < changes.size(); ++i)
        QCOMPARE(all.at(changes.size() + i),
                 QStringLiteral("m%1 ip 10.0.0.%2").arg(i + 1).arg(11 + i));
}

// A close of the window in the middle of a run (its close button, or a
// termination signal, which closes it the same way) cancels the run as
// Cancel does: the window stays until the change in flight has ended and is
// journaled, then closes; nothing more is sent.
void TestPlanWindow::closingDuringARunEndsItFirst()
{
    ApplyPlanDialog *dialog = nullptr;
    startMovingFourModules(&dialog);
    QVERIFY(dialog);

    window->closeOnRequest();
    QVERIFY(window->isVisible());
    QCOMPARE(window->findChild<QLabel *>("ScanStatus"_s)->text(),
             "A plan run is being cancelled: the window closes when the change in flight has "
             "ended."_s);
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 60000);

    QStringList changes;
    verifyEndedAfterTheChangeInFlight(&changes);
}

void TestPlanWindow::exportAsBuiltWritesWhatTheCliWrites()
{
    QVERIFY2(plant.startWithFile(testPath("PLANT20_FLEET")), qPrintable(plant.errorString()));
    int status = -1;
    const QByteArray cli = runCli({"plan"_s, "export"_s}, &status);
    QCOMPARE(status, 0);

    openWindow(20);
    pick("ExportAsBuilt"_s);
    QFileDialog *files = nullptr;
    QTRY_VERIFY((files = window->findChild<QFileDialog *>("AsBuiltFileDialog"_s)));
    const QString path = dir.filePath("as-built.csv"_s);
    files->selectFile(path);
    static_cast<QDialog *>(files)->accept();
    QFile written(path);
    QTRY_VERIFY(written.exists());
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), cli);
}

void TestPlanWindow::aScanCutShortIsNotApplied()
{
    // Three answer, two are listed: the third may hold a planned address.
    QVERIFY2(plant.start(SimPlant::fleet(modulesOf(3))), qPrintable(plant.errorString()));
    window.reset(new MainWindow(nullptr, planTimings()));
    window->deviceEngine().setModuleCap(2);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.data()));
    QVERIFY(scan(2));
    openThroughTheMenu(writeFile("move.csv"_s, "mac;ip\n" + mac(1).toLatin1() + ";10.0.0.41\n"));
    QTRY_VERIFY(window->planControl().hasPlan());
    plant.resetLog();
    ModalAnswerer boxes;
    boxes.expect("Warning"_s,
                 "The scan listed only 2 modules of more that answered: nothing sent."_s);
    pick("ApplyPlan"_s);
    QTRY_VERIFY(boxes.isDone());
    VERIFY_ANSWERED(boxes);
    QVERIFY(!window->findChild<ApplyPlanDialog *>("PlanApply"_s));
    QVERIFY(sentCommands().isEmpty());
}

// An address change restarts a module in a software update: the window
// sends it only once the user allowed it, as --yes does for the command-line
// tool, and says how to allow it in the window's own words.
void TestPlanWindow::aRestartIsSentOnlyOnceAllowed()
{
    QVERIFY2(plant.start(SimPlant::fleet(modulesOf(1, {{"swUpdate"_s, true}}))),
             qPrintable(plant.errorString()));
    openWindow(1);
    openThroughTheMenu(writeFile("restart.csv"_s, "mac;ip\n" + mac(1).toLatin1() + ";10.0.0.41\n"));
    QTRY_VERIFY(window->planControl().hasPlan());
    plant.resetLog();

    ApplyPlanDialog *dialog = openApply();
    QVERIFY(dialog);
    auto *allow = dialog->findChild<QCheckBox *>("AllowRestarts"_s);
    QVERIFY(!allow->isHidden());
    const auto findings
        = [&dialog] { return dialog->findChild<QPlainTextEdit *>("Findings"_s)->toPlainText(); };
    QVERIFY2(findings().contains("A change restarts the CPU: confirm with "
                                 "\"Restart modules that run a software update\""_s),
             qPrintable(findings()));
    auto *apply = dialog->findChild<QPushButton *>("B_Apply"_s);
    apply->click();
    QTRY_VERIFY_WITH_TIMEOUT(
        dialog->findChild<QLabel *>("Summary"_s)->text().contains("nothing sent"_s), 30000);
    for (const QString &kind : sentCommands())
        QCOMPARE(kind, "checkDataExchange"_s);

    allow->setChecked(true);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->hasPreflight() && apply->isEnabled(), 30000);
    QVERIFY2(!findings().contains("restarts the CPU"_s), qPrintable(findings()));
    apply->click();
    QTRY_VERIFY_WITH_TIMEOUT(dialog->hasRun(), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(plant.state("m1"_s)["ip"_s].toString(), "10.0.0.41"_s, 30000);
}

QTEST_MAIN(TestPlanWindow)
#include "tst_planwindow.moc"
