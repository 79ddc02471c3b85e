#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

// One row of a plan: the module it names and what it is to become. A field
// left empty in the file is not planned and is never changed.
struct PlannedModule
{
    enum Dhcp { DhcpNotPlanned, DhcpDisable, DhcpEnable };

    int line = 0; // in the file, the header being line 1
    QString serial; // as the table shows it (11 to 13 digits), or empty
    QString mac; // "00-1A-2B-3C-4D-5E", or empty
    QString name;
    QHostAddress ip;
    QHostAddress mask;
    QHostAddress gateway;
    Dhcp dhcp = DhcpNotPlanned;

    // How messages name the module: its serial, else its MAC.
    QString label() const;
    bool plansAddress() const { return !ip.isNull() || !mask.isNull() || !gateway.isNull(); }
};

// An error (or warning) with the line of the file it was found on; line 0
// is the file as a whole.
struct PlanProblem
{
    int line = 0;
    QString text;

    QString toString() const;
    bool operator==(const PlanProblem &other) const
    {
        return line == other.line && text == other.text;
    }
};

// A plan read and checked. Nothing may be sent to any module while errors
// is not empty; warnings (a name the module's web page cuts short) are only
// shown.
struct Plan
{
    QList<PlannedModule> modules;
    QList<PlanProblem> errors;
    QList<PlanProblem> warnings;

    bool isValid() const { return errors.isEmpty(); }
};

// Reads a plan: a header line naming the columns (serial, mac, name, ip,
// mask, gateway, dhcp, in any order and letter case), separated by ';' or
// ',' (whichever the header uses), then one row per module. UTF-8 with or
// without byte-order mark, or Latin-1 when the bytes are no valid UTF-8.
// Every row is checked against the module's own address and name rules and
// against the other rows; every error found is listed, not only the first.
//
// A plan has at most MaxPlanBytes and MaxPlanLines (header included): a
// plant of thousands of modules fits many times, and whatever is larger
// (a device such as /dev/zero, a wrong file) is refused before it fills the
// memory. readPlanFile's errors do not name the file: the caller does.
constexpr int MaxPlanBytes = 10 * 1024 * 1024;
constexpr int MaxPlanLines = 100000;
Plan parsePlan(const QByteArray &bytes);
Plan readPlanFile(const QString &path);

// The plan file of these rows: ';'-separated, UTF-8, every column. The reader
// takes back what this writes.
QByteArray writePlan(const QList<PlannedModule> &modules);

// Leaves out of later rows what an earlier row already plans, so that the
// reader takes the rows back: a repeated serial or MAC (the module keeps its
// other key; a row with neither left goes whole) and a repeated ip (the row
// then plans no address at all). Renumbers the rows' lines; *notes gets a
// line for each thing left out.
void leaveOutRepeats(QList<PlannedModule> *modules, QStringList *notes);

// The text forms of the plan file, also used to compare with what a module
// reports.
QString dhcpText(PlannedModule::Dhcp dhcp);
// "00:1a:2b:3c:4d:5e" or "00-1A-2B-3C-4D-5E" as the table shows a MAC;
// empty when the text is no MAC address.
QString normalizedMac(const QString &text);
