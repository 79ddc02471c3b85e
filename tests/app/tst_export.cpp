/*
 * Exercises the CSV export and the table's right-click menu by driving a real MainWindow,
 * answering its modal dialogs and popups from timers instead of a user. SaveDialog builds the
 * answer that ModalAnswerer gives to the save dialog, and MenuWatcher polls for the popup menu and
 * acts on it. The export tests compare whole files byte for byte, so a change in header,
 * separator, encoding or row order fails them. Every test leaves no top-level widget behind, which
 * cleanup waits for before the next one starts.
 */
#include "app/mainwindow.h"
#include "engine/tablerow.h"
#include "protocol/nx4data.h"
#include "tests/app/tablemodule.h"
#include "tests/support/gui/modalanswerer.h"
#include "tests/support/gui/tablecells.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QToolButton>
#include <QtTest>

#include <functional>

// "Export to CSV" and the table's context menu, on rows written by fillRow.

namespace {

// Decodes the literal as UTF-8 with its exact length, so the non-ASCII test names reach Qt as the
// intended characters.
QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

// Background every cell of the row under an open context menu must show.
const QColor Highlight(110, 197, 233);

// First bytes of every export: 15 fields, each closed by a semicolon, then a line feed; an export
// of no rows is exactly this. The space in "IP - SB " is part of the expected bytes.
const QByteArray Header = "No.;CPU Ser. No.;MAC Address;Device Name;IP - SB ;Subn. Mask;"
                          "Def. Gatew.;DHCP;Protocol;IP-AS;SB / RS485 Addr;Slot;Type;Version;"
                          "Socket Ser. No.;\n";

using Records = QList<ModuleSnapshot>;

} // namespace

// Lets a list of snapshots be a QTest data column.
Q_DECLARE_METATYPE(Records)

// Stands in for the desktop's browser.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    // Each URL handed to open, in the order they came.
    QList<QUrl> urls;

public slots:
    // Must stay a slot taking a QUrl: setUrlHandler names it by the string "open".
    void open(const QUrl &url) { urls.append(url); }
};

namespace {

QTableView *tableOf(MainWindow &w)
{
    return deviceTable(&w);
}

// Writes each record through fillRow, passing i + 1, so the first record is given 1.
void fill(MainWindow &w, const Records &records)
{
    for (int i = 0; i < records.size(); ++i)
        w.fillRow(records.at(i), i + 1);
}

// Answers the save dialog with a file name, or cancels it (empty name), and
// notes what the dialog offered.
struct SaveDialog
{
    // Set only when a QFileDialog arrived; otherwise they stay empty.
    QString title;
    QStringList filters;
    bool wasFileDialog = false;

    // The closure keeps this pointer, so the SaveDialog must outlive every call the answerer makes
    // to it.
    std::function<void(QWidget *)> answer(const QString &fileName)
    {
        return [this, fileName](QWidget *widget) {
            auto *dialog = qobject_cast<QFileDialog *>(widget);
            wasFileDialog = dialog != nullptr;
            if (!dialog) {
                // Closing any other window keeps the test from hanging; wasFileDialog stays false,
                // which the callers check.
                widget->close();
                return;
            }
            title = dialog->windowTitle();
            filters = dialog->nameFilters();
            // An empty name is the Cancel path: the export must then write nothing.
            if (fileName.isEmpty()) {
                dialog->reject();
                return;
            }
            // The user has already agreed to replace a file that exists.
            dialog->setOption(QFileDialog::DontConfirmOverwrite);
            // The user types the whole path into the name field.
            auto *nameField = dialog->findChild<QLineEdit *>("fileNameEdit"_s);
            // Without the name field the dialog is rejected, so the export writes no file and the
            // file checks fail instead of hanging.
            if (!nameField) {
                dialog->reject();
                return;
            }
            nameField->setText(fileName);
            // accept is virtual, so the cast still runs the file dialog's own accept, which takes
            // the typed path.
            static_cast<QDialog *>(dialog)->accept(); // as the Save button does
        };
    }
};

// Acts on the context menu once it is open; a menu that opens when none is
// expected is closed and counted.
class MenuWatcher : public QObject
{
public:
    // Polling starts at construction, every 20 ms, so the watcher must exist before the right
    // click. With no handler, each menu is closed and only counted.
    explicit MenuWatcher(std::function<void(QMenu *)> handler = {})
        : handler(std::move(handler))
    {
        connect(&timer, &QTimer::timeout, this, &MenuWatcher::poll);
        timer.start(20);
    }

    int opened = 0;

private:
    void poll()
    {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        // The same menu stays visible over several polls; last makes it count once. QPointer turns
        // null when that menu is deleted, so a later menu at a reused address is not mistaken for
        // it.
        if (!menu || !menu->isVisible() || menu == last)
            return;
        last = menu;
        ++opened;
        if (handler)
            handler(menu);
        else
            menu->close();
    }

    std::function<void(QMenu *)> handler;
    QTimer timer;
    QPointer<QMenu> last;
};

// Clicks the centre of the action whose text matches exactly, as a user would, so the menu's own
// triggering runs.
void clickAction(QMenu *menu, const QString &text)
{
    const QList<QAction *> actions = menu->actions();
    for (QAction *action : actions) {
        if (action->text() == text) {
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
            return;
        }
    }
    QFAIL(qPrintable("no action "_s + text));
}

// A right click on that viewport point, the mouse being there; returns once
// a menu it opened has been handled and has closed.
void rightClick(QTableView *table, const QPoint &inViewport)
{
    // The signal is emitted directly, with no mouse event, so the cursor is placed on the point
    // separately.
    QCursor::setPos(table->viewport()->mapToGlobal(inViewport));
    emit table->customContextMenuRequested(inViewport);
    // Waits until no popup is open, giving the watcher's timer time to find and close the menu.
    QTRY_VERIFY(!QApplication::activePopupWidget());
}

// Centre in viewport coordinates, as rightClick and customContextMenuRequested take them.
QPoint cellCentre(const QTableView *table, int row, int column)
{
    return cellRect(table, row, column).center();
}

} // namespace

class TestExport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void exportWritesTheTableAsShown_data();
    void exportWritesTheTableAsShown();
    void exportFollowsTheSortedTable();
    void exportOfASortedTable_data();
    void exportOfASortedTable();
    void exportReplacesAnOlderFile();
    void cancelledDialogWritesNothing();
    void fileThatCannotBeOpened();
    void failedWriteIsReported();
    void contextMenuHasItsActions();
    void rightClickBelowTheRowsOpensNothing();
    void menuKeepsTheRowHighlighted();
    void copyTakesTheClickedCellOnly_data();
    void copyTakesTheClickedCellOnly();
    void websiteNeedsARecord();

private:
    // One directory for all tests; file names carry the data tag or test name so runs do not
    // overwrite each other.
    QTemporaryDir dir;
};

void TestExport::initTestCase()
{
    // Sends QStandardPaths to test locations, so settings the window reads or writes are not the
    // user's.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(dir.isValid());
    // As at start-up: the file is written in the locale's 8-bit encoding.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("latin1"));
}

void TestExport::cleanup()
{
    // A dialog or menu left open by one test could otherwise be answered by the next test's
    // answerer or watcher.
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
}

void TestExport::exportWritesTheTableAsShown_data()
{
    QTest::addColumn<Records>("records");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("empty table") << Records {} << Header;

    auto left = tableModule("  1.L"_s, "10.0.0.10"_s, 1);
    auto right = tableModule("  1.R"_s, "10.0.0.11"_s, 2);
    right.address.macText = "00-1A-2B-3C-4D-5F"_s;
    right.address.rs485Text.clear();
    QTest::newRow("redundant pair") << Records {left, right}
                                    << Header
            + "  1.L;00660511029;00-1A-2B-3C-4D-5E;station-1;10.0.0.10;255.255.255.0;"
              "192.168.1.1;Disable;Profinet;192.168.2.10;12;L;KORVA Remote IO 8157 CPU;"
              "Rev A - 2.1.7;4711;\n"
              "  1.R;00660511029;00-1A-2B-3C-4D-5F;station-1;10.0.0.11;255.255.255.0;"
              "192.168.1.1;Disable;Profinet;192.168.2.10;;R;KORVA Remote IO 8157 CPU;"
              "Rev A - 2.1.7;4711;\n";

    auto named = tableModule("  2"_s, "10.0.0.12"_s);
    // Each semicolon inside a cell becomes '|' so a cell never splits into two fields:
    // "hall;3;;east" becomes "hall|3||east".
    named.address.deviceName = "hall;3;;east"_s;
    named.address.revision = "Rev B; 2.1.8"_s;
    QTest::newRow("name with ;") << Records {named}
                                 << Header
            + "  2;00660511029;00-1A-2B-3C-4D-5E;hall|3||east;10.0.0.12;255.255.255.0;"
              "192.168.1.1;Disable;Profinet;192.168.2.10;12;;KORVA Remote IO 8157 CPU;"
              "Rev B| 2.1.8;4711;\n";

    // Only the number is set, so the line is " 10" followed by 15 empty fields.
    ModuleSnapshot bare;
    bare.numberText = " 10"_s;
    bare.slot = 255;
    bare.swUpdateRunning = true;
    QTest::newRow("empty cells") << Records {bare} << Header + " 10;;;;;;;;;;;;;;;\n";

    auto umlaut = tableModule("  3"_s, "10.0.0.13"_s);
    // ö and µ are two UTF-8 bytes each in the source and one byte each in the Latin-1 file. "C" is
    // a separate literal because a hex escape would swallow it as a further digit.
    umlaut.address.deviceName = QString::fromUtf8("F\xc3\xb6rderband \xc2\xb5"
                                                  "C");
    QTest::newRow("Latin-1 text") << Records {umlaut}
                                  << Header
            + "  3;00660511029;00-1A-2B-3C-4D-5E;F\xf6rderband \xb5"
              "C;10.0.0.13;"
              "255.255.255.0;192.168.1.1;Disable;Profinet;192.168.2.10;12;;"
              "KORVA Remote IO 8157 CPU;Rev A - 2.1.7;4711;\n";
}

void TestExport::exportWritesTheTableAsShown()
{
    QFETCH(Records, records);
    QFETCH(QByteArray, expected);

    MainWindow w;
    fill(w, records);
    // A file per data row, named after its tag.
    const QString path = dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + ".csv"_s);

    SaveDialog save;
    ModalAnswerer answerer;
    answerer.expectDialog(save.answer(path));
    // This button starts the export; the save dialog it opens is answered by the answerer.
    w.findChild<QToolButton *>("B_About_2"_s)->click();
    VERIFY_ANSWERED(answerer);
    QVERIFY(save.wasFileDialog);
    QCOMPARE(save.title, "Save File"_s);
    QCOMPARE(save.filters, QStringList({"Data Text (*.csv)"_s, "All Files (*)"_s}));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), expected);

    // The command-line tool writes the same bytes from the records alone.
    QList<QStringList> rows;
    for (const auto &device : records)
        rows.append(tableRowTexts(device));
    // csvFile, fed the header and each record's row texts, must give the same bytes as the window
    // wrote.
    QCOMPARE(csvFile(tableHeaderTexts(), rows), expected);
}

void TestExport::exportFollowsTheSortedTable()
{
    MainWindow w;
    auto a = tableModule("  1"_s, "10.0.0.10"_s);
    auto b = tableModule("  2"_s, "10.0.0.11"_s);
    a.address.deviceName = "alpha"_s;
    b.address.deviceName = "beta"_s;
    fill(w, {a, b});
    // Names descending: "beta" before "alpha", so row "  2" comes first.
    tableOf(w)->sortByColumn(3, Qt::DescendingOrder);

    const QString path = dir.filePath("sorted.csv"_s);
    SaveDialog save;
    ModalAnswerer answerer;
    answerer.expectDialog(save.answer(path));
    w.findChild<QToolButton *>("B_About_2"_s)->click();
    VERIFY_ANSWERED(answerer);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The trailing line feed leaves an empty last piece after split.
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), 4); // header, two rows, nothing after the last line feed
    QVERIFY(lines.at(1).startsWith("  2;"));
    QVERIFY(lines.at(2).startsWith("  1;"));
    QVERIFY(lines.at(3).isEmpty());
}

void TestExport::exportOfASortedTable_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<Qt::SortOrder>("order");
    QTest::addColumn<QString>("rows"); // the records' order, by their letter

    // Texts " 9", "10" and "  1" compare by characters, a space before any digit: "  1" < " 9" <
    // "10" gives c a b.
    QTest::newRow("No. by text") << 0 << Qt::AscendingOrder << "cab"_s;
    QTest::newRow("No. descending") << 0 << Qt::DescendingOrder << "bac"_s;
    // Names: a and c are "beta", b is "alpha"; ascending puts b first, then a before c as scanned.
    QTest::newRow("equal names keep the scan's order") << 3 << Qt::AscendingOrder << "bac"_s;
    QTest::newRow("equal names, descending") << 3 << Qt::DescendingOrder << "acb"_s;
    QTest::newRow("IP-SB by text, not by address") << 4 << Qt::DescendingOrder << "acb"_s;
}

// The whole file of a table the user sorted by a header click, byte for
// byte.
void TestExport::exportOfASortedTable()
{
    QFETCH(int, column);
    QFETCH(Qt::SortOrder, order);
    QFETCH(QString, rows);

    // Letters map the data row's order string to records; the fill order a, b, c is fixed below.
    QHash<QChar, ModuleSnapshot> records;
    records.insert(QLatin1Char('a'), tableModule(" 9"_s, "10.0.0.9"_s));
    records.insert(QLatin1Char('b'), tableModule("10"_s, "10.0.0.10"_s));
    records.insert(QLatin1Char('c'), tableModule("  1"_s, "10.0.0.100"_s));
    records[QLatin1Char('a')].address.deviceName = "beta"_s;
    records[QLatin1Char('b')].address.deviceName = "alpha"_s;
    records[QLatin1Char('c')].address.deviceName = "beta"_s;

    MainWindow w;
    fill(w,
         {records.value(QLatin1Char('a')), records.value(QLatin1Char('b')),
          records.value(QLatin1Char('c'))});
    tableOf(w)->sortByColumn(column, order);

    const QString path
        = dir.filePath("sorted-%1.csv"_s.arg(QString::fromLatin1(QTest::currentDataTag())));
    SaveDialog save;
    ModalAnswerer answerer;
    answerer.expectDialog(save.answer(path));
    w.findChild<QToolButton *>("B_About_2"_s)->click();
    VERIFY_ANSWERED(answerer);

    QByteArray expected = Header;
    // Expected lines are built in the sorted order the data row gives.
    for (const QChar letter : rows)
        expected += csvLine(tableRowTexts(records.value(letter)));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), expected);
}

void TestExport::exportReplacesAnOlderFile()
{
    const QString path = dir.filePath("older.csv"_s);
    {
        QFile older(path);
        QVERIFY(older.open(QIODevice::WriteOnly));
        // Far longer than Header, so the comparison shows the old file was truncated and not only
        // partly overwritten.
        older.write(QByteArray(4096, 'x'));
    }
    // No rows: the export must leave exactly the header.
    MainWindow w;
    SaveDialog save;
    ModalAnswerer answerer;
    answerer.expectDialog(save.answer(path));
    w.findChild<QToolButton *>("B_About_2"_s)->click();
    VERIFY_ANSWERED(answerer);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), Header);
}

void TestExport::cancelledDialogWritesNothing()
{
    MainWindow w;
    fill(w, {tableModule("  1"_s, "10.0.0.10"_s)});
    // Snapshot of the folder, to show the cancelled export added no file.
    const QStringList before = QDir(dir.path()).entryList(QDir::Files);

    SaveDialog save;
    ModalAnswerer answerer; // any box after the dialog fails the test
    answerer.expectDialog(save.answer(QString()));
    w.findChild<QToolButton *>("B_About_2"_s)->click();
    // A box shown after the dialog would be modal until the answerer has
    // seen and refused it.
    QTRY_VERIFY(answerer.isDone() && !QApplication::activeModalWidget());
    VERIFY_ANSWERED(answerer);
    QVERIFY(save.wasFileDialog);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), before);
}

void TestExport::fileThatCannotBeOpened()
{
    MainWindow w;
    fill(w, {tableModule("  1"_s, "10.0.0.10"_s)});
    // The folder does not exist, so opening the file fails.
    const QString path = dir.filePath("no such folder/out.csv"_s);

    SaveDialog save;
    ModalAnswerer answerer;
    answerer.expectDialog(save.answer(path));
    answerer.expect("Unable to open file"_s, "No such file or directory"_s);
    w.findChild<QToolButton *>("B_About_2"_s)->click();
    VERIFY_ANSWERED(answerer);
    QCOMPARE(answerer.seen().constFirst().icon, QMessageBox::Information);
    // The failed open must not have created the file.
    QVERIFY(!QFile::exists(path));
}

// Opening works, writing does not (a full disk): the user hears of it.
void TestExport::failedWriteIsReported()
{
    // Opening /dev/full works but each write fails with no space left; where it is missing the
    // test is skipped.
    if (!QFile::exists("/dev/full"_s))
        QSKIP("needs /dev/full");
    MainWindow w;
    fill(w, {tableModule("  1"_s, "10.0.0.10"_s)});

    SaveDialog save;
    ModalAnswerer answerer;
    answerer.expectDialog(save.answer("/dev/full"_s));
    // A write failure is reported with the same title as a failed open.
    answerer.expect("Unable to open file"_s, "No space left on device"_s);
    w.findChild<QToolButton *>("B_About_2"_s)->click();
    VERIFY_ANSWERED(answerer);
    QCOMPARE(answerer.seen().constFirst().icon, QMessageBox::Information);
}

void TestExport::contextMenuHasItsActions()
{
    MainWindow w;
    // The window must be shown and exposed so cell rectangles and the popup have real geometry.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    fill(w, {tableModule("  1"_s, "10.0.0.10"_s)});
    QTableView *t = tableOf(w);

    QStringList texts;
    QString styleSheet;
    QWidget *menuParent = &w;
    MenuWatcher watcher([&](QMenu *menu) {
        for (const QAction *action : menu->actions())
            texts.append(action->text());
        styleSheet = menu->styleSheet();
        menuParent = menu->parentWidget();
        menu->close();
    });
    rightClick(t, cellCentre(t, 0, 3));
    QCOMPARE(watcher.opened, 1);
    QCOMPARE(texts, QStringList({"Go to website"_s, "Copy to clipboard"_s}));
    QCOMPARE(styleSheet,
             "QMenu{background-color: white;border: 1px inset gray;}"
             "QMenu::item {padding: 6px 10px 6px 10px; border: 1px solid transparent;}"
             "QMenu::item:selected {border: 1px darkblue;background: lightblue;}"_s);
    // The menu is made without a parent widget.
    QVERIFY(!menuParent);
}

void TestExport::rightClickBelowTheRowsOpensNothing()
{
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Same call as in the highlight test, so a click below the rows is checked with the table in
    // that state.
    w.SortTable();
    fill(w, {tableModule("  1"_s, "10.0.0.10"_s), tableModule("  2"_s, "10.0.0.11"_s)});
    QTableView *t = tableOf(w);

    MenuWatcher watcher;
    // Column 3's x, 5 pixels above the viewport's bottom, below both rows; the check that no index
    // is there keeps the test from clicking a row by mistake.
    const QPoint below(cellCentre(t, 1, 3).x(), t->viewport()->height() - 5);
    QVERIFY(!t->indexAt(below).isValid());
    // A menu would be open once the signal has been handled: the watcher
    // has closed and counted it by the time rightClick returns.
    rightClick(t, below);
    QCOMPARE(watcher.opened, 0);
    QCOMPARE(cellColour(t, 0, 0), QColor(Qt::white));
    QCOMPARE(cellColour(t, 1, 0), QColor(Qt::white));
}

void TestExport::menuKeepsTheRowHighlighted()
{
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.SortTable(); // the table counts as built: the hover highlight is on
    fill(w, {tableModule("  1"_s, "10.0.0.10"_s), tableModule("  2"_s, "10.0.0.11"_s)});
    QTableView *t = tableOf(w);

    QVector<QColor> whileOpen;
    MenuWatcher watcher([&](QMenu *menu) {
        for (int column = 0; column < t->model()->columnCount(); ++column)
            whileOpen.append(cellColour(t, 1, column));
        menu->close();
    });
    // Row 1, column 7: all 15 cells of row 1 must carry Highlight while the menu is open, and row
    // 0 stays white.
    rightClick(t, cellCentre(t, 1, 7));
    QCOMPARE(watcher.opened, 1);
    QCOMPARE(whileOpen, QVector<QColor>(15, Highlight));
    QCOMPARE(cellColour(t, 0, 0), QColor(Qt::white));
}

void TestExport::copyTakesTheClickedCellOnly_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    // Only the second row has this MAC, so the text shows the clicked row's cell was taken, not
    // the first row's.
    QTest::newRow("MAC Address") << 2 << "00-1A-2B-3C-4D-5F"_s;
    QTest::newRow("No.") << 0 << "  2"_s;
    QTest::newRow("empty DHCP cell") << 7 << QString();
}

void TestExport::copyTakesTheClickedCellOnly()
{
    QFETCH(int, column);
    QFETCH(QString, text);

    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto first = tableModule("  1"_s, "10.0.0.10"_s);
    auto second = tableModule("  2"_s, "10.0.0.11"_s);
    second.address.macText = "00-1A-2B-3C-4D-5F"_s;
    second.swUpdateRunning = true; // no DHCP text
    fill(w, {first, second});
    QTableView *t = tableOf(w);
    // A known text first, so the empty-cell case shows the copy replaced it with nothing rather
    // than leaving it.
    QGuiApplication::clipboard()->setText("before"_s);

    MenuWatcher watcher([](QMenu *menu) { clickAction(menu, "Copy to clipboard"_s); });
    rightClick(t, cellCentre(t, 1, column));
    QCOMPARE(watcher.opened, 1);
    QCOMPARE(QGuiApplication::clipboard()->text(), text);
}

// A row that names no module of a scan (here: no scan at all) opens no
// page.
void TestExport::websiteNeedsARecord()
{
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    fill(w, {tableModule("  1"_s, "10.0.0.10"_s)});
    QTableView *t = tableOf(w);

    UrlCatcher browser;
    // Every http URL the window opens goes to the catcher instead of the desktop's browser until
    // it is unset.
    QDesktopServices::setUrlHandler("http"_s, &browser, "open");
    MenuWatcher watcher([](QMenu *menu) { clickAction(menu, "Go to website"_s); });
    rightClick(t, cellCentre(t, 0, 4));
    QDesktopServices::unsetUrlHandler("http"_s);
    QCOMPARE(watcher.opened, 1);
    QVERIFY(browser.urls.isEmpty());
}

QTEST_MAIN(TestExport)
#include "tst_export.moc"
