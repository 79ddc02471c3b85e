/*
 * Turns a module's command text into a Command. Command::parse first compares the whole text with
 * the argument-free texts in FixedTexts. Failing that, it picks an argument-taking command by its
 * prefix and fills address, mask, gateway, dhcp, name or value. The Change_IP and Change_AS_IP
 * texts are checked against patterns built from the same printf formats the header declares, so
 * the parser and those formats match exactly. A text that matches nothing keeps kind Unknown and
 * gets a problem.
 */
#include "sim/command.h"

#include <QRegularExpression>

const char ChangeIpFormat[] = "Change_IP:            IP-Addr Service:\t%s \n"
                              "             NetMask:\t\t\t%s \n"
                              "             Default Gateway:\t%s \n"
                              "             DHCP: Disable\n";
const char ChangeAsIpFormat[] = "Change_AS_IP:            IP-Addr Service:\t%s \n"
                                "             NetMask:\t\t\t%s \n"
                                "             Default Gateway:\t%s \n"
                                "             DHCP: %s\n";

namespace {

// Pairs a kind with its name; commandNames returns the names in this table's order.
struct Name
{
    CommandKind kind;
    const char *name;
};

constexpr Name Names[] = {
    {CommandKind::Discovery, "discovery"},
    {CommandKind::CheckDataExchange, "checkDataExchange"},
    {CommandKind::EnableDhcp, "enableDhcp"},
    {CommandKind::GetAsIp, "getAsIp"},
    {CommandKind::ChangeAsIp, "changeAsIp"},
    {CommandKind::ChangeIp, "changeIp"},
    {CommandKind::SetDeviceName, "setDeviceName"},
    {CommandKind::GetProcessVersions, "getProcessVersions"},
    {CommandKind::GetMac, "getMac"},
    {CommandKind::Reboot, "reboot"},
    {CommandKind::Blink, "blink"},
    {CommandKind::ResetRecoveryStatus, "resetRecoveryStatus"},
    {CommandKind::UploadServiceFile, "uploadServiceFile"},
    {CommandKind::Poll, "poll"},
    {CommandKind::DhcpPoll, "dhcpPoll"},
};

// Commands without arguments, by their whole text.
struct Fixed
{
    const char *text;
    CommandKind kind;
};

// Matched byte for byte, trailing blanks and line feeds included; both DHCP enable texts map to
// EnableDhcp, and parse tells them apart only by "Sync".
constexpr Fixed FixedTexts[] = {
    {"Check Data_Exchange State\n", CommandKind::CheckDataExchange},
    {"Change_IP: \nDHCP: Enable\n", CommandKind::EnableDhcp},
    {"Change_IP: \nDHCP: Enable Sync\n", CommandKind::EnableDhcp},
    {"Get_AS_IP\n", CommandKind::GetAsIp},
    {"Get Process Versions\n", CommandKind::GetProcessVersions},
    {"Get Mac\n", CommandKind::GetMac},
    {"Reboot\n", CommandKind::Reboot},
    {"Reset Recovery Status\n", CommandKind::ResetRecoveryStatus},
    {"Upload Service File: \n", CommandKind::UploadServiceFile},
    {"STD_DATA\n", CommandKind::Poll},
    {"STD_DATA\nIP_FROM_DHCP\n", CommandKind::DhcpPoll},
};

// A printf format with %s turned into a pattern that matches it and nothing
// else: every other byte, blanks and tabs included, must be as written.
QRegularExpression formatPattern(const char *format, const QString &lastField)
{
    const QStringList parts = QString::fromLatin1(format).split(QStringLiteral("%s"));
    QString pattern = QStringLiteral("^");
    // Splitting on %s gives one more part than there are placeholders. ChangeAsIpFormat yields
    // five parts and four gaps, and only the gap before the last part (i + 2 == size) takes
    // lastField. That matters because "Enable Sync" holds a blank that ([^\s]*) cannot match.
    for (int i = 0; i < parts.size(); ++i) {
        pattern += QRegularExpression::escape(parts.at(i));
        if (i + 1 < parts.size())
            pattern += i + 2 == parts.size() && !lastField.isEmpty() ? lastField
                                                                     : QStringLiteral("([^\\s]*)");
    }
    pattern += QStringLiteral("$");
    return QRegularExpression(pattern);
}

// A dotted-decimal IPv4 address, nothing else.
bool readAddress(const QString &text, QHostAddress *out)
{
    static const QRegularExpression dotted(QStringLiteral(
        "^(25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)(\\.(25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)){3}$"));
    if (!dotted.match(text).hasMatch())
        return false;
    *out = QHostAddress(text);
    return true;
}

void parseAddressChange(const QByteArray &text, Command *command)
{
    const bool asIp = command->kind == CommandKind::ChangeAsIp;
    // Built once on first use; there is one capture per %s, so captures 1 to 3 are address, mask
    // and gateway, and capture 4 exists only for Change_AS_IP.
    static const QRegularExpression changeIp = formatPattern(ChangeIpFormat, {});
    static const QRegularExpression changeAsIp
        = formatPattern(ChangeAsIpFormat, QStringLiteral("(Disable|Enable|Enable Sync)"));
    const QRegularExpressionMatch match
        = (asIp ? changeAsIp : changeIp).match(QString::fromLatin1(text));
    if (!match.hasMatch()) {
        command->problem = QStringLiteral("not the exact address format (blanks, tabs, line ends)");
        return;
    }
    QHostAddress *targets[] = {&command->address, &command->mask, &command->gateway};
    for (int i = 0; i < 3; ++i) {
        if (!readAddress(match.captured(i + 1), targets[i])) {
            command->problem = QStringLiteral("\"%1\" is not a dotted-decimal address")
                                   .arg(match.captured(i + 1));
            return;
        }
    }
    // Change_IP's format writes "DHCP: Disable" literally, so its dhcp value is fixed rather than
    // captured.
    command->dhcp = asIp ? match.captured(4).toLatin1() : QByteArray("Disable");
}

} // namespace

QString commandName(CommandKind kind)
{
    for (const Name &entry : Names) {
        if (entry.kind == kind)
            return QString::fromLatin1(entry.name);
    }
    return QStringLiteral("unknown");
}

QStringList commandNames()
{
    QStringList names;
    for (const Name &entry : Names)
        names << QString::fromLatin1(entry.name);
    return names;
}

Command Command::parse(const QByteArray &text)
{
    Command command;
    command.text = text;
    // Fixed texts go first, so "Change_IP: \nDHCP: Enable\n" becomes EnableDhcp before the
    // Change_IP prefix test could take it as an address change.
    for (const Fixed &fixed : FixedTexts) {
        if (text == fixed.text) {
            command.kind = fixed.kind;
            if (command.kind == CommandKind::EnableDhcp)
                command.dhcp = text.contains("Sync") ? "Enable Sync" : "Enable";
            return command;
        }
    }

    if (text.startsWith("Change_AS_IP:")) {
        command.kind = CommandKind::ChangeAsIp;
        parseAddressChange(text, &command);
    } else if (text.startsWith("Change_IP:")) {
        command.kind = CommandKind::ChangeIp;
        parseAddressChange(text, &command);
    } else if (text.startsWith("Blink: ")) {
        command.kind = CommandKind::Blink;
        // Ten digits can exceed int, as in "Blink: 9999999999\n"; toInt then leaves ok false and
        // the command keeps kind Blink with a problem set.
        static const QRegularExpression blink(QStringLiteral("^Blink: (-?\\d{1,10})\n$"));
        const QRegularExpressionMatch match = blink.match(QString::fromLatin1(text));
        bool ok = false;
        if (match.hasMatch())
            command.value = match.captured(1).toInt(&ok);
        if (!ok)
            command.problem = QStringLiteral("not \"Blink: <integer>\\n\"");
    } else if (text.startsWith("Set Device Name: ")) {
        command.kind = CommandKind::SetDeviceName;
        // 17 is the length of "Set Device Name: ". The rest must hold exactly one line feed, at
        // its end. That feed is chopped even when a problem is set, and "Set Device Name: \n"
        // gives an empty name with no problem.
        command.name = text.mid(17);
        if (!command.name.endsWith('\n') || command.name.count('\n') != 1)
            command.problem = QStringLiteral("the name must end the text with one line feed");
        command.name.chop(1);
    } else {
        command.problem = QStringLiteral("unknown command");
    }
    return command;
}
