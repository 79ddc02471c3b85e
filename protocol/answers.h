#pragma once

#include <QByteArray>
#include <QString>

struct network_address;

// What the commands read from a module's answers: pure functions over the
// answer bytes, which come from anyone on the segment. The commands use
// them on the socket's thread; the fuzz targets call them directly.

// Result codes of the simple commands.
enum SimpleResult {
    CommandOk = 0,
    CommandNoSocket = -1,
    CommandSendFailed = -2,
    CommandNoAnswer = -3,
    CommandModuleError = -4,
    CommandUnsupported = -5,
};

// Result codes of the address-changing commands.
enum AddressChangeResult {
    ChangeOk = 0,
    ChangeDataExchange = 1,
    ChangeNoAnswer = 2,
    ChangeModuleError = 3,
    ChangeNoSocket = 4,
    ChangeAddressTaken = 5,
    ChangeSbEqualsAs = 6,
};

extern const char TimeoutMessage[]; // "Timeout occured!\nPlease try again."

// Reads the value of "key: value\n" from an answer text (NUL-terminated).
// 0: found and stored in *out; -1 key not found; -2 no line feed after the
// colon; -3 a colon inside the value; -4 no colon after the key. *out is left
// unchanged unless the result is 0. Values are cut to 255 bytes.
int extractValue(const char *key, const char *text, QString *out);

// Whether an answer text is a module's record: the answer to a discovery
// request or to a status poll, which carries the module's type string and
// its RAND. A command's own answer never is one.
bool isModuleRecord(const QByteArray &answer);

// A module's refusal: the message behind the first ':' that follows
// "Error", or the text from "Error" on when no colon follows; the whole
// answer when it holds no "Error". The blank behind the colon is part of
// the message.
QByteArray refusalMessage(const QByteArray &answer);

// The Data_Exchange answer: 1 for a value containing "nable", 0 for any
// other value, -1 when the key cannot be read.
int dataExchangeState(const QByteArray &answer);

// Reads "IP-Addr", "NetMask", "Default Gateway" and "DHCP" of a Get_AS_IP
// answer into *block, each only when present. False, with nothing read,
// when the answer carries no "AS_IP".
bool readProtocolAddress(const QByteArray &answer, network_address *block);

// The binary Get Mac answer as five lines "<label>     \t00-1A-2B-3C-4D-5E\n"
// (Device, Port1, Port2, ServBus, Debug). An answer shorter than the five
// addresses reads as zero where it ends.
QByteArray macLines(const QByteArray &answer);

// The end of an address change: status is ChangeOk when a poll was answered
// (with answer), else the failure that ended the polls. ChangeOk means the
// answer is the module's new state, to be parsed into its record; any other
// result is the change's, with the caller's message in *text where one
// belongs (a timeout or the module's refusal).
int pollAnswerResult(int status, const QByteArray &answer, QByteArray *text);
