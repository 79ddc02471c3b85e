/*
 * Decides, without changing anything, whether a given packet would pass the local firewall, by
 * interpreting the JSON of an nftables ruleset and also iptables-legacy-save rules, which are
 * translated into the same JSON shape. parse clears everything and builds the chains, a
 * label-to-chain index and the named sets; readDevices and addLegacy must come after it, as they
 * look up or extend that index. evaluate picks the base chains on the packet's hooks, sorts them
 * by hook and priority, and runs each one, following jumps. Every match is judged yes, no or maybe
 * against what is known of the packet, so the verdict is Passes, Dropped or MaybeDropped, with the
 * deciding rule's text.
 */
#include "doctor/nftables.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QRegularExpression>

namespace {

using Platform::Traffic;
using Platform::Transport;

// A chain reached through more than 16 nested jumps or gotos gives an uncertain outcome instead of
// being run, which also ends jump loops.
constexpr int MaxJumpDepth = 16;
// setText lists at most 8 elements of a named set and then "...".
constexpr int SetElementsShown = 8;
// The ether type as a number, an alias of the text "ip" that leftValue returns for ether type and
// meta protocol.
constexpr int EtherTypeIpv4 = 0x0800;

// A value of the packet, compared with a rule's right-hand side.
struct Value
{
    // Unknown: the packet's value cannot be known here, so compare gives Maybe. Absent: the packet
    // has no such value, such as an input interface on outgoing traffic, so equality fails and !=
    // holds.
    enum Type { Unknown, Absent, Number, Text, Address } type = Unknown;
    qint64 number = 0;
    QString text;
    // For example, "udp" also carries 17, so a right-hand side written as a number still compares.
    QList<qint64> aliases; // further numbers that name the same (protocol numbers)
    QHostAddress address;
};

Value number(qint64 n)
{
    Value v;
    v.type = Value::Number;
    v.number = n;
    return v;
}

Value text(const QString &t, std::initializer_list<qint64> aliases = {})
{
    Value v;
    v.type = Value::Text;
    v.text = t;
    v.aliases = aliases;
    return v;
}

Value absent()
{
    Value v;
    v.type = Value::Absent;
    return v;
}

// A null address gives Unknown rather than Address, so matches on an unknown local address stay
// undecided.
Value address(const QHostAddress &a)
{
    Value v;
    if (a.isNull())
        return v;
    v.type = Value::Address;
    v.address = a;
    return v;
}

// Every transport other than Udp is treated as tcp.
Value transportValue(Transport transport)
{
    return transport == Transport::Udp ? text(QStringLiteral("udp"), {17})
                                       : text(QStringLiteral("tcp"), {6});
}

enum class Tri { Yes, No, Maybe };

Tri fromBool(bool b)
{
    return b ? Tri::Yes : Tri::No;
}

// Any of several alternatives: yes as soon as one is, maybe when one may be.
template<typename Each> Tri anyOf(const QJsonArray &elements, Each each)
{
    // Starts at No, so an empty array gives No. For example, [No, Maybe, No] gives Maybe, and
    // [Maybe, Yes] gives Yes at once.
    Tri result = Tri::No;
    for (const QJsonValue &element : elements) {
        const Tri one = each(element);
        if (one == Tri::Yes)
            return Tri::Yes;
        if (one == Tri::Maybe)
            result = Tri::Maybe;
    }
    return result;
}

// Only "established" and "new" are ever produced, so a ct state match on related or invalid alone
// never holds.
QString connectionState(const Traffic &traffic)
{
    // An answer to a broadcast comes from another address than the one the
    // request went to: connection tracking sees a new flow, not a reply.
    return traffic.reply ? QStringLiteral("established") : QStringLiteral("new");
}

// nft's own words for a value, close enough to find it in `nft -a list
// ruleset`.
QString valueText(const QJsonValue &value)
{
    // JSON numbers are doubles; they are printed as whole numbers.
    if (value.isDouble())
        return QString::number(qint64(value.toDouble()));
    if (value.isString())
        return value.toString();
    if (value.isNull())
        return QString();
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        // A map element: key and verdict.
        if (array.size() == 2 && array.at(1).isObject()
            && !array.at(1).toObject().contains(QStringLiteral("prefix"))
            && !array.at(1).toObject().contains(QStringLiteral("range")))
            return valueText(array.at(0)) + QStringLiteral(" : ") + valueText(array.at(1));
        // Any other array is a list or concatenation and is joined with commas, e.g. [80, 443]
        // gives "80,443".
        QStringList parts;
        for (const QJsonValue &element : array)
            parts << valueText(element);
        return parts.join(QLatin1Char(','));
    }
    const QJsonObject object = value.toObject();
    // An anonymous set is shown in braces, e.g. {"set": [80, 443]} gives "{ 80, 443 }"; a set
    // holding a single non-array value shows that value alone.
    if (object.contains(QStringLiteral("set"))) {
        const QJsonValue set = object.value(QStringLiteral("set"));
        if (!set.isArray())
            return valueText(set);
        QStringList parts;
        for (const QJsonValue &element : set.toArray())
            parts << valueText(element);
        return QStringLiteral("{ ") + parts.join(QStringLiteral(", ")) + QStringLiteral(" }");
    }
    if (object.contains(QStringLiteral("range"))) {
        const QJsonArray range = object.value(QStringLiteral("range")).toArray();
        return valueText(range.at(0)) + QLatin1Char('-') + valueText(range.at(1));
    }
    if (object.contains(QStringLiteral("prefix"))) {
        const QJsonObject prefix = object.value(QStringLiteral("prefix")).toObject();
        return valueText(prefix.value(QStringLiteral("addr"))) + QLatin1Char('/')
            + valueText(prefix.value(QStringLiteral("len")));
    }
    // An element wrapped with extra attributes (such as a timeout) shows only its value.
    if (object.contains(QStringLiteral("elem")))
        return valueText(
            object.value(QStringLiteral("elem")).toObject().value(QStringLiteral("val")));
    if (object.size() == 1) {
        // A verdict: {"drop": null}, {"jump": {"target": "x"}}.
        const QString key = object.constBegin().key();
        const QJsonValue inner = object.constBegin().value();
        if (inner.isNull())
            return key;
        if (inner.toObject().contains(QStringLiteral("target")))
            return key + QLatin1Char(' ')
                + inner.toObject().value(QStringLiteral("target")).toString();
    }
    // Anything not recognised is shown as "..." rather than guessed.
    return QStringLiteral("...");
}

// Names a match's left-hand side in nft's words, e.g. {"payload": {"protocol": "udp", "field":
// "dport"}} gives "udp dport" and {"meta": {"key": "iifname"}} gives "meta iifname". A
// concatenation joins its parts with " . ", and any other expression is shown by its first key.
QString leftText(const QJsonObject &left)
{
    if (left.contains(QStringLiteral("payload"))) {
        const QJsonObject payload = left.value(QStringLiteral("payload")).toObject();
        return payload.value(QStringLiteral("protocol")).toString() + QLatin1Char(' ')
            + payload.value(QStringLiteral("field")).toString();
    }
    for (const char *keyed : {"meta", "ct", "fib", "socket", "osf"}) {
        if (left.contains(QLatin1String(keyed))) {
            const QJsonObject inner = left.value(QLatin1String(keyed)).toObject();
            QString words = QLatin1String(keyed);
            if (inner.contains(QStringLiteral("key")))
                words += QLatin1Char(' ') + inner.value(QStringLiteral("key")).toString();
            if (inner.contains(QStringLiteral("result")))
                words += QLatin1Char(' ') + inner.value(QStringLiteral("result")).toString();
            return words;
        }
    }
    if (left.contains(QStringLiteral("concat"))) {
        QStringList parts;
        for (const QJsonValue &part : left.value(QStringLiteral("concat")).toArray())
            parts << leftText(part.toObject());
        return parts.join(QStringLiteral(" . "));
    }
    if (!left.isEmpty())
        return left.constBegin().key();
    return QStringLiteral("...");
}

// Equality operators are left out, as nft prints them: "udp dport 9801". Others are kept, e.g.
// "udp dport != 9801".
QString matchText(const QJsonObject &match)
{
    const QString op = match.value(QStringLiteral("op")).toString();
    return leftText(match.value(QStringLiteral("left")).toObject())
        + (op.isEmpty() || op == QLatin1String("==") || op == QLatin1String("in")
               ? QString()
               : QLatin1Char(' ') + op)
        + QLatin1Char(' ') + valueText(match.value(QStringLiteral("right")));
}

// A counter yields an empty string, which ruleText leaves out. Statements with no special case are
// shown by their key alone, e.g. "accept" or "log".
QString statementText(const QJsonObject &statement)
{
    if (statement.isEmpty())
        return QString();
    const QString key = statement.constBegin().key();
    if (key == QLatin1String("match"))
        return matchText(statement.value(key).toObject());
    if (key == QLatin1String("jump") || key == QLatin1String("goto"))
        return key + QLatin1Char(' ')
            + statement.value(key).toObject().value(QStringLiteral("target")).toString();
    if (key == QLatin1String("vmap")) {
        const QJsonObject vmap = statement.value(key).toObject();
        return leftText(vmap.value(QStringLiteral("key")).toObject()) + QStringLiteral(" vmap ")
            + valueText(vmap.value(QStringLiteral("data")));
    }
    if (key == QLatin1String("counter"))
        return QString();
    return key;
}

// vmap counts as a verdict here, so matches stops at it and run looks inside the map for the
// deciding element.
bool isVerdict(const QString &key)
{
    static const QStringList verdicts
        = {QStringLiteral("accept"), QStringLiteral("drop"),  QStringLiteral("reject"),
           QStringLiteral("jump"),   QStringLiteral("goto"),  QStringLiteral("return"),
           QStringLiteral("vmap"),   QStringLiteral("queue"), QStringLiteral("continue")};
    return verdicts.contains(key);
}

// Only these families carry the IPv4 traffic being checked; appliesTo also admits netdev, and only
// for the device hooks.
bool isIpv4Family(const QString &family)
{
    return family == QLatin1String("ip") || family == QLatin1String("inet");
}

// The order a packet meets the hooks in.
int hookOrder(const QString &hook, bool incoming)
{
    // Incoming traffic meets ingress (0), prerouting (1) and input (2); outgoing traffic meets
    // output (0), postrouting (1) and egress (2). Any other hook, forward included, or a chain
    // with no hook gives -1, and appliesTo rejects that chain.
    const QStringList order = incoming
        ? QStringList {QStringLiteral("ingress"), QStringLiteral("prerouting"),
                       QStringLiteral("input")}
        : QStringList {QStringLiteral("output"), QStringLiteral("postrouting"),
                       QStringLiteral("egress")};
    return order.indexOf(hook);
}

// True when a rule has a mangle statement on the meta or ct mark. Once any rule does, leftValue
// treats marks as unknown instead of 0.
bool setsMark(const QJsonArray &expr)
{
    for (const QJsonValue &element : expr) {
        const QJsonObject mangle = element.toObject().value(QStringLiteral("mangle")).toObject();
        if (mangle.isEmpty())
            continue;
        const QJsonObject key = mangle.value(QStringLiteral("key")).toObject();
        for (const char *keyed : {"meta", "ct"}) {
            if (key.value(QLatin1String(keyed)).toObject().value(QStringLiteral("key")).toString()
                == QLatin1String("mark"))
                return true;
        }
    }
    return false;
}

} // namespace

// One rule's view: the packet, and the table whose named sets it names.
struct NftRuleset::Context
{
    // A chain's family and table scope its named-set references: "@allowed" in a chain of inet
    // filter is looked up as "inet filter allowed".
    const NftRuleset *rules;
    const Traffic *traffic;
    QString family, table;

    const Set *findSet(const QString &reference) const
    {
        // mid(1) drops the leading '@'. The key is built the way parse stores sets, "family table
        // name".
        const auto found = rules->sets.constFind(family + QLatin1Char(' ') + table
                                                 + QLatin1Char(' ') + reference.mid(1));
        return found == rules->sets.constEnd() ? nullptr : &*found;
    }

    // A named set's name with what it holds, for a warning.
    QString setText(const QString &reference) const
    {
        const Set *set = findSet(reference);
        if (!set)
            return reference;
        QStringList parts;
        for (const QJsonValue &element : set->elements) {
            // Once 8 elements are listed, "..." is added and the rest is not shown.
            if (parts.size() == SetElementsShown) {
                parts << QStringLiteral("...");
                break;
            }
            parts << valueText(element);
        }
        return reference + QStringLiteral(" { ") + parts.join(QStringLiteral(", "))
            + QStringLiteral(" }")
            + (set->dynamic ? QStringLiteral(" and what rules add") : QString());
    }

    // Turns an undecided match into words for a warning. Set memberships read "… is in …", and a
    // named set reference is replaced by the set's name and contents.
    QString conditionText(const QJsonObject &match) const
    {
        QString words = matchText(match);
        const QJsonValue right = match.value(QStringLiteral("right"));
        const QString op = match.value(QStringLiteral("op")).toString();
        const bool isSet = (right.isString() && right.toString().startsWith(QLatin1Char('@')))
            || right.toObject().contains(QStringLiteral("set"));
        if (isSet && (op.isEmpty() || op == QLatin1String("==") || op == QLatin1String("in")))
            words = leftText(match.value(QStringLiteral("left")).toObject())
                + QStringLiteral(" is in ") + valueText(right);
        if (right.isString() && right.toString().startsWith(QLatin1Char('@')))
            words.replace(right.toString(), setText(right.toString()));
        return words;
    }

    // The packet's value for a match's left-hand side. `applies` is false
    // when the expression names a protocol the packet does not carry, which
    // makes the match fail whatever its operator.
    Value leftValue(const QJsonObject &left, bool *applies) const
    {
        *applies = true;
        // The direction decides which end of the packet is the PC: dport is the local port for
        // incoming traffic and the remote port for outgoing traffic.
        const bool incoming = traffic->incoming;
        if (left.contains(QStringLiteral("payload"))) {
            const QJsonObject payload = left.value(QStringLiteral("payload")).toObject();
            const QString protocol = payload.value(QStringLiteral("protocol")).toString();
            const QString field = payload.value(QStringLiteral("field")).toString();
            const bool udp = traffic->transport == Transport::Udp;
            // "th" means the transport header of either protocol, which is why translated legacy
            // rules use it for --dport and --sport.
            if (protocol == QLatin1String("udp") || protocol == QLatin1String("tcp")
                || protocol == QLatin1String("th")) {
                // A udp match on TCP traffic, or the reverse, cannot hold. applies = false makes
                // the whole rule fail, even under !=.
                if ((protocol == QLatin1String("udp") && !udp)
                    || (protocol == QLatin1String("tcp") && udp)) {
                    *applies = false;
                    return Value();
                }
                const quint16 local = traffic->localPort;
                const quint16 remote = traffic->remotePort;
                if (field == QLatin1String("dport")) {
                    const quint16 port = incoming ? local : remote;
                    // Port 0 stands for an unknown port and yields Unknown, so the match becomes
                    // Maybe.
                    return port ? number(port) : Value();
                }
                if (field == QLatin1String("sport")) {
                    const quint16 port = incoming ? remote : local;
                    return port ? number(port) : Value();
                }
                return Value();
            }
            // An ip protocol match gets the transport name with its number alias; the version is
            // always 4, since only IPv4 traffic is checked.
            if (protocol == QLatin1String("ip")) {
                if (field == QLatin1String("protocol"))
                    return transportValue(traffic->transport);
                if (field == QLatin1String("version"))
                    return number(4);
                // Answers come to the PC's own address; requests leave from
                // it. The module's address is not known beforehand.
                if ((field == QLatin1String("daddr") && incoming)
                    || (field == QLatin1String("saddr") && !incoming))
                    return address(traffic->localAddress);
                return Value();
            }
            if (protocol == QLatin1String("ether")) {
                if (field == QLatin1String("type"))
                    return text(QStringLiteral("ip"), {EtherTypeIpv4});
                return Value();
            }
            // Payloads of protocols the checked packet never carries: a match on them cannot hold.
            if (protocol == QLatin1String("ip6") || protocol == QLatin1String("icmp")
                || protocol == QLatin1String("icmpv6") || protocol == QLatin1String("sctp")
                || protocol == QLatin1String("dccp") || protocol == QLatin1String("arp")
                || protocol == QLatin1String("igmp")) {
                *applies = false;
                return Value();
            }
            // Any other payload, such as a field of a protocol not listed above, is Unknown.
            return Value();
        }
        if (left.contains(QStringLiteral("meta"))) {
            const QString key = left.value(QStringLiteral("meta"))
                                    .toObject()
                                    .value(QStringLiteral("key"))
                                    .toString();
            if (key == QLatin1String("l4proto"))
                return transportValue(traffic->transport);
            if (key == QLatin1String("protocol"))
                return text(QStringLiteral("ip"), {EtherTypeIpv4});
            if (key == QLatin1String("nfproto"))
                return text(QStringLiteral("ipv4"), {2});
            // The answers are unicast to the PC; what the kernel calls an
            // outgoing packet's type is left open.
            if (key == QLatin1String("pkttype"))
                return incoming ? text(QStringLiteral("host"), {0}) : Value();
            // With no rule setting a mark, every packet's mark is 0; once some rule sets one, the
            // mark is Unknown.
            if (key == QLatin1String("mark"))
                return rules->marksSet ? Value() : number(0);
            // iif and oif are compared as names here, the same as iifname and oifname.
            const bool inName = key == QLatin1String("iifname") || key == QLatin1String("iif");
            const bool outName = key == QLatin1String("oifname") || key == QLatin1String("oif");
            if (inName || outName) {
                // An input-interface match on outgoing traffic, or an output-interface match on
                // incoming traffic, sees no interface at all.
                if (inName != incoming)
                    return absent();
                // An empty interface name in the traffic means the interface is unknown.
                if (traffic->interfaceName.isEmpty())
                    return Value();
                return text(traffic->interfaceName);
            }
            return Value();
        }
        if (left.contains(QStringLiteral("ct"))) {
            const QString key = left.value(QStringLiteral("ct"))
                                    .toObject()
                                    .value(QStringLiteral("key"))
                                    .toString();
            if (key == QLatin1String("state"))
                return text(connectionState(*traffic));
            if (key == QLatin1String("direction"))
                return text(traffic->reply ? QStringLiteral("reply") : QStringLiteral("original"));
            // Same rule as meta mark above.
            if (key == QLatin1String("mark"))
                return rules->marksSet ? Value() : number(0);
            return Value();
        }
        return Value();
    }

    // One right-hand element against the value.
    Tri compareOne(const Value &value, const QJsonValue &right) const
    {
        // Ranges are inclusive on both ends, e.g. port 9801 against [9000, 9999] gives Yes.
        // Address ranges are compared as IPv4 integers.
        if (right.isObject()) {
            const QJsonObject object = right.toObject();
            if (object.contains(QStringLiteral("range"))) {
                const QJsonArray range = object.value(QStringLiteral("range")).toArray();
                if (range.size() != 2)
                    return Tri::Maybe;
                if (value.type == Value::Number && range.at(0).isDouble() && range.at(1).isDouble())
                    return fromBool(value.number >= qint64(range.at(0).toDouble())
                                    && value.number <= qint64(range.at(1).toDouble()));
                const QHostAddress low(range.at(0).toString());
                const QHostAddress high(range.at(1).toString());
                if (value.type == Value::Address && !low.isNull() && !high.isNull())
                    return fromBool(value.address.toIPv4Address() >= low.toIPv4Address()
                                    && value.address.toIPv4Address() <= high.toIPv4Address());
                return Tri::Maybe;
            }
            if (object.contains(QStringLiteral("prefix"))) {
                const QJsonObject prefix = object.value(QStringLiteral("prefix")).toObject();
                const QHostAddress network(prefix.value(QStringLiteral("addr")).toString());
                if (value.type != Value::Address || network.isNull())
                    return Tri::Maybe;
                return fromBool(
                    value.address.isInSubnet(network, prefix.value(QStringLiteral("len")).toInt()));
            }
            // An anonymous set holds when any element does; one holding a single non-array value
            // is compared with that value directly.
            if (object.contains(QStringLiteral("set"))) {
                const QJsonValue set = object.value(QStringLiteral("set"));
                if (!set.isArray())
                    return compareOne(value, set);
                return anyOf(set.toArray(),
                             [&](const QJsonValue &element) { return compareOne(value, element); });
            }
            if (object.contains(QStringLiteral("elem")))
                return compareOne(
                    value,
                    object.value(QStringLiteral("elem")).toObject().value(QStringLiteral("val")));
            return Tri::Maybe;
        }
        // A plain array also means "any of".
        if (right.isArray())
            return anyOf(right.toArray(),
                         [&](const QJsonValue &element) { return compareOne(value, element); });
        // A named set holds when any of its listed elements does. A No from a dynamic set becomes
        // Maybe, because rules may add the value while packets pass.
        if (right.isString() && right.toString().startsWith(QLatin1Char('@'))) {
            const Set *set = findSet(right.toString());
            // A reference to a set that is not in the ruleset cannot be decided.
            if (!set)
                return Tri::Maybe;
            const Tri found = anyOf(set->elements, [&](const QJsonValue &element) {
                return compareOne(value, element);
            });
            return found == Tri::No && set->dynamic ? Tri::Maybe : found;
        }
        // Plain scalars: what a value can be compared with depends on its type.
        switch (value.type) {
        case Value::Unknown:
            return Tri::Maybe;
        case Value::Absent:
            return Tri::No;
        case Value::Number:
            if (right.isDouble())
                return fromBool(qint64(right.toDouble()) == value.number);
            if (right.isString()) {
                bool ok = false;
                // Base 0 also accepts hex such as "0x10". A name that does not parse, such as a
                // service name, gives Maybe.
                const qint64 n = right.toString().toLongLong(&ok, 0);
                return ok ? fromBool(n == value.number) : Tri::Maybe; // a service name
            }
            return Tri::Maybe;
        case Value::Text:
            // A number on the right compares with the aliases, e.g. "udp" against 17 gives Yes.
            if (right.isDouble())
                return fromBool(value.aliases.contains(qint64(right.toDouble())));
            if (right.isString()) {
                const QString pattern = right.toString();
                // Interface names: "eth*" matches every name it begins.
                if (pattern.endsWith(QLatin1Char('*')))
                    return fromBool(value.text.startsWith(pattern.chopped(1)));
                return fromBool(pattern == value.text);
            }
            return Tri::Maybe;
        case Value::Address: {
            // The right side is parsed as an address; text that does not parse gives Maybe instead
            // of No.
            const QHostAddress other(right.toString());
            return other.isNull() ? Tri::Maybe : fromBool(other == value.address);
        }
        }
        return Tri::Maybe;
    }

    // An Unknown value gives Maybe whatever the operator, so negation cannot turn it into a yes or
    // no.
    Tri compare(const Value &value, const QString &op, const QJsonValue &right) const
    {
        if (value.type == Value::Unknown)
            return Tri::Maybe;
        if (op.isEmpty() || op == QLatin1String("==") || op == QLatin1String("in")
            || op == QLatin1String("eq"))
            return compareOne(value, right);
        // != swaps Yes and No and keeps Maybe.
        if (op == QLatin1String("!=") || op == QLatin1String("ne")) {
            const Tri equal = compareOne(value, right);
            return equal == Tri::Maybe ? Tri::Maybe : fromBool(equal == Tri::No);
        }
        // Ordering operators decide only for a number against a JSON number; any other pair, and
        // any other operator, gives Maybe.
        if (value.type == Value::Number && right.isDouble()) {
            const qint64 r = qint64(right.toDouble());
            if (op == QLatin1String("<") || op == QLatin1String("lt"))
                return fromBool(value.number < r);
            if (op == QLatin1String(">") || op == QLatin1String("gt"))
                return fromBool(value.number > r);
            if (op == QLatin1String("<=") || op == QLatin1String("le"))
                return fromBool(value.number <= r);
            if (op == QLatin1String(">=") || op == QLatin1String("ge"))
                return fromBool(value.number >= r);
        }
        return Tri::Maybe;
    }
};

// For nft chains this is also the key in index; legacy chains are stored under the same label with
// "legacy " in front.
QString NftRuleset::Chain::label() const
{
    return family + QLatin1Char(' ') + table + QLatin1Char(' ') + name;
}

namespace {

// One iptables match or target option as the nft JSON the evaluation reads.
QJsonObject matchObject(const QJsonObject &left, const QJsonValue &right, bool negated)
{
    // Builds the nft JSON match that matches() reads; a negated option becomes the != operator.
    return QJsonObject {
        {QStringLiteral("match"),
         QJsonObject {{QStringLiteral("op"), negated ? QStringLiteral("!=") : QStringLiteral("==")},
                      {QStringLiteral("left"), left},
                      {QStringLiteral("right"), right}}}};
}

// For example, keyed("meta", "l4proto") gives {"meta": {"key": "l4proto"}}.
QJsonObject keyed(const char *kind, const char *key)
{
    return QJsonObject {
        {QLatin1String(kind), QJsonObject {{QStringLiteral("key"), QLatin1String(key)}}}};
}

QJsonObject payloadOf(const char *protocol, const char *field)
{
    return QJsonObject {{QStringLiteral("payload"),
                         QJsonObject {{QStringLiteral("protocol"), QLatin1String(protocol)},
                                      {QStringLiteral("field"), QLatin1String(field)}}}};
}

// iptables port ranges use ':' and either end may be empty: "1024:" gives [1024, 65535] and
// ":1023" gives [0, 1023]. Anything that is not a number stays a string, which compareOne judges
// as Maybe.
QJsonValue portValue(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() == 2)
        return QJsonObject {{QStringLiteral("range"),
                             QJsonArray {parts.at(0).isEmpty() ? 0 : parts.at(0).toInt(),
                                         parts.at(1).isEmpty() ? 65535 : parts.at(1).toInt()}}};
    bool ok = false;
    const int port = text.toInt(&ok);
    return ok ? QJsonValue(port) : QJsonValue(text);
}

QJsonValue addressValue(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('/'));
    if (parts.size() == 2 && parts.at(1) != QLatin1String("32")
        && parts.at(1) != QLatin1String("255.255.255.255")) {
        int length = parts.at(1).toInt();
        if (parts.at(1).contains(QLatin1Char('.')))
            length = QHostAddress::parseSubnet(text).second;
        return QJsonObject {
            {QStringLiteral("prefix"),
             QJsonObject {{QStringLiteral("addr"), parts.at(0)}, {QStringLiteral("len"), length}}}};
    }
    return parts.at(0);
}

// Splits a comma list. Ports are parsed as above; anything else is lowercased, e.g.
// "RELATED,ESTABLISHED" gives ["related", "established"].
QJsonArray listOf(const QString &text, bool ports)
{
    QJsonArray list;
    for (const QString &one : text.split(QLatin1Char(',')))
        list << (ports ? portValue(one) : QJsonValue(one.toLower()));
    return list;
}

// The hook and priority of a built-in chain of a legacy table.
bool legacyHook(const QString &table, const QString &chain, QString *hook, int *priority)
{
    // Only the five built-in chain names get a hook, so a user chain returns false and keeps no
    // hook or policy. A table missing from the priority list gets priority 0.
    static const QHash<QString, QString> hooks {
        {QStringLiteral("PREROUTING"), QStringLiteral("prerouting")},
        {QStringLiteral("INPUT"), QStringLiteral("input")},
        {QStringLiteral("FORWARD"), QStringLiteral("forward")},
        {QStringLiteral("OUTPUT"), QStringLiteral("output")},
        {QStringLiteral("POSTROUTING"), QStringLiteral("postrouting")}};
    static const QHash<QString, int> priorities {{QStringLiteral("raw"), -300},
                                                 {QStringLiteral("mangle"), -150},
                                                 {QStringLiteral("nat"), -100},
                                                 {QStringLiteral("filter"), 0},
                                                 {QStringLiteral("security"), 50}};
    if (!hooks.contains(chain))
        return false;
    *hook = hooks.value(chain);
    *priority = priorities.value(table);
    return true;
}

} // namespace

// Reads iptables-save text. "*table" starts a table, ":CHAIN POLICY …" declares a chain, and "-A
// CHAIN …" appends a rule translated into nft JSON; other lines are ignored. Returns whether any
// table was seen. The legacy chains are added to the chains already loaded, so parse must run
// first.
bool NftRuleset::addLegacy(const QByteArray &save, QString *error)
{
    QString table;
    bool any = false;
    QList<QPair<int, QStringList>> pending; // chain index, arguments after "-A CHAIN"
    QList<QString> lines;
    for (const QString &line : QString::fromUtf8(save).split(QLatin1Char('\n')))
        lines << line.trimmed();
    for (const QString &line : qAsConst(lines)) {
        if (line.startsWith(QLatin1Char('*'))) {
            table = line.mid(1);
            any = true;
        } else if (line.startsWith(QLatin1Char(':')) && !table.isEmpty()) {
            const QStringList fields = line.mid(1).split(QLatin1Char(' '));
            Chain chain;
            chain.legacy = true;
            chain.family = QStringLiteral("ip");
            chain.table = table;
            chain.name = fields.value(0);
            const QString policy = fields.value(1);
            // A policy of "-" marks a user chain. Only built-in chains get a hook, a priority and
            // a lowercased policy, so appliesTo never picks a user chain as a base chain.
            if (policy != QLatin1String("-")
                && legacyHook(table, chain.name, &chain.hook, &chain.priority))
                chain.policy = policy.toLower();
            // The "legacy " prefix keeps these chains apart from nft chains with the same family,
            // table and name.
            index.insert(QStringLiteral("legacy ") + chain.label(), int(chains.size()));
            chains.append(chain);
        } else if (line.startsWith(QLatin1String("-A ")) && !table.isEmpty()) {
            // splitCommand keeps quoted words, such as a comment with spaces, together.
            const QStringList words = QProcess::splitCommand(line);
            const auto found = index.constFind(QStringLiteral("legacy ip ") + table
                                               + QLatin1Char(' ') + words.value(1));
            // Rules for a chain that was not declared in this table are skipped.
            if (found == index.constEnd())
                continue;
            Rule rule;
            rule.text = line;
            // There is no legacy handle, so the rule's 1-based position in its chain stands in for
            // one.
            rule.handle = chains.at(*found).rules.size() + 1;
            bool negated = false;
            for (int i = 2; i < words.size(); ++i) {
                const QString option = words.at(i);
                // "!" negates only the next option; negated is reset after every option.
                if (option == QLatin1String("!")) {
                    negated = true;
                    continue;
                }
                // The next word is this option's value unless it starts with '-' or is "!". For
                // example, "-j ACCEPT" takes ACCEPT, while "--dport -1" would leave --dport
                // without a value.
                const bool hasValue = i + 1 < words.size()
                    && !words.at(i + 1).startsWith(QLatin1Char('-'))
                    && words.at(i + 1) != QLatin1String("!");
                const QString value = hasValue ? words.at(i + 1) : QString();
                if (hasValue)
                    ++i;
                // Protocol values are lowercased so "UDP" compares with "udp". Interface names
                // turn iptables' '+' wildcard into '*'. Ports go to "th" fields, so the -p match,
                // not the port match, rejects the other transport. A --mark value with a mask adds
                // no match at all.
                if (option == QLatin1String("-p") || option == QLatin1String("--protocol"))
                    rule.expr << matchObject(keyed("meta", "l4proto"), value.toLower(), negated);
                else if (option == QLatin1String("-s") || option == QLatin1String("--source"))
                    rule.expr << matchObject(payloadOf("ip", "saddr"), addressValue(value),
                                             negated);
                else if (option == QLatin1String("-d") || option == QLatin1String("--destination"))
                    rule.expr << matchObject(payloadOf("ip", "daddr"), addressValue(value),
                                             negated);
                else if (option == QLatin1String("-i") || option == QLatin1String("--in-interface"))
                    rule.expr << matchObject(
                        keyed("meta", "iifname"),
                        QString(value).replace(QLatin1Char('+'), QLatin1Char('*')), negated);
                else if (option == QLatin1String("-o")
                         || option == QLatin1String("--out-interface"))
                    rule.expr << matchObject(
                        keyed("meta", "oifname"),
                        QString(value).replace(QLatin1Char('+'), QLatin1Char('*')), negated);
                else if (option == QLatin1String("--dport")
                         || option == QLatin1String("--destination-port"))
                    rule.expr << matchObject(payloadOf("th", "dport"), portValue(value), negated);
                else if (option == QLatin1String("--sport")
                         || option == QLatin1String("--source-port"))
                    rule.expr << matchObject(payloadOf("th", "sport"), portValue(value), negated);
                else if (option == QLatin1String("--dports")
                         || option == QLatin1String("--destination-ports"))
                    rule.expr << matchObject(payloadOf("th", "dport"), listOf(value, true),
                                             negated);
                else if (option == QLatin1String("--sports")
                         || option == QLatin1String("--source-ports"))
                    rule.expr << matchObject(payloadOf("th", "sport"), listOf(value, true),
                                             negated);
                else if (option == QLatin1String("--state") || option == QLatin1String("--ctstate"))
                    rule.expr << matchObject(keyed("ct", "state"), listOf(value, false), negated);
                else if (option == QLatin1String("--pkt-type"))
                    rule.expr << matchObject(keyed("meta", "pkttype"), value.toLower(), negated);
                else if (option == QLatin1String("--mark") && !value.contains(QLatin1Char('/')))
                    rule.expr << matchObject(keyed("meta", "mark"), value, negated);
                else if (option == QLatin1String("-j") || option == QLatin1String("--jump")
                         || option == QLatin1String("-g") || option == QLatin1String("--goto")) {
                    // ACCEPT, DROP, REJECT and RETURN become nft verdicts; MARK and CONNMARK make
                    // every mark unknown; the queue targets become a queue verdict. A declared
                    // chain of the same table becomes a jump or goto; --jump contains no 'g', so
                    // only -g and --goto give a goto.
                    const QString target = value.toLower();
                    if (target == QLatin1String("accept") || target == QLatin1String("drop")
                        || target == QLatin1String("reject") || target == QLatin1String("return"))
                        rule.expr << QJsonObject {{target, QJsonValue()}};
                    else if (value == QLatin1String("MARK") || value == QLatin1String("CONNMARK"))
                        marksSet = true;
                    else if (value == QLatin1String("NFQUEUE") || value == QLatin1String("QUEUE"))
                        rule.expr << QJsonObject {{QStringLiteral("queue"), QJsonValue()}};
                    else if (index.contains(QStringLiteral("legacy ip ") + table + QLatin1Char(' ')
                                            + value))
                        rule.expr << QJsonObject {
                            {option.contains(QLatin1Char('g')) ? QStringLiteral("goto")
                                                               : QStringLiteral("jump"),
                             QJsonObject {{QStringLiteral("target"), value}}}};
                    // LOG and the like decide nothing.
                } else if (option == QLatin1String("-m") || option == QLatin1String("--match")
                           || option == QLatin1String("--comment")
                           || option == QLatin1String("--reject-with")
                           || option.startsWith(QLatin1String("--log"))
                           || option == QLatin1String("--set-mark")
                           || option == QLatin1String("--set-xmark")) {
                    // Modules, comments and target options.
                } else {
                    // A match the check does not know: it may apply.
                    rule.expr << matchObject(QJsonObject {{option, QJsonValue()}}, value, negated);
                }
                negated = false;
            }
            chains[*found].rules.append(rule);
        }
    }
    // With a null error pointer, the result alone tells of failure.
    if (!any && error)
        *error = QStringLiteral("no table in the output of iptables-legacy-save");
    return any;
}

// Clears everything first, legacy chains included, so readDevices and addLegacy must come after
// it. Only chain, set, map and rule items are read; any other item is ignored.
bool NftRuleset::parse(const QByteArray &json, QString *error)
{
    chains.clear();
    index.clear();
    sets.clear();
    marksSet = false;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // Both unparsable JSON and valid JSON without an "nftables" list fail. The latter reports "no
    // \"nftables\" list", since its parse error is NoError.
    if (document.isNull() || !document.object().contains(QStringLiteral("nftables"))) {
        if (error)
            *error = parseError.error == QJsonParseError::NoError
                ? QStringLiteral("no \"nftables\" list")
                : parseError.errorString();
        return false;
    }
    const QJsonArray items = document.object().value(QStringLiteral("nftables")).toArray();
    for (const QJsonValue &item : items) {
        const QJsonObject object = item.toObject();
        if (object.contains(QStringLiteral("chain"))) {
            const QJsonObject c = object.value(QStringLiteral("chain")).toObject();
            Chain chain;
            chain.family = c.value(QStringLiteral("family")).toString();
            chain.table = c.value(QStringLiteral("table")).toString();
            chain.name = c.value(QStringLiteral("name")).toString();
            chain.hook = c.value(QStringLiteral("hook")).toString();
            chain.policy = c.value(QStringLiteral("policy")).toString();
            chain.priority = c.value(QStringLiteral("prio")).toInt();
            // "dev" may be one name or an array of names.
            const QJsonValue dev = c.value(QStringLiteral("dev"));
            if (dev.isString())
                chain.devices << dev.toString();
            for (const QJsonValue &one : dev.toArray())
                chain.devices << one.toString();
            index.insert(chain.label(), int(chains.size()));
            chains.append(chain);
        } else if (object.contains(QStringLiteral("set"))
                   || object.contains(QStringLiteral("map"))) {
            const QJsonObject s = object.contains(QStringLiteral("set"))
                ? object.value(QStringLiteral("set")).toObject()
                : object.value(QStringLiteral("map")).toObject();
            Set set;
            set.elements = s.value(QStringLiteral("elem")).toArray();
            const QJsonArray flags = s.value(QStringLiteral("flags")).toArray();
            // Sets flagged dynamic or timeout may change while packets pass, which makes a No
            // against them a Maybe.
            set.dynamic = flags.contains(QStringLiteral("dynamic"))
                || flags.contains(QStringLiteral("timeout"));
            // Keyed as "family table name", the form findSet builds from a reference.
            sets.insert(s.value(QStringLiteral("family")).toString() + QLatin1Char(' ')
                            + s.value(QStringLiteral("table")).toString() + QLatin1Char(' ')
                            + s.value(QStringLiteral("name")).toString(),
                        set);
        } else if (object.contains(QStringLiteral("rule"))) {
            const QJsonObject r = object.value(QStringLiteral("rule")).toObject();
            const QString label = r.value(QStringLiteral("family")).toString() + QLatin1Char(' ')
                + r.value(QStringLiteral("table")).toString() + QLatin1Char(' ')
                + r.value(QStringLiteral("chain")).toString();
            // A rule is kept only when its chain came earlier in the list, as nft lists chains
            // before their rules; other rules are skipped.
            const auto found = index.constFind(label);
            if (found == index.constEnd())
                continue;
            Rule rule;
            rule.expr = r.value(QStringLiteral("expr")).toArray();
            // A missing handle becomes -1.
            rule.handle = qint64(r.value(QStringLiteral("handle")).toDouble(-1));
            marksSet = marksSet || setsMark(rule.expr);
            chains[*found].rules.append(rule);
        }
    }
    return true;
}

// Reads the text listing of `nft list ruleset` for the device names of device-hook chains. It
// tracks the current table ("family name") and chain, and looks only at lines containing " hook ".
// For example, `type filter hook ingress device "eth0" priority 0;` gives eth0. A chain whose JSON
// already gave devices keeps them.
void NftRuleset::readDevices(const QByteArray &listing)
{
    static const QRegularExpression tableLine(QStringLiteral("^\\s*table (\\S+) (\\S+) \\{"));
    static const QRegularExpression chainLine(QStringLiteral("^\\s*chain (\\S+) \\{"));
    static const QRegularExpression oneDevice(QStringLiteral("\\bdevice \"?([^\";\\s]+)\"?"));
    static const QRegularExpression manyDevices(QStringLiteral("\\bdevices = \\{([^}]*)\\}"));
    QString table;
    QString chain;
    for (const QString &line : QString::fromUtf8(listing).split(QLatin1Char('\n'))) {
        QRegularExpressionMatch match = tableLine.match(line);
        if (match.hasMatch()) {
            table = match.captured(1) + QLatin1Char(' ') + match.captured(2);
            continue;
        }
        match = chainLine.match(line);
        if (match.hasMatch()) {
            chain = match.captured(1);
            continue;
        }
        if (!line.contains(QLatin1String(" hook ")))
            continue;
        QStringList devices;
        match = manyDevices.match(line);
        if (match.hasMatch()) {
            // For `devices = { "eth0", eth1 }`, quotes and spaces are removed, giving eth0 and
            // eth1.
            for (QString name : match.captured(1).split(QLatin1Char(','))) {
                name = name.trimmed();
                name.remove(QLatin1Char('"'));
                if (!name.isEmpty())
                    devices << name;
            }
        } else {
            match = oneDevice.match(line);
            if (match.hasMatch())
                devices << match.captured(1);
        }
        const auto found = index.constFind(table + QLatin1Char(' ') + chain);
        if (!devices.isEmpty() && found != index.constEnd() && chains.at(*found).devices.isEmpty())
            chains[*found].devices = devices;
    }
}

// Legacy rules are shown as their iptables-save line. nft rules join their statement texts, e.g.
// "nftables inet filter input: udp dport 9801 drop (handle 12)".
QString NftRuleset::ruleText(const Chain &chain, const Rule &rule) const
{
    if (chain.legacy)
        return QStringLiteral("iptables-legacy %1 %2: %3").arg(chain.table, chain.name, rule.text);
    QStringList parts;
    for (const QJsonValue &element : rule.expr) {
        const QString part = statementText(element.toObject());
        if (!part.isEmpty())
            parts << part;
    }
    return QStringLiteral("nftables %1: %2 (handle %3)")
        .arg(chain.label(), parts.join(QLatin1Char(' ')))
        .arg(rule.handle);
}

// Every match in a rule must hold. The first certain No ends the rule, and each Maybe adds its
// condition to *undecided, which must not be null. Statements after the first verdict are not
// looked at.
NftRuleset::Match NftRuleset::matches(const Context &context, const QJsonArray &expr,
                                      QStringList *undecided) const
{
    Match result = Match::Yes;
    for (const QJsonValue &element : expr) {
        const QJsonObject statement = element.toObject();
        if (statement.contains(QStringLiteral("match"))) {
            const QJsonObject match = statement.value(QStringLiteral("match")).toObject();
            bool applies = true;
            const Value value
                = context.leftValue(match.value(QStringLiteral("left")).toObject(), &applies);
            if (!applies)
                return Match::No;
            const Tri tri = context.compare(value, match.value(QStringLiteral("op")).toString(),
                                            match.value(QStringLiteral("right")));
            if (tri == Tri::No)
                return Match::No;
            if (tri == Tri::Maybe) {
                result = Match::Maybe;
                undecided->append(context.conditionText(match));
            }
        } else if (statement.contains(QStringLiteral("xt"))) {
            // A match of iptables-nft that nft cannot show (owner, recent,
            // ...): it may or may not hold.
            const QJsonObject xt = statement.value(QStringLiteral("xt")).toObject();
            // xt statements of type target decide nothing here; only xt matches make the rule
            // undecided.
            if (xt.value(QStringLiteral("type")).toString() != QLatin1String("target")) {
                result = Match::Maybe;
                undecided->append(QStringLiteral("the iptables match \"%1\" holds")
                                      .arg(xt.value(QStringLiteral("name")).toString()));
            }
        } else if (statement.contains(QStringLiteral("limit"))
                   || statement.contains(QStringLiteral("quota"))) {
            // A rate limit or quota passes some packets only, so the rule may or may not apply.
            result = Match::Maybe; // passes some packets only
            undecided->append(statement.constBegin().key() + QStringLiteral(" exceeded"));
        } else if (!statement.isEmpty() && isVerdict(statement.constBegin().key())) {
            break;
        }
    }
    return result;
}

// A chain applies when its hook is on the packet's path. Device hooks require a netdev or inet
// chain; an empty device list or an unknown interface counts as a possible hit, which evaluate
// later treats with doubt. Other hooks need an IPv4 family, which legacy chains always have.
bool NftRuleset::appliesTo(const Chain &chain, const Traffic &traffic) const
{
    const int order = hookOrder(chain.hook, traffic.incoming);
    if (order < 0)
        return false;
    if (chain.hook == QLatin1String("ingress") || chain.hook == QLatin1String("egress")) {
        // The device hooks: netdev tables, and inet ones since Linux 5.10.
        if (chain.family != QLatin1String("netdev") && chain.family != QLatin1String("inet"))
            return false;
        return chain.devices.isEmpty() || traffic.interfaceName.isEmpty()
            || chain.devices.contains(traffic.interfaceName);
    }
    return isIpv4Family(chain.family);
}

// Walks the chain's rules in order. Outcome.end holds its certain verdict, or Fallthrough when
// none came. uncertain is set when a rule that may apply could have decided, and maybeDrop with
// rule names the first rule that may drop the packet.
NftRuleset::Outcome NftRuleset::run(const Chain &chain, const Traffic &traffic, int depth) const
{
    Outcome outcome;
    if (depth > MaxJumpDepth) {
        outcome.uncertain = true;
        return outcome;
    }
    const Context context {this, &traffic, chain.family, chain.table};
    for (const Rule &rule : chain.rules) {
        QStringList undecided;
        const Match match = matches(context, rule.expr, &undecided);
        if (match == Match::No)
            continue;
        // Only a rule whose matches all held for sure may end the chain; an undecided one is noted
        // and the walk goes on.
        const bool sure = match == Match::Yes;
        // Only the first possible drop is kept, with the conditions under which it drops.
        const auto noteMaybeDrop = [&](const QStringList &conditions) {
            if (outcome.maybeDrop)
                return;
            outcome.maybeDrop = true;
            outcome.rule = ruleText(chain, rule);
            if (!conditions.isEmpty())
                outcome.rule += QStringLiteral(", which drops them when ")
                    + conditions.join(QStringLiteral(" and "));
        };

        // The first verdict statement decides; a verdict map is looked into for the element
        // matching the packet's key.
        QJsonObject verdict;
        for (const QJsonValue &element : rule.expr) {
            const QJsonObject statement = element.toObject();
            if (statement.isEmpty() || !isVerdict(statement.constBegin().key()))
                continue;
            if (!statement.contains(QStringLiteral("vmap"))) {
                verdict = statement;
                break;
            }
            // A verdict map: the element whose key the packet has decides;
            // none, and the rule does nothing.
            const QJsonObject vmap = statement.value(QStringLiteral("vmap")).toObject();
            const QJsonObject key = vmap.value(QStringLiteral("key")).toObject();
            bool applies = true;
            const Value value = context.leftValue(key, &applies);
            // A key on a protocol the packet does not carry leaves the rule without a verdict.
            if (!applies)
                break;
            const QJsonValue data = vmap.value(QStringLiteral("data"));
            QJsonArray elements;
            // A string names a map defined elsewhere in the table; otherwise the elements are
            // inline. A map that is not found gives no elements.
            if (data.isString()) {
                if (const Set *set = context.findSet(data.toString()))
                    elements = set->elements;
            } else {
                elements = data.toObject().value(QStringLiteral("set")).toArray();
            }
            for (const QJsonValue &element : qAsConst(elements)) {
                const QJsonArray pair = element.toArray();
                if (pair.size() != 2)
                    continue;
                // The first element that surely matches gives the verdict. Elements that may match
                // make the outcome uncertain, and one that drops or rejects is noted as a possible
                // drop.
                const Tri one = context.compareOne(value, pair.at(0));
                const QJsonObject target = pair.at(1).toObject();
                if (one == Tri::Yes) {
                    verdict = target;
                    break;
                }
                if (one == Tri::Maybe) {
                    outcome.uncertain = true;
                    const QString kind = target.isEmpty() ? QString() : target.constBegin().key();
                    if (kind == QLatin1String("drop") || kind == QLatin1String("reject"))
                        noteMaybeDrop(undecided
                                      + QStringList {leftText(key) + QLatin1Char(' ')
                                                     + valueText(pair.at(0))});
                }
            }
            break;
        }
        // Rules without a verdict, such as counters or logging, do not change the outcome.
        if (verdict.isEmpty())
            continue;
        const QString kind = verdict.constBegin().key();
        if (kind == QLatin1String("accept")) {
            if (sure) {
                outcome.end = Outcome::Accept;
                return outcome;
            }
            // An accept that may not apply leaves the walk going, with the outcome marked
            // uncertain.
            outcome.uncertain = true;
        } else if (kind == QLatin1String("drop") || kind == QLatin1String("reject")) {
            if (sure) {
                outcome.end = Outcome::Drop;
                outcome.rule = ruleText(chain, rule);
                return outcome;
            }
            noteMaybeDrop(undecided);
        } else if (kind == QLatin1String("return")) {
            if (sure) {
                outcome.end = Outcome::Return;
                return outcome;
            }
            outcome.uncertain = true;
        } else if (kind == QLatin1String("jump") || kind == QLatin1String("goto")) {
            const QString target
                = verdict.value(kind).toObject().value(QStringLiteral("target")).toString();
            // Jump targets are looked up in the same family and table, among legacy chains for a
            // legacy chain.
            const auto found = index.constFind(
                (chain.legacy ? QStringLiteral("legacy ") : QString()) + chain.family
                + QLatin1Char(' ') + chain.table + QLatin1Char(' ') + target);
            // A jump to a chain that is not loaded is passed over.
            if (found == index.constEnd())
                continue;
            const Outcome inner = run(chains.at(*found), traffic, depth + 1);
            // A possible drop deep in the jumped-to chain is passed up unless this chain already
            // noted one.
            if (inner.maybeDrop && !outcome.maybeDrop) {
                outcome.maybeDrop = true;
                outcome.rule = inner.rule;
            }
            // When the jump may not happen, a drop inside it becomes a possible drop, and any
            // other final verdict makes the outcome uncertain; the walk then goes on as if the
            // jump had not happened.
            if (!sure) {
                if (inner.end == Outcome::Drop)
                    noteMaybeDrop(undecided);
                if (inner.end != Outcome::Fallthrough && inner.end != Outcome::Return)
                    outcome.uncertain = true;
                continue;
            }
            // From here on the jump surely happened, so its uncertainty carries over.
            outcome.uncertain = outcome.uncertain || inner.uncertain;
            if (inner.end == Outcome::Accept || inner.end == Outcome::Drop) {
                outcome.end = inner.end;
                if (inner.end == Outcome::Drop)
                    outcome.rule = inner.rule;
                return outcome;
            }
            // A goto does not come back: the base chain's policy decides.
            if (kind == QLatin1String("goto")) {
                outcome.end = Outcome::Return;
                return outcome;
            }
        } else {
            // queue, continue: another program or nothing decides.
            outcome.uncertain = true;
        }
    }
    return outcome;
}

// Base chains run in hook order and, within a hook, by ascending priority; stable_sort keeps the
// listing order for equal priorities. An accept ends only its own chain, so later base chains are
// still run.
Platform::FirewallVerdict NftRuleset::evaluate(const Traffic &traffic) const
{
    QList<const Chain *> base;
    for (const Chain &chain : chains) {
        if (appliesTo(chain, traffic))
            base << &chain;
    }
    std::stable_sort(base.begin(), base.end(), [&traffic](const Chain *a, const Chain *b) {
        const int hookA = hookOrder(a->hook, traffic.incoming);
        const int hookB = hookOrder(b->hook, traffic.incoming);
        return hookA != hookB ? hookA < hookB : a->priority < b->priority;
    });

    Platform::FirewallVerdict verdict;
    // With no base chains, or none that drops, the traffic passes.
    verdict.state = Platform::FirewallVerdict::Passes;
    QString maybe;
    for (const Chain *chain : qAsConst(base)) {
        Outcome outcome = run(*chain, traffic, 0);
        // A chain that ends without a verdict, or returns, leaves the packet to its policy; only a
        // drop policy changes the outcome.
        if (outcome.end == Outcome::Fallthrough || outcome.end == Outcome::Return) {
            if (chain->policy == QLatin1String("drop")) {
                outcome.end = Outcome::Drop;
                outcome.rule = chain->legacy
                    ? QStringLiteral("iptables-legacy %1 %2: policy DROP, and no rule accepts it")
                          .arg(chain->table, chain->name)
                    : QStringLiteral("nftables %1: policy drop, and no rule accepts it")
                          .arg(chain->label());
            }
        }
        // A device chain whose device is unknown may be on another one.
        const bool onUnknownDevice
            = (chain->hook == QLatin1String("ingress") || chain->hook == QLatin1String("egress"))
            && chain->devices.isEmpty();
        // The first certain drop ends the evaluation. A drop in a device chain with unknown
        // devices counts only as a possible one.
        if (outcome.end == Outcome::Drop && !outcome.uncertain && !onUnknownDevice) {
            verdict.state = Platform::FirewallVerdict::Dropped;
            verdict.rule = outcome.rule;
            return verdict;
        }
        // Only the first possible drop is reported; the ones after it are not kept.
        if (maybe.isEmpty() && (outcome.end == Outcome::Drop || outcome.maybeDrop))
            maybe = outcome.rule
                + (onUnknownDevice
                       ? QStringLiteral(", if the chain is on %1").arg(traffic.interfaceName)
                       : QString());
    }
    if (!maybe.isEmpty()) {
        verdict.state = Platform::FirewallVerdict::MaybeDropped;
        verdict.rule = maybe;
    }
    return verdict;
}
