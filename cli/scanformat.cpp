/*
 * Turns scan rows into the CSV export, an aligned text table or a JSON document, and reads a
 * module's fields back from JSON. One table pairs each Severity with its output name and optional
 * colour escape. A lookup by severity falls back to the first entry, and a lookup by name reports
 * an unknown name. The text table measures cells after printableText, pads every column but the
 * last, colours whole rows and lists the tool tips under each row's number. JSON combines the
 * address fields from addressJson with the snapshot fields, and readModuleJson reverses both
 * except the partner, diagnosis and cells.
 */
#include "cli/scanformat.h"

#include "engine/tablerow.h"
#include "protocol/nx4data.h"
#include "rules/printabletext.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

struct SeverityName
{
    Severity severity;
    const char *name;
    const char *colour; // ANSI foreground
};

// The first entry, with no colour, is what entryOf returns for a severity not listed.
const SeverityName SeverityNames[] = {
    {Severity::None, "none", nullptr},
    {Severity::Error, "error", "\x1b[31m"},
    {Severity::Warning, "warning", "\x1b[33m"},
    {Severity::OutsideSubnet, "outside-subnet", "\x1b[90m"},
};

const char ColourOff[] = "\x1b[0m";

// A linear search over the four entries.
const SeverityName &entryOf(Severity severity)
{
    for (const SeverityName &entry : SeverityNames) {
        if (entry.severity == severity)
            return entry;
    }
    return SeverityNames[0];
}

QJsonObject addressJson(const network_address &a)
{
    return {
        {QStringLiteral("serialNo"), a.serialNo},
        {QStringLiteral("bplSerial"), a.bplSerial},
        {QStringLiteral("typeString"), a.typeString},
        {QStringLiteral("deviceName"), a.deviceName},
        {QStringLiteral("macText"), a.macText},
        {QStringLiteral("ipAddress"), a.ipAddress.toString()},
        {QStringLiteral("netMask"), a.netMask.toString()},
        {QStringLiteral("gateway"), a.gateway.toString()},
        {QStringLiteral("dhcp"), a.dhcp},
        {QStringLiteral("protocolName"), a.protocolName},
        {QStringLiteral("ethernetProtocolIp"), a.ethernetProtocolIp},
        {QStringLiteral("rs485Text"), a.rs485Text},
        {QStringLiteral("revision"), a.revision},
    };
}

void readAddressJson(const QJsonObject &o, network_address *a)
{
    // A missing key reads as an empty string, and an empty or malformed address text gives a null
    // QHostAddress.
    const auto text = [&o](const char *key) { return o.value(QLatin1String(key)).toString(); };
    a->serialNo = text("serialNo");
    a->bplSerial = text("bplSerial");
    a->typeString = text("typeString");
    a->deviceName = text("deviceName");
    a->macText = text("macText");
    a->ipAddress = QHostAddress(text("ipAddress"));
    a->netMask = QHostAddress(text("netMask"));
    a->gateway = QHostAddress(text("gateway"));
    a->dhcp = text("dhcp");
    a->protocolName = text("protocolName");
    a->ethernetProtocolIp = text("ethernetProtocolIp");
    a->rs485Text = text("rs485Text");
    a->revision = text("revision");
}

// Multi-line texts continue under the first line's start.
QString indented(const QString &text, int indent)
{
    QString trimmed = text;
    // Trailing line feeds are removed so the join leaves no indented empty line; "a\nb\n" with
    // indent 4 gives "a\n    b".
    while (trimmed.endsWith(QLatin1Char('\n')))
        trimmed.chop(1);
    return trimmed.split(QLatin1Char('\n'))
        .join(QLatin1Char('\n') + QString(indent, QLatin1Char(' ')));
}

} // namespace

QString severityName(Severity severity)
{
    return QLatin1String(entryOf(severity).name);
}

// The comparison is exact and case-sensitive; *severity is left unchanged when the name is
// unknown.
bool severityFromName(const QString &name, Severity *severity)
{
    for (const SeverityName &entry : SeverityNames) {
        if (name == QLatin1String(entry.name)) {
            *severity = entry.severity;
            return true;
        }
    }
    return false;
}

QByteArray scanCsv(const QList<ScanRow> &rows)
{
    QList<QStringList> cells;
    for (const ScanRow &row : rows)
        cells.append(row.cells);
    // The header comes from the same tableHeaderTexts as the window's export.
    return csvFile(tableHeaderTexts(), cells);
}

QByteArray scanTable(const QList<ScanRow> &rows, bool colour)
{
    QStringList header;
    // Titles are trimmed for alignment, and a Status column is added after the fifteen.
    for (const QString &title : tableHeaderTexts())
        header.append(title.trimmed());
    header.append(QStringLiteral("Status"));

    // The cells as a terminal may show them, measured as shown.
    QList<QStringList> lines;
    for (const ScanRow &row : rows) {
        QStringList line;
        // Cells are made printable first, so widths are measured on what the terminal will show.
        for (const QString &cell : row.cells)
            line.append(printableText(cell));
        lines.append(line + QStringList {severityName(row.diagnosis.severity)});
    }

    QVector<int> widths(header.size(), 0);
    for (int column = 0; column < header.size(); ++column) {
        // Each width is the longest of the title and its cells; value() yields an empty string for
        // a row with fewer cells.
        widths[column] = header.at(column).size();
        for (const QStringList &line : qAsConst(lines))
            widths[column] = qMax(widths[column], line.value(column).size());
    }
    const auto layout = [&widths](const QStringList &cells) {
        QString text;
        for (int column = 0; column < cells.size(); ++column) {
            if (column > 0)
                text += QStringLiteral("  ");
            // The last column is not padded, so lines carry no trailing spaces.
            text += column + 1 < cells.size() ? cells.at(column).leftJustified(widths[column])
                                              : cells.at(column);
        }
        return text;
    };

    QString text = layout(header) + QLatin1Char('\n');
    for (int i = 0; i < rows.size(); ++i) {
        // None has no colour, so its rows stay plain; any other row is wrapped in its colour and a
        // reset.
        const char *on = colour ? entryOf(rows.at(i).diagnosis.severity).colour : nullptr;
        text += (on ? QLatin1String(on) + layout(lines.at(i)) + QLatin1String(ColourOff)
                    : layout(lines.at(i)))
            + QLatin1Char('\n');
    }

    QString findings;
    // Findings are led by the row's first cell, padded to that column's width.
    const int numberWidth = widths[0];
    for (int i = 0; i < rows.size(); ++i) {
        const QString &toolTip = rows.at(i).diagnosis.toolTip;
        if (toolTip.isEmpty())
            continue;
        // The lead is padded so every tool tip starts in the same column, and indented() keeps its
        // further lines under that start.
        const QString lead = lines.at(i).value(0).leftJustified(numberWidth) + QStringLiteral("  ");
        findings += lead + indented(printableText(toolTip, QStringLiteral("\n")), lead.size())
            + QLatin1Char('\n');
    }
    // A blank line separates the findings from the table, and they appear only when some row has a
    // tool tip.
    if (!findings.isEmpty())
        text += QLatin1Char('\n') + findings;
    return text.toLocal8Bit();
}

QJsonObject moduleJson(const ScanRow &row)
{
    const ModuleSnapshot &r = *row.module;
    QJsonObject module = addressJson(r.address);
    module.insert(QStringLiteral("number"), r.numberText);
    module.insert(QStringLiteral("rand"), r.rand);
    module.insert(QStringLiteral("dataExchange"), r.dataExchange);
    module.insert(QStringLiteral("swUpdateRunning"), r.swUpdateRunning);
    module.insert(QStringLiteral("protocolNumber"), r.protocolNumber);
    module.insert(QStringLiteral("rs485"), r.rs485);
    module.insert(QStringLiteral("protocolIp"), r.protocolIp);
    module.insert(QStringLiteral("slot"), r.slot);
    module.insert(QStringLiteral("codingImplemented"), r.codingImplemented);
    module.insert(QStringLiteral("errorCode"), r.errorCode);
    module.insert(QStringLiteral("hasRedundantData"), r.hasRedundantData);
    // A module without redundant data gets JSON null.
    module.insert(QStringLiteral("redundantData"),
                  r.redundantData ? QJsonValue(addressJson(r.redundantData->address))
                                  : QJsonValue());
    // The partner is written only as its number, serial number and IP address; readModuleJson does
    // not read it back.
    module.insert(QStringLiteral("partner"),
                  row.partner ? QJsonValue(QJsonObject {
                      {QStringLiteral("number"), row.partner->numberText},
                      {QStringLiteral("serialNo"), row.partner->address.serialNo},
                      {QStringLiteral("ipAddress"), row.partner->address.ipAddress.toString()},
                  })
                              : QJsonValue());
    module.insert(QStringLiteral("diagnosis"),
                  QJsonObject {
                      {QStringLiteral("severity"), severityName(row.diagnosis.severity)},
                      {QStringLiteral("toolTip"), row.diagnosis.toolTip},
                  });
    module.insert(QStringLiteral("interface"), r.interfaceName);
    // The cells are kept exactly as the table shows them.
    module.insert(QStringLiteral("cells"), QJsonArray::fromStringList(row.cells));
    return module;
}

void readModuleJson(const QJsonObject &module, ModuleSnapshot *record)
{
    readAddressJson(module, &record->address);
    record->numberText = module.value(QLatin1String("number")).toString();
    // Missing numbers read as 0 and missing flags as false.
    record->rand = module.value(QLatin1String("rand")).toInt();
    record->dataExchange = module.value(QLatin1String("dataExchange")).toBool();
    record->swUpdateRunning = module.value(QLatin1String("swUpdateRunning")).toBool();
    record->protocolNumber = module.value(QLatin1String("protocolNumber")).toInt();
    record->rs485 = module.value(QLatin1String("rs485")).toInt();
    record->protocolIp = module.value(QLatin1String("protocolIp")).toString();
    record->slot = module.value(QLatin1String("slot")).toInt();
    record->codingImplemented = module.value(QLatin1String("codingImplemented")).toBool();
    record->errorCode = module.value(QLatin1String("errorCode")).toInt();
    record->hasRedundantData = module.value(QLatin1String("hasRedundantData")).toBool();
    record->interfaceName = module.value(QLatin1String("interface")).toString();
    const QJsonValue partnerData = module.value(QLatin1String("redundantData"));
    // Cleared first, so a reused record does not keep the redundant data of an earlier read.
    record->redundantData.reset();
    if (partnerData.isObject()) {
        record->redundantData.emplace();
        readAddressJson(partnerData.toObject(), &record->redundantData->address);
    }
}

QByteArray scanJson(const QList<ScanRow> &rows, int moduleCapReached)
{
    QJsonArray modules;
    for (const ScanRow &row : rows)
        modules.append(moduleJson(row));
    QJsonObject document {{QStringLiteral("modules"), modules}};
    // The key appears only for a positive value, so 0 leaves the document as {"modules": [...]}.
    if (moduleCapReached > 0)
        document.insert(QStringLiteral("moduleCapReached"), moduleCapReached);
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}
