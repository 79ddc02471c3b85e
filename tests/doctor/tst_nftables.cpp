#include "doctor/nftables.h"

#include <QtTest>

// What an nftables ruleset (as `nft -j list ruleset` prints it) does with the
// tool's traffic: one ruleset per row, no system involved.

namespace {

QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

// A base chain: family table name hook policy.
QString chain(const char *family, const char *table, const char *name, const char *hook = nullptr,
              const char *policy = "accept")
{
    QString text = R"({"chain": {"family": "%1", "table": "%2", "name": "%3", "handle": 1)"_s.arg(
        QLatin1String(family), QLatin1String(table), QLatin1String(name));
    if (hook)
        text += R"(, "type": "filter", "hook": "%1", "prio": 0, "policy": "%2")"_s.arg(
            QLatin1String(hook), QLatin1String(policy));
    return text + "}}"_s;
}

QString rule(const char *family, const char *table, const char *chainName, int handle,
             const char *expr)
{
    return R"({"rule": {"family": "%1", "table": "%2", "chain": "%3", "handle": %4, "expr": [%5]}})"_s
        .arg(QLatin1String(family), QLatin1String(table), QLatin1String(chainName))
        .arg(handle)
        .arg(QLatin1String(expr));
}

QByteArray ruleset(const QStringList &items)
{
    QStringList all = {R"({"metainfo": {"version": "1.0.6", "json_schema_version": 1}})"_s};
    all << items;
    return (R"({"nftables": [)"_s + all.join(", "_s) + "]}"_s).toUtf8();
}

const char *const UdpDport9801
    = R"({"match": {"op": "==", "left": {"payload": {"protocol": "udp", "field": "dport"}}, "right": 9801}})";
const char *const Drop = R"({"drop": null})";
const char *const Accept = R"({"accept": null})";

QString expr(std::initializer_list<const char *> parts)
{
    QStringList list;
    for (const char *part : parts)
        list << QLatin1String(part);
    return list.join(", "_s);
}

Platform::Traffic answersOn(const QString &interfaceName)
{
    return {Platform::Transport::Udp, true, 9801, 9800, false, interfaceName};
}

const Platform::Traffic Requests {Platform::Transport::Udp, false, 9801, 9800, false, "pc0"_s};
const Platform::Traffic ServiceOut {Platform::Transport::Tcp, false, 0, 9802, false, "pc0"_s};
const Platform::Traffic ServiceBack {Platform::Transport::Tcp, true, 0, 9802, true, "pc0"_s};

} // namespace

Q_DECLARE_METATYPE(Platform::Traffic)

class TestNftables : public QObject
{
    Q_OBJECT

private slots:
    void verdict_data();
    void verdict();
    void ruleIsNamed();
    void notARuleset();
};

void TestNftables::verdict_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<Platform::Traffic>("traffic");
    QTest::addColumn<int>("expected");

    const int passes = Platform::FirewallVerdict::Passes;
    const int dropped = Platform::FirewallVerdict::Dropped;
    const int maybe = Platform::FirewallVerdict::MaybeDropped;
    const QString input = chain("inet", "filter", "input", "input");
    const QString output = chain("inet", "filter", "output", "output");
    const QByteArray dropAnswers = ruleset(
        {input,
         rule("inet", "filter", "input", 4, expr({UdpDport9801, Drop}).toUtf8().constData())});

    QTest::newRow("no rules") << ruleset({}) << answersOn("pc0"_s) << passes;
    QTest::newRow("udp dport 9801 drop: answers") << dropAnswers << answersOn("pc0"_s) << dropped;
    QTest::newRow("udp dport 9801 drop: requests pass") << dropAnswers << Requests << passes;
    QTest::newRow("udp dport 9801 drop: TCP passes") << dropAnswers << ServiceBack << passes;
    QTest::newRow("a set with a range") << ruleset(
        {input,
         rule(
             "inet", "filter", "input", 4,
             R"({"match": {"op": "==", "left": {"payload": {"protocol": "udp", "field": "dport"}}, "right": {"set": [53, {"range": [9800, 9810]}]}}}, {"reject": null})")})
                                        << answersOn("pc0"_s) << dropped;
    QTest::newRow("tcp dport 9801 leaves UDP alone") << ruleset(
        {input,
         rule(
             "inet", "filter", "input", 4,
             R"({"match": {"op": "==", "left": {"payload": {"protocol": "tcp", "field": "dport"}}, "right": 9801}}, {"drop": null})")})
                                                     << answersOn("pc0"_s) << passes;
    QTest::newRow("th dport matches UDP too") << ruleset(
        {chain("ip", "filter", "input", "input"),
         rule(
             "ip", "filter", "input", 4,
             R"({"match": {"op": "==", "left": {"payload": {"protocol": "th", "field": "dport"}}, "right": 9801}}, {"drop": null})")})
                                              << answersOn("pc0"_s) << dropped;
    const QByteArray desktop = ruleset(
        {chain("inet", "filter", "input", "input", "drop"),
         rule(
             "inet", "filter", "input", 5,
             R"({"match": {"op": "in", "left": {"ct": {"key": "state"}}, "right": ["established", "related"]}}, {"accept": null})"),
         rule(
             "inet", "filter", "input", 6,
             R"({"match": {"op": "==", "left": {"meta": {"key": "iifname"}}, "right": "lo"}}, {"accept": null})")});
    QTest::newRow("policy drop: answers to a broadcast are no reply")
        << desktop << answersOn("pc0"_s) << dropped;
    QTest::newRow("policy drop: the service file is a reply") << desktop << ServiceBack << passes;
    QTest::newRow("policy drop, answers accepted") << ruleset(
        {chain("inet", "filter", "input", "input", "drop"),
         rule("inet", "filter", "input", 4, expr({UdpDport9801, Accept}).toUtf8().constData())})
                                                   << answersOn("pc0"_s) << passes;
    QTest::newRow("an address match makes it a maybe") << ruleset(
        {input,
         rule(
             "inet", "filter", "input", 4,
             R"({"match": {"op": "==", "left": {"payload": {"protocol": "ip", "field": "saddr"}}, "right": {"prefix": {"addr": "10.0.0.0", "len": 24}}}}, {"match": {"op": "==", "left": {"payload": {"protocol": "udp", "field": "dport"}}, "right": 9801}}, {"drop": null})")})
                                                       << answersOn("pc0"_s) << maybe;
    const QByteArray onPc0 = ruleset(
        {input,
         rule(
             "inet", "filter", "input", 4,
             R"({"match": {"op": "==", "left": {"meta": {"key": "iifname"}}, "right": "pc*"}}, {"match": {"op": "==", "left": {"payload": {"protocol": "udp", "field": "dport"}}, "right": 9801}}, {"drop": null})")});
    QTest::newRow("iifname pc* on pc0") << onPc0 << answersOn("pc0"_s) << dropped;
    QTest::newRow("iifname pc* on eth1") << onPc0 << answersOn("eth1"_s) << passes;
    QTest::newRow("a drop in a chain jumped to") << ruleset(
        {input, chain("inet", "filter", "custom"),
         rule(
             "inet", "filter", "input", 4,
             R"({"match": {"op": "==", "left": {"meta": {"key": "l4proto"}}, "right": "udp"}}, {"jump": {"target": "custom"}})"),
         rule("inet", "filter", "custom", 5, expr({UdpDport9801, Drop}).toUtf8().constData())})
                                                 << answersOn("pc0"_s) << dropped;
    QTest::newRow("return before the drop") << ruleset(
        {input, chain("inet", "filter", "custom"),
         rule("inet", "filter", "input", 4, R"({"jump": {"target": "custom"}})"),
         rule("inet", "filter", "custom", 5, R"({"return": null})"),
         rule("inet", "filter", "custom", 6, expr({UdpDport9801, Drop}).toUtf8().constData())})
                                            << answersOn("pc0"_s) << passes;
    QTest::newRow("an accept in one base chain does not pass another's drop")
        << ruleset({input, chain("ip", "other", "in", "input"),
                    rule("inet", "filter", "input", 4, Accept),
                    rule("ip", "other", "in", 5, expr({UdpDport9801, Drop}).toUtf8().constData())})
        << answersOn("pc0"_s) << dropped;
    QTest::newRow("an IPv6 table does not see IPv4")
        << ruleset({chain("ip6", "filter", "input", "input", "drop")}) << answersOn("pc0"_s)
        << passes;
    QTest::newRow("output: requests to 9800 rejected") << ruleset(
        {output,
         rule(
             "inet", "filter", "output", 4,
             R"({"match": {"op": "==", "left": {"payload": {"protocol": "udp", "field": "dport"}}, "right": 9800}}, {"reject": {"type": "icmpx", "expr": "admin-prohibited"}})")})
                                                       << Requests << dropped;
    QTest::newRow("output: TCP 9802 dropped") << ruleset(
        {output,
         rule(
             "inet", "filter", "output", 4,
             R"({"match": {"op": "==", "left": {"payload": {"protocol": "tcp", "field": "dport"}}, "right": 9802}}, {"counter": {"packets": 0, "bytes": 0}}, {"drop": null})")})
                                              << ServiceOut << dropped;
    QTest::newRow("a maybe-accept before a drop makes it a maybe") << ruleset(
        {input,
         rule(
             "inet", "filter", "input", 3,
             R"({"match": {"op": "==", "left": {"payload": {"protocol": "ip", "field": "saddr"}}, "right": "10.0.0.2"}}, {"accept": null})"),
         rule("inet", "filter", "input", 4, expr({UdpDport9801, Drop}).toUtf8().constData())})
                                                                   << answersOn("pc0"_s) << maybe;
}

void TestNftables::verdict()
{
    QFETCH(QByteArray, json);
    QFETCH(Platform::Traffic, traffic);
    QFETCH(int, expected);

    NftRuleset rules;
    QString error;
    QVERIFY2(rules.parse(json, &error), qPrintable(error));
    const Platform::FirewallVerdict verdict = rules.evaluate(traffic);
    QCOMPARE(int(verdict.state), expected);
    if (expected != Platform::FirewallVerdict::Passes)
        QVERIFY(!verdict.rule.isEmpty());
}

void TestNftables::ruleIsNamed()
{
    NftRuleset rules;
    QVERIFY(rules.parse(ruleset({chain("inet", "filter", "input", "input"),
                                 rule("inet", "filter", "input", 7,
                                      expr({UdpDport9801, Drop}).toUtf8().constData())}),
                        nullptr));
    QCOMPARE(rules.evaluate(answersOn("pc0"_s)).rule,
             "nftables inet filter input: udp dport 9801 drop (handle 7)"_s);

    QVERIFY(rules.parse(ruleset({chain("inet", "filter", "input", "input", "drop")}), nullptr));
    QCOMPARE(rules.evaluate(answersOn("pc0"_s)).rule,
             "nftables inet filter input: policy drop, and no rule accepts it"_s);
}

void TestNftables::notARuleset()
{
    NftRuleset rules;
    QString error;
    QVERIFY(!rules.parse("Error: syntax error", &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!rules.parse(R"({"something": []})", &error));
}

QTEST_APPLESS_MAIN(TestNftables)
#include "tst_nftables.moc"
