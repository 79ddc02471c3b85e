/*
 * Parses nftables JSON rulesets into an NftRuleset, adds legacy iptables-save text on top, and
 * asks evaluate what happens to one kind of traffic the tool sends or receives. Small builders
 * assemble the JSON from chains, rules and named sets, so each row carries a whole ruleset. The
 * Traffic constants stand for answers arriving, requests leaving, and a TCP connection in both
 * directions. The verdict is Passes, Dropped or MaybeDropped, and for anything but Passes the rule
 * text names the chain, the rule as nft or iptables prints it, and, when undecided, the condition.
 * parse comes first; readDevices and addLegacy are then called on the same object.
 */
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
    // A chain without a hook is a regular chain that rules reach only by jump. With a hook it gets
    // type filter, priority 0 and the given policy, which is accept unless another is passed.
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
    // The handle shows up in the verdict text as (handle N). expr is pasted in as the body of the
    // expr array, so it can hold several statements separated by commas.
    return R"({"rule": {"family": "%1", "table": "%2", "chain": "%3", "handle": %4, "expr": [%5]}})"_s
        .arg(QLatin1String(family), QLatin1String(table), QLatin1String(chainName))
        .arg(handle)
        .arg(QLatin1String(expr));
}

// A named set or map of table inet t, elements as nft prints them.
QString namedSet(const char *kind, const char *name, const char *type, const char *elements)
{
    // Sets built here always belong to table inet t and carry the interval flag, so ranges and
    // prefixes may appear in elem. A rule refers to one as "@name".
    return R"({"%1": {"family": "inet", "name": "%2", "table": "t", "type": "%3", "handle": 2, "flags": ["interval"], "elem": [%4]}})"_s
        .arg(QLatin1String(kind), QLatin1String(name), QLatin1String(type),
             QLatin1String(elements));
}

QByteArray ruleset(const QStringList &items)
{
    // A metainfo entry comes first, as nft prints it, followed by the items in order. An empty
    // list gives a ruleset with no tables.
    QStringList all = {R"({"metainfo": {"version": "1.0.6", "json_schema_version": 1}})"_s};
    all << items;
    return (R"({"nftables": [)"_s + all.join(", "_s) + "]}"_s).toUtf8();
}

// A match on UDP destination port 9801 and nothing else. Followed by Drop or Accept, it makes a
// whole rule body.
const char *const UdpDport9801
    = R"({"match": {"op": "==", "left": {"payload": {"protocol": "udp", "field": "dport"}}, "right": 9801}})";
const char *const Drop = R"({"drop": null})";
const char *const Accept = R"({"accept": null})";

// Joins statements with commas into one expr body: {UdpDport9801, Drop} gives the match followed
// by the drop.
QString expr(std::initializer_list<const char *> parts)
{
    QStringList list;
    for (const char *part : parts)
        list << QLatin1String(part);
    return list.join(", "_s);
}

const QHostAddress PcAddress(QStringLiteral("10.0.0.1"));

// Inbound UDP with local port 9801 and remote port 9800, which the input rows on udp dport 9801
// drop. The interface name varies so the iifname and device rows can aim at it.
Platform::Traffic answersOn(const QString &interfaceName)
{
    return {Platform::Transport::Udp, true, 9801, 9800, false, interfaceName, PcAddress};
}

// Outbound UDP with the same ports. The output row on udp dport 9800 drops it, and input rules on
// 9801 leave it alone.
const Platform::Traffic Requests {
    Platform::Transport::Udp, false, 9801, 9800, false, "pc0"_s, PcAddress};
// Outbound TCP to remote port 9802, with no fixed local port.
const Platform::Traffic ServiceOut {
    Platform::Transport::Tcp, false, 0, 9802, false, "pc0"_s, PcAddress};
// Inbound TCP from 9802 with the fifth field set. The rows that accept established or related
// traffic let it through, while answersOn, which leaves that field false, gets no such pass.
const Platform::Traffic ServiceBack {
    Platform::Transport::Tcp, true, 0, 9802, true, "pc0"_s, PcAddress};

} // namespace

// Registers Traffic so QTest can carry it in a data column.
Q_DECLARE_METATYPE(Platform::Traffic)

class TestNftables : public QObject
{
    Q_OBJECT

private slots:
    void verdict_data();
    void verdict();
    void ruleIsNamed();
    void undecidedRuleSaysWhen();
    void ingressChainByDevice_data();
    void ingressChainByDevice();
    void legacy_data();
    void legacy();
    void notARuleset();
};

void TestNftables::verdict_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<Platform::Traffic>("traffic");
    QTest::addColumn<int>("expected");

    // Verdict states go into an int column, so rows and comparisons stay plain ints.
    const int passes = Platform::FirewallVerdict::Passes;
    const int dropped = Platform::FirewallVerdict::Dropped;
    const int maybe = Platform::FirewallVerdict::MaybeDropped;
    // Base chains of inet filter with accept policy, so only their rules can drop.
    const QString input = chain("inet", "filter", "input", "input");
    const QString output = chain("inet", "filter", "output", "output");
    // One input rule that drops udp dport 9801. It is reused to show that the rule hits answers
    // but not requests or TCP.
    const QByteArray dropAnswers = ruleset(
        {input,
         rule("inet", "filter", "input", 4, expr({UdpDport9801, Drop}).toUtf8().constData())});

    QTest::newRow("no rules") << ruleset({}) << answersOn("pc0"_s) << passes;
    QTest::newRow("udp dport 9801 drop: answers") << dropAnswers << answersOn("pc0"_s) << dropped;
    QTest::newRow("udp dport 9801 drop: requests pass") << dropAnswers << Requests << passes;
    QTest::newRow("udp dport 9801 drop: TCP passes") << dropAnswers << ServiceBack << passes;
    // An anonymous set holding 53 and the range 9800 to 9810 contains 9801. Reject counts as
    // dropped.
    QTest::newRow("a set with a range") << ruleset(
        {input,
         rule(
             "inet", "filter", "input", 4,
             R"({"match": {"op": "==", "left": {"payload": {"protocol": "udp", "field": "dport"}}, "right": {"set": [53, {"range": [9800, 9810]}]}}}, {"reject": null})")})
                                        << answersOn("pc0"_s) << dropped;
    // The protocol in the payload match must agree, so a tcp dport match never applies to UDP
    // answers.
    QTest::newRow("tcp dport 9801 leaves UDP alone") << ruleset(
        {input,
         rule(
             "inet", "filter", "input", 4,
             R"({"match": {"op": "==", "left": {"payload": {"protocol": "tcp", "field": "dport"}}, "right": 9801}}, {"drop": null})")})
                                                     << answersOn("pc0"_s) << passes;
    // th, the transport header, matches UDP as well, and an ip table sees IPv4 traffic.
    QTest::newRow("th dport matches UDP too") << ruleset(
        {chain("ip", "filter", "input", "input"),
         rule(
             "ip", "filter", "input", 4,
             R"({"match": {"op": "==", "left": {"payload": {"protocol": "th", "field": "dport"}}, "right": 9801}}, {"drop": null})")})
                                              << answersOn("pc0"_s) << dropped;
    // A usual desktop input chain: policy drop, with only established or related traffic and
    // loopback accepted.
    const QByteArray desktop = ruleset(
        {chain("inet", "filter", "input", "input", "drop"),
         rule(
             "inet", "filter", "input", 5,
             R"({"match": {"op": "in", "left": {"ct": {"key": "state"}}, "right": ["established", "related"]}}, {"accept": null})"),
         rule(
             "inet", "filter", "input", 6,
             R"({"match": {"op": "==", "left": {"meta": {"key": "iifname"}}, "right": "lo"}}, {"accept": null})")});
    // The answers carry no reply marker, so the ct state rule does not accept them and the policy
    // drops them. The TCP reply passes.
    QTest::newRow("policy drop: answers to a broadcast are no reply")
        << desktop << answersOn("pc0"_s) << dropped;
    QTest::newRow("policy drop: the service file is a reply") << desktop << ServiceBack << passes;
    QTest::newRow("policy drop, answers accepted") << ruleset(
        {chain("inet", "filter", "input", "input", "drop"),
         rule("inet", "filter", "input", 4, expr({UdpDport9801, Accept}).toUtf8().constData())})
                                                   << answersOn("pc0"_s) << passes;
    // A source-address match depends on the module's address, which the traffic does not fix, so
    // the drop is only possible.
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
    // pc* ends in a wildcard, so it matches pc0 but not eth1.
    QTest::newRow("iifname pc* on pc0") << onPc0 << answersOn("pc0"_s) << dropped;
    QTest::newRow("iifname pc* on eth1") << onPc0 << answersOn("eth1"_s) << passes;
    // A drop inside a regular chain counts when a rule in the base chain jumps to it.
    QTest::newRow("a drop in a chain jumped to") << ruleset(
        {input, chain("inet", "filter", "custom"),
         rule(
             "inet", "filter", "input", 4,
             R"({"match": {"op": "==", "left": {"meta": {"key": "l4proto"}}, "right": "udp"}}, {"jump": {"target": "custom"}})"),
         rule("inet", "filter", "custom", 5, expr({UdpDport9801, Drop}).toUtf8().constData())})
                                                 << answersOn("pc0"_s) << dropped;
    // return leaves the jumped-to chain before its drop, and the base chain's accept policy then
    // lets the packet through.
    QTest::newRow("return before the drop") << ruleset(
        {input, chain("inet", "filter", "custom"),
         rule("inet", "filter", "input", 4, R"({"jump": {"target": "custom"}})"),
         rule("inet", "filter", "custom", 5, R"({"return": null})"),
         rule("inet", "filter", "custom", 6, expr({UdpDport9801, Drop}).toUtf8().constData())})
                                            << answersOn("pc0"_s) << passes;
    // Each base chain on the hook gets its own say. The accept ends only inet filter input, so ip
    // other in still drops.
    QTest::newRow("an accept in one base chain does not pass another's drop")
        << ruleset({input, chain("ip", "other", "in", "input"),
                    rule("inet", "filter", "input", 4, Accept),
                    rule("ip", "other", "in", 5, expr({UdpDport9801, Drop}).toUtf8().constData())})
        << answersOn("pc0"_s) << dropped;
    // An ip6 table sees only IPv6, so its drop policy does not touch IPv4 answers.
    QTest::newRow("an IPv6 table does not see IPv4")
        << ruleset({chain("ip6", "filter", "input", "input", "drop")}) << answersOn("pc0"_s)
        << passes;
    // Output rules apply to Requests. A reject with a type and code is a drop like any other.
    QTest::newRow("output: requests to 9800 rejected") << ruleset(
        {output,
         rule(
             "inet", "filter", "output", 4,
             R"({"match": {"op": "==", "left": {"payload": {"protocol": "udp", "field": "dport"}}, "right": 9800}}, {"reject": {"type": "icmpx", "expr": "admin-prohibited"}})")})
                                                       << Requests << dropped;
    // A counter before the drop does not stop the rule from being found.
    QTest::newRow("output: TCP 9802 dropped") << ruleset(
        {output,
         rule(
             "inet", "filter", "output", 4,
             R"({"match": {"op": "==", "left": {"payload": {"protocol": "tcp", "field": "dport"}}, "right": 9802}}, {"counter": {"packets": 0, "bytes": 0}}, {"drop": null})")})
                                              << ServiceOut << dropped;
    // An accept that holds only for one source address may or may not come first, so the later
    // drop becomes a maybe.
    QTest::newRow("a maybe-accept before a drop makes it a maybe") << ruleset(
        {input,
         rule(
             "inet", "filter", "input", 3,
             R"({"match": {"op": "==", "left": {"payload": {"protocol": "ip", "field": "saddr"}}, "right": "10.0.0.2"}}, {"accept": null})"),
         rule("inet", "filter", "input", 4, expr({UdpDport9801, Drop}).toUtf8().constData())})
                                                                   << answersOn("pc0"_s) << maybe;

    // Sets, maps and the other matches, in the words of nft 1.0.6.
    const QString t = chain("inet", "t", "input", "input");
    // Places the items after chain input of table inet t, the table where namedSet puts its sets.
    const auto inT = [&t](std::initializer_list<QString> more) {
        QStringList items {t};
        for (const QString &item : more)
            items << item;
        return ruleset(items);
    };
    // The vmap picks the verdict by port, and 9801 maps to drop.
    QTest::newRow("verdict map: 9801 to drop") << inT({rule(
        "inet", "t", "input", 6,
        R"({"vmap": {"key": {"payload": {"protocol": "udp", "field": "dport"}}, "data": {"set": [[53, {"accept": null}], [9801, {"drop": null}]]}}})")})
                                               << answersOn("pc0"_s) << dropped;
    // A port missing from the map gives no verdict, so the next rule decides.
    QTest::newRow("verdict map: 9801 not in it") << inT(
        {rule(
             "inet", "t", "input", 6,
             R"({"vmap": {"key": {"payload": {"protocol": "udp", "field": "dport"}}, "data": {"set": [[53, {"drop": null}]]}}})"),
         rule("inet", "t", "input", 7, expr({UdpDport9801, Accept}).toUtf8().constData())})
                                                 << answersOn("pc0"_s) << passes;
    // An accept from the vmap ends the chain like a plain accept, so the later drop is never
    // reached.
    QTest::newRow("verdict map: its accept ends the chain") << inT(
        {rule(
             "inet", "t", "input", 6,
             R"({"vmap": {"key": {"payload": {"protocol": "udp", "field": "dport"}}, "data": {"set": [[9801, {"accept": null}]]}}})"),
         rule("inet", "t", "input", 7, expr({UdpDport9801, Drop}).toUtf8().constData())})
                                                            << answersOn("pc0"_s) << passes;
    // "@vm" refers to the named map above.
    QTest::newRow("named verdict map") << inT(
        {namedSet("map", "vm", "inet_service", R"([22, {"accept": null}], [9801, {"drop": null}])"),
         rule(
             "inet", "t", "input", 7,
             R"({"vmap": {"key": {"payload": {"protocol": "udp", "field": "dport"}}, "data": "@vm"}})")})
                                       << answersOn("pc0"_s) << dropped;
    // 9801 is listed on its own, beside a range that does not hold it.
    QTest::newRow("named port set with a range") << inT(
        {namedSet("set", "ports", "inet_service", R"({"range": [9000, 9100]}, 9801)"),
         rule(
             "inet", "t", "input", 9,
             R"({"match": {"op": "==", "left": {"payload": {"protocol": "udp", "field": "dport"}}, "right": "@ports"}}, {"drop": null})")})
                                                 << answersOn("pc0"_s) << dropped;
    QTest::newRow("named set of the PC's own addresses") << inT(
        {namedSet("set", "mine", "ipv4_addr", R"({"prefix": {"addr": "10.0.0.0", "len": 24}})"),
         rule(
             "inet", "t", "input", 9,
             R"({"match": {"op": "==", "left": {"payload": {"protocol": "ip", "field": "daddr"}}, "right": "@mine"}}, {"drop": null})")})
                                                         << answersOn("pc0"_s) << dropped;
    // The modules' addresses are not known, so a saddr set makes the drop only possible.
    QTest::newRow("named set of the modules' addresses: undecided") << inT(
        {namedSet("set", "blocked", "ipv4_addr",
                  R"({"prefix": {"addr": "10.9.0.0", "len": 16}}, "192.168.5.7")"),
         rule(
             "inet", "t", "input", 8,
             R"({"match": {"op": "==", "left": {"payload": {"protocol": "ip", "field": "saddr"}}, "right": "@blocked"}}, {"drop": null})")})
                                                                    << answersOn("pc0"_s) << maybe;
    // Answers arrive as unicast, so a drop of broadcast packets leaves them alone, while pkttype
    // host matches them.
    const char *const broadcastDrop
        = R"({"match": {"op": "==", "left": {"meta": {"key": "pkttype"}}, "right": "broadcast"}}, {"drop": null})";
    QTest::newRow("pkttype broadcast: answers are unicast")
        << inT({rule("inet", "t", "input", 10, broadcastDrop)}) << answersOn("pc0"_s) << passes;
    QTest::newRow("pkttype host") << inT({rule(
        "inet", "t", "input", 10,
        R"({"match": {"op": "==", "left": {"meta": {"key": "pkttype"}}, "right": "host"}}, {"drop": null})")})
                                  << answersOn("pc0"_s) << dropped;
    const QString markDrop = rule(
        "inet", "t", "input", 11,
        R"({"match": {"op": "==", "left": {"meta": {"key": "mark"}}, "right": 5}}, {"drop": null})");
    // No rule sets mark 5, so the match never holds and the drop is skipped.
    QTest::newRow("a mark no rule sets") << inT({markDrop}) << answersOn("pc0"_s) << passes;
    // Once a mangle statement may set mark 5, the match may hold, and the verdict becomes a maybe.
    QTest::newRow("a mark some rule sets")
        << inT({rule("inet", "t", "input", 12,
                     R"({"mangle": {"key": {"meta": {"key": "mark"}}, "value": 5}})"),
                markDrop})
        << answersOn("pc0"_s) << maybe;
    // Answers count as new connections, so a drop of new hits them. A drop of invalid alone, in
    // the next row, does not.
    QTest::newRow("ct state new dropped") << inT({rule(
        "inet", "t", "input", 13,
        R"({"match": {"op": "in", "left": {"ct": {"key": "state"}}, "right": ["invalid", "new"]}}, {"drop": null})")})
                                          << answersOn("pc0"_s) << dropped;
    QTest::newRow("ct state invalid dropped") << inT({rule(
        "inet", "t", "input", 13,
        R"({"match": {"op": "==", "left": {"ct": {"key": "state"}}, "right": "invalid"}}, {"drop": null})")})
                                              << answersOn("pc0"_s) << passes;
    // An xt statement stands for an iptables match that the JSON does not spell out, so its effect
    // is unknown and the drop only possible.
    QTest::newRow("an iptables-nft match nft cannot show") << inT({rule(
        "inet", "t", "input", 16,
        R"({"match": {"op": "==", "left": {"payload": {"protocol": "udp", "field": "dport"}}, "right": 9801}}, {"xt": {"type": "match", "name": "owner"}}, {"drop": null})")})
                                                           << answersOn("pc0"_s) << maybe;
    // A limit lets only part of the traffic reach the accept, so the later drop becomes a maybe.
    QTest::newRow("a limit makes it a maybe") << inT(
        {rule(
             "inet", "t", "input", 14,
             R"({"match": {"op": "==", "left": {"payload": {"protocol": "udp", "field": "dport"}}, "right": 9801}}, {"limit": {"rate": 10, "burst": 5, "per": "second"}}, {"accept": null})"),
         rule("inet", "t", "input", 15, expr({UdpDport9801, Drop}).toUtf8().constData())})
                                              << answersOn("pc0"_s) << maybe;
}

void TestNftables::verdict()
{
    QFETCH(QByteArray, json);
    QFETCH(Platform::Traffic, traffic);
    QFETCH(int, expected);

    NftRuleset rules;
    QString error;
    // parse must succeed before evaluate is called; error carries the reason when it does not.
    QVERIFY2(rules.parse(json, &error), qPrintable(error));
    const Platform::FirewallVerdict verdict = rules.evaluate(traffic);
    QCOMPARE(int(verdict.state), expected);
    // Every verdict other than Passes must name the rule behind it.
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
    // The text gives family, table and chain, then the rule in nft syntax with its handle.
    QCOMPARE(rules.evaluate(answersOn("pc0"_s)).rule,
             "nftables inet filter input: udp dport 9801 drop (handle 7)"_s);

    // After this second parse the verdict reflects only the new ruleset, so a bare drop policy is
    // named as the policy.
    QVERIFY(rules.parse(ruleset({chain("inet", "filter", "input", "input", "drop")}), nullptr));
    QCOMPARE(rules.evaluate(answersOn("pc0"_s)).rule,
             "nftables inet filter input: policy drop, and no rule accepts it"_s);
}

void TestNftables::undecidedRuleSaysWhen()
{
    NftRuleset rules;
    QVERIFY(rules.parse(
        ruleset(
            {chain("inet", "t", "input", "input"),
             namedSet("set", "blocked", "ipv4_addr",
                      R"({"prefix": {"addr": "10.9.0.0", "len": 16}})"),
             rule(
                 "inet", "t", "input", 8,
                 R"({"match": {"op": "==", "left": {"payload": {"protocol": "ip", "field": "saddr"}}, "right": "@blocked"}}, {"drop": null})")}),
        nullptr));
    // For a maybe, the text goes on to say when the rule drops, listing the set's elements as nft
    // prints them.
    QCOMPARE(rules.evaluate(answersOn("pc0"_s)).rule,
             "nftables inet t input: ip saddr @blocked drop (handle 8), which drops them when ip "
             "saddr is in @blocked { 10.9.0.0/16 }"_s);
}

void TestNftables::ingressChainByDevice_data()
{
    QTest::addColumn<QByteArray>("listing");
    QTest::addColumn<QString>("interfaceName");
    QTest::addColumn<int>("expected");

    // Plain nft listings: one with a single quoted device, the other with a devices set of two.
    const QByteArray onPc0 = "table netdev n {\n\tchain ingress {\n\t\ttype filter hook ingress "
                             "device \"pc0\" priority filter; policy accept;\n\t\tudp dport 9801 "
                             "drop\n\t}\n}\n";
    const QByteArray onTwo = "table netdev n {\n\tchain ingress {\n\t\ttype filter hook ingress "
                             "devices = { eth1, pc0 } priority filter; policy accept;\n\t}\n}\n";
    QTest::newRow("on the scanning interface")
        << onPc0 << "pc0"_s << int(Platform::FirewallVerdict::Dropped);
    QTest::newRow("on another interface")
        << onPc0 << "eth1"_s << int(Platform::FirewallVerdict::Passes);
    QTest::newRow("one of several devices")
        << onTwo << "pc0"_s << int(Platform::FirewallVerdict::Dropped);
    // An empty listing leaves the ingress chain's device unknown, so the drop is only possible.
    QTest::newRow("device unknown")
        << QByteArray() << "pc0"_s << int(Platform::FirewallVerdict::MaybeDropped);
}

// nft 1.0.6 leaves the device out of the JSON: the plain listing tells it.
void TestNftables::ingressChainByDevice()
{
    QFETCH(QByteArray, listing);
    QFETCH(QString, interfaceName);
    QFETCH(int, expected);
    NftRuleset rules;
    // A netdev ingress chain that drops udp dport 9801. Its device comes only from readDevices.
    QVERIFY(rules.parse(ruleset({chain("netdev", "n", "ingress", "ingress"),
                                 rule("netdev", "n", "ingress", 2,
                                      expr({UdpDport9801, Drop}).toUtf8().constData())}),
                        nullptr));
    // Called after parse, so the devices attach to chains already read.
    rules.readDevices(listing);
    const Platform::FirewallVerdict verdict = rules.evaluate(answersOn(interfaceName));
    QCOMPARE(int(verdict.state), expected);
    if (expected != Platform::FirewallVerdict::Passes)
        QVERIFY2(
            verdict.rule.startsWith("nftables netdev n ingress: udp dport 9801 drop (handle 2)"_s),
            qPrintable(verdict.rule));
}

void TestNftables::legacy_data()
{
    QTest::addColumn<QByteArray>("rules"); // the filter table's rules, as iptables-legacy-save
    QTest::addColumn<Platform::Traffic>("traffic");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("rule"); // the start of the rule named; empty: none

    const int passes = Platform::FirewallVerdict::Passes;
    const int dropped = Platform::FirewallVerdict::Dropped;
    const int maybe = Platform::FirewallVerdict::MaybeDropped;
    // The save line is quoted whole in the rule text, after the table and chain.
    QTest::newRow("udp dport 9801 DROP")
        << QByteArray(":INPUT ACCEPT [0:0]\n-A INPUT -p udp -m udp --dport 9801 -j DROP\n")
        << answersOn("pc0"_s) << dropped
        << "iptables-legacy filter INPUT: -A INPUT -p udp -m udp --dport 9801 -j DROP"_s;
    // eth+ is the iptables wildcard for names starting with eth, so pc0 is not matched and the
    // rule text stays empty.
    QTest::newRow("on another interface")
        << QByteArray(":INPUT ACCEPT [0:0]\n-A INPUT -i eth+ -p udp --dport 9801 -j DROP\n")
        << answersOn("pc0"_s) << passes << QString();
    // The ! before -i inverts the interface match, so pc0 is hit.
    QTest::newRow("negated interface")
        << QByteArray(":INPUT ACCEPT [0:0]\n-A INPUT ! -i eth+ -p udp --dport 9801 -j DROP\n")
        << answersOn("pc0"_s) << dropped << "iptables-legacy filter INPUT: -A INPUT ! -i"_s;
    // As with nftables, the answers are not established traffic, so the DROP policy is named.
    QTest::newRow("policy DROP, established accepted")
        << QByteArray(":INPUT DROP [0:0]\n-A INPUT -m conntrack --ctstate RELATED,ESTABLISHED "
                      "-j ACCEPT\n")
        << answersOn("pc0"_s) << dropped
        << "iptables-legacy filter INPUT: policy DROP, and no rule accepts it"_s;
    QTest::newRow("policy DROP: the service file is a reply")
        << QByteArray(":INPUT DROP [0:0]\n-A INPUT -m state --state RELATED,ESTABLISHED -j "
                      "ACCEPT\n")
        << ServiceBack << passes << QString();
    // A user chain is declared with - as its policy, and the drop is found through the jump.
    // 9000:9900 is a port range that holds 9801.
    QTest::newRow("multiport range, in a chain of its own")
        << QByteArray(":INPUT ACCEPT [0:0]\n:plant - [0:0]\n-A INPUT -p udp -j plant\n-A plant -p "
                      "udp -m multiport --dports 53,9000:9900 -j REJECT --reject-with "
                      "icmp-port-unreachable\n")
        << answersOn("pc0"_s) << dropped << "iptables-legacy filter plant: -A plant"_s;
    // A source-address match leaves the verdict undecided, and the text gives the condition in nft
    // terms.
    QTest::newRow("a source address: undecided")
        << QByteArray(":INPUT ACCEPT [0:0]\n-A INPUT -s 10.9.0.0/16 -j DROP\n")
        << answersOn("pc0"_s) << maybe
        << "iptables-legacy filter INPUT: -A INPUT -s 10.9.0.0/16 -j DROP, which drops them "
           "when ip saddr 10.9.0.0/16"_s;
    // An unknown match module gives a maybe.
    QTest::newRow("an unknown match: undecided")
        << QByteArray(":INPUT ACCEPT [0:0]\n-A INPUT -p udp -m owner --uid-owner 0 -j DROP\n")
        << answersOn("pc0"_s) << maybe << "iptables-legacy filter INPUT"_s;
    QTest::newRow("output: requests to 9800")
        << QByteArray(":OUTPUT ACCEPT [0:0]\n-A OUTPUT -p udp --dport 9800 -j DROP\n") << Requests
        << dropped << "iptables-legacy filter OUTPUT"_s;
    // FORWARD handles traffic passing through the PC, so its rules and policy do not affect the
    // verdict.
    QTest::newRow("FORWARD is not the PC's traffic")
        << QByteArray(":FORWARD DROP [0:0]\n-A FORWARD -p udp --dport 9801 -j DROP\n")
        << answersOn("pc0"_s) << passes << QString();
}

// Legacy tables run beside an nftables ruleset: either may drop.
void TestNftables::legacy()
{
    QFETCH(QByteArray, rules);
    QFETCH(Platform::Traffic, traffic);
    QFETCH(int, expected);
    QFETCH(QString, rule);
    NftRuleset ruleset;
    // ::ruleset reaches the builder because the local variable shadows it. The nftables side is
    // one empty accept chain, so any drop comes from the legacy rules.
    QVERIFY(ruleset.parse(::ruleset({chain("inet", "filter", "input", "input")}), nullptr));
    QString error;
    // The rules are wrapped in the *filter header and the COMMIT line that iptables-save prints
    // around a table.
    QVERIFY2(ruleset.addLegacy("# Generated by iptables-save v1.8.9\n*filter\n" + rules
                                   + "COMMIT\n# Completed\n",
                               &error),
             qPrintable(error));
    const Platform::FirewallVerdict verdict = ruleset.evaluate(traffic);
    QCOMPARE(int(verdict.state), expected);
    // An empty expected rule matches any text, so the passing rows check only the state.
    QVERIFY2(verdict.rule.startsWith(rule), qPrintable(verdict.rule));
}

void TestNftables::notARuleset()
{
    NftRuleset rules;
    QString error;
    // Text that is not JSON fails and fills error.
    QVERIFY(!rules.parse("Error: syntax error", &error));
    QVERIFY(!error.isEmpty());
    // Valid JSON without an nftables array fails as well.
    QVERIFY(!rules.parse(R"({"something": []})", &error));
    // addLegacy also refuses text that is not an iptables-save dump.
    QVERIFY(!rules.addLegacy("iptables-legacy-save: command not found\n", &error));
}

// Runs without an application object, since no test here needs an event loop.
QTEST_APPLESS_MAIN(TestNftables)
#include "tst_nftables.moc"
