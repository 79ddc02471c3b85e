/*
 * Reads and writes plan files: separated text whose first line names the columns. parsePlan
 * rejects oversized input, decodes the bytes, picks the separator from the header and maps each
 * title to a Column. It then hands each non-blank row to readRow, which checks every cell, the
 * row's own rules, and repeats of keys against earlier rows through one shared Seen. A row with
 * any error is reported in plan.errors and never reaches plan.modules. writePlan writes the same
 * columns with semicolons, and leaveOutRepeats trims rows that share keys or addresses.
 */
#include "plan/planfile.h"

#include "rules/addressvalidation.h"
#include "rules/devicename.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>
#include <QTextCodec>

#include <algorithm>

namespace {

// The order must match ColumnNames, since a title's index there is cast to Column.
enum Column {
    SerialColumn,
    MacColumn,
    NameColumn,
    IpColumn,
    MaskColumn,
    GatewayColumn,
    DhcpColumn
};

// This is also the header writePlan writes, so a written plan has these columns in this order.
const QStringList ColumnNames = {
    QStringLiteral("serial"), QStringLiteral("mac"),  QStringLiteral("name"),
    QStringLiteral("ip"),     QStringLiteral("mask"), QStringLiteral("gateway"),
    QStringLiteral("dhcp"),
};

// Spreadsheets save UTF-8, often with a byte-order mark; older ones and the
// tool's own CSV export write Latin-1. Bytes that are no valid UTF-8 are
// taken as Latin-1, where every byte is a character.
QString decode(const QByteArray &bytes)
{
    // One invalid sequence anywhere makes the whole file Latin-1, not just the part that failed.
    QTextCodec *utf8 = QTextCodec::codecForName("UTF-8");
    QTextCodec::ConverterState state;
    QString text = utf8->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars > 0)
        return QString::fromLatin1(bytes);
    // Removed here so that a leading mark left in the text does not become part of the first title
    // and make it an unknown column.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

// One line of cells. A cell may be quoted ("a;b", with "" for a quote), as
// spreadsheets write cells that hold the separator. A quote opens quoting
// only at the start of a cell: one inside an unquoted cell is a character
// of the cell and must not swallow the rest of the line. *unclosed tells of
// a quote opened and never closed.
QStringList splitCells(const QString &line, QChar separator, bool *unclosed = nullptr)
{
    QStringList cells;
    QString cell;
    bool quoted = false;
    bool cellStarted = false;
    // For example, with ';' as the separator, the line ab;"c;d";x"y gives ab, c;d and x"y. The
    // second cell's quote opens quoting; the third's comes after a letter and stays a character.
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            // Inside quotes, a doubled quote is one quote character and both are consumed. A
            // single quote ends quoting, and any text after it up to the separator joins the same
            // cell.
            if (c == QLatin1Char('"') && i + 1 < line.size()
                && line.at(i + 1) == QLatin1Char('"')) {
                cell += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == QLatin1Char('"') && !cellStarted) {
            quoted = true;
            cellStarted = true;
        } else if (c == separator) {
            cells.append(cell.trimmed());
            cell.clear();
            cellStarted = false;
        } else {
            cell += c;
            cellStarted = cellStarted || !c.isSpace();
        }
    }
    // The last cell is always appended, so an empty line gives one empty cell and n separators
    // give n + 1 cells.
    cells.append(cell.trimmed());
    if (unclosed)
        *unclosed = quoted;
    return cells;
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Only four dotted groups of one to three digits pass, whatever other forms the address parser
// might take.
bool isDottedQuad(const QString &text)
{
    static const QRegularExpression quad(
        QStringLiteral("^[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}$"));
    return quad.match(text).hasMatch();
}

// The table's serial: digits only, at least 11. The module's five groups
// fold into a number of up to eight digits and one of up to five, which
// makes at most 13.
bool isTableSerial(const QString &text)
{
    static const QRegularExpression serial(QStringLiteral("^[0-9]{11,13}$"));
    return serial.match(text).hasMatch();
}

// Reads one address cell. The module's rules are checked one field at a
// time, with harmless values for the other two, so that each planned field
// gets its own message.
QHostAddress readAddress(Column column, const QString &text, int line, QList<PlanProblem> *errors)
{
    // The column's name from ColumnNames starts every message, as it is spelled in the header.
    const QString title = ColumnNames.at(column);
    const QHostAddress address(normalizeAddress(text));
    // The dotted-quad test sees the raw cell, and the IPv4 test sees the normalized one; both must
    // pass.
    if (!isDottedQuad(text) || address.protocol() != QAbstractSocket::IPv4Protocol) {
        errors->append(
            {line, QStringLiteral("%1 %2 is not an IPv4 address").arg(title, quoted(text))});
        return {};
    }
    // Made once: a plant's plan has thousands of address cells.
    static const QHostAddress anyHost(QStringLiteral("10.0.0.1"));
    static const QHostAddress noGateway(QStringLiteral("0.0.0.0"));
    static const QHostAddress anyMask(QStringLiteral("255.255.255.0"));
    static const QHostAddress widestMask(QStringLiteral("128.0.0.0"));
    QString message;
    int fault = 0;
    // Each result is masked to the column's own fault bit, so faults that the fixed other fields
    // could cause are never reported against this cell.
    switch (column) {
    case IpColumn:
        // Under /1 the only network or broadcast address left to refuse is
        // one under every mask (128.0.0.0); the row's own mask is checked
        // with the whole row.
        fault = validateAddress(address, noGateway, widestMask, &message) & FaultIpAddress;
        break;
    case GatewayColumn:
        fault = validateAddress(anyHost, address, anyMask, &message) & FaultGateway;
        break;
    default:
        fault = validateAddress(anyHost, noGateway, address, &message) & FaultSubnetMask;
        break;
    }
    if (fault) {
        // The message shows the parsed address, not the raw cell text.
        errors->append({line, QStringLiteral("%1 %2: %3").arg(title, address.toString(), message)});
        return {};
    }
    return address;
}

// The rows seen so far, for the duplicate checks.
struct Seen
{
    // Each map holds a key and the line that first planned it, which the "already planned on line
    // N" texts cite.
    QHash<QString, int> serials;
    QHash<QString, int> macs;
    QHash<quint32, int> ips;
};

void checkDuplicate(QHash<QString, int> *seen, const QString &key, const QString &what, int line,
                    QList<PlanProblem> *errors)
{
    // An empty key is never recorded, so rows that leave a serial or MAC out do not clash with
    // each other.
    if (key.isEmpty())
        return;
    const auto earlier = seen->constFind(key);
    // The first row keeps the key; a later one gets the error and does not replace it, so every
    // repeat names the first line.
    if (earlier != seen->constEnd()) {
        errors->append(
            {line,
             QStringLiteral("%1 %2 is already planned on line %3").arg(what, key).arg(*earlier)});
        return;
    }
    seen->insert(key, line);
}

// Checks and reads one row; appends the module only when the row itself is
// sound, so that the later checks see no half-read rows.
void readRow(const QStringList &cells, const QList<int> &columnOf, int line, Seen *seen, Plan *plan)
{
    // Comparing the error count at the end with this one tells whether this row added errors,
    // whatever errors earlier rows left.
    const int errorsBefore = plan->errors.size();
    QList<PlanProblem> *errors = &plan->errors;
    PlannedModule module;
    module.line = line;
    bool named = false;

    for (int i = 0; i < cells.size(); ++i) {
        const QString &cell = cells.at(i);
        // Cells beyond the header: empty ones, as trailing separators give, are ignored, and the
        // first non-empty one ends the row's reading with a single error.
        if (i >= columnOf.size()) {
            if (!cell.isEmpty()) {
                errors->append({line,
                                QStringLiteral("%1 cells, the header has %2 columns")
                                    .arg(cells.size())
                                    .arg(columnOf.size())});
                break;
            }
            continue;
        }
        // Empty cells leave the field unplanned. Columns that parsePlan marked -1 (unknown or
        // repeated titles) are ignored.
        if (cell.isEmpty() || columnOf.at(i) < 0)
            continue;
        switch (Column(columnOf.at(i))) {
        case SerialColumn:
            // named is set even for an invalid serial or MAC, so such a row gets that cell's error
            // and not also the missing-key error.
            named = true;
            if (isTableSerial(cell))
                module.serial = cell;
            else
                errors->append({line,
                                QStringLiteral("serial %1 is no serial number as the table "
                                               "shows it (11 to 13 digits)")
                                    .arg(quoted(cell))});
            break;
        case MacColumn:
            named = true;
            // normalizedMac gives empty text for anything that is not a MAC, which is how a bad
            // cell is detected here.
            module.mac = normalizedMac(cell);
            if (module.mac.isEmpty())
                errors->append({line,
                                QStringLiteral("mac %1 is no MAC address (00-1A-2B-3C-4D-5E)")
                                    .arg(quoted(cell))});
            break;
        case NameColumn:
            if (isValidDeviceName(cell)) {
                module.name = cell;
                // A name that passes the DNS rules but is longer than WebServerNameLength is kept
                // and only warned about; warnings do not drop the row.
                if (cell.size() > WebServerNameLength)
                    plan->warnings.append(
                        {line,
                         QStringLiteral("name %1 has more than %2 characters: the module's "
                                        "web page shows only the first %2")
                             .arg(quoted(cell))
                             .arg(WebServerNameLength)});
            } else {
                errors->append(
                    {line,
                     QStringLiteral("name %1 does not match the RFC 1034 (DNS) rules: letters, "
                                    "digits and inner hyphens in labels of at most 63 "
                                    "characters, joined by dots, at most 240 in all")
                         .arg(quoted(cell))});
            }
            break;
        case IpColumn:
            // readAddress returns a null address and appends its own error when the cell is
            // refused, so the row is then dropped at the end.
            module.ip = readAddress(IpColumn, cell, line, errors);
            break;
        case MaskColumn:
            module.mask = readAddress(MaskColumn, cell, line, errors);
            break;
        case GatewayColumn:
            module.gateway = readAddress(GatewayColumn, cell, line, errors);
            break;
        case DhcpColumn:
            // Both words are accepted in any case, so "enable" and "DISABLE" both read.
            if (cell.compare(QLatin1String("Enable"), Qt::CaseInsensitive) == 0)
                module.dhcp = PlannedModule::DhcpEnable;
            else if (cell.compare(QLatin1String("Disable"), Qt::CaseInsensitive) == 0)
                module.dhcp = PlannedModule::DhcpDisable;
            else
                errors->append(
                    {line,
                     QStringLiteral("dhcp %1 is neither Enable nor Disable").arg(quoted(cell))});
            break;
        }
    }

    if (!named)
        errors->append({line, QStringLiteral("no serial or MAC names the module")});
    // plansAddress covers any of ip, mask or gateway, so Enable with only a gateway is refused
    // too.
    if (module.dhcp == PlannedModule::DhcpEnable && module.plansAddress())
        errors->append({line,
                        QStringLiteral("dhcp Enable leaves the address to the DHCP server: "
                                       "plan no ip, mask or gateway with it")});

    // Repeats are checked even on a row that already has errors, so its keys are recorded and a
    // later row repeating them is refused as well.
    checkDuplicate(&seen->serials, module.serial, QStringLiteral("serial"), line, errors);
    checkDuplicate(&seen->macs, module.mac, QStringLiteral("MAC"), line, errors);
    // A null ip, whether unplanned or refused, takes part in no repeat check.
    if (!module.ip.isNull()) {
        const auto earlier = seen->ips.constFind(module.ip.toIPv4Address());
        if (earlier != seen->ips.constEnd())
            errors->append({line,
                            QStringLiteral("ip %1 is already planned on line %2")
                                .arg(module.ip.toString())
                                .arg(*earlier)});
        else
            seen->ips.insert(module.ip.toIPv4Address(), line);
    }

    if (plan->errors.size() == errorsBefore)
        plan->modules.append(module);
}

} // namespace

// Rows are taken in order, and the first row to hold a serial, MAC or ip keeps it. The note texts
// name the keeping row by its label.
void leaveOutRepeats(QList<PlannedModule> *modules, QStringList *notes)
{
    QHash<QString, QString> serials; // key -> the label of the row that keeps it
    QHash<QString, QString> macs;
    QHash<quint32, QString> ips;
    const auto note = [notes](const QString &text) {
        if (notes)
            notes->append(text);
    };
    QList<PlannedModule> kept;
    for (PlannedModule module : qAsConst(*modules)) {
        const bool serialRepeated = serials.contains(module.serial);
        const bool macRepeated = macs.contains(module.mac);
        // A row whose every non-empty key is already taken is dropped. For example, with rows (S1,
        // M1), (S1, M2) and (S2, M2), the second keeps only M2 and the third, whose S2 is new,
        // keeps only S2.
        if ((module.serial.isEmpty() || serialRepeated) && (module.mac.isEmpty() || macRepeated)) {
            note(QStringLiteral("serial %1, MAC %2: no key of its own tells it from the modules "
                                "before it, so it is left out")
                     .arg(module.serial, module.mac));
            continue;
        }
        // At most one key is cleared here, since a row with both keys repeated was dropped above.
        if (serialRepeated) {
            note(QStringLiteral("MAC %1 shares serial %2 with %3: only its MAC names it")
                     .arg(module.mac, module.serial, serials.value(module.serial)));
            module.serial.clear();
        } else if (macRepeated) {
            note(QStringLiteral("serial %1 shares MAC %2 with %3: only its serial names it")
                     .arg(module.serial, module.mac, macs.value(module.mac)));
            module.mac.clear();
        }
        // A shared ip takes the whole address plan with it, DHCP included, so the row then plans
        // at most a name.
        if (!module.ip.isNull() && ips.contains(module.ip.toIPv4Address())) {
            note(QStringLiteral("%1 shares ip %2 with %3: a plan gives an address to one module, "
                                "so its address is left out")
                     .arg(module.label(), module.ip.toString(),
                          ips.value(module.ip.toIPv4Address())));
            module.ip = QHostAddress();
            module.mask = QHostAddress();
            module.gateway = QHostAddress();
            module.dhcp = PlannedModule::DhcpNotPlanned;
        }
        // Only non-empty keys are recorded, after any clearing, so an empty serial or MAC never
        // counts as repeated.
        if (!module.serial.isEmpty())
            serials.insert(module.serial, module.label());
        if (!module.mac.isEmpty())
            macs.insert(module.mac, QStringLiteral("MAC ") + module.mac);
        if (!module.ip.isNull())
            ips.insert(module.ip.toIPv4Address(), module.label());
        // Rows are renumbered from 2 to match a file written from the kept rows.
        module.line = kept.size() + 2;
        kept.append(module);
    }
    *modules = kept;
}

QString PlannedModule::label() const
{
    return serial.isEmpty() ? QStringLiteral("MAC ") + mac : QStringLiteral("serial ") + serial;
}

QString PlanProblem::toString() const
{
    return line > 0 ? QStringLiteral("line %1: %2").arg(line).arg(text) : text;
}

QString dhcpText(PlannedModule::Dhcp dhcp)
{
    switch (dhcp) {
    case PlannedModule::DhcpEnable:
        return QStringLiteral("Enable");
    case PlannedModule::DhcpDisable:
        return QStringLiteral("Disable");
    case PlannedModule::DhcpNotPlanned:
        break;
    }
    return {};
}

QString normalizedMac(const QString &text)
{
    // The back-reference requires the same separator throughout, dashes or colons, so mixed
    // separators are refused.
    static const QRegularExpression mac(
        QStringLiteral("^[0-9A-Fa-f]{2}([-:])[0-9A-Fa-f]{2}(\\1[0-9A-Fa-f]{2}){4}$"));
    if (!mac.match(text).hasMatch())
        return {};
    // For example, 00:1a:2b:3c:4d:5e becomes 00-1A-2B-3C-4D-5E.
    QString normal = text.toUpper();
    normal.replace(QLatin1Char(':'), QLatin1Char('-'));
    return normal;
}

Plan parsePlan(const QByteArray &bytes)
{
    Plan plan;
    // Size is checked on the raw bytes before anything is decoded.
    if (bytes.size() > MaxPlanBytes) {
        plan.errors.append({0,
                            QStringLiteral("more than %1 MiB: no plan is that large")
                                .arg(MaxPlanBytes / (1024 * 1024))});
        return plan;
    }
    // A final newline starts no line, so both "a\nb\n" and "a\nb" count as two lines.
    const int lineCount = bytes.count('\n') + (bytes.endsWith('\n') ? 0 : 1);
    if (lineCount > MaxPlanLines) {
        plan.errors.append(
            {0, QStringLiteral("more than %1 lines: no plan is that large").arg(MaxPlanLines)});
        return plan;
    }
    // Splitting on '\n' and chopping a trailing '\r' reads files with either line ending.
    QStringList lines = decode(bytes).split(QLatin1Char('\n'));
    for (QString &line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    if (lines.isEmpty() || lines.first().trimmed().isEmpty()) {
        plan.errors.append({1,
                            QStringLiteral("no header line: the first line names the columns "
                                           "(serial or mac, then name, ip, mask, gateway, dhcp)")});
        return plan;
    }

    const QString &header = lines.first();
    // The separator is a semicolon if the header has any and a comma otherwise; every data row is
    // split with it.
    const QChar separator = header.contains(QLatin1Char(';')) ? QLatin1Char(';') : QLatin1Char(',');
    QStringList titles = splitCells(header, separator);
    // The tool's own CSV ends every field with the separator.
    while (titles.size() > 1 && titles.last().isEmpty())
        titles.removeLast();

    QList<int> columnOf;
    for (int i = 0; i < titles.size(); ++i) {
        const QString title = titles.at(i).toLower();
        const int column = ColumnNames.indexOf(title);
        if (column < 0) {
            plan.errors.append(
                {1,
                 QStringLiteral("unknown column %1 (known: %2)")
                     .arg(quoted(titles.at(i)), ColumnNames.join(QStringLiteral(", ")))});
        } else if (columnOf.contains(column)) {
            plan.errors.append({1, QStringLiteral("column %1 appears twice").arg(title)});
        }
        // columnOf keeps one entry per title, so cell i maps to title i. Unknown or repeated
        // titles get -1 after one error each.
        columnOf.append(column < 0 || columnOf.contains(column) ? -1 : column);
    }
    // Rows are still read after header errors, so one pass reports every error found.
    if (!columnOf.contains(SerialColumn) && !columnOf.contains(MacColumn))
        plan.errors.append({1, QStringLiteral("no serial or mac column names the modules")});

    Seen seen;
    // i + 1 is the line's number in the file, as messages show it.
    for (int i = 1; i < lines.size(); ++i) {
        bool unclosed = false;
        const QStringList cells = splitCells(lines.at(i), separator, &unclosed);
        // A row with an unclosed quote is skipped whole, with only that error.
        if (unclosed) {
            plan.errors.append(
                {i + 1,
                 QStringLiteral("a quoted cell is not closed: a quote (\") opens a cell "
                                "that ends with another one")});
            continue;
        }
        // Blank rows, including separators alone, are passed over without a message.
        const bool blank = std::all_of(cells.cbegin(), cells.cend(),
                                       [](const QString &c) { return c.isEmpty(); });
        if (!blank)
            readRow(cells, columnOf, i + 1, &seen, &plan);
    }
    return plan;
}

Plan readPlanFile(const QString &path)
{
    Plan plan;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        plan.errors.append({0, file.errorString()});
        return plan;
    }
    // A device or a pipe has no size: read one byte more than allowed to
    // tell a file at the limit from one beyond it.
    const QByteArray bytes = file.read(MaxPlanBytes + 1);
    if (bytes.size() > MaxPlanBytes) {
        plan.errors.append({0,
                            QStringLiteral("more than %1 MiB: no plan is that large")
                                .arg(MaxPlanBytes / (1024 * 1024))});
        return plan;
    }
    // A read error is checked only after the size, so a file that is too large reports its size
    // first.
    if (file.error() != QFileDevice::NoError) {
        plan.errors.append({0, file.errorString()});
        return plan;
    }
    return parsePlan(bytes);
}

QByteArray writePlan(const QList<PlannedModule> &modules)
{
    QString text = ColumnNames.join(QLatin1Char(';')) + QLatin1Char('\n');
    // Unplanned addresses and DhcpNotPlanned are written as empty cells, which parsePlan reads
    // back as not planned.
    const auto address
        = [](const QHostAddress &a) { return a.isNull() ? QString() : a.toString(); };
    for (const PlannedModule &m : modules) {
        const QStringList cells = {
            m.serial,         m.mac, m.name, address(m.ip), address(m.mask), address(m.gateway),
            dhcpText(m.dhcp),
        };
        text += cells.join(QLatin1Char(';')) + QLatin1Char('\n');
    }
    // Written as UTF-8 without a byte-order mark, which decode reads as UTF-8.
    return text.toUtf8();
}
