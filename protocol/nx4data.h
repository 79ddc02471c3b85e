#pragma once

#include "protocol/answers.h"
#include "protocol/networkaddress.h"

#include <QByteArray>
#include <QFuture>
#include <QString>

#include <atomic>

class CommandRunner;
class NX4_Red_Data;

// Common base of a module record and of its redundancy partner's record.
class NX4_Base_Class
{
public:
    NX4_Base_Class() = default;
    virtual ~NX4_Base_Class() = default;
    Q_DISABLE_COPY_MOVE(NX4_Base_Class)

    // Fills the record from a module's plain answer text (NUL-terminated).
    // Returns true when the answer duplicates a record already held.
    virtual bool parseResponse(const char *text, bool *lastInTelegram) = 0;
    virtual network_address *networkAddress() = 0;
};

// Offset in a datagram's answer text of the next module's answer, which
// begins with its type string at least 250 bytes after the answer that
// starts at position; -1 when there is none.
int nextAnswerOffset(const QByteArray &text, int position);

// One CPU module found by a scan. The scan's caller owns the records; they
// are chained in reception order and cross-linked to their redundancy
// partner. Every command to the module is a member operation: the module is
// named by address.ipAddress and rand, and the request goes to the runner
// the record came from (the device engine that scanned it), which must
// outlive the record. A record without a runner has no socket.
//
// Message buffers: commands that report a text write it into a caller-owned
// QByteArray (Latin-1), replacing its content; they never write anything
// else there.
class NX4_Data : public NX4_Base_Class
{
public:
    NX4_Data();
    ~NX4_Data() override; // unlinks from previous/next, deletes redundantData

    bool parseResponse(const char *text, bool *lastInTelegram) override;
    network_address *networkAddress() override;

    // Diagnostics (discovery/devicechecks.cpp)
    QString errorText() const;
    bool isAddressInUse(const QHostAddress &address) const;
    void findPartner();
    void setNumber(int number);

    // Commands (protocol/nx4commands.cpp). Results: see SimpleResult and
    // AddressChangeResult. Each is one transaction of the runner: a worker
    // thread blocks until it has ended, the main thread waits serving events
    // (CommandRunner::run). The abort flags are read once per polling cycle.
    //
    // checkDataExchange: 1 in data exchange, 0 not (sets dataExchange); -1 no
    // socket or no "Data_Exchange" in three answers; -2, -3.
    // changeAsIp: ChangeOk only when the answer to the polls carries the
    // requested protocol address; a module that answers with another one
    // gives ChangeNoAnswer and the timeout message.
    // getAsIp: 0, or -1 for no socket, an answer without "AS_IP", or ten
    // silent attempts of 750 ms ("Timeout occured!..." in *text then).
    // setDeviceName: a module's refusal gives a positive result (the length
    // of its message, at least 1), the message in *text.
    // getMac: *text gets five lines "<label>     \t00-1A-2B-3C-4D-5E\n";
    // length limits the answer read (at most 1024 bytes).
    int checkDataExchange();
    int enableDhcp(QByteArray *text, const std::atomic_bool *abort, bool sync);
    int getAsIp(network_address *asAddress, QByteArray *text);
    int changeAsIp(const QString &ip, const QString &mask, const QString &gateway, int dhcpMode,
                   QByteArray *text);
    int changeIp(const network_address *request, QByteArray *text, const std::atomic_bool *abort);
    int setDeviceName(const QByteArray &name, QByteArray *text);
    int getProcessVersions(QByteArray *answer, int length);
    int getMac(QByteArray *text, int length);
    int reboot(QByteArray *text);
    int blink(int value, QByteArray *text);
    int resetRecoveryStatus(QByteArray *text);
    int uploadServiceFile(QByteArray *text);
    // blink without waiting: the future gets blink's result. For the LED
    // keep-alive, which must not hold the window while an address change
    // has the socket.
    QFuture<int> blinkLater(int value);

    CommandRunner *runner = nullptr;
    // The interface the scan's answer came in on (empty when unknown).
    QString interfaceName;

    NX4_Data *previous = nullptr;
    NX4_Data *next = nullptr;
    NX4_Data *partner = nullptr;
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
    bool hasRedundantData = false;
    NX4_Red_Data *redundantData = nullptr;
};

// The partner section ("Redundant Data") of a redundant module's answer.
class NX4_Red_Data : public NX4_Base_Class
{
public:
    NX4_Red_Data() = default;
    bool parseResponse(const char *text, bool *lastInTelegram) override;
    network_address *networkAddress() override;

    network_address address;
};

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
