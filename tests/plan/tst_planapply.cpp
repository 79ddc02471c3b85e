#include "plan/planapply.h"
#include "protocol/nx4data.h"

#include <QtTest>

namespace {

QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

// Modules answer as scripted and every call is written down.
class FakeCommands : public ModuleCommands
{
public:
    int checkDataExchange(int found) override
    {
        calls.append(QStringLiteral("%1 check").arg(found + 1));
        return dataExchange.value(found, 0);
    }
    int changeIp(int found, const QHostAddress &ip, const QHostAddress &, const QHostAddress &,
                 QByteArray *text) override
    {
        calls.append(QStringLiteral("%1 ip %2").arg(found + 1).arg(ip.toString()));
        *text = deviceText;
        return results.value(found, 0);
    }
    int enableDhcp(int found, QByteArray *) override
    {
        calls.append(QStringLiteral("%1 dhcp").arg(found + 1));
        return results.value(found, 0);
    }
    int setDeviceName(int found, const QString &name, QByteArray *) override
    {
        calls.append(QStringLiteral("%1 name %2").arg(found + 1).arg(name));
        return nameResults.value(found, 0);
    }

    QHash<int, int> dataExchange; // module -> checkDataExchange result
    QHash<int, int> results; // module -> address command result
    QHash<int, int> nameResults;
    QByteArray deviceText;
    QStringList calls;
};

PlannedChange address(int found, const char *ip, QList<int> after = {})
{
    PlannedChange change;
    change.kind = PlannedChange::Address;
    change.found = found;
    change.ip = QHostAddress(QString::fromLatin1(ip));
    change.mask = QHostAddress("255.255.255.0"_s);
    change.gateway = QHostAddress("0.0.0.0"_s);
    change.after = after;
    return change;
}

PlannedChange name(int found, const char *newName)
{
    PlannedChange change;
    change.kind = PlannedChange::Name;
    change.found = found;
    change.name = QString::fromLatin1(newName);
    return change;
}

QList<FoundModule> modules(int count)
{
    QList<FoundModule> found;
    for (int i = 0; i < count; ++i) {
        FoundModule f;
        f.serial = QStringLiteral("S%1").arg(i + 1);
        f.ip = QHostAddress(QStringLiteral("10.0.0.%1").arg(11 + i));
        found.append(f);
    }
    return found;
}

QStringList states(const QList<ChangeOutcome> &outcomes)
{
    QStringList list;
    for (const ChangeOutcome &o : outcomes)
        list.append(outcomeText(o.state));
    return list;
}

} // namespace

class TestPlanApply : public QObject
{
    Q_OBJECT

private slots:
    void sendsInOrderAskingEachModuleOnce();
    void failureEndsTheRun();
    void keepGoingSkipsWhatWaits();
    void refusals_data();
    void refusals();
    void resultTexts();
};

void TestPlanApply::sendsInOrderAskingEachModuleOnce()
{
    FakeCommands commands;
    const QList<PlannedChange> changes
        = {name(0, "a"), name(1, "b"), address(1, "10.0.0.20"), address(0, "10.0.0.12", {2})};
    QList<int> reported;
    const QList<ChangeOutcome> outcomes = applyChanges(
        changes, modules(2), &commands, {},
        [&reported](int position, const ChangeOutcome &) { reported.append(position); });
    QCOMPARE(commands.calls,
             (QStringList {"1 check"_s, "1 name a"_s, "2 check"_s, "2 name b"_s, "2 ip 10.0.0.20"_s,
                           "1 ip 10.0.0.12"_s}));
    QCOMPARE(states(outcomes), (QStringList {"done"_s, "done"_s, "done"_s, "done"_s}));
    QCOMPARE(reported, (QList<int> {0, 1, 2, 3}));
    QCOMPARE(outcomes.at(2).text, "IP changed successfully"_s);
}

void TestPlanApply::failureEndsTheRun()
{
    FakeCommands commands;
    commands.results.insert(1, ChangeNoAnswer);
    const QList<PlannedChange> changes
        = {address(1, "10.0.0.20"), address(0, "10.0.0.12", {0}), address(2, "10.0.0.30")};
    const QList<ChangeOutcome> outcomes = applyChanges(changes, modules(3), &commands, {});
    QCOMPARE(states(outcomes), (QStringList {"failed"_s, "not sent"_s, "not sent"_s}));
    QCOMPARE(outcomes.first().result, int(ChangeNoAnswer));
    QCOMPARE(outcomes.first().text, "Can't reach CPU with the set address"_s);
    QCOMPARE(commands.calls, (QStringList {"2 check"_s, "2 ip 10.0.0.20"_s}));
}

void TestPlanApply::keepGoingSkipsWhatWaits()
{
    FakeCommands commands;
    commands.results.insert(1, ChangeModuleError);
    commands.deviceText = " Wrong Parameter";
    const QList<PlannedChange> changes
        = {address(1, "10.0.0.20"), address(0, "10.0.0.12", {0}), address(2, "10.0.0.30")};
    ApplyOptions options;
    options.keepGoing = true;
    const QList<ChangeOutcome> outcomes = applyChanges(changes, modules(3), &commands, options);
    QCOMPARE(states(outcomes), (QStringList {"failed"_s, "skipped"_s, "done"_s}));
    QCOMPARE(outcomes.at(0).text, "Wrong Parameter"_s);
    QVERIFY2(outcomes.at(1).text.startsWith("waits for change 1 (ip "_s),
             qPrintable(outcomes.at(1).text));
    // Nothing at all goes to a module whose change waits for a failed one.
    QCOMPARE(commands.calls,
             (QStringList {"2 check"_s, "2 ip 10.0.0.20"_s, "3 check"_s, "3 ip 10.0.0.30"_s}));
}

void TestPlanApply::refusals_data()
{
    QTest::addColumn<int>("dataExchange"); // checkDataExchange's result
    QTest::addColumn<bool>("swUpdate");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QStringList>("expected"); // states of the name change, then the address change
    QTest::addColumn<QString>("text"); // of the address change

    const QString dataExchange = "CPU is in data exchange mode! No modifications are allowed!"_s;
    const QString update
        = "Warning: SW-Update is running! A change restarts the CPU: confirm with --yes"_s;
    QTest::newRow("data exchange")
        << 1 << false << true << QStringList {"refused"_s, "refused"_s} << dataExchange;
    QTest::newRow("no answer") << int(CommandNoAnswer) << false << true
                               << QStringList {"refused"_s, "refused"_s}
                               << "CPU State can not be determined"_s;
    QTest::newRow("software update without --yes")
        << int(CommandNoAnswer) << true << false << QStringList {"refused"_s, "refused"_s}
        << update;
    QTest::newRow("software update answering, without --yes")
        << 0 << true << false << QStringList {"refused"_s, "refused"_s} << update;
    QTest::newRow("software update with --yes: the address only")
        << int(CommandNoAnswer) << true << true << QStringList {"refused"_s, "done"_s}
        << "IP changed successfully"_s;
    QTest::newRow("data exchange during a software update")
        << 1 << true << true << QStringList {"refused"_s, "refused"_s} << dataExchange;
}

void TestPlanApply::refusals()
{
    QFETCH(int, dataExchange);
    QFETCH(bool, swUpdate);
    QFETCH(bool, yes);
    QFETCH(QStringList, expected);
    QFETCH(QString, text);

    FakeCommands commands;
    commands.dataExchange.insert(0, dataExchange);
    QList<FoundModule> found = modules(2);
    found[0].swUpdateRunning = swUpdate;
    ApplyOptions options;
    options.yes = yes;
    options.keepGoing = true;
    const QList<ChangeOutcome> outcomes
        = applyChanges({name(0, "a"), address(0, "10.0.0.20"), address(1, "10.0.0.30")}, found,
                       &commands, options);
    QCOMPARE(states(outcomes).mid(0, 2), expected);
    QCOMPARE(outcomes.at(1).text, text);
    if (swUpdate && dataExchange != 1)
        QCOMPARE(outcomes.at(0).text,
                 "The module runs a software update: its name cannot be changed meanwhile."_s);
    QCOMPARE(states(outcomes).last(), "done"_s);
    QCOMPARE(commands.calls.count("1 check"_s), 1);
    QVERIFY(!commands.calls.contains("1 name a"_s));
}

void TestPlanApply::resultTexts()
{
    QCOMPARE(addressResultText(ChangeAddressTaken, {}),
             "Another NX4 Device found with this IP! Please choose antoher one"_s);
    QCOMPARE(addressResultText(9, {}), "Unkown Error occured"_s);
    QCOMPARE(nameResultText(-3, {}), "Timeout occured! Please rescan for Devices!"_s);
    QCOMPARE(nameResultText(12, " Name refused"), "Name refused"_s);
}

QTEST_APPLESS_MAIN(TestPlanApply)
#include "tst_planapply.moc"
