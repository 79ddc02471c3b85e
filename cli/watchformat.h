#pragma once

#include "engine/plantwatch.h"

#include <QByteArray>
#include <QJsonObject>

// The lines `voriza-cli watch` prints: one per event, as a JSON object
// (jsonl) or as a readable line (table). Times are given in milliseconds
// since the epoch; JSON shows them in UTC (ISO 8601), the table in local
// time.

struct WatchStart
{
    qint64 time = 0;
    int modules = 0;
    double interval = 0; // seconds
    int misses = 0;
};

QJsonObject watchEventJson(const WatchEvent &event);
QJsonObject watchStartJson(const WatchStart &start);
QJsonObject watchSummaryJson(const WatchSummary &summary, qint64 time);
// The object as one line with its line feed.
QByteArray jsonLine(const QJsonObject &object);

// With colour, an appeared module's line is green, a changed one's yellow
// and a gone one's gray (ANSI escapes). Local 8-bit text with the line feed.
QByteArray watchEventLine(const WatchEvent &event, bool colour);
QByteArray watchStartLine(const WatchStart &start);
QByteArray watchSummaryLine(const WatchSummary &summary, qint64 time);
