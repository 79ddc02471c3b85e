#pragma once

#include "protocol/answers.h"
#include "protocol/networkaddress.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QString>
#include <QVector>

#include <atomic>
#include <optional>

class CommandRunner;

// The partner section ("Redundant Data") of a redundant module's answer.
struct PartnerSection
{
    // Reads the section's text (NUL-terminated): what it names replaces
    // what was held.
    void read(const char *text);

    network_address address;
};

// Who a module is as long as it runs: the same module answers with the same
// serial and RAND until it restarts. What a value names another module by.
struct ModuleKey
{
    QString serial;
    qint32 rand = 0;

    bool operator==(const ModuleKey &other) const
    {
        return serial == other.serial && rand == other.rand;
    }
    bool operator!=(const ModuleKey &other) const { return !(*this == other); }
};

inline uint qHash(const ModuleKey &key, uint seed = 0)
{
    return qHash(key.serial, seed) ^ uint(key.rand);
}

// The outcome of one command to a module (protocol/devicecommands.h).
struct CommandResult;

// What a module told of itself, as a value: the parsed fields of its
// answer, the interface the answer came in on, the number the table shows
// and its partner by key. What a scan gives (a list of them), and what the
// window, the command line, a plan and the network check hold. Copies are
// cheap (shared strings) and belong to whoever made them, so a command can
// take one to work from, and hand the module's new state back in one,
// without touching the value it was issued for.
struct ModuleSnapshot
{
    // Reads a module's answer text (NUL-terminated): what the answer names
    // replaces what was held; a key the answer lacks leaves some values as
    // they were (serial, names, MAC, DHCP, revision) and resets the others.
    // lastInTelegram, when given, tells whether no further module's answer
    // follows in the same text.
    void readAnswer(const char *text, bool *lastInTelegram);

    // The module's error code as the table's tool tip tells it.
    QString errorText() const;

    ModuleKey key() const { return {address.serialNo, rand}; }
    bool sameModule(const ModuleSnapshot &other) const { return key() == other.key(); }

    // The table's number: three digits at least, and for a module paired
    // with its partner ".L", ".R" or "." and its slot.
    void setNumber(int number);

    // Takes the module's state a command learned (nothing when it learned
    // none). On the thread that owns the value.
    void apply(const CommandResult &result);

    // The interface the scan's answer came in on (empty when unknown).
    QString interfaceName;
    QString numberText;
    network_address address;
    qint32 rand = 0;
    bool dataExchange = false;
    bool swUpdateRunning = false;
    qint32 protocolNumber = 0;
    qint32 rs485 = 255;
    QString protocolIp;
    qint32 slot = 255;
    bool codingImplemented = false;
    qint32 errorCode = 0;
    // Whether the last answer read carried a partner section; the section
    // last read stays in redundantData either way.
    bool hasRedundantData = false;
    std::optional<PartnerSection> redundantData;
    // The redundancy partner its scan listed and paired it with, named by
    // its key, not pointed at: every copy names it alike.
    // Unset when the scan listed none.
    std::optional<ModuleKey> partner;
};

// Offset in a datagram's answer text of the next module's answer, which
// begins with its type string at least 250 bytes after the answer that
// starts at position; -1 when there is none.
int nextAnswerOffset(const QByteArray &text, int position);

// The checks against the other modules of a scan, over the list its holder
// has: another module is one with another key than module's, whatever its
// place in the list (module itself need not be in it).
//
// Whether another module of modules uses address as its IP-SB, or as its
// IP-AS when its protocol has one; a null address: module's own IP-SB.
bool isAddressInUse(const QVector<ModuleSnapshot> &modules, const ModuleSnapshot &module,
                    const QHostAddress &address);
// The module of modules that module names as its partner (the first with
// that key); null when it names none or none of them.
const ModuleSnapshot *partnerIn(const QVector<ModuleSnapshot> &modules,
                                const ModuleSnapshot &module);
// Pairs modules[index] with the partner its section names among the modules
// before it, the nearest first: both name each other then, and one that
// named this partner before lets go of it. What a scan does with each module
// it lists, in the order they came.
void pairWithPartner(QVector<ModuleSnapshot> *modules, int index);

// A serial from a partner section as the table shows serials: the module
// may send it in its own form, five three-digit groups, which becomes the
// 24-bit number of the first three followed by the 16-bit number of the
// last two in four digits; any other text stays as it is.
QString partnerSerialText(const QString &serial);

// Protocol numbers whose protocol has an IP address of its own (IP-AS):
// Profinet, Modbus TCP and EtherNet/IP.
inline bool isEthernetProtocol(int protocolNumber)
{
    return protocolNumber == 4 || protocolNumber == 6 || protocolNumber == 7;
}
