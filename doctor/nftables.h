#pragma once

#include "doctor/platform.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>

// The nftables ruleset (`nft -j list ruleset`), asked what it does with one
// kind of the tool's traffic. It follows the IPv4 base chains of the hooks
// the traffic passes, in order (the netdev and inet ingress chains of the
// interface first), through jumps, gotos and verdict maps. Ports, protocol,
// interface, the PC's own address, packet type, marks nobody sets and
// connection state are decided; what is not (the module's address, a set
// that rules fill at run time, a mark some rule sets, ...) makes a drop
// behind it a "may drop" that names the rule and the condition.
class NftRuleset
{
public:
    // False with *error when the text is no nft JSON ruleset.
    bool parse(const QByteArray &json, QString *error);
    // The devices of netdev (and inet ingress) chains, from the plain
    // listing (`nft list ruleset`): nft's JSON leaves them out in some
    // versions. Chains without a known device are taken as on every one.
    void readDevices(const QByteArray &listing);
    // Adds the IPv4 rules of the legacy iptables tables (`iptables-legacy-save`),
    // which the kernel runs beside nftables. False with *error when the text
    // is none.
    bool addLegacy(const QByteArray &save, QString *error);
    Platform::FirewallVerdict evaluate(const Platform::Traffic &traffic) const;

    enum class Match { Yes, No, Maybe };

private:
    struct Rule
    {
        QJsonArray expr;
        qint64 handle = -1;
        QString text; // legacy rules: the rule as iptables-save wrote it
    };
    struct Chain
    {
        bool legacy = false; // from iptables-legacy-save
        QString family, table, name, hook, policy;
        QStringList devices; // ingress and egress hooks; empty: unknown
        int priority = 0;
        QList<Rule> rules;
        QString label() const;
    };
    struct Set
    {
        QJsonArray elements;
        bool dynamic = false; // rules add to it at run time
    };
    struct Outcome
    {
        enum End { Fallthrough, Return, Accept, Drop } end = Fallthrough;
        bool uncertain = false; // a rule was passed over that may have decided
        QString rule; // Drop, or the first drop that may apply
        bool maybeDrop = false;
    };
    struct Context; // the traffic and the table a rule is read in

    Outcome run(const Chain &chain, const Platform::Traffic &traffic, int depth) const;
    Match matches(const Context &context, const QJsonArray &expr, QStringList *undecided) const;
    QString ruleText(const Chain &chain, const Rule &rule) const;
    bool appliesTo(const Chain &chain, const Platform::Traffic &traffic) const;

    QList<Chain> chains;
    QHash<QString, int> index; // "family table name" -> chains
    QHash<QString, Set> sets; // "family table name" -> named sets and maps
    bool marksSet = false; // some rule sets a packet or connection mark
};
