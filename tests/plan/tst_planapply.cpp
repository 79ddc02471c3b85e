/*
 * Tests running a plan of module changes against scripted fakes. preflight first asks the modules
 * whether they may be changed and records refusals. applyChanges then sends the changes in plan
 * order and returns one outcome per change. FakeCommands stands in for PlanCommands: it answers
 * from its tables and logs every call, so tests compare the exact order of questions and commands.
 * Changes may wait on earlier ones through their after lists, a failure ends the run unless
 * keepGoing is set, and an interrupt callback stops both phases. Further tests cover swaps through
 * a parked address, undo plans and the fixed result texts.
 */
#include "plan/planapply.h"
#include "plan/planfile.h"
#include "protocol/nx4data.h"
#include "tests/support/foundmodule.h"

#include <QSet>
#include <QtTest>

namespace {

QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

// Modules answer as scripted and every call is written down.
class FakeCommands : public PlanCommands
{
public:
    // Logs the question with a 1-based module number, as the expected call lists use. It answers 0
    // unless a test scripted another value for that module.
    int checkDataExchange(int found) override
    {
        calls.append(QStringLiteral("%1 check").arg(found + 1));
        return dataExchange.value(found, 0);
    }
    // Only the new address is logged; mask and gateway are ignored. sent tells the caller whether
    // the command left the tool, which is false for modules in stoppedBeforeSending.
    int changeIp(int found, const QHostAddress &ip, const QHostAddress &, const QHostAddress &,
                 QByteArray *text, bool *sent) override
    {
        calls.append(QStringLiteral("%1 ip %2").arg(found + 1).arg(ip.toString()));
        *text = deviceText;
        *sent = !stoppedBeforeSending.contains(found);
        return results.value(found, 0);
    }
    // The default lease is neither link-local nor any module's old address, so a DHCP switch
    // counts as success unless a test scripts otherwise.
    int enableDhcp(int found, QByteArray *, QHostAddress *lease) override
    {
        calls.append(QStringLiteral("%1 dhcp").arg(found + 1));
        *lease = QHostAddress(leases.value(found, "10.0.0.200"_s));
        return results.value(found, 0);
    }
    int setDeviceName(int found, const QString &name, QByteArray *) override
    {
        calls.append(QStringLiteral("%1 name %2").arg(found + 1).arg(name));
        return nameResults.value(found, 0);
    }

    QHash<int, int> dataExchange; // module -> checkDataExchange result
    QHash<int, int> results; // module -> address command result
    // Module -> setDeviceName result. It is kept apart from results so that an address failure
    // leaves the same module's name change untouched.
    QHash<int, int> nameResults;
    QHash<int, QString> leases; // module -> its address after a DHCP switch
    QSet<int> stoppedBeforeSending; // the tool's own check stops its address change
    QByteArray deviceText;
    QStringList calls;
};

// Builds an address change with a /24 mask and an all-zero gateway. after holds the plan positions
// of the changes it waits for: the keepGoing test shows a wait on position 0 reported as change 1.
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

PlannedChange dhcp(int found)
{
    PlannedChange change;
    change.kind = PlannedChange::Dhcp;
    change.found = found;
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

// Builds count snapshots with serials S1, S2, ... and consecutive addresses from host part 11.
// Module 0 answers at .11 and module 1 at .12, which swap relies on.
QVector<ModuleSnapshot> modules(int count)
{
    QVector<ModuleSnapshot> found;
    for (int i = 0; i < count; ++i)
        found.append(foundModule(QStringLiteral("S%1").arg(i + 1), QString(), QString(),
                                 QStringLiteral("10.0.0.%1").arg(11 + i)));
    return found;
}

// A run as the tool makes it: the pre-flight, then the changes.
QList<ChangeOutcome> run(const QList<PlannedChange> &changes, const QVector<ModuleSnapshot> &found,
                         PlanCommands *commands, const ApplyOptions &options = {},
                         const std::function<void(int, const ChangeOutcome &)> &progress = {})
{
    // applyChanges gets the preflight's result, so refusals found there decide what is sent.
    const Preflight checked = preflight(changes, found, commands, options);
    return applyChanges(changes, found, commands, options, checked, progress);
}

// outcomeText turns each state into the words the tests compare, such as done, failed, skipped,
// refused and not sent.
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
    void swapStartsOnlyWhenEveryPartnerMayMove_data();
    void swapStartsOnlyWhenEveryPartnerMayMove();
    void targetHeldInTheScanIsRefused();
    void dhcpIsCheckedByItsLease_data();
    void dhcpIsCheckedByItsLease();
    void interruptEndsTheRunBeforeTheNextChange();
    void interruptEndsThePreflightBeforeTheNextQuestion();
    void onlyWhatWentOutCountsAsSent();
    void parkedModulesAndTheWayBack();
    void resultTexts();
    void undoOfModulesOnOneAddressReadsBack();
};

void TestPlanApply::sendsInOrderAskingEachModuleOnce()
{
    FakeCommands commands;
    const QList<PlannedChange> changes
        = {name(0, "a"), name(1, "b"), address(1, "10.0.0.20"), address(0, "10.0.0.12", {2})};
    QList<int> reported;
    const QList<ChangeOutcome> outcomes
        = run(changes, modules(2), &commands, {},
              [&reported](int position, const ChangeOutcome &) { reported.append(position); });
    // Every module is asked before the first change goes out.
    QCOMPARE(commands.calls,
             (QStringList {"1 check"_s, "2 check"_s, "1 name a"_s, "2 name b"_s, "2 ip 10.0.0.20"_s,
                           "1 ip 10.0.0.12"_s}));
    QCOMPARE(states(outcomes), (QStringList {"done"_s, "done"_s, "done"_s, "done"_s}));
    // The progress callback receives each change's position once, in order.
    QCOMPARE(reported, (QList<int> {0, 1, 2, 3}));
    QCOMPARE(outcomes.at(2).text, "IP changed successfully"_s);
}

void TestPlanApply::failureEndsTheRun()
{
    FakeCommands commands;
    // Module 1 gets no answer to its address change, the first in the plan. keepGoing is off, so
    // nothing after it is sent.
    commands.results.insert(1, ChangeNoAnswer);
    const QList<PlannedChange> changes
        = {address(1, "10.0.0.20"), address(0, "10.0.0.12", {0}), address(2, "10.0.0.30")};
    const QList<ChangeOutcome> outcomes = run(changes, modules(3), &commands);
    // The third change depends on nothing and is still not sent: a failure stops the whole run.
    QCOMPARE(states(outcomes), (QStringList {"failed"_s, "not sent"_s, "not sent"_s}));
    QCOMPARE(outcomes.first().result, int(ChangeNoAnswer));
    QCOMPARE(outcomes.first().text, "Can't reach CPU with the set address"_s);
    // The failed command did go out, so it counts as sent; the following ones did not.
    QVERIFY(outcomes.first().sent);
    QVERIFY(!outcomes.at(1).sent);
    // Every module is asked before the first change, in the order of its first appearance in the
    // plan. That is why module 2 is asked before module 1.
    QCOMPARE(commands.calls,
             (QStringList {"2 check"_s, "1 check"_s, "3 check"_s, "2 ip 10.0.0.20"_s}));
}

void TestPlanApply::keepGoingSkipsWhatWaits()
{
    FakeCommands commands;
    commands.results.insert(1, ChangeModuleError);
    // The device text's leading blank must be trimmed in the outcome text.
    commands.deviceText = " Wrong Parameter";
    const QList<PlannedChange> changes
        = {address(1, "10.0.0.20"), address(0, "10.0.0.12", {0}), address(2, "10.0.0.30")};
    ApplyOptions options;
    options.keepGoing = true;
    const QList<ChangeOutcome> outcomes = run(changes, modules(3), &commands, options);
    // With keepGoing the independent third change still runs. The second waits on the failed
    // first, so it is skipped rather than sent.
    QCOMPARE(states(outcomes), (QStringList {"failed"_s, "skipped"_s, "done"_s}));
    QCOMPARE(outcomes.at(0).text, "Wrong Parameter"_s);
    QVERIFY2(outcomes.at(1).text.startsWith("waits for change 1 (ip "_s),
             qPrintable(outcomes.at(1).text));
    // Nothing at all goes to a module whose change waits for a failed one.
    QCOMPARE(commands.calls.filter(" ip "_s),
             (QStringList {"2 ip 10.0.0.20"_s, "3 ip 10.0.0.30"_s}));
}

// Each row scripts module 0's data-exchange answer and update flag, with or without --yes. Module
// 1 is unaffected in every row, and its address change must be done.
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
    // No answer to the question also refuses, since the module's state cannot be known.
    QTest::newRow("no answer") << int(CommandNoAnswer) << false << true
                               << QStringList {"refused"_s, "refused"_s}
                               << "CPU State can not be determined"_s;
    QTest::newRow("software update without --yes")
        << int(CommandNoAnswer) << true << false << QStringList {"refused"_s, "refused"_s}
        << update;
    QTest::newRow("software update answering, without --yes")
        << 0 << true << false << QStringList {"refused"_s, "refused"_s} << update;
    // With --yes, a running update lets the address change through even without an answer, but the
    // name change stays refused.
    QTest::newRow("software update with --yes: the address only")
        << int(CommandNoAnswer) << true << true << QStringList {"refused"_s, "done"_s}
        << "IP changed successfully"_s;
    // Data exchange takes precedence over the update: its text is reported even with --yes.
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
    QVector<ModuleSnapshot> found = modules(2);
    found[0].swUpdateRunning = swUpdate;
    ApplyOptions options;
    options.yes = yes;
    options.keepGoing = true;
    const QList<ChangeOutcome> outcomes
        = run({name(0, "a"), address(0, "10.0.0.20"), address(1, "10.0.0.30")}, found, &commands,
              options);
    QCOMPARE(states(outcomes).mid(0, 2), expected);
    QCOMPARE(outcomes.at(1).text, text);
    // The update text is expected on the name change only where data exchange did not take
    // precedence.
    if (swUpdate && dataExchange != 1)
        QCOMPARE(outcomes.at(0).text,
                 "The module runs a software update: its name cannot be changed meanwhile."_s);
    QCOMPARE(states(outcomes).last(), "done"_s);
    // Module 0 is asked once although two changes target it.
    QCOMPARE(commands.calls.count("1 check"_s), 1);
    // A refused name change never reaches the module.
    QVERIFY(!commands.calls.contains("1 name a"_s));
}

namespace {

// Module 1 (10.0.0.11) and module 2 (10.0.0.12) swap through 10.0.0.250.
QList<PlannedChange> swap()
{
    // The parking step is flagged so parkedModules can tell which module was left on the temporary
    // address. The partner's move waits for it, and module 0's final move waits for both.
    PlannedChange park = address(0, "10.0.0.250");
    park.parking = true;
    return {park, address(1, "10.0.0.11", {0}), address(0, "10.0.0.12", {1, 0})};
}

} // namespace

// Each row makes one module of the swap unable to move. The swap is refused as a whole, so the
// parking step is refused even when only the partner is blocked.
void TestPlanApply::swapStartsOnlyWhenEveryPartnerMayMove_data()
{
    QTest::addColumn<int>("module"); // the one that may not move
    QTest::addColumn<int>("dataExchange");
    QTest::addColumn<bool>("swUpdate");
    QTest::addColumn<QString>("reason"); // in the parked module's refusal

    QTest::newRow("partner in data exchange")
        << 1 << 1 << false << "CPU is in data exchange mode!"_s;
    QTest::newRow("partner silent")
        << 1 << int(CommandNoAnswer) << false << "CPU State can not be determined"_s;
    QTest::newRow("partner updating, no --yes")
        << 1 << 0 << true << "Warning: SW-Update is running!"_s;
    QTest::newRow("the parked module itself in data exchange")
        << 0 << 1 << false << "CPU is in data exchange mode!"_s;
}

void TestPlanApply::swapStartsOnlyWhenEveryPartnerMayMove()
{
    QFETCH(int, module);
    QFETCH(int, dataExchange);
    QFETCH(bool, swUpdate);
    QFETCH(QString, reason);

    FakeCommands commands;
    commands.dataExchange.insert(module, dataExchange);
    QVector<ModuleSnapshot> found = modules(2);
    found[module].swUpdateRunning = swUpdate;
    ApplyOptions options;
    options.keepGoing = true;
    // preflight is called on its own so its refusals can be checked before applyChanges.
    const Preflight checked = preflight(swap(), found, &commands, options);
    QVERIFY(!checked.passed());
    // The refusal of change 0, the parking step, must carry the blocked module's reason.
    QVERIFY2(checked.refused.value(0).contains(reason), qPrintable(checked.refused.value(0)));
    const QList<ChangeOutcome> outcomes = applyChanges(swap(), found, &commands, options, checked);
    // Nothing parked, nothing sent: only the questions went out.
    QCOMPARE(commands.calls, (QStringList {"1 check"_s, "2 check"_s}));
    QCOMPARE(outcomes.first().state, ChangeOutcome::Refused);
    // Nothing parked means no module is left needing its way back.
    QVERIFY(parkedModules(swap(), outcomes).isEmpty());
    // A failed preflight must yield reasons to show.
    QVERIFY(!preflightReasons(checked, swap(), found).isEmpty());
}

void TestPlanApply::targetHeldInTheScanIsRefused()
{
    FakeCommands commands;
    QVector<ModuleSnapshot> found = modules(3);
    found[2].protocolNumber = 4; // Profinet: an address of its own
    found[2].protocolIp = "10.0.0.40"_s;
    // Module 2 holds 10.0.0.12 and nothing moves it first; 10.0.0.40 is a
    // protocol address; module 3's move to 10.0.0.11 waits for module 1's.
    const QList<PlannedChange> changes
        = {address(0, "10.0.0.12"), address(1, "10.0.0.40"), address(2, "10.0.0.11", {0})};
    const Preflight checked = preflight(changes, found, &commands, {});
    // A target is refused when another scanned module holds it and no planned change moves that
    // module away first.
    QCOMPARE(checked.refused.value(0), "ip 10.0.0.12 is held by serial S2"_s);
    // A module's protocol address counts as taken as well, with its own wording.
    QCOMPARE(checked.refused.value(1), "ip 10.0.0.40 is the IP-AS of serial S3"_s);
    // Change 2 takes module 0's old address, but it waits on change 0, which moves module 0 away,
    // so it passes.
    QVERIFY(!checked.refused.contains(2));
}

// Rows cover a real lease and the ways a switch fails: any link-local lease, not one fixed
// address, and the module keeping its old address. The failure text names the address seen.
void TestPlanApply::dhcpIsCheckedByItsLease_data()
{
    QTest::addColumn<QString>("lease");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("text");

    QTest::newRow("a lease") << "10.0.0.200"_s
                             << "done"_s
                             << "IP changed successfully"_s;
    QTest::newRow("no DHCP server")
        << "169.254.1.1"_s
        << "failed"_s
        << "Warning! The CPU can't connect to a DHCP Server! (ip 169.254.1.1)"_s;
    QTest::newRow("another link-local address")
        << "169.254.77.3"_s
        << "failed"_s
        << "Warning! The CPU can't connect to a DHCP Server! (ip 169.254.77.3)"_s;
    QTest::newRow("still the old address") << "10.0.0.11"_s
                                           << "failed"_s
                                           << "No address from DHCP yet: the module still answers "
                                              "with its old one (ip 10.0.0.11)"_s;
}

void TestPlanApply::dhcpIsCheckedByItsLease()
{
    QFETCH(QString, lease);
    QFETCH(QString, state);
    QFETCH(QString, text);

    FakeCommands commands;
    commands.leases.insert(0, lease);
    // enableDhcp returns 0 by default, so only the lease decides the outcome.
    const QList<ChangeOutcome> outcomes = run({dhcp(0)}, modules(1), &commands);
    QCOMPARE(states(outcomes), QStringList {state});
    QCOMPARE(outcomes.first().text, text);
}

void TestPlanApply::interruptEndsTheRunBeforeTheNextChange()
{
    FakeCommands commands;
    ApplyOptions options;
    options.keepGoing = true;
    // The interrupt comes while the first change is in flight.
    options.interrupted = [&commands] { return !commands.calls.filter(" name "_s).isEmpty(); };
    const QList<ChangeOutcome> outcomes = run({name(0, "a"), name(1, "b"), address(2, "10.0.0.30")},
                                              modules(3), &commands, options);
    QCOMPARE(states(outcomes), (QStringList {"done"_s, "not sent"_s, "not sent"_s}));
    QCOMPARE(commands.calls.filter(" name "_s), QStringList {"1 name a"_s});
    QVERIFY(commands.calls.filter(" ip "_s).isEmpty());
}

void TestPlanApply::interruptEndsThePreflightBeforeTheNextQuestion()
{
    // The window's Cancel while the modules are being asked: no further
    // question, and a pre-flight that did not ask everyone has not passed,
    // although nobody refused.
    FakeCommands commands;
    ApplyOptions options;
    options.interrupted = [&commands] { return !commands.calls.isEmpty(); };
    const Preflight checked = preflight({name(0, "a"), name(1, "b"), address(2, "10.0.0.30")},
                                        modules(3), &commands, options);
    QCOMPARE(commands.calls, QStringList {"1 check"_s});
    QVERIFY(checked.refused.isEmpty());
    // passed requires every module to have been asked, not only an empty refusal list.
    QVERIFY(!checked.passed());
}

void TestPlanApply::onlyWhatWentOutCountsAsSent()
{
    FakeCommands commands;
    commands.results.insert(0, ChangeAddressTaken);
    // Mimics the tool's own check stopping the command: the change fails, but nothing went to the
    // module.
    commands.stoppedBeforeSending.insert(0);
    ApplyOptions options;
    options.keepGoing = true;
    const QList<ChangeOutcome> outcomes
        = run({address(0, "10.0.0.20"), name(1, "b")}, modules(2), &commands, options);
    QCOMPARE(states(outcomes), (QStringList {"failed"_s, "done"_s}));
    // sent follows what the command reports, not the failure: this change failed without being
    // sent.
    QVERIFY(!outcomes.at(0).sent);
    QVERIFY(outcomes.at(1).sent);
}

void TestPlanApply::parkedModulesAndTheWayBack()
{
    FakeCommands commands;
    commands.results.insert(1, ChangeNoAnswer); // the partner's move fails
    QVector<ModuleSnapshot> found = modules(2);
    // Module 0 is found with a name, a gateway and static addressing, all of which the undo plan
    // must restore.
    found[0] = foundModule("S1"_s, QString(), "first"_s, "10.0.0.11"_s, "255.255.255.0"_s,
                           "10.0.0.254"_s, "Disable"_s);
    // Module 1 was found on DHCP, so its way back is DHCP and carries no address.
    found[1].address.dhcp = "Enable"_s;
    ApplyOptions options;
    options.keepGoing = true;
    const QList<ChangeOutcome> outcomes = run(swap(), found, &commands, options);
    // Parking succeeded and the partner failed. Module 0's final move waits on both, so it is
    // skipped and module 0 stays parked.
    QCOMPARE(states(outcomes), (QStringList {"done"_s, "failed"_s, "skipped"_s}));
    QCOMPARE(parkedModules(swap(), outcomes), QList<int> {0});

    // The way back: each module's address as found (or its DHCP), its name
    // only where a name changes; a plan the reader takes.
    const QList<PlannedModule> undo = undoPlan(QList<PlannedChange> {name(0, "x")} + swap(), found);
    QCOMPARE(undo.size(), 2);
    QCOMPARE(undo.at(0).name, "first"_s);
    QCOMPARE(undo.at(0).ip, QHostAddress("10.0.0.11"_s));
    QCOMPARE(undo.at(0).gateway, QHostAddress("10.0.0.254"_s));
    QCOMPARE(undo.at(0).dhcp, PlannedModule::DhcpDisable);
    QCOMPARE(undo.at(1).dhcp, PlannedModule::DhcpEnable);
    QVERIFY(undo.at(1).ip.isNull());
    QVERIFY(undo.at(1).name.isEmpty());
}

// New modules arrive on one address; the way back cannot put two modules
// there, and must still be a plan the reader takes.
void TestPlanApply::undoOfModulesOnOneAddressReadsBack()
{
    QVector<ModuleSnapshot> found;
    for (int i = 0; i < 3; ++i)
        found.append(foundModule(QStringLiteral("0135555122%1").arg(i + 1),
                                 QStringLiteral("02-00-00-00-00-0%1").arg(i + 1), QString(),
                                 "192.168.0.1"_s, "255.255.255.0"_s, QString(), "Disable"_s));
    const QList<PlannedChange> changes
        = {address(0, "10.0.0.11"), address(1, "10.0.0.12"), address(2, "10.0.0.13")};

    QStringList notes;
    // Writing and then parsing the undo plan proves the reader accepts it.
    const Plan undo = parsePlan(writePlan(undoPlan(changes, found, &notes)));
    QVERIFY2(undo.isValid(), qPrintable(undo.errors.value(0).toString()));
    QCOMPARE(undo.modules.size(), 3);
    QCOMPARE(undo.modules.at(0).ip, QHostAddress("192.168.0.1"_s));
    // Only the first module keeps the shared address. The other two plan none and each gets a
    // note, which gives 2 notes.
    QVERIFY(!undo.modules.at(1).plansAddress());
    QVERIFY(!undo.modules.at(2).plansAddress());
    QCOMPARE(notes.size(), 2);
    QCOMPARE(notes.first(),
             "serial 01355551222 shares ip 192.168.0.1 with serial 01355551221: a "
             "plan gives an address to one module, so its address is left out"_s);
}

void TestPlanApply::resultTexts()
{
    QCOMPARE(addressResultText(ChangeAddressTaken, {}),
             "Another NX4 Device found with this IP! Please choose antoher one"_s);
    // An unknown result code falls back to a generic text.
    QCOMPARE(addressResultText(9, {}), "Unkown Error occured"_s);
    QCOMPARE(nameResultText(-3, {}), "Timeout occured! Please rescan for Devices!"_s);
    // Given a device text, nameResultText returns it trimmed for result 12.
    QCOMPARE(nameResultText(12, " Name refused"), "Name refused"_s);
}

// Creates no application object; these tests need no event loop.
QTEST_APPLESS_MAIN(TestPlanApply)
#include "tst_planapply.moc"
