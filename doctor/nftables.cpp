#include "doctor/nftables.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace {

using Platform::Traffic;
using Platform::Transport;

constexpr int MaxJumpDepth = 16;

// A value of the packet, compared with a rule's right-hand side.
struct Value
{
    enum Type { Unknown, Absent, Number, Text } type = Unknown;
    qint64 number = 0;
    QString text;
    QList<qint64> aliases; // further numbers that name the same (protocol numbers)
};

Value number(qint64 n)
{
    Value v;
    v.type = Value::Number;
    v.number = n;
    return v;
}

Value text(const QString &t)
{
    Value v;
    v.type = Value::Text;
    v.text = t;
    return v;
}

Value absent()
{
    Value v;
    v.type = Value::Absent;
    return v;
}

Value transportValue(Transport transport)
{
    Value v = text(transport == Transport::Udp ? QStringLiteral("udp") : QStringLiteral("tcp"));
    v.aliases << (transport == Transport::Udp ? 17 : 6);
    return v;
}

enum class Tri { Yes, No, Maybe };

Tri fromBool(bool b)
{
    return b ? Tri::Yes : Tri::No;
}

// One right-hand element against the value.
Tri compareOne(const Value &value, const QJsonValue &right)
{
    if (right.isObject()) {
        const QJsonObject object = right.toObject();
        if (object.contains(QStringLiteral("range")) && value.type == Value::Number) {
            const QJsonArray range = object.value(QStringLiteral("range")).toArray();
            if (range.size() == 2 && range.at(0).isDouble() && range.at(1).isDouble())
                return fromBool(value.number >= qint64(range.at(0).toDouble())
                                && value.number <= qint64(range.at(1).toDouble()));
        }
        if (object.contains(QStringLiteral("set"))) {
            const QJsonValue set = object.value(QStringLiteral("set"));
            if (!set.isArray())
                return compareOne(value, set);
            Tri result = Tri::No;
            for (const QJsonValue &element : set.toArray()) {
                const Tri one = compareOne(value, element);
                if (one == Tri::Yes)
                    return Tri::Yes;
                if (one == Tri::Maybe)
                    result = Tri::Maybe;
            }
            return result;
        }
        return Tri::Maybe;
    }
    if (right.isArray()) {
        Tri result = Tri::No;
        for (const QJsonValue &element : right.toArray()) {
            const Tri one = compareOne(value, element);
            if (one == Tri::Yes)
                return Tri::Yes;
            if (one == Tri::Maybe)
                result = Tri::Maybe;
        }
        return result;
    }
    if (right.isString() && right.toString().startsWith(QLatin1Char('@')))
        return Tri::Maybe; // a named set: its content is elsewhere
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
            const qint64 n = right.toString().toLongLong(&ok);
            return ok ? fromBool(n == value.number) : Tri::Maybe; // a service name
        }
        return Tri::Maybe;
    case Value::Text:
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
    }
    return Tri::Maybe;
}

Tri compare(const Value &value, const QString &op, const QJsonValue &right)
{
    if (value.type == Value::Unknown)
        return Tri::Maybe;
    if (op.isEmpty() || op == QLatin1String("==") || op == QLatin1String("in")
        || op == QLatin1String("eq"))
        return compareOne(value, right);
    if (op == QLatin1String("!=") || op == QLatin1String("ne")) {
        const Tri equal = compareOne(value, right);
        return equal == Tri::Maybe ? Tri::Maybe : fromBool(equal == Tri::No);
    }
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

QString connectionState(const Traffic &traffic)
{
    // An answer to a broadcast comes from another address than the one the
    // request went to: connection tracking sees a new flow, not a reply.
    return traffic.reply ? QStringLiteral("established") : QStringLiteral("new");
}

// The packet's value for a match's left-hand side. `applies` is false when
// the expression names a protocol the packet does not carry, which makes the
// match fail whatever its operator.
Value leftValue(const QJsonObject &left, const Traffic &traffic, bool *applies)
{
    *applies = true;
    if (left.contains(QStringLiteral("payload"))) {
        const QJsonObject payload = left.value(QStringLiteral("payload")).toObject();
        const QString protocol = payload.value(QStringLiteral("protocol")).toString();
        const QString field = payload.value(QStringLiteral("field")).toString();
        const bool udp = traffic.transport == Transport::Udp;
        if (protocol == QLatin1String("udp") || protocol == QLatin1String("tcp")
            || protocol == QLatin1String("th")) {
            if ((protocol == QLatin1String("udp") && !udp)
                || (protocol == QLatin1String("tcp") && udp)) {
                *applies = false;
                return Value();
            }
            const quint16 local = traffic.localPort;
            const quint16 remote = traffic.remotePort;
            if (field == QLatin1String("dport")) {
                const quint16 port = traffic.incoming ? local : remote;
                return port ? number(port) : Value();
            }
            if (field == QLatin1String("sport")) {
                const quint16 port = traffic.incoming ? remote : local;
                return port ? number(port) : Value();
            }
            return Value();
        }
        if (protocol == QLatin1String("ip")) {
            if (field == QLatin1String("protocol"))
                return transportValue(traffic.transport);
            return Value();
        }
        if (protocol == QLatin1String("ip6") || protocol == QLatin1String("icmp")
            || protocol == QLatin1String("icmpv6") || protocol == QLatin1String("sctp")
            || protocol == QLatin1String("dccp") || protocol == QLatin1String("arp")) {
            *applies = false;
            return Value();
        }
        return Value();
    }
    if (left.contains(QStringLiteral("meta"))) {
        const QString key
            = left.value(QStringLiteral("meta")).toObject().value(QStringLiteral("key")).toString();
        if (key == QLatin1String("l4proto") || key == QLatin1String("protocol"))
            return key == QLatin1String("l4proto") ? transportValue(traffic.transport) : Value();
        if (key == QLatin1String("nfproto")) {
            Value v = text(QStringLiteral("ipv4"));
            v.aliases << 2;
            return v;
        }
        const bool inName = key == QLatin1String("iifname") || key == QLatin1String("iif");
        const bool outName = key == QLatin1String("oifname") || key == QLatin1String("oif");
        if (inName || outName) {
            if (inName != traffic.incoming)
                return absent();
            if (traffic.interfaceName.isEmpty())
                return Value();
            return text(traffic.interfaceName);
        }
        return Value();
    }
    if (left.contains(QStringLiteral("ct"))) {
        const QString key
            = left.value(QStringLiteral("ct")).toObject().value(QStringLiteral("key")).toString();
        if (key == QLatin1String("state"))
            return text(connectionState(traffic));
        return Value();
    }
    return Value();
}

// nft's own words for a rule, close enough to find it in `nft -a list
// ruleset`.
QString valueText(const QJsonValue &value)
{
    if (value.isDouble())
        return QString::number(qint64(value.toDouble()));
    if (value.isString())
        return value.toString();
    if (value.isArray()) {
        QStringList parts;
        for (const QJsonValue &element : value.toArray())
            parts << valueText(element);
        return parts.join(QLatin1Char(','));
    }
    const QJsonObject object = value.toObject();
    if (object.contains(QStringLiteral("set"))) {
        QStringList parts;
        const QJsonValue set = object.value(QStringLiteral("set"));
        if (!set.isArray())
            return valueText(set);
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
    return QStringLiteral("...");
}

QString leftText(const QJsonObject &left)
{
    if (left.contains(QStringLiteral("payload"))) {
        const QJsonObject payload = left.value(QStringLiteral("payload")).toObject();
        return payload.value(QStringLiteral("protocol")).toString() + QLatin1Char(' ')
            + payload.value(QStringLiteral("field")).toString();
    }
    if (left.contains(QStringLiteral("meta")))
        return QStringLiteral("meta ")
            + left.value(QStringLiteral("meta")).toObject().value(QStringLiteral("key")).toString();
    if (left.contains(QStringLiteral("ct")))
        return QStringLiteral("ct ")
            + left.value(QStringLiteral("ct")).toObject().value(QStringLiteral("key")).toString();
    if (!left.isEmpty())
        return left.constBegin().key();
    return QStringLiteral("...");
}

QString statementText(const QJsonObject &statement)
{
    if (statement.isEmpty())
        return QString();
    const QString key = statement.constBegin().key();
    if (key == QLatin1String("match")) {
        const QJsonObject match = statement.value(key).toObject();
        const QString op = match.value(QStringLiteral("op")).toString();
        return leftText(match.value(QStringLiteral("left")).toObject())
            + (op.isEmpty() || op == QLatin1String("==") || op == QLatin1String("in")
                   ? QString()
                   : QLatin1Char(' ') + op)
            + QLatin1Char(' ') + valueText(match.value(QStringLiteral("right")));
    }
    if (key == QLatin1String("jump") || key == QLatin1String("goto"))
        return key + QLatin1Char(' ')
            + statement.value(key).toObject().value(QStringLiteral("target")).toString();
    return key;
}

// The verdict statement of a rule, if it has one.
QJsonObject verdictOf(const QJsonArray &expr)
{
    for (const QJsonValue &element : expr) {
        const QJsonObject statement = element.toObject();
        for (const char *verdict : {"accept", "drop", "reject", "jump", "goto", "return"}) {
            if (statement.contains(QLatin1String(verdict)))
                return statement;
        }
    }
    return QJsonObject();
}

bool isIpv4Family(const QString &family)
{
    return family == QLatin1String("ip") || family == QLatin1String("inet");
}

} // namespace

QString NftRuleset::Chain::label() const
{
    return family + QLatin1Char(' ') + table + QLatin1Char(' ') + name;
}

bool NftRuleset::parse(const QByteArray &json, QString *error)
{
    chains.clear();
    index.clear();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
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
            index.insert(chain.label(), int(chains.size()));
            chains.append(chain);
        } else if (object.contains(QStringLiteral("rule"))) {
            const QJsonObject r = object.value(QStringLiteral("rule")).toObject();
            const QString label = r.value(QStringLiteral("family")).toString() + QLatin1Char(' ')
                + r.value(QStringLiteral("table")).toString() + QLatin1Char(' ')
                + r.value(QStringLiteral("chain")).toString();
            const auto found = index.constFind(label);
            if (found == index.constEnd())
                continue;
            Rule rule;
            rule.expr = r.value(QStringLiteral("expr")).toArray();
            rule.handle = qint64(r.value(QStringLiteral("handle")).toDouble(-1));
            chains[*found].rules.append(rule);
        }
    }
    return true;
}

QString NftRuleset::ruleText(const Chain &chain, const Rule &rule) const
{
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

NftRuleset::Match NftRuleset::matches(const QJsonArray &expr, const Traffic &traffic) const
{
    Match result = Match::Yes;
    for (const QJsonValue &element : expr) {
        const QJsonObject statement = element.toObject();
        if (statement.contains(QStringLiteral("match"))) {
            const QJsonObject match = statement.value(QStringLiteral("match")).toObject();
            bool applies = true;
            const Value value
                = leftValue(match.value(QStringLiteral("left")).toObject(), traffic, &applies);
            if (!applies)
                return Match::No;
            const Tri tri = compare(value, match.value(QStringLiteral("op")).toString(),
                                    match.value(QStringLiteral("right")));
            if (tri == Tri::No)
                return Match::No;
            if (tri == Tri::Maybe)
                result = Match::Maybe;
        } else if (statement.contains(QStringLiteral("limit"))
                   || statement.contains(QStringLiteral("quota"))) {
            result = Match::Maybe; // passes some packets only
        }
    }
    return result;
}

NftRuleset::Outcome NftRuleset::run(const Chain &chain, const Traffic &traffic, int depth) const
{
    Outcome outcome;
    if (depth > MaxJumpDepth) {
        outcome.uncertain = true;
        return outcome;
    }
    for (const Rule &rule : chain.rules) {
        const Match match = matches(rule.expr, traffic);
        if (match == Match::No)
            continue;
        const QJsonObject verdict = verdictOf(rule.expr);
        if (verdict.isEmpty())
            continue;
        const QString kind = verdict.constBegin().key();
        const bool sure = match == Match::Yes;
        if (kind == QLatin1String("accept")) {
            if (sure) {
                outcome.end = Outcome::Accept;
                return outcome;
            }
            outcome.uncertain = true;
        } else if (kind == QLatin1String("drop") || kind == QLatin1String("reject")) {
            if (sure) {
                outcome.end = Outcome::Drop;
                outcome.rule = ruleText(chain, rule);
                return outcome;
            }
            if (!outcome.maybeDrop) {
                outcome.maybeDrop = true;
                outcome.rule = ruleText(chain, rule);
            }
        } else if (kind == QLatin1String("return")) {
            if (sure) {
                outcome.end = Outcome::Return;
                return outcome;
            }
            outcome.uncertain = true;
        } else {
            const QString target
                = verdict.value(kind).toObject().value(QStringLiteral("target")).toString();
            const auto found = index.constFind(chain.family + QLatin1Char(' ') + chain.table
                                               + QLatin1Char(' ') + target);
            if (found == index.constEnd())
                continue;
            const Outcome inner = run(chains.at(*found), traffic, depth + 1);
            if (inner.maybeDrop && !outcome.maybeDrop) {
                outcome.maybeDrop = true;
                outcome.rule = inner.rule;
            }
            if (!sure) {
                if (inner.end == Outcome::Drop && !outcome.maybeDrop) {
                    outcome.maybeDrop = true;
                    outcome.rule = inner.rule;
                }
                if (inner.end != Outcome::Fallthrough && inner.end != Outcome::Return)
                    outcome.uncertain = true;
                continue;
            }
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
        }
    }
    return outcome;
}

Platform::FirewallVerdict NftRuleset::evaluate(const Traffic &traffic) const
{
    const QStringList hooks = traffic.incoming
        ? QStringList {QStringLiteral("prerouting"), QStringLiteral("input")}
        : QStringList {QStringLiteral("output"), QStringLiteral("postrouting")};
    Platform::FirewallVerdict verdict;
    verdict.state = Platform::FirewallVerdict::Passes;
    QString maybe;
    for (const Chain &chain : chains) {
        if (!isIpv4Family(chain.family) || !hooks.contains(chain.hook))
            continue;
        Outcome outcome = run(chain, traffic, 0);
        if (outcome.end == Outcome::Fallthrough || outcome.end == Outcome::Return) {
            if (chain.policy == QLatin1String("drop")) {
                outcome.end = Outcome::Drop;
                outcome.rule = QStringLiteral("nftables %1: policy drop, and no rule accepts it")
                                   .arg(chain.label());
            }
        }
        if (outcome.end == Outcome::Drop && !outcome.uncertain) {
            verdict.state = Platform::FirewallVerdict::Dropped;
            verdict.rule = outcome.rule;
            return verdict;
        }
        if (maybe.isEmpty() && (outcome.end == Outcome::Drop || outcome.maybeDrop))
            maybe = outcome.rule;
    }
    if (!maybe.isEmpty()) {
        verdict.state = Platform::FirewallVerdict::MaybeDropped;
        verdict.rule = maybe;
    }
    return verdict;
}
