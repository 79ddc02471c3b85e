#pragma once

#include "doctor/platform.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QString>

// The nftables ruleset (`nft -j list ruleset`), asked what it does with one
// kind of the tool's traffic. It follows the IPv4 base chains of the hooks
// the traffic passes, in order, through jumps and gotos; a match it cannot
// decide from ports, protocol, interface and connection state (addresses,
// named sets, marks, ...) makes a drop behind it a "may drop".
class NftRuleset
{
public:
    // False with *error when the text is no nft JSON ruleset.
    bool parse(const QByteArray &json, QString *error);
    Platform::FirewallVerdict evaluate(const Platform::Traffic &traffic) const;

private:
    struct Rule
    {
        QJsonArray expr;
        qint64 handle = -1;
    };
    struct Chain
    {
        QString family, table, name, hook, policy;
        int priority = 0;
        QList<Rule> rules;
        QString label() const;
    };
    enum class Match { Yes, No, Maybe };
    struct Outcome
    {
        enum End { Fallthrough, Return, Accept, Drop } end = Fallthrough;
        bool uncertain = false; // a rule was passed over that may have decided
        QString rule; // Drop, or the first drop that may apply
        bool maybeDrop = false;
    };

    Outcome run(const Chain &chain, const Platform::Traffic &traffic, int depth) const;
    Match matches(const QJsonArray &expr, const Platform::Traffic &traffic) const;
    QString ruleText(const Chain &chain, const Rule &rule) const;

    QList<Chain> chains;
    QHash<QString, int> index; // "family table name" -> chains
};
