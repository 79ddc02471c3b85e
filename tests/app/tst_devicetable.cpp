#include "app/mainwindow.h"
#include "app/table/devicetablemodel.h"
#include "app/table/devicetableorder.h"
#include "engine/tablerow.h"
#include "protocol/nx4data.h"
#include "tests/support/gui/tablecells.h"

#include <QHeaderView>
#include <QSignalSpy>
#include <QTableView>
#include <QTableWidget>
#include <QtTest>

// The device table's model and its order: the order a header click gives
// (checked against the item-based table the window had, which users know),
// each finding's colour and tool tip in every cell of its row, and the hooks
// that update rows in place.

namespace {

QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

// A header click, or (column -1) the table built again from the same rows.
struct Step
{
    int column;
    Qt::SortOrder order;
};
using Steps = QList<Step>;
constexpr int Rebuild = -1;

// A row of the case: "No." text, name; "-" as the number stands for a row
// that shows no cells. The serial column carries the row's tag.
QStringList texts(const QString &tag, const QString &number, const QString &name)
{
    QStringList row;
    for (int column = 0; column < TableColumnCount; ++column)
        row.append(QString());
    row[0] = number;
    row[1] = tag;
    row[3] = name;
    return row;
}

// The tags of the rows in the order shown; "(none)" for a row without cells.
QString shownOrder(const QAbstractItemModel *model)
{
    QStringList tags;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QVariant tag = model->index(row, 1).data();
        tags.append(tag.isValid() ? tag.toString() : "(none)"_s);
    }
    return tags.join(QLatin1Char(' '));
}

// The table as the window had it: an item table set up as its form was,
// filled with sorting off and sorted again once filled.
class ItemTable
{
public:
    ItemTable()
    {
        table.setColumnCount(TableColumnCount);
        table.setSortingEnabled(true);
    }
    void fill(const QList<QStringList> &rows)
    {
        table.setSortingEnabled(false);
        table.clearContents();
        table.setRowCount(rows.size());
        for (int row = 0; row < rows.size(); ++row) {
            if (rows.at(row).constFirst() == "-"_s)
                continue;
            for (int column = 0; column < TableColumnCount; ++column)
                table.setItem(row, column, new QTableWidgetItem(rows.at(row).at(column)));
        }
        table.setSortingEnabled(true);
    }
    QTableWidget table;
};

// The same through the model, its order and a view, as the window builds it.
class ModelTable
{
public:
    ModelTable()
        : order(&rows)
    {
        view.setSortingEnabled(true);
        view.setModel(&order);
        view.horizontalHeader()->setSortIndicator(-1, Qt::DescendingOrder);
    }
    void fill(const QList<QStringList> &texts)
    {
        QVector<DeviceRow> content;
        for (const QStringList &row : texts) {
            DeviceRow made;
            if (row.constFirst() != "-"_s)
                made.texts = row;
            content.append(made);
        }
        view.setSortingEnabled(false);
        rows.setRows(content);
        view.setSortingEnabled(true);
    }
    DeviceTableModel rows;
    DeviceTableOrder order;
    QTableView view;
};

ModuleSnapshot module(const QString &ip)
{
    ModuleSnapshot d;
    d.numberText = "  1"_s;
    d.address.serialNo = "00660511029"_s;
    d.address.ipAddress = QHostAddress(ip);
    d.address.netMask = QHostAddress("255.255.255.0"_s);
    d.address.dhcp = "Disable"_s;
    d.slot = 255;
    return d;
}

ModuleKey key(const QString &serial)
{
    return {serial, 7};
}

} // namespace

Q_DECLARE_METATYPE(Steps)

class TestDeviceTable : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sortOrder_data();
    void sortOrder();
    void findingInEveryCell_data();
    void findingInEveryCell();
    void updateInPlace();
    void planColumnAndFilter();
};

void TestDeviceTable::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

void TestDeviceTable::sortOrder_data()
{
    QTest::addColumn<QList<QStringList>>("rows");
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QString>("expected");

    const QList<QStringList> numbers = {texts("a"_s, " 9"_s, "x"_s), texts("b"_s, "10"_s, "x"_s),
                                        texts("c"_s, "  1"_s, "x"_s), texts("d"_s, "100"_s, "x"_s)};
    QTest::newRow("no click: the scan's order") << numbers << Steps {} << "a b c d"_s;
    QTest::newRow("text order: \"10\" before \"9\"")
        << numbers << Steps {{0, Qt::AscendingOrder}} << "c a b d"_s;
    QTest::newRow("descending") << numbers << Steps {{0, Qt::DescendingOrder}} << "d b a c"_s;
    QTest::newRow("no click, rebuilt") << numbers << Steps {{Rebuild, {}}} << "a b c d"_s;
    QTest::newRow("a rebuild keeps the clicked order")
        << numbers << Steps {{0, Qt::DescendingOrder}, {Rebuild, {}}} << "d b a c"_s;

    const QList<QStringList> plant
        = {texts("a"_s, "973.R"_s, "x"_s), texts("b"_s, "1000.L"_s, "x"_s),
           texts("c"_s, "973.L"_s, "x"_s), texts("d"_s, " 99"_s, "x"_s),
           texts("e"_s, "1000.R"_s, "x"_s)};
    QTest::newRow("pairs at plant scale")
        << plant << Steps {{0, Qt::AscendingOrder}} << "d b e c a"_s;
    QTest::newRow("pairs, descending")
        << plant << Steps {{0, Qt::DescendingOrder}} << "a c e b d"_s;

    const QList<QStringList> names
        = {texts("a"_s, "  1"_s, "press"_s), texts("b"_s, "  2"_s, "Mixer"_s),
           texts("c"_s, "  3"_s, "press"_s), texts("d"_s, "  4"_s, "mixer"_s),
           texts("e"_s, "  5"_s, "press"_s)};
    QTest::newRow("capitals first, equal names in their order")
        << names << Steps {{3, Qt::AscendingOrder}} << "b d a c e"_s;
    QTest::newRow("equal names keep their order descending too")
        << names << Steps {{3, Qt::DescendingOrder}} << "a c e d b"_s;
    QTest::newRow("equal names keep the order of the last click")
        << names << Steps {{0, Qt::DescendingOrder}, {3, Qt::AscendingOrder}} << "b d e c a"_s;

    const QList<QStringList> gaps = {texts("-"_s, "-"_s, ""_s), texts("a"_s, "  2"_s, "x"_s),
                                     texts("-"_s, "-"_s, ""_s), texts("b"_s, "  1"_s, "x"_s)};
    QTest::newRow("rows without cells: where they were")
        << gaps << Steps {} << "(none) a (none) b"_s;
    QTest::newRow("rows without cells last")
        << gaps << Steps {{0, Qt::AscendingOrder}} << "b a (none) (none)"_s;
    QTest::newRow("rows without cells last, descending")
        << gaps << Steps {{0, Qt::DescendingOrder}} << "a b (none) (none)"_s;
}

void TestDeviceTable::sortOrder()
{
    QFETCH(QList<QStringList>, rows);
    QFETCH(Steps, steps);
    QFETCH(QString, expected);

    ItemTable items;
    ModelTable model;
    items.fill(rows);
    model.fill(rows);
    for (const Step &step : qAsConst(steps)) {
        if (step.column == Rebuild) {
            items.fill(rows);
            model.fill(rows);
        } else {
            items.table.sortByColumn(step.column, step.order);
            model.view.sortByColumn(step.column, step.order);
        }
    }
    QCOMPARE(shownOrder(items.table.model()), expected);
    QCOMPARE(shownOrder(model.view.model()), expected);
}

void TestDeviceTable::findingInEveryCell_data()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("dhcp");
    QTest::addColumn<QString>("protocolIp");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<bool>("serviceMode");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QString>("toolTip"); // how it starts, or (empty) none

    // The PC namespace of the tests is 10.0.0.0/24.
    QTest::newRow("nothing to report")
        << "10.0.0.5"_s
        << "Disable"_s << QString() << 0 << false << QColor(Qt::white) << QString();
    QTest::newRow("device error") << "10.0.0.5"_s
                                  << "Disable"_s << QString() << 0x40 << false << QColor(Qt::red)
                                  << QString();
    QTest::newRow("device error, service mode: its code")
        << "10.0.0.5"_s
        << "Disable"_s << QString() << 0x40 << true << QColor(Qt::red) << QString();
    QTest::newRow("DHCP without a server")
        << "169.254.1.1"_s
        << "Enable"_s << QString() << 0 << false << QColor(Qt::yellow)
        << "Warning! The CPU can't connect to a DHCP Server!"_s;
    QTest::newRow("IP-SB is IP-AS") << "10.0.0.5"_s
                                    << "Disable"_s
                                    << "10.0.0.5"_s << 0 << false << QColor(Qt::red)
                                    << "Error! IP Address not unique. The Servicebus (IP-SB) and "
                                       "the Protocol IP (IP-AS) are the same!"_s;
    QTest::newRow("outside the PC's subnet")
        << "192.168.10.40"_s
        << "Disable"_s << QString() << 0 << false << QColor(Qt::gray)
        << "The Servicebus IP is outside your subnet."_s;
}

void TestDeviceTable::findingInEveryCell()
{
    QFETCH(QString, ip);
    QFETCH(QString, dhcp);
    QFETCH(QString, protocolIp);
    QFETCH(int, errorCode);
    QFETCH(bool, serviceMode);
    QFETCH(QColor, colour);
    QFETCH(QString, toolTip);

    ModuleSnapshot device = module(ip);
    device.address.dhcp = dhcp;
    device.errorCode = errorCode;
    if (!protocolIp.isEmpty()) {
        device.protocolNumber = 4; // an Ethernet protocol with an IP of its own
        device.protocolIp = protocolIp;
        device.address.ethernetProtocolIp = protocolIp;
    }
    MainWindow w;
    w.setServiceMode(serviceMode);
    w.fillRow(device, 1);

    // A device error's text is the module's own; in service mode its code
    // follows in hexadecimal.
    QString expected = toolTip;
    if (errorCode != 0) {
        expected = device.errorText();
        if (serviceMode)
            expected += "Hex Value: 40"_s;
    }
    const QTableView *t = deviceTable(&w);
    for (int column = 0; column < t->model()->columnCount(); ++column) {
        QCOMPARE(cellColour(t, 0, column), colour);
        if (expected.isEmpty())
            QCOMPARE(cellToolTip(t, 0, column), QString());
        else
            QVERIFY2(cellToolTip(t, 0, column).startsWith(expected),
                     qPrintable(cellToolTip(t, 0, column)));
    }
}

// What a watch does with a row: replaced in place through its key, a
// dataChanged and no reset, the sorted view following, the key the same
// across a rebuild; new rows appended.
void TestDeviceTable::updateInPlace()
{
    ModelTable table;
    const ModuleKey first = ::key("01"_s);
    DeviceRow a;
    a.module = first;
    a.texts = texts("a"_s, "  1"_s, "press"_s);
    DeviceRow b;
    b.module = ::key("02"_s);
    b.texts = texts("b"_s, "  2"_s, "mixer"_s);
    table.rows.setRows({a, b});
    const quint64 key = table.rows.keyOf(first);
    QVERIFY(key != 0);
    QCOMPARE(table.rows.rowOfKey(key), 0);
    table.view.sortByColumn(3, Qt::AscendingOrder);
    QCOMPARE(shownOrder(&table.order), "b a"_s);

    QSignalSpy resets(&table.rows, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&table.rows, &QAbstractItemModel::dataChanged);
    DeviceRow changed = a;
    changed.texts[3] = "conveyor"_s;
    changed.changedColumns = 1u << 3;
    QVERIFY(table.rows.updateRow(key, changed));
    QCOMPARE(resets.count(), 0);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes.at(0).at(0).toModelIndex().row(), 0);
    QCOMPARE(shownOrder(&table.order), "a b"_s);
    QCOMPARE(table.rows.rowAt(0).key, key);
    // The changed cell is marked, the others are not.
    QCOMPARE(cellColour(&table.view, 0, 3), DeviceTableModel::ChangedBackground);
    QVERIFY(table.order.index(0, 3).data(Qt::FontRole).value<QFont>().bold());
    QCOMPARE(cellColour(&table.view, 0, 2), QColor(Qt::white));
    QVERIFY(!table.order.index(0, 2).data(Qt::FontRole).isValid());

    // The module restarted (a new RAND): it takes the row over under its new
    // key, row key and all.
    const ModuleKey newer {first.serial, first.rand + 1};
    table.rows.replaceModule(first, newer);
    QCOMPARE(table.rows.keyOf(newer), key);
    QVERIFY(table.rows.moduleAt(0) == newer);
    changed.module = newer;
    changed.gone = true;
    QVERIFY(table.rows.updateRow(key, changed));
    for (int column : {0, 3}) {
        QCOMPARE(cellColour(&table.view, 0, column), DeviceTableModel::GoneBackground);
        QVERIFY(table.order.index(0, column).data(Qt::FontRole).value<QFont>().italic());
    }
    QVERIFY(!table.rows.updateRow(key + 100, changed));

    // A rebuild over the same modules keeps their keys.
    QCOMPARE(changes.count(), 2);
    QCOMPARE(resets.count(), 0);
    table.rows.setRows({b, changed});
    QCOMPARE(table.rows.rowOfKey(key), 1);
    DeviceRow c;
    c.module = ::key("03"_s);
    c.texts = texts("c"_s, "  3"_s, "boiler"_s);
    table.rows.appendRows({c});
    QCOMPARE(shownOrder(&table.order), "c a b"_s);
    QVERIFY(table.rows.keyOf(*c.module) != key);

    // Modules let go: the rows stay, no key finds them.
    table.rows.forgetModules();
    QCOMPARE(table.rows.rowOfKey(key), -1);
    QVERIFY(!table.rows.moduleAt(1));
    QCOMPARE(shownOrder(&table.order), "c a b"_s);
}

// What a plan adds: a last column of its own, rows without a module, a
// filter on the view.
void TestDeviceTable::planColumnAndFilter()
{
    ModelTable table;
    DeviceRow done;
    done.module = key("01"_s);
    done.texts = texts("a"_s, "  1"_s, "press"_s);
    done.planText = "as planned"_s;
    done.planForeground = Qt::darkGreen;
    done.background = Qt::red; // a module in error
    DeviceRow missing; // planned, not found: no module behind it
    missing.texts = texts("b"_s, ""_s, "mixer"_s);
    missing.planText = "not found"_s;
    missing.planForeground = Qt::darkRed;
    missing.planToolTip = "No module answered with this serial number"_s;
    table.rows.setRows({done, missing});

    QCOMPARE(table.order.columnCount(), TableColumnCount);
    table.rows.setPlanColumnShown(true);
    QCOMPARE(table.order.columnCount(), TableColumnCount + 1);
    QCOMPARE(headerText(&table.view, TableColumnCount), "Plan"_s);
    QCOMPARE(cellText(&table.view, 1, TableColumnCount), "not found"_s);
    QCOMPARE(
        table.order.index(1, TableColumnCount).data(Qt::ForegroundRole).value<QBrush>().color(),
        QColor(Qt::darkRed));
    QCOMPARE(cellToolTip(&table.view, 1, TableColumnCount), missing.planToolTip);
    // The verdict is drawn on a plain ground, the module's cells keep their
    // diagnosis colour.
    QCOMPARE(table.order.index(0, 0).data(Qt::BackgroundRole).value<QBrush>().color(),
             QColor(Qt::red));
    QCOMPARE(
        table.order.index(0, TableColumnCount).data(Qt::BackgroundRole).value<QBrush>().color(),
        QColor(Qt::white));
    QCOMPARE(table.rows.keyOf(std::optional<ModuleKey>()), quint64(0));
    QVERIFY(!table.rows.rowAt(1).module);

    table.view.sortByColumn(TableColumnCount, Qt::DescendingOrder);
    QCOMPARE(shownOrder(&table.order), "b a"_s);
    table.order.setRowFilter([](const DeviceRow &row) { return row.planText != "as planned"_s; });
    QCOMPARE(shownOrder(&table.order), "b"_s);
    table.order.setRowFilter({});
    QCOMPARE(shownOrder(&table.order), "b a"_s);
}

QTEST_MAIN(TestDeviceTable)
#include "tst_devicetable.moc"
