/*
 * Checks the plan logic without a network. Discovery answers are built as text and parsed the way
 * a scan parses them, plans are parsed from CSV text, and `comparePlan` matches the two. The
 * results are read through `describe`, `allAsPlanned`, `gatewayWarnings` and the report writers.
 * The as-built tests send found modules through `asBuilt`, `writePlan` and `parsePlan`, then
 * compare them with the same modules again. In every data row the order of `found` follows the
 * order of the answers, and the expected lines rely on that.
 */
#include "plan/plancheck.h"
#include "plan/planreport.h"
#include "protocol/nx4data.h"
#include "tests/support/foundmodule.h"

#include <QtTest>

#include <memory>

namespace {

// Makes `"..."_s` a QString decoded from UTF-8, so expected texts stay short; the size is narrowed
// to int for `fromUtf8`.
QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

// A module's discovery answer with the keys a plan looks at; `more` replaces
// or adds "key: value" lines.
QByteArray answer(int n, const QList<QPair<QByteArray, QByteArray>> &more = {})
{
    QList<QPair<QByteArray, QByteArray>> lines = {
        {"Serial No", "002017131004" + QByteArray::number(200 + n)},
        {"Typestring", "KORVA Remote IO 8157 CPU"},
        {"Device Name", "st-" + QByteArray::number(n)},
        {"MAC", "02-00-00-00-00-0" + QByteArray::number(n)},
        {"IP-Addr", "10.0.0.1" + QByteArray::number(n)},
        {"NetMask", "255.255.255.0"},
        {"Gateway", "10.0.0.254"},
        {"DHCP", "Disable"},
        {"PROTO_NR", "5"},
        {"RAND", QByteArray::number(1000 + n)},
    };
    // An override sets every line that has its key, because the inner loop does not stop at the
    // first match. A key that is not yet there is added at the end. An empty value still replaces,
    // which gives a line such as "Gateway: ".
    for (const auto &line : more) {
        bool replaced = false;
        for (auto &existing : lines) {
            if (existing.first == line.first) {
                existing.second = line.second;
                replaced = true;
            }
        }
        if (!replaced)
            lines.append(line);
    }
    // The answer is the lines in order, each as "key: value" and a newline.
    QByteArray text;
    for (const auto &line : lines)
        text += line.first + ": " + line.second + '\n';
    return text;
}

// The found modules of a scan, made as the scan makes them: from answers.
QVector<ModuleSnapshot> scanOf(const QList<QByteArray> &answers)
{
    // Every answer becomes a fresh snapshot in the same order, so `found.at(i)` is the module of
    // `answers.at(i)`.
    QVector<ModuleSnapshot> found;
    for (const QByteArray &text : answers) {
        ModuleSnapshot module;
        module.readAnswer(text.constData(), nullptr);
        found.append(module);
    }
    return found;
}

// The three modules of the plant most rows use: 10.0.0.11 to 13, module 1
// with Profinet and IP-AS 10.0.0.111, module 3 on DHCP.
QList<QByteArray> plant()
{
    return {answer(1, {{"PROTO_NR", "4"}, {"PROTO_IP", "10.0.0.111"}}), answer(2),
            answer(3, {{"DHCP", "Enable"}})};
}

// Gives the MAC text that `answer(n)` gives, for the same single-digit n.
QString mac(int n)
{
    return QStringLiteral("02-00-00-00-00-0%1").arg(n);
}

// "<label> <status> [field planned/found ...] [: reason]" for each line.
QStringList describe(const QList<ModuleStatus> &statuses, const QList<PlannedModule> &plan,
                     const QVector<ModuleSnapshot> &found)
{
    QStringList lines;
    for (const ModuleStatus &s : statuses) {
        // A status tied to a found module is labelled by the last character of its MAC, "1" to "3"
        // here. A plan row with no module found (`found < 0`) is labelled "line N", with the row
        // number the parser stored.
        const QString who = s.found >= 0 ? found.at(s.found).address.macText.right(1)
                                         : QStringLiteral("line %1").arg(plan.at(s.planned).line);
        QString line = who + QLatin1Char(' ') + statusText(s.status);
        // Each field difference adds "field planned/found", in the order the comparison listed
        // them.
        for (const FieldDifference &d : s.differences)
            line += QStringLiteral(" %1 %2/%3").arg(d.field, d.planned, d.found);
        if (!s.reason.isEmpty())
            line += QStringLiteral(": ") + s.reason;
        lines.append(line);
    }
    return lines;
}

} // namespace

// Each slot is one test. A `_data` slot supplies the rows for the slot of the same name.
class TestPlanCheck : public QObject
{
    Q_OBJECT

private slots:
    void foundFromRecord();
    void compare_data();
    void compare();
    void asBuiltIsAllAsPlanned();
    void asBuiltOfTwinsReadsBack();
    void gatewayWarnings_data();
    void gatewayWarnings();
    void reports();
};

// Reads the key fields of a parsed answer: serial as shown, MAC, IP-AS and the DHCP flag.
void TestPlanCheck::foundFromRecord()
{
    const QVector<ModuleSnapshot> found = scanOf(plant());
    // 002.017.131.004.201 as the table shows it
    QCOMPARE(found.at(0).address.serialNo, "01355551225"_s);
    QCOMPARE(found.at(0).address.macText, mac(1));
    // Module 1 has PROTO_NR 4, so its PROTO_IP becomes its IP-AS.
    QCOMPARE(protocolAddress(found.at(0)), QHostAddress("10.0.0.111"_s));
    // Only Ethernet protocols have an IP-AS: PROTO_IP of a Modbus RTU module is none.
    const QVector<ModuleSnapshot> rtu = scanOf({answer(2, {{"PROTO_IP", "10.0.0.112"}})});
    QVERIFY(protocolAddress(rtu.first()).isNull());
    // Module 3 was given "DHCP: Enable" in `plant()`, and module 2 keeps the default "Disable".
    QVERIFY(usesDhcp(found.at(2)));
    QVERIFY(!usesDhcp(found.at(1)));
}

void TestPlanCheck::compare_data()
{
    QTest::addColumn<QList<QByteArray>>("answers");
    QTest::addColumn<QByteArray>("planText");
    QTest::addColumn<QStringList>("expected");

    // The header names the columns that the `asFound` rows and most rows below fill.
    const QByteArray header = "mac;name;ip;mask;gateway;dhcp\n";
    // These rows repeat what the plant reports. Rows 2 and 3 leave cells empty and still come out
    // as planned, so an empty cell plans no change for that field.
    const QByteArray asFound = header
        + "02-00-00-00-00-01;st-1;10.0.0.11;255.255.255.0;10.0.0.254;"
          "Disable\n"
          "02-00-00-00-00-02;st-2;10.0.0.12;;;\n"
          "02-00-00-00-00-03;st-3;;;;Enable\n";

    QTest::newRow("all as planned")
        << plant() << asFound << QStringList {"1 as planned"_s, "2 as planned"_s, "3 as planned"_s};
    QTest::newRow("every field differs")
        << plant()
        << header
            + "02-00-00-00-00-01;line-1;10.0.0.21;255.255.0.0;10.0.0.1;\n"
              "02-00-00-00-00-03;;;;;Disable\n"
              "02-00-00-00-00-02;;;;;Enable\n"
        << QStringList {"1 differs name line-1/st-1 ip 10.0.0.21/10.0.0.11 mask 255.255.0.0/"
                        "255.255.255.0 gateway 10.0.0.1/10.0.0.254"_s,
                        "3 differs dhcp Disable/Enable"_s, "2 differs dhcp Enable/Disable"_s};
    QTest::newRow("missing and unexpected")
        << plant() << header + "02-00-00-00-00-01;st-1;;;;\n02-00-00-00-00-09;st-9;;;;\n"
        << QStringList {"1 as planned"_s, "line 3 missing"_s, "2 unexpected"_s, "3 unexpected"_s};
    // The serial 01355551226 is module 2's, so that row matches by serial alone. The unknown
    // serial is reported missing.
    QTest::newRow("by serial") << plant()
                               << QByteArray("serial;name\n01355551226;st-2\n01355551299;x\n")
                               << QStringList {"2 as planned"_s, "line 3 missing"_s,
                                               "1 unexpected"_s, "3 unexpected"_s};
    // The serial names module 2 and the MAC names module 1 in one row. The conflict goes to the
    // serial's module, and module 1, named by no row of its own, is unexpected.
    QTest::newRow("serial and MAC name different modules")
        << plant() << QByteArray("serial;mac\n01355551226;02-00-00-00-00-01\n")
        << QStringList {"2 conflict: serial 01355551226 was found with MAC 02-00-00-00-00-02, not "
                        "02-00-00-00-00-01"_s,
                        "1 unexpected"_s, "3 unexpected"_s};
    // Module 2 already holds the planned address and has no plan row, so module 1's move is a
    // conflict with a reason.
    QTest::newRow("planned ip held by a module not in the plan")
        << plant() << header + "02-00-00-00-00-01;;10.0.0.12;;;\n"
        << QStringList {"1 conflict ip 10.0.0.12/10.0.0.11: ip 10.0.0.12 is held by serial "
                        "01355551226, which is not in the plan"_s,
                        "2 unexpected"_s, "3 unexpected"_s};
    QTest::newRow("planned ip held by a module planned to keep it")
        << plant() << header + "02-00-00-00-00-01;;10.0.0.12;;;\n02-00-00-00-00-02;x;;;;\n"
        << QStringList {"1 conflict ip 10.0.0.12/10.0.0.11: ip 10.0.0.12 is held by serial "
                        "01355551226, planned on line 3 to keep it"_s,
                        "2 differs name x/st-2"_s, "3 unexpected"_s};
    // Each module is planned to leave the address the other wants. Both are plain differences,
    // with no conflict, and the order of the changes is left to the apply step.
    QTest::newRow("planned ip held by a module that leaves it: a swap waits")
        << plant() << header + "02-00-00-00-00-01;;10.0.0.12;;;\n02-00-00-00-00-02;;10.0.0.11;;;\n"
        << QStringList {"1 differs ip 10.0.0.12/10.0.0.11"_s, "2 differs ip 10.0.0.11/10.0.0.12"_s,
                        "3 unexpected"_s};
    // A holder planned to switch to DHCP frees its static address, so module 1's move is only a
    // difference.
    QTest::newRow("planned ip held by a module that goes to DHCP")
        << plant() << header + "02-00-00-00-00-01;;10.0.0.12;;;\n02-00-00-00-00-02;;;;;Enable\n"
        << QStringList {"1 differs ip 10.0.0.12/10.0.0.11"_s, "2 differs dhcp Enable/Disable"_s,
                        "3 unexpected"_s};
    QTest::newRow("planned ip is another module's IP-AS")
        << plant() << header + "02-00-00-00-00-02;;10.0.0.111;;;\n"
        << QStringList {"2 conflict ip 10.0.0.111/10.0.0.12: ip 10.0.0.111 is the IP-AS of serial "
                        "01355551225"_s,
                        "1 unexpected"_s, "3 unexpected"_s};
    // The module's own IP-AS is refused as well, with a reason of its own.
    QTest::newRow("planned ip is the module's own IP-AS")
        << plant() << header + "02-00-00-00-00-01;;10.0.0.111;;;\n"
        << QStringList {
               "1 conflict ip 10.0.0.111/10.0.0.11: ip 10.0.0.111 is the module's own IP-AS"_s,
               "2 unexpected"_s, "3 unexpected"_s};
    // Module 2 reports module 1's address. Module 1's row asks for the address it already has, so
    // there is no field difference, only the reason after the colon.
    QTest::newRow("two modules on the planned ip of one")
        << QList<QByteArray> {answer(1), answer(2, {{"IP-Addr", "10.0.0.11"}})}
        << header + "02-00-00-00-00-01;;10.0.0.11;;;\n"
        << QStringList {"1 conflict: ip 10.0.0.11 is held by serial 01355551226, which is not in "
                        "the plan"_s,
                        "2 unexpected"_s};
    // DHCP is on as planned, but the link-local address found shows that no lease came, so the row
    // differs even though the values read Enable/Enable.
    QTest::newRow("DHCP on, but no DHCP server answered")
        << QList<QByteArray> {answer(3, {{"DHCP", "Enable"}, {"IP-Addr", "169.254.1.1"}})}
        << header + "02-00-00-00-00-03;;;;;Enable\n"
        << QStringList {"3 differs dhcp Enable/Enable, no DHCP server (ip 169.254.1.1)"_s};
    QTest::newRow("no gateway reported equals 0.0.0.0")
        << QList<QByteArray> {answer(1, {{"Gateway", ""}})}
        << header + "02-00-00-00-00-01;;;;0.0.0.0;\n"
        << QStringList {"1 as planned"_s};
}

void TestPlanCheck::compare()
{
    QFETCH(QList<QByteArray>, answers);
    QFETCH(QByteArray, planText);
    QFETCH(QStringList, expected);

    // Every row's plan must parse. A parse failure stops the row before the comparison.
    const Plan plan = parsePlan(planText);
    QVERIFY(plan.isValid());
    const QVector<ModuleSnapshot> found = scanOf(answers);
    const QList<ModuleStatus> statuses = comparePlan(plan.modules, found);
    QCOMPARE(describe(statuses, plan.modules, found), expected);
    // The overall verdict must be true exactly when every expected line ends in "as planned". This
    // ties `allAsPlanned` to each row's detail.
    QCOMPARE(allAsPlanned(statuses),
             std::all_of(expected.cbegin(), expected.cend(),
                         [](const QString &e) { return e.endsWith("as planned"_s); }));
}

void TestPlanCheck::gatewayWarnings_data()
{
    QTest::addColumn<QByteArray>("planText");
    QTest::addColumn<QStringList>("warnings");

    // Only the columns the gateway checks read. The MAC column picks the module, and each row is
    // compared with `plant()`'s scan.
    const QByteArray header = "mac;ip;mask;gateway;dhcp\n";
    // The plant's modules are 10.0.0.11 to 13 in 10.0.0.0/24, gateway
    // 10.0.0.254.
    QTest::newRow("gateway outside the subnet")
        << header + "02-00-00-00-00-02;;;192.168.1.1;\n"
        << QStringList {"line 2: MAC 02-00-00-00-00-02: The Default Gateway 192.168.1.1 is outside "
                        "the subnet 10.0.0.0 / 255.255.255.0."_s};
    QTest::newRow("a new mask leaves the found gateway outside")
        << header + "02-00-00-00-00-02;10.0.1.12;255.255.255.0;;\n"
        << QStringList {"line 2: MAC 02-00-00-00-00-02: The Default Gateway 10.0.0.254 is outside "
                        "the subnet 10.0.1.0 / 255.255.255.0."_s};
    // The planned gateway equals the planned IP of the same row.
    QTest::newRow("the module's own address")
        << header + "02-00-00-00-00-02;10.0.0.40;;10.0.0.40;\n"
        << QStringList {"line 2: MAC 02-00-00-00-00-02: The Default Gateway 10.0.0.40 is the IP "
                        "Address of the CPU itself."_s};
    // MAC 09 is in no scan, yet the row's own IP and mask are enough to judge its gateway.
    QTest::newRow("broadcast, for a missing module")
        << header + "02-00-00-00-00-09;10.0.0.40;255.255.255.0;10.0.0.255;\n"
        << QStringList {"line 2: MAC 02-00-00-00-00-09: The Default Gateway 10.0.0.255 is the "
                        "broadcast address of the subnet."_s};
    QTest::newRow("good gateway, no gateway, DHCP, name only") << header
            + "02-00-00-00-00-01;;;10.0.0.1;\n02-00-00-00-00-02;;;0.0.0.0;\n"
              "02-00-00-00-00-03;;;;Enable\n" << QStringList {};
}

void TestPlanCheck::gatewayWarnings()
{
    QFETCH(QByteArray, planText);
    QFETCH(QStringList, warnings);

    const Plan plan = parsePlan(planText);
    QVERIFY(plan.isValid());
    const QVector<ModuleSnapshot> found = scanOf(plant());
    const QList<ModuleStatus> statuses = comparePlan(plan.modules, found);
    QStringList texts;
    // `::` reaches the free function, which the slot of the same name would otherwise hide.
    for (const PlanProblem &warning : ::gatewayWarnings(plan.modules, found, statuses))
        texts.append(warning.toString());
    QCOMPARE(texts, warnings);
}

void TestPlanCheck::asBuiltIsAllAsPlanned()
{
    QList<QByteArray> answers = plant();
    // Module 4 has a name the naming rules reject and no gateway, and the export must leave out
    // only what cannot go into a plan.
    answers.append(answer(4, {{"Device Name", "SW-Upate running"}, {"Gateway", ""}}));
    // The largest serial, shown with 13 digits, on module 1's address, as
    // modules out of the box share one.
    answers.append(answer(5, {{"Serial No", "255255255255255"}, {"IP-Addr", "10.0.0.11"}}));
    const QVector<ModuleSnapshot> found = scanOf(answers);
    // The parsed serial text of the largest value is checked first, since the exported row is
    // keyed by it.
    QCOMPARE(found.last().address.serialNo, "1677721565535"_s);
    // Through the file, as plan export and plan check meet.
    QStringList notes;
    // The plan goes out as file text and is read back, so writer and parser must agree on every
    // field they keep.
    const Plan plan = parsePlan(writePlan(asBuilt(found, &notes)));
    QVERIFY2(plan.isValid(), qPrintable(plan.errors.value(0).toString()));
    // The notes come in found order and explain each value the export dropped.
    QCOMPARE(notes,
             (QStringList {"serial 01355551228: the name \"SW-Update running\" does not match the "
                           "module's rules and is left out"_s,
                           "serial 1677721565535 shares ip 10.0.0.11 with serial 01355551225: a "
                           "plan gives an address to one module, so its ip is left out"_s}));
    // One row per found module: a dropped name or IP does not drop the row.
    QCOMPARE(plan.modules.size(), found.size());
    const QList<ModuleStatus> statuses = comparePlan(plan.modules, found);
    // On failure the message lists every status, so a bad row can be seen at once.
    QVERIFY2(allAsPlanned(statuses),
             qPrintable(describe(statuses, plan.modules, found).join(QLatin1Char('\n'))));
}

// A copied configuration gives two modules one serial: the export still
// reads back, the second module named by its MAC alone.
void TestPlanCheck::asBuiltOfTwinsReadsBack()
{
    QVector<ModuleSnapshot> found;
    // Three modules with one serial, built directly rather than from answers.
    for (int i = 0; i < 3; ++i)
        found.append(foundModule("01355551225"_s, QStringLiteral("02-00-00-00-00-0%1").arg(i + 1),
                                 QString(), QStringLiteral("10.0.0.%1").arg(11 + i),
                                 "255.255.255.0"_s, QString(), "Disable"_s));
    found[2].address.macText = found[1].address.macText; // and one of them repeats a MAC as well

    QStringList notes;
    const Plan plan = parsePlan(writePlan(asBuilt(found, &notes)));
    QVERIFY2(plan.isValid(), qPrintable(plan.errors.value(0).toString()));
    // The first module keeps the serial as its key and the second is named by its MAC. The third
    // repeats both keys, has nothing of its own to tell it apart, and is left out.
    QCOMPARE(plan.modules.size(), 2);
    QCOMPARE(plan.modules.at(0).serial, "01355551225"_s);
    QVERIFY(plan.modules.at(1).serial.isEmpty());
    QCOMPARE(plan.modules.at(1).mac, "02-00-00-00-00-02"_s);
    QCOMPARE(plan.modules.at(1).ip, QHostAddress("10.0.0.12"_s));
    QCOMPARE(notes,
             (QStringList {"MAC 02-00-00-00-00-02 shares serial 01355551225 with serial "
                           "01355551225: only its MAC names it"_s,
                           "serial 01355551225, MAC 02-00-00-00-00-02: no key of its own tells it "
                           "from the modules before it, so it is left out"_s}));
}

void TestPlanCheck::reports()
{
    // Two reasons joined by "; " in a conflict, a difference, a missing row.
    const QList<QByteArray> answers
        = {answer(1), answer(2, {{"PROTO_NR", "4"}, {"PROTO_IP", "10.0.0.21"}}), answer(3)};
    const Plan plan = parsePlan("mac;name;ip\n02-00-00-00-00-01;;10.0.0.21\n"
                                "02-00-00-00-00-02;x;\n02-00-00-00-00-09;;\n");
    QVERIFY(plan.isValid());
    const QVector<ModuleSnapshot> found = scanOf(answers);
    // Only the copy is changed, after parsing, to make the duplicate that no single answer here
    // gives.
    QVector<ModuleSnapshot> withDuplicate = found;
    withDuplicate[2].address.ipAddress = QHostAddress("10.0.0.21"_s);
    const QList<ModuleStatus> statuses = comparePlan(plan.modules, withDuplicate);

    const QList<QByteArray> csv
        = checkReport(statuses, plan.modules, withDuplicate, ReportFormat::Csv).split('\n');
    QCOMPARE(csv.at(0), QByteArray("status;line;serial;mac;name;ip;details"));
    // The conflict's details hold "; ", and the field comes quoted, while the plain details of the
    // next row do not.
    QCOMPARE(csv.at(1),
             QByteArray("conflict;2;01355551225;02-00-00-00-00-01;st-1;10.0.0.11;"
                        "\"ip 10.0.0.11 -> 10.0.0.21; ip 10.0.0.21 is the IP-AS of serial "
                        "01355551226; ip 10.0.0.21 is held by serial 01355551227, which "
                        "is not in the plan\""));
    QCOMPARE(csv.at(2),
             QByteArray("differs;3;01355551226;02-00-00-00-00-02;st-2;10.0.0.12;name st-2 -> x"));
    // A missing row has a line and the planned MAC but no found serial, name or IP.
    QCOMPARE(csv.at(3), QByteArray("missing;4;;02-00-00-00-00-09;;;"));
    // An unexpected module has found values but no plan line.
    QCOMPARE(csv.at(4), QByteArray("unexpected;;01355551227;02-00-00-00-00-03;st-3;10.0.0.21;"));

    const QJsonObject json = QJsonDocument::fromJson(checkReport(statuses, plan.modules,
                                                                 withDuplicate, ReportFormat::Json))
                                 .object();
    QCOMPARE(json.value("asPlanned"_s).toBool(), false);
    // The counts list every status, those at zero too.
    QCOMPARE(json.value("counts"_s).toObject(),
             (QJsonObject {{"as planned"_s, 0},
                           {"conflict"_s, 1},
                           {"differs"_s, 1},
                           {"missing"_s, 1},
                           {"unexpected"_s, 1}}));
    // The summary takes the found count as an argument: 3 plan rows, 3 found, and one of each
    // status except as planned.
    QCOMPARE(
        checkSummary(statuses, withDuplicate.size()),
        "3 planned, 3 found: 0 as planned, 1 differ, 1 missing, 1 unexpected, 1 in conflict"_s);

    const QList<QByteArray> table
        = checkReport(statuses, plan.modules, withDuplicate, ReportFormat::Table).split('\n');
    // The table pads columns to fixed widths, which is why the header is matched by its start.
    QVERIFY(table.at(0).startsWith("STATUS      LINE  SERIAL"));
    // Empty cells print as "-". The third row of text is the missing module, after the header and
    // two module rows.
    QVERIFY2(table.at(3).startsWith("missing     4     -            02-00-00-00-00-09  -     -"),
             table.at(3).constData());
}

// No application object is needed: these tests use no event loop.
QTEST_APPLESS_MAIN(TestPlanCheck)
#include "tst_plancheck.moc"
