#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>

// The requests a module understands, named as the tool's operations are
// (the script keys of a fleet file and the "kind" of a log line).
enum class CommandKind {
    Discovery,
    CheckDataExchange,
    EnableDhcp,
    GetAsIp,
    ChangeAsIp,
    ChangeIp,
    SetDeviceName,
    GetProcessVersions,
    GetMac,
    Reboot,
    Blink,
    ResetRecoveryStatus,
    UploadServiceFile,
    Poll, // "STD_DATA\n"
    DhcpPoll, // "STD_DATA\nIP_FROM_DHCP\n"
    Unknown,
};

QString commandName(CommandKind kind);
// Every name but Unknown's, in declaration order.
QStringList commandNames();

// A command text taken apart. Address formats must match the tool's exactly,
// blanks and tabs included: a deviation is a problem, not a variant.
struct Command
{
    CommandKind kind = CommandKind::Unknown;
    QByteArray text;
    QHostAddress address; // changeIp: new IP-SB; changeAsIp: new IP-AS
    QHostAddress mask;
    QHostAddress gateway;
    QByteArray dhcp; // changeAsIp, enableDhcp: "Disable", "Enable", "Enable Sync"
    QByteArray name; // setDeviceName
    int value = 0; // blink
    QString problem; // why the text is not one the module understands

    static Command parse(const QByteArray &text);
};

// The address formats of Change_IP and Change_AS_IP; each %s is an address,
// Change_AS_IP's last one the DHCP mode.
extern const char ChangeIpFormat[];
extern const char ChangeAsIpFormat[];
