/*
 * Checks the main window's fixed look and its behaviour with Qt Test. Each slot builds its own
 * MainWindow and reads geometry, texts, fonts and colours back through the table helpers, then
 * compares them with fixed values. Rows come from module snapshots made by tableModule and passed
 * to fillRow. The hover cases send synthetic hover moves to the window and read the cell
 * backgrounds back; they call SortTable first, because hoverWaitsForTheTable shows a row stays
 * white without it. Cases that show the window wait until it is exposed, and cleanup requires
 * every top-level widget to be gone before the next case starts.
 */
#include "app/mainwindow.h"
#include "app/startup.h"
#include "protocol/nx4data.h"
#include "tests/app/tablemodule.h"
#include "tests/support/gui/modalanswerer.h"
#include "tests/support/gui/tablecells.h"

#include <QDialog>
#include <QHeaderView>
#include <QHoverEvent>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

namespace {

// A user-defined literal, so "text"_s gives a QString decoded as UTF-8, with the length taken from
// the literal rather than found by scanning for a terminator.
QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

// The background a hovered row takes; rowColour results are compared for equality with it, so
// every component must match exactly.
const QColor Highlight(110, 197, 233);

// Object names of the tool buttons, in the order buttons() pairs them with texts and geometries
// and resizeLaysOutTableAndButtons stacks them top to bottom; B_Plan is checked on its own below
// them.
const QStringList ButtonNames
    = {"B_GetDevices"_s, "B_ChangeAddress"_s, "B_About"_s, "B_About_2"_s, "B_Extras"_s};

// Gives one string per column, with "(no item)" where a column has no cell, so a whole row
// compares in one QCOMPARE and a missing cell shows up in the failure output instead of as an
// empty text.
QStringList rowTexts(const QTableView *table, int row)
{
    QStringList texts;
    for (int column = 0; column < table->model()->columnCount(); ++column)
        texts.append(hasCell(table, row, column) ? cellText(table, row, column) : "(no item)"_s);
    return texts;
}

// The background of every cell of a row, or an invalid colour when they differ.
QColor rowColour(const QTableView *table, int row)
{
    const QColor first = cellColour(table, row, 0);
    for (int column = 1; column < table->model()->columnCount(); ++column) {
        // Example: white, white, yellow returns an invalid QColor, which compares unequal to
        // white, yellow and Highlight alike, so a part-coloured row fails each check.
        if (cellColour(table, row, column) != first)
            return {};
    }
    return first;
}

// A module whose row has a warning: a DHCP module on its fallback address.
void giveWarning(ModuleSnapshot *module)
{
    module->address.dhcp = "Enable"_s;
    // The tests expect the row of a module carrying these two fields to turn yellow once filled.
    module->address.ipAddress = QHostAddress("169.254.1.1"_s);
}

// Sends the window the hover move a mouse over that viewport point causes.
bool hoverAt(MainWindow *window, const QPoint &inViewport)
{
    const QTableView *table = deviceTable(window);
    // The event goes to the window, not to the viewport, so the point is mapped into window
    // coordinates; the old position is one pixel up and left, so it always differs from the new
    // one.
    const QPoint inWindow = table->viewport()->mapTo(window, inViewport);
    QHoverEvent move(QEvent::HoverMove, inWindow, inWindow - QPoint(1, 1));
    // The callers QVERIFY this result, so the window must accept the hover move it is sent.
    return QApplication::sendEvent(window, &move);
}

QPoint cellCentre(const QTableView *table, int row)
{
    // The centre of the row's cell in column 3, a point that lies inside that row of the viewport
    // for hoverAt.
    return cellRect(table, row, 3).center();
}

} // namespace

// Each private slot is one Qt Test case, run in declaration order with cleanup after each; a slot
// ending in _data supplies the rows for the slot of the same name without the suffix.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void window();
    void table();
    void header();
    void buttons();
    void resizeLaysOutTableAndButtons_data();
    void resizeLaysOutTableAndButtons();
    void warningBoxes_data();
    void warningBoxes();
    void fillRow_data();
    void fillRow();
    void fillRowGrowsTheTable();
    void fillRowKeepsRowsWhileSorted();
    void hoverHighlightsAndRestores();
    void hoverWaitsForTheTable();
    void sortAfterHoverKeepsColours();

private:
    QTableView *tableOf(MainWindow &w) { return deviceTable(&w); }
    QToolButton *button(MainWindow &w, const QString &name)
    {
        // Returns null when no QToolButton of that object name is a descendant of the window.
        return w.findChild<QToolButton *>(name);
    }
};

void TestMainWindow::initTestCase()
{
    // Test mode points QStandardPaths at test locations, so whatever the window stores goes there
    // and not among the user's files.
    QStandardPaths::setTestModeEnabled(true);
    // The fonts the tool brings, so the buttons are measured as it shows them.
    Startup::registerFonts();
}

void TestMainWindow::cleanup()
{
    // Polls until no top-level widget is left, so a window or dialog from one case cannot carry
    // over into the next.
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
}

void TestMainWindow::window()
{
    MainWindow w;
    QCOMPARE(w.windowTitle(),
             "  8157 CPU - Ethernet search and IP configuration Tool for NX4+ Remote I/O System"_s);
    QCOMPARE(w.size(), QSize(1400, 569));
    QCOMPARE(w.minimumSize(), QSize(1100, 500));
    QVERIFY(!w.acceptDrops());
    QVERIFY(w.testAttribute(Qt::WA_Hover));
    // Service mode starts off and is switched only by setServiceMode.
    QVERIFY(!w.isServiceMode());

    const QWidget *header = w.findChild<QWidget *>("Header"_s);
    QVERIFY(header);
    // The header keeps this geometry at every size; resizeLaysOutTableAndButtons checks it again
    // after enlarging the window.
    QCOMPARE(header->geometry(), QRect(0, 0, 1400, 113));
    QCOMPARE(header->styleSheet(), "image: url(:/Logos/Logos/Header Korva Webpage.png);"_s);

    w.setServiceMode(true);
    QVERIFY(w.isServiceMode());
}

void TestMainWindow::table()
{
    MainWindow w;
    const QTableView *t = tableOf(w);
    QVERIFY(t);
    QCOMPARE(t->geometry(), QRect(20, 130, 991, 411));
    // A new window starts with an empty table of 15 columns; rows come only from fillRow.
    QCOMPARE(tableRowCount(t), 0);
    QCOMPARE(t->model()->columnCount(), 15);
    QCOMPARE(t->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(t->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(t->selectionMode(), QAbstractItemView::SingleSelection);
    QVERIFY(t->isSortingEnabled());
    QCOMPARE(t->contextMenuPolicy(), Qt::CustomContextMenu);
    QVERIFY(t->hasMouseTracking());
    QCOMPARE(t->dragDropMode(), QAbstractItemView::NoDragDrop);
    QVERIFY(!t->showDropIndicator());
    QVERIFY(!t->tabKeyNavigation());
    QCOMPARE(t->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(t->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QVERIFY(t->verticalHeader()->isHidden());
    QCOMPARE(t->horizontalHeader()->defaultSectionSize(), 90);
    QCOMPARE(t->horizontalHeader()->minimumSectionSize(), 30);
    QVERIFY(t->horizontalHeader()->stretchLastSection());
    QVERIFY(t->font().kerning());

    // Tab order: scan, change address, table.
    QCOMPARE(button(w, "B_GetDevices"_s)->nextInFocusChain(), button(w, "B_ChangeAddress"_s));
    // The cast gives both sides of QCOMPARE the same pointer type.
    QCOMPARE(button(w, "B_ChangeAddress"_s)->nextInFocusChain(), static_cast<const QWidget *>(t));
}

void TestMainWindow::header()
{
    MainWindow w;
    const QTableView *t = tableOf(w);
    const QStringList texts = {"No."_s,      "CPU Ser. No."_s, "MAC Address"_s,     "Device Name"_s,
                               "IP - SB "_s, "Subn. Mask"_s,   "Def. Gatew."_s,     "DHCP"_s,
                               "Protocol"_s, "IP-AS"_s,        "SB / RS485 Addr"_s, "Slot"_s,
                               "Type"_s,     "Version"_s,      "Socket Ser. No."_s};
    const QList<int> widths = {32, 80, 110, 100, 80, 80, 80, 60, 75, 80, 100, 30, 90, 120, 80};
    // Column indices whose header text is left and vertically centred; all the others must report
    // alignment 0.
    const QList<int> leftAligned = {0, 1, 3, 4, 5, 6, 7};

    for (int column = 0; column < 15; ++column) {
        QCOMPARE(headerText(t, column), texts.at(column));
        if (column < 14) // the last section stretches to the table's edge
            QCOMPARE(t->columnWidth(column), widths.at(column));
        const int alignment = headerAlignment(t, column);
        if (leftAligned.contains(column))
            QCOMPARE(alignment, int(Qt::AlignLeft | Qt::AlignVCenter));
        else
            QVERIFY2(alignment == 0, qPrintable(texts.at(column)));
    }
}

void TestMainWindow::buttons()
{
    MainWindow w;
    const QStringList texts
        = {"Scan Network"_s, "Change Address"_s, "About"_s, "Export to CSV"_s, "Extras"_s};
    // Extras sits at x 1090, 10 px left of the four above it, and 80 px below Export to CSV
    // instead of the 60 px between the others.
    const QList<QRect> geometries = {{1100, 140, 101, 41},
                                     {1100, 200, 101, 41},
                                     {1100, 260, 101, 41},
                                     {1100, 320, 101, 41},
                                     {1090, 400, 101, 41}};
    for (int i = 0; i < ButtonNames.size(); ++i) {
        const QToolButton *b = button(w, ButtonNames.at(i));
        QVERIFY2(b, qPrintable(ButtonNames.at(i)));
        QCOMPARE(b->text(), texts.at(i));
        QCOMPARE(b->geometry(), geometries.at(i));
        // 10 points, less where the text would not fit otherwise.
        QVERIFY2(b->font().pointSizeF() <= 10 && b->font().pointSizeF() >= 6,
                 qPrintable(QString::number(b->font().pointSizeF())));
        // The size hint is measured with the font the button ended up with, so this shows the
        // reduced size really fits the text; the message names the text and the width it needs.
        QVERIFY2(
            b->sizeHint().width() <= b->width(),
            qPrintable(QStringLiteral("%1 needs %2").arg(b->text()).arg(b->sizeHint().width())));
        QCOMPARE(b->font().weight(), int(QFont::Normal));
        QVERIFY(b->font().kerning());
        QVERIFY(b->hasMouseTracking());
        // Only the first two buttons, Scan Network and Change Address, have no style sheet.
        QCOMPARE(b->styleSheet(), i < 2 ? QString() : "selection-color: rgb(255, 100, 10);"_s);
    }
}

void TestMainWindow::resizeLaysOutTableAndButtons_data()
{
    QTest::addColumn<QSize>("size");
    // The layout formula is checked at the initial size, above it, and at the window's minimum
    // size.
    QTest::newRow("initial size") << QSize(1400, 569);
    QTest::newRow("enlarged") << QSize(1800, 900);
    QTest::newRow("minimum") << QSize(1100, 500);
}

void TestMainWindow::resizeLaysOutTableAndButtons()
{
    QFETCH(QSize, size);
    MainWindow w;
    // A dialog of the window with tool buttons of its own keeps its layout.
    auto *dialog = new QDialog(&w);
    auto *dialogButton = new QToolButton(dialog);
    dialogButton->move(5, 5);
    w.show();
    // The resize goes through a window that is shown, so the layout runs as it does for a user.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.resize(size);
    // QTRY_COMPARE because the window system may apply the resize later than the call returns.
    QTRY_COMPARE(w.size(), size);

    const QTableView *t = tableOf(w);
    // Button column is 101 wide; 60 px go to the margins around table and buttons.
    QCOMPARE(t->geometry(), QRect(20, 130, size.width() - 101 - 60, size.height() - 130 - 50));
    // Example at 1400 x 569: the table is QRect(20, 130, 1239, 389), its right edge is 1258, so
    // each button sits at x 1279.
    int y = 130;
    for (const QString &name : ButtonNames) {
        const QToolButton *b = button(w, name);
        QCOMPARE(b->pos(), QPoint(t->geometry().right() + 1 + 20, y));
        // Each button is 41 high with a 10 px gap, so the tops are 130, 181, 232, 283 and 334, and
        // B_Plan follows at 385.
        y += 41 + 10;
    }
    // The plan's button comes last, below "Extras".
    QCOMPARE(button(w, "B_Plan"_s)->pos(), QPoint(t->geometry().right() + 1 + 20, y));
    QCOMPARE(w.findChild<QWidget *>("Header"_s)->geometry(), QRect(0, 0, 1400, 113));
    // The dialog's button is still where it was put, so the layout moves only the window's own
    // buttons.
    QCOMPARE(dialogButton->pos(), QPoint(5, 5));
}

void TestMainWindow::warningBoxes_data()
{
    QTest::addColumn<QString>("buttonName");
    QTest::addColumn<bool>("scanning");
    QTest::addColumn<bool>("rowSelected");
    QTest::addColumn<QString>("text");

    const QString wait = "Please wait until the search is complete!"_s;
    const QString none = "No Item selected!"_s;
    for (const QString &name : {"B_ChangeAddress"_s, "B_Extras"_s}) {
        // addRow takes a printf-style format, so the name is passed as 8-bit text.
        const QByteArray tag = name.toLatin1();
        QTest::addRow("%s, scanning, row selected", tag.constData())
            << name << true << true << wait;
        QTest::addRow("%s, scanning, nothing selected", tag.constData())
            << name << true << false << wait;
        QTest::addRow("%s, nothing selected", tag.constData()) << name << false << false << none;
        // A row whose number names no record of the last scan.
        QTest::addRow("%s, row without record", tag.constData()) << name << false << true << none;
    }
}

void TestMainWindow::warningBoxes()
{
    QFETCH(QString, buttonName);
    QFETCH(bool, scanning);
    QFETCH(bool, rowSelected);
    QFETCH(QString, text);

    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const auto device = tableModule("  1"_s, "192.168.1.10"_s);
    // This row is not from a scan, so selecting it gives the "row without record" case.
    w.fillRow(device, 1);
    if (rowSelected)
        tableOf(w)->selectRow(0);
    // A disabled scan button is all that stands for a running scan in these cases.
    button(w, "B_GetDevices"_s)->setEnabled(!scanning);

    ModalAnswerer boxes;
    // The answerer expects one box titled Warning with this text; the lines below check that
    // exactly one came, with a warning icon and OK as its default button.
    boxes.expect("Warning"_s, text);
    button(w, buttonName)->click();
    VERIFY_ANSWERED(boxes);
    QCOMPARE(boxes.seen().size(), 1);
    QCOMPARE(boxes.seen().constFirst().icon, QMessageBox::Warning);
    QCOMPARE(boxes.seen().constFirst().defaultButton, QMessageBox::Ok);
}

void TestMainWindow::fillRow_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<int>("slot");
    QTest::addColumn<bool>("swUpdate");
    QTest::addColumn<QString>("slotText");
    QTest::addColumn<QString>("dhcpText");

    QTest::newRow("left CPU of a pair") << "  1.L"_s << 1 << false << "L"_s
                                        << "Disable"_s;
    QTest::newRow("right CPU of a pair") << "  1.R"_s << 2 << false << "R"_s
                                         << "Disable"_s;
    QTest::newRow("no slot reported") << "  3"_s << 255 << false << QString() << "Disable"_s;
    QTest::newRow("other slot") << "  4.5"_s << 5 << false << "5"_s
                                << "Disable"_s;
    QTest::newRow("slot 0") << " 12"_s << 0 << false << "0"_s
                            << "Disable"_s;
    // With a software update running, the DHCP cell stays empty instead of reading "Disable".
    QTest::newRow("software update running") << "  2"_s << 255 << true << QString() << QString();
}

void TestMainWindow::fillRow()
{
    QFETCH(QString, number);
    QFETCH(int, slot);
    QFETCH(bool, swUpdate);
    QFETCH(QString, slotText);
    QFETCH(QString, dhcpText);

    MainWindow w;
    // In the subnet of the PC namespace the tests run in (10.0.0.1/24), so
    // that the row has no finding.
    auto device = tableModule(number, "10.0.0.10"_s);
    // slot and swUpdateRunning overwrite tableModule's values; every other cell keeps the fixed
    // values listed below.
    device.slot = slot;
    device.swUpdateRunning = swUpdate;
    // Row number 1 lands in table row 0.
    w.fillRow(device, 1);

    const QTableView *t = tableOf(w);
    QCOMPARE(tableRowCount(t), 1);
    QCOMPARE(
        rowTexts(t, 0),
        QStringList({number, "00660511029"_s, "00-1A-2B-3C-4D-5E"_s, "station-1"_s, "10.0.0.10"_s,
                     "255.255.255.0"_s, "192.168.1.1"_s, dhcpText, "Profinet"_s, "192.168.2.10"_s,
                     "12"_s, slotText, "KORVA Remote IO 8157 CPU"_s, "Rev A - 2.1.7"_s, "4711"_s}));
    // No finding: white, no tool tip.
    QCOMPARE(rowColour(t, 0), QColor(Qt::white));
    for (int column = 0; column < 15; ++column)
        QVERIFY(cellToolTip(t, 0, column).isEmpty());
}

void TestMainWindow::fillRowGrowsTheTable()
{
    MainWindow w;
    const auto device = tableModule("  3"_s, ""_s);
    // Filling row number 3 into an empty table grows it to three rows, leaving rows 0 and 1
    // without cells.
    w.fillRow(device, 3);

    const QTableView *t = tableOf(w);
    QCOMPARE(tableRowCount(t), 3);
    QVERIFY(!hasCell(t, 0, 0));
    QCOMPARE(cellText(t, 2, 0), "  3"_s);
    QCOMPARE(cellText(t, 2, 4), QString()); // no address
}

void TestMainWindow::fillRowKeepsRowsWhileSorted()
{
    MainWindow w;
    QTableView *t = tableOf(w);
    // Sorting is on before any row is filled, descending by column 1; b's larger serial puts it
    // above a, against the order of the row numbers.
    t->sortByColumn(1, Qt::DescendingOrder);
    const auto a = tableModule("  1"_s, "10.0.0.1"_s);
    auto b = tableModule("  2"_s, "10.0.0.2"_s);
    b.address.serialNo = "99999999999"_s;
    w.fillRow(a, 1);
    w.fillRow(b, 2);
    // Each row holds one record's cells, whatever the order.
    for (int row = 0; row < 2; ++row) {
        const QStringList texts = rowTexts(t, row);
        // Column 4 must hold the address that belongs to the number in column 0, so no row mixes
        // cells of two records.
        QCOMPARE(texts.at(4), texts.at(0) == "  1"_s ? "10.0.0.1"_s : "10.0.0.2"_s);
    }
}

void TestMainWindow::hoverHighlightsAndRestores()
{
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.SortTable(); // a scan that found nothing: the table counts as built
    QTableView *t = tableOf(w);
    const auto a = tableModule("  1"_s, "10.0.0.1"_s);
    auto b = tableModule("  2"_s, "10.0.0.2"_s);
    const auto c = tableModule("  3"_s, "10.0.0.3"_s);
    giveWarning(&b);
    w.fillRow(a, 1);
    w.fillRow(b, 2);
    w.fillRow(c, 3);
    // The warning makes b's row yellow before any hover.
    QCOMPARE(rowColour(t, 1), QColor(Qt::yellow));

    QVERIFY(hoverAt(&w, cellCentre(t, 1)));
    QCOMPARE(rowColour(t, 1), Highlight);
    QCOMPARE(rowColour(t, 0), QColor(Qt::white));

    QVERIFY(hoverAt(&w, cellCentre(t, 0)));
    QCOMPARE(rowColour(t, 0), Highlight);
    // Leaving row 1 gives it back its yellow, not white, so the window restores each row's own
    // colour.
    QCOMPARE(rowColour(t, 1), QColor(Qt::yellow));

    QVERIFY(hoverAt(&w, cellCentre(t, 0) + QPoint(0, 1))); // same row again
    QCOMPARE(rowColour(t, 0), Highlight);

    // Below the last row: no item, the row gets its colour back.
    QVERIFY(hoverAt(&w, QPoint(10, t->viewport()->height() - 5)));
    // All three rows are back at their own colours.
    QCOMPARE(rowColour(t, 0), QColor(Qt::white));
    QCOMPARE(rowColour(t, 1), QColor(Qt::yellow));
    QCOMPARE(rowColour(t, 2), QColor(Qt::white));
}

void TestMainWindow::hoverWaitsForTheTable()
{
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const auto a = tableModule("  1"_s, "10.0.0.1"_s);
    w.fillRow(a, 1);
    QVERIFY(hoverAt(&w, cellCentre(tableOf(w), 0)));
    // Without a SortTable call first, the hover leaves the row white.
    QCOMPARE(rowColour(tableOf(w), 0), QColor(Qt::white));
}

void TestMainWindow::sortAfterHoverKeepsColours()
{
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.SortTable();
    QTableView *t = tableOf(w);
    const auto a = tableModule("  1"_s, "10.0.0.1"_s);
    auto b = tableModule("  2"_s, "10.0.0.2"_s);
    giveWarning(&b);
    w.fillRow(a, 1);
    w.fillRow(b, 2);

    QVERIFY(hoverAt(&w, cellCentre(t, 0)));
    // The highlight was set on row 0 and taken off again before the sort.
    QVERIFY(hoverAt(&w, QPoint(10, t->viewport()->height() - 5)));
    // The user sorts by a header click; the yellow row moves to the top.
    t->sortByColumn(0, Qt::DescendingOrder);
    // Sorting descending by number puts "  2", the yellow row, at the top.
    QCOMPARE(cellText(t, 0, 0), "  2"_s);

    QVERIFY(hoverAt(&w, cellCentre(t, 1)));
    QCOMPARE(rowColour(t, 0), QColor(Qt::yellow));
    // The record now in row 1 is highlighted and the yellow stays on the moved record, so the
    // restored colour follows the record and not its old row index.
    QCOMPARE(rowColour(t, 1), Highlight);
}

// QTEST_MAIN creates the QApplication that the widgets need.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
