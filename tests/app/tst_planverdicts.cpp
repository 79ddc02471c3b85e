/*
 * Tests the Plan column's verdicts with no widgets. planOf parses a small CSV plan with a
 * mac;name;ip header, comparePlan matches its modules against the three fixed found modules,
 * verdictsOfFound turns the statuses into one verdict per found module, and placeholderRows builds
 * table rows for planned modules nobody found.
 */
#include "app/plan/planverdicts.h"
#include "tests/support/foundmodule.h"

#include <QtTest>

// What the Plan column shows, from a real comparison of a small plan with
// what a scan found.

namespace {

QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

// The serial is "0135730" followed by the MAC's last byte as a four-digit decimal, so "…-01" gives
// "01357300001"; mask, gateway and the DHCP text are the same for every module.
ModuleSnapshot found(const QString &mac, const QString &name, const char *ip)
{
    return foundModule(
        QStringLiteral("0135730%1").arg(mac.right(2).toInt(nullptr, 16), 4, 10, QLatin1Char('0')),
        mac, name, QString::fromLatin1(ip), "255.255.255.0"_s, "10.0.0.254"_s, "Disable"_s);
}

const QVector<ModuleSnapshot> Found = {found("02-4B-52-00-00-01"_s, "alpha"_s, "10.0.0.11"),
                                       found("02-4B-52-00-00-02"_s, "bravo"_s, "10.0.0.12"),
                                       found("02-4B-52-00-00-03"_s, "charlie"_s, "10.0.0.13")};

Plan planOf(const QByteArray &rows)
{
    const Plan plan = parsePlan("mac;name;ip\n" + rows);
    if (!plan.isValid())
        qFatal("%s", qPrintable(plan.errors.first().toString()));
    return plan;
}

} // namespace

class TestPlanVerdicts : public QObject
{
    Q_OBJECT

private slots:
    void verdictOfEachFoundModule_data();
    void verdictOfEachFoundModule();
    void missingModulesBecomePlaceholders();
};

void TestPlanVerdicts::verdictOfEachFoundModule_data()
{
    QTest::addColumn<QByteArray>("rows");
    QTest::addColumn<int>("module");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<bool>("needsWork");

    QTest::newRow("as planned") << QByteArray("02-4B-52-00-00-01;alpha;10.0.0.11\n") << 0
                                << "as planned"_s
                                << "Plan line 2"_s << false;
    QTest::newRow("differs: the fields named, planned -> found in the tip")
        << QByteArray("02-4B-52-00-00-01;alpha-1;10.0.0.21\n") << 0 << "differs: name, ip"_s
        << "name: alpha-1 → alpha\nip: 10.0.0.21 → 10.0.0.11\nPlan line 2"_s << true;
    QTest::newRow("unexpected: found, not planned")
        << QByteArray("02-4B-52-00-00-01;alpha;10.0.0.11\n") << 2 << "unexpected"_s
        << "Found, not in the plan."_s << true;
    QTest::newRow("conflict: an address another module keeps")
        << QByteArray("02-4B-52-00-00-01;alpha;10.0.0.12\n") << 0 << "conflict: "_s << QString()
        << true;
}

void TestPlanVerdicts::verdictOfEachFoundModule()
{
    QFETCH(QByteArray, rows);
    QFETCH(int, module);
    QFETCH(QString, text);
    QFETCH(QString, toolTip);
    QFETCH(bool, needsWork);

    const Plan plan = planOf(rows);
    const QVector<PlanVerdict> verdicts
        = verdictsOfFound(comparePlan(plan.modules, Found), plan.modules, Found.size());
    QCOMPARE(verdicts.size(), Found.size());
    const PlanVerdict &verdict = verdicts.at(module);
    QVERIFY(verdict.shown);
    // An expected text ending in ": " is checked as a prefix that must be followed by more text.
    if (text.endsWith(QLatin1String(": ")))
        QVERIFY2(verdict.text.startsWith(text) && verdict.text.size() > text.size(),
                 qPrintable(verdict.text));
    else
        QCOMPARE(verdict.text, text);
    if (!toolTip.isEmpty())
        QCOMPARE(verdict.toolTip, toolTip);
    QCOMPARE(verdict.needsWork(), needsWork);
    // Whatever the status, the colour is the one verdictColour gives for it.
    QCOMPARE(verdict.colour, verdictColour(verdict.status));
}

void TestPlanVerdicts::missingModulesBecomePlaceholders()
{
    const Plan plan = planOf("02-4B-52-00-00-09;delta;10.0.0.19\n"
                             "02-4B-52-00-00-02;bravo;10.0.0.12\n");
    const QList<ModuleStatus> statuses = comparePlan(plan.modules, Found);
    const QList<PlaceholderRow> rows = placeholderRows(statuses, plan.modules);
    QCOMPARE(rows.size(), 1);
    const PlaceholderRow &row = rows.first();
    QCOMPARE(row.cells.size(), 15);
    QCOMPARE(row.cells.at(0), QString()); // no number: nothing answered
    QCOMPARE(row.cells.at(2), "02-4B-52-00-00-09"_s);
    QCOMPARE(row.cells.at(3), "delta"_s);
    QCOMPARE(row.cells.at(4), "10.0.0.19"_s);
    QCOMPARE(row.verdict.text, "missing"_s);
    QVERIFY(row.verdict.needsWork());
    QVERIFY(row.verdict.toolTip.contains("Plan line 2"_s));
}

// No widgets are made, so the test runs without an application object.
QTEST_APPLESS_MAIN(TestPlanVerdicts)
#include "tst_planverdicts.moc"
