#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The description of a simulated plant, as read from a fleet file (JSON).
// voriza-sim --help documents every key; the names here follow it.

// One step of a module's scripted behaviour for one command. A script is a
// list of steps consumed one per request; the last step repeats for ever.
struct ScriptStep
{
    enum Action {
        Normal, // answer as the module's state says
        Silent, // no answer at all
        Text, // answer exactly `text`
        Error, // answer "Error: <text>\n"
        Previous, // answer the record as it was before the last address change
    };
    Action action = Normal;
    QByteArray text;
    int delay = -1; // ms before the answer leaves; -1: the module's own delay
    int times = 1; // how many requests this step covers
};

// Scripts by command name ("blink", "poll", ...: see CommandKind).
using Scripts = QHash<QString, QList<ScriptStep>>;

// How the module serves its service file on TCP 9802.
struct ServiceFileConfig
{
    int version = 2; // 2 answers "Version2"; any other value refuses the upload
    bool listening = true; // false: nothing listens, connections are refused
    qint64 size = 4096; // bytes of generated content, unless `content` is set
    std::optional<QByteArray> content;
    std::optional<qint32> lengthPrefix; // sent instead of the true length
    bool splitPrefix = false; // the 4 prefix bytes leave in two segments
    bool closeImmediately = false; // close the connection without sending anything
    bool keepOpen = false; // leave the connection open once the file has been sent
    qint64 rate = 0; // bytes per second; 0: as fast as the network takes it
};

struct ModuleConfig
{
    QString id; // how fleet references and control commands name the module; the serial by default
    QByteArray serial; // 15 digits, five groups of three, each 0-255
    QByteArray backplaneSerial;
    QByteArray type = "KORVA Remote IO/Z1";
    QByteArray name;
    QByteArray mac; // 6 bytes
    QHostAddress ip;
    QHostAddress mask = QHostAddress(QStringLiteral("255.255.255.0"));
    QHostAddress gateway;
    QByteArray dhcp = "Disable";
    int slot = 0;
    int protocol = 1;
    QHostAddress protocolIp;
    QHostAddress protocolMask = QHostAddress(QStringLiteral("255.255.255.0"));
    QHostAddress protocolGateway;
    QByteArray protocolDhcp = "Disable";
    std::optional<int> rs485;
    int errorCode = 0;
    qint32 rand = 0;
    int hwRev = 65;
    QByteArray swRev = "V2.14";
    bool coding = false;
    bool encryptAnswers = false;
    QString partner; // id of the redundancy partner
    bool dataExchange = false;
    bool refuseInAnswer = false; // data exchange refusal in the command's answer, not in the poll's
    bool swUpdate = false;
    QByteArray versions; // empty: built from the revisions
    QList<QByteArray> macs; // 5 x 6 bytes; empty: derived from `mac`
    ServiceFileConfig serviceFile;
    int delay = 2; // ms before an answer leaves
    int jitter = 3; // ms of uniform random delay on top
    double loss = 0; // probability that an answer datagram is lost
    bool answerTwice = false;
    int changeDelay = 300; // ms silent after an accepted address change
    int dhcpDelay = 1500; // ms until a DHCP lease arrives
    int rebootTime = 3000; // ms silent after Reboot
    Scripts script;

    QByteArray nameOnWire() const; // the device name as the answers carry it
};

// Modules whose discovery answers share one datagram.
struct DatagramGroup
{
    QStringList modules; // ids, in datagram order
    int spacing = 0; // bytes from one answer's start to the next; 0: behind it, at least 250
};

struct Fleet
{
    QList<ModuleConfig> modules;
    QList<QHostAddress> dhcpPool;
    QList<DatagramGroup> datagrams;
    quint32 seed = 1;
    qint64 linkRate = 0; // bits per second of the link to the PCs; 0: unlimited

    // Reads and checks a fleet file's text. On failure *error names the
    // offending key by its path (modules[3].ip) and what is wrong with it.
    static std::optional<Fleet> fromJson(const QByteArray &json, QString *error);
    QJsonObject toJson() const;

    // Consistency across modules: unique ids and serials, partners and
    // datagram members that exist. Empty when all is well.
    QString check() const;
    // Things that work but probably surprise; one line each.
    QStringList warnings() const;

    int indexOf(const QString &idOrSerial) const;
};

// One module of a fleet file: its keys applied to the defaults, with the
// fields that follow from serial and address filled in. Fleet::check() is
// the caller's.
std::optional<ModuleConfig> moduleFromJson(const QJsonObject &object, const QString &path,
                                           QString *error);

// Applies the keys present in `fields` to *config (the keys of a module in
// the fleet file). Used for fleet files and for changes at run time.
bool applyModuleFields(const QJsonObject &fields, const QString &path, ModuleConfig *config,
                       QString *error);
QJsonObject moduleToJson(const ModuleConfig &config);

// The rules the answer texts rely on: no colon, no line end, no NUL.
bool isAnswerSafeText(const QByteArray &text);
