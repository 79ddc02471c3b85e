/*
 * Checks how orderChanges turns a parsed plan and the modules a scan found into an ordered list of
 * changes and a list of refusals, and how parkingProblem judges a free address against the PC's
 * subnets. Each case runs parsePlan, then comparePlan on the plan's modules and the found ones,
 * then orderChanges with those statuses, and optionally a free address and an interface name.
 * describe and refusals flatten the result into short strings so a whole order can be compared
 * with one expected list. Module numbers in those strings count from 1, and "after" names earlier
 * positions in the same change list.
 */
#include "plan/changeorder.h"
#include "tests/support/foundmodule.h"

#include <QtTest>

namespace {

// Lets expected texts be written as "..."_s; the size comes from the literal, so the text is
// converted without its terminating NUL.
QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

// Modules 1..n of the subnet 10.0.0.0/24 at the given last octets; module n
// is MAC 02-00-00-00-00-0n, serial Sn.
QVector<ModuleSnapshot> plant(const QList<int> &octets)
{
    QVector<ModuleSnapshot> found;
    for (int i = 0; i < octets.size(); ++i)
        found.append(foundModule(
            QStringLiteral("S%1").arg(i + 1), QStringLiteral("02-00-00-00-00-0%1").arg(i + 1),
            QStringLiteral("st-%1").arg(i + 1), QStringLiteral("10.0.0.%1").arg(octets.at(i)),
            QStringLiteral("255.255.255.0"), QStringLiteral("10.0.0.254"),
            QStringLiteral("Disable")));
    return found;
}

QString octet(const QHostAddress &address)
{
    return QString::number(address.toIPv4Address() & 0xFF);
}

// "<module> <what>[ after <positions>]", positions counted from 1.
QStringList describe(const ChangeOrder &order)
{
    QStringList lines;
    // One line per change in the order orderChanges chose; c.found indexes the found modules, so
    // index 0 prints as module 1.
    for (const PlannedChange &c : order.changes) {
        QString line = QString::number(c.found + 1) + QLatin1Char(' ');
        switch (c.kind) {
        case PlannedChange::Name:
            line += QStringLiteral("name ") + c.name;
            break;
        case PlannedChange::Dhcp:
            line += QStringLiteral("dhcp");
            break;
        case PlannedChange::Address:
            // An address change prints as old>new last octets; "park" marks a move onto the free
            // address that lets a swap through.
            line += octet(c.from) + QLatin1Char('>') + octet(c.ip);
            if (c.parking)
                line += QStringLiteral(" park");
            break;
        }
        if (!c.after.isEmpty()) {
            QStringList after;
            // The entries of after are indexes into order.changes, so "after 2,1" waits for the
            // second and first changes of this same list.
            for (int a : c.after)
                after.append(QString::number(a + 1));
            line += QStringLiteral(" after ") + after.join(QLatin1Char(','));
        }
        lines.append(line);
    }
    return lines;
}

QStringList refusals(const ChangeOrder &order)
{
    QStringList lines;
    for (const Refusal &r : order.refusals)
        lines.append(QString::number(r.found + 1) + QStringLiteral(": ") + r.reason);
    return lines;
}

} // namespace

class TestChangeOrder : public QObject
{
    Q_OBJECT

private slots:
    void order_data();
    void order();
    void refusedModuleKeepsItsName();
    void conflictedModuleGetsNothing();
    void parkingRules_data();
    void parkingRules();
    void parkingOnlyOnTheModulesInterface();
    void descriptionNamesEveryChangedField();
};

void TestChangeOrder::order_data()
{
    QTest::addColumn<QList<int>>("octets"); // of the found modules
    QTest::addColumn<QByteArray>("planText");
    QTest::addColumn<QString>("parking");
    QTest::addColumn<QStringList>("changes");
    // Only the beginnings of the reasons are listed, since the full texts can name every module of
    // a cycle.
    QTest::addColumn<QStringList>("refused"); // beginnings of the reasons

    const QByteArray header = "mac;name;ip;mask;dhcp\n";
    // Builds the plan line of module n, matched by its MAC; rest fills the name;ip;mask;dhcp
    // columns.
    const auto row = [](int module, const char *rest) {
        return QByteArray("02-00-00-00-00-0") + QByteArray::number(module) + ';' + rest + '\n';
    };

    // Neither target is held by a found module, so no move waits and the plan's own order is kept.
    QTest::newRow("independent moves keep the plan's order")
        << QList<int> {11, 12, 13} << header + row(3, ";@23;;") + row(1, ";@21;;") << QString()
        << QStringList {"3 13>23"_s, "1 11>21"_s} << QStringList();
    // Module 3's target 14 is free, so it goes first; 2 then takes 13 after it, and 1 takes 12
    // after 2, the reverse of the plan.
    QTest::newRow("a move waits for the module that holds its address")
        << QList<int> {11, 12, 13}
        << header + row(1, ";@12;;") + row(2, ";@13;;") + row(3, ";@14;;") << QString()
        << QStringList {"3 13>14"_s, "2 12>13 after 1"_s, "1 11>12 after 2"_s} << QStringList();
    // Name changes take the first positions, so "after 3" points at module 2's move, the third
    // change.
    QTest::newRow("names first, then the addresses")
        << QList<int> {11, 12} << header + row(1, "a;@12;;") + row(2, "b;@22;;") << QString()
        << QStringList {"1 name a"_s, "2 name b"_s, "2 12>22"_s, "1 11>12 after 3"_s}
        << QStringList();
    // A change of mask alone still goes out as an address change, from 11 to 11.
    QTest::newRow("a mask change stays on its own address")
        << QList<int> {11} << header + row(1, ";;255.255.0.0;") << QString()
        << QStringList {"1 11>11"_s} << QStringList();
    // Module 2's switch to DHCP is what frees 12 for module 1.
    QTest::newRow("going to DHCP frees the address")
        << QList<int> {11, 12} << header + row(1, ";@12;;") + row(2, ";;;Enable") << QString()
        << QStringList {"2 dhcp"_s, "1 11>12 after 1"_s} << QStringList();
    // Without a free address, 1 and 2 wait on each other and are both refused; module 3's
    // independent move still goes out.
    QTest::newRow("a swap without a free address is refused")
        << QList<int> {11, 12, 13}
        << header + row(1, ";@12;;") + row(2, ";@11;;") + row(3, ";@23;;") << QString()
        << QStringList {"3 13>23"_s}
        << QStringList {"1: serial S1 (10.0.0.11 -> 10.0.0.12), serial S2 (10.0.0.12 -> "
                        "10.0.0.11) hold each other's planned addresses"_s,
                        "2: serial S2 (10.0.0.12 -> 10.0.0.11), serial S1"_s};
    QTest::newRow("a swap through a free address")
        << QList<int> {11, 12} << header + row(1, ";@12;;") + row(2, ";@11;;") << "10.0.0.99"_s
        << QStringList {"1 11>99 park"_s, "2 12>11 after 1"_s, "1 99>12 after 2,1"_s}
        << QStringList();
    // The ring is broken at module 1: it parks, 3 takes 11, 2 takes 13, and 1 leaves the free
    // address for 12.
    QTest::newRow("a ring of three through a free address")
        << QList<int> {11, 12, 13}
        << header + row(1, ";@12;;") + row(2, ";@13;;") + row(3, ";@11;;") << "10.0.0.99"_s
        << QStringList {"1 11>99 park"_s, "3 13>11 after 1"_s, "2 12>13 after 2"_s,
                        "1 99>12 after 3,1"_s}
        << QStringList();
    // The second swap parks only after change 3 has moved module 1 off the free address again.
    QTest::newRow("two swaps share the free address one after the other")
        << QList<int> {11, 12, 13, 14}
        << header + row(1, ";@12;;") + row(2, ";@11;;") + row(3, ";@14;;") + row(4, ";@13;;")
        << "10.0.0.99"_s
        << QStringList {"1 11>99 park"_s,         "2 12>11 after 1"_s, "1 99>12 after 2,1"_s,
                        "3 13>99 park after 3"_s, "4 14>13 after 4"_s, "3 99>14 after 5,4"_s}
        << QStringList();
    // Module 2 is blocked by S3, which has no plan row; module 1 waits on module 2 and is refused
    // with it.
    QTest::newRow("a module waiting for a refused one is refused too")
        << QList<int> {11, 12, 13} << header + row(1, ";@12;;") + row(2, ";@13;;") << QString()
        << QStringList()
        << QStringList {
               "2: ip 10.0.0.13 is held by serial S3, which is not in the plan"_s,
               "1: its planned ip 10.0.0.12 is held by serial S2, which cannot move first"_s};
    // Module 3 sits on the proposed free address, so it is refused as a whole and the swap falls
    // back to a refusal.
    QTest::newRow("a free address a module holds is not used")
        << QList<int> {11, 12, 13} << header + row(1, ";@12;;") + row(2, ";@11;;") << "10.0.0.13"_s
        << QStringList()
        << QStringList {"0: the free address 10.0.0.13 is used by serial S3"_s,
                        "1: serial S1 (10.0.0.11 -> 10.0.0.12)"_s, "2: serial S2"_s};
    // A run that left module 1 on the free address, run again: module 2
    // moves to the address module 1 left, module 1 on to its own; nothing
    // needs the free address, so nothing is refused.
    QTest::newRow("a module on the free address is free to leave it")
        << QList<int> {99, 12} << header + row(1, ";@12;;") + row(2, ";@11;;") << "10.0.0.99"_s
        << QStringList {"2 12>11"_s, "1 99>12 after 1"_s} << QStringList();
    QTest::newRow("a free address the plan gives a module is not used")
        << QList<int> {11, 12, 13}
        << header + row(1, ";@12;;") + row(2, ";@11;;") + row(3, ";@33;;") << "10.0.0.33"_s
        << QStringList {"3 13>33"_s}
        << QStringList {
               "0: the free address 10.0.0.33 is planned for MAC 02-00-00-00-00-03 on line 4"_s,
               "1: serial S1"_s, "2: serial S2"_s};
}

void TestChangeOrder::order()
{
    QFETCH(QList<int>, octets);
    QFETCH(QByteArray, planText);
    QFETCH(QString, parking);
    QFETCH(QStringList, changes);
    QFETCH(QStringList, refused);

    // "@n" is 10.0.0.n.
    planText.replace('@', "10.0.0.");
    // "@n" placeholders are already expanded; an invalid plan fails with its first error's text.
    const Plan plan = parsePlan(planText);
    QVERIFY2(plan.isValid(), qPrintable(plan.errors.value(0).toString()));
    const QVector<ModuleSnapshot> found = plant(octets);
    const QList<ModuleStatus> statuses = comparePlan(plan.modules, found);
    // An empty parking column means no free address, passed as a null QHostAddress.
    const ChangeOrder order = orderChanges(
        plan.modules, found, statuses, parking.isEmpty() ? QHostAddress() : QHostAddress(parking));
    QCOMPARE(describe(order), changes);
    const QStringList reasons = refusals(order);
    // The counts must match exactly; each reason is then checked by its beginning only.
    QCOMPARE(reasons.size(), refused.size());
    for (int i = 0; i < refused.size(); ++i)
        QVERIFY2(reasons.at(i).startsWith(refused.at(i)),
                 qPrintable(reasons.join(QLatin1Char('\n'))));
}

void TestChangeOrder::refusedModuleKeepsItsName()
{
    // Module 1 is planned onto module 3's address, which stays: a conflict;
    // its name is not changed either.
    const Plan plan = parsePlan("mac;name;ip\n02-00-00-00-00-01;new-1;10.0.0.13\n"
                                "02-00-00-00-00-02;new-2;\n");
    const QVector<ModuleSnapshot> found = plant({11, 12, 13});
    // No free address and no interface name are passed, so no swap could be resolved here.
    const ChangeOrder order = orderChanges(plan.modules, found, comparePlan(plan.modules, found));
    QCOMPARE(describe(order), QStringList {"2 name new-2"_s});
    QCOMPARE(order.refusals.size(), 1);
    QCOMPARE(order.refusals.first().found, 0);
    QVERIFY(order.refusals.first().reason.contains("not in the plan"_s));
}

void TestChangeOrder::conflictedModuleGetsNothing()
{
    // One row names module 1 by serial, another by MAC with other values:
    // neither row's change goes out, the name included.
    QVector<ModuleSnapshot> found = plant({11, 12});
    // This serial makes the serial row and the first MAC row both name module 1.
    found[0].address.serialNo = "01355551225"_s;
    const Plan plan = parsePlan("serial;mac;name;ip\n01355551225;;a;10.0.0.21\n"
                                ";02-00-00-00-00-01;b;10.0.0.22\n;02-00-00-00-00-02;c;\n");
    QVERIFY(plan.isValid());
    const ChangeOrder order = orderChanges(plan.modules, found, comparePlan(plan.modules, found));
    QCOMPARE(describe(order), QStringList {"2 name c"_s});
    // Module 1 gets two refusals, one per row that names it, while module 2's unrelated name
    // change still goes out.
    QCOMPARE(refusals(order),
             (QStringList {"1: the module is in conflict on line 3 (the module is also planned "
                           "on line 2), so nothing is changed"_s,
                           "1: the module is also planned on line 2"_s}));
}

void TestChangeOrder::parkingRules_data()
{
    QTest::addColumn<QString>("parking");
    QTest::addColumn<QString>("problem"); // empty: usable
    QTest::addColumn<QString>("interfaceName"); // where it is usable

    QTest::newRow("a free host of the PC's subnet") << "10.0.0.250"_s << QString() << "pc0"_s;
    QTest::newRow("a host of the other interface's subnet") << "10.1.2.3"_s << QString() << "pc2"_s;
    QTest::newRow("the PC's own address")
        << "10.0.0.1"_s
        << "10.0.0.1 is the PC's own address on pc0"_s << QString();
    QTest::newRow("the network address")
        << "10.0.0.0"_s
        << "10.0.0.0 is the network address of the subnet 10.0.0.0/24 of pc0"_s << QString();
    QTest::newRow("the broadcast address")
        << "10.0.0.255"_s
        << "10.0.0.255 is the broadcast address of the subnet 10.0.0.0/24 of pc0"_s << QString();
    QTest::newRow("the broadcast address of a /16")
        << "10.1.255.255"_s
        << "10.1.255.255 is the broadcast address of the subnet 10.1.0.0/16 of pc2"_s << QString();
    QTest::newRow("loopback") << "127.0.0.1"_s
                              << "127.0.0.1 is no address of a module"_s << QString();
    QTest::newRow("any") << "0.0.0.0"_s
                         << "0.0.0.0 is no address of a module"_s << QString();
    QTest::newRow("limited broadcast")
        << "255.255.255.255"_s
        << "255.255.255.255 is no address of a module"_s << QString();
    QTest::newRow("multicast") << "224.0.0.5"_s
                               << "224.0.0.5 is no address of a module"_s << QString();
    QTest::newRow("outside every subnet of the PC")
        << "192.168.5.5"_s
        << "192.168.5.5 is in none of the PC's subnets (pc0 10.0.0.1/24, pc2 10.1.0.1/16): the "
           "PC could not reach a module there"_s
        << QString();
}

void TestChangeOrder::parkingRules()
{
    QFETCH(QString, parking);
    QFETCH(QString, problem);
    QFETCH(QString, interfaceName);

    const QList<PcSubnet> subnets
        = {{"pc0"_s, QHostAddress("10.0.0.1"_s), 24}, {"pc2"_s, QHostAddress("10.1.0.1"_s), 16}};
    QString where;
    // An empty problem means usable, and then where holds the interface whose subnet contains the
    // address; on a problem where ends empty.
    QCOMPARE(parkingProblem(QHostAddress(parking), subnets, &where), problem);
    QCOMPARE(where, interfaceName);
}

void TestChangeOrder::parkingOnlyOnTheModulesInterface()
{
    const Plan plan
        = parsePlan("mac;ip\n02-00-00-00-00-01;10.0.0.12\n02-00-00-00-00-02;10.0.0.11\n");
    QVector<ModuleSnapshot> found = plant({11, 12});
    // Both modules answer on pc2, so only a free address offered for pc2 can be used.
    for (ModuleSnapshot &f : found)
        f.interfaceName = "pc2"_s;
    const QList<ModuleStatus> statuses = comparePlan(plan.modules, found);
    const ChangeOrder elsewhere
        = orderChanges(plan.modules, found, statuses, QHostAddress("10.0.0.99"_s), "pc0"_s);
    // With the free address offered for pc0, no change goes out, not even part of the swap.
    QVERIFY(elsewhere.changes.isEmpty());
    QCOMPARE(refusals(elsewhere).first(),
             "0: the free address 10.0.0.99 is not on the interface (pc0) the modules that swap "
             "addresses answer on"_s);
    const ChangeOrder here
        = orderChanges(plan.modules, found, statuses, QHostAddress("10.0.0.99"_s), "pc2"_s);
    QCOMPARE(describe(here),
             (QStringList {"1 11>99 park"_s, "2 12>11 after 1"_s, "1 99>12 after 2,1"_s}));
}

void TestChangeOrder::descriptionNamesEveryChangedField()
{
    QVector<ModuleSnapshot> found = plant({11});
    // The found module runs DHCP while the plan gives a fixed address.
    found.first().address.dhcp = "Enable"_s;
    const Plan plan = parsePlan("mac;ip;mask;gateway\n02-00-00-00-00-01;10.0.0.21;255.255.0.0;\n");
    const ChangeOrder order = orderChanges(plan.modules, found, comparePlan(plan.modules, found));
    QCOMPARE(order.changes.size(), 1);
    const PlannedChange &change = order.changes.first();
    // What is not planned goes out as the module has it.
    QCOMPARE(change.gateway, QHostAddress("10.0.0.254"_s));
    QCOMPARE(
        change.description(found.first()),
        "ip 10.0.0.11 -> 10.0.0.21, mask 255.255.255.0 -> 255.255.0.0, dhcp Enable -> Disable"_s);
}

// No QApplication instance is created; these tests only call plain functions.
QTEST_APPLESS_MAIN(TestChangeOrder)
#include "tst_changeorder.moc"
