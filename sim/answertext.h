#pragma once

#include "sim/fleet.h"

#include <QByteArray>
#include <QList>

// The texts a module answers with. The tool reads them with a key/value
// reader that finds each key by its first occurrence in the whole text it is
// given, and cuts a datagram into answers at the type string, so the layout
// of a discovery (and STD_DATA) answer is fixed:
//
//   KORVA Remote IO/Z1                  bare type string: the answer's start
//   Typestring: KORVA Remote IO/Z1      inside the first 100 bytes
//   Serial No: 001002003004005
//   RAND: 1234567
//   IP-Addr: 10.0.0.11                  identity and addresses first, so
//   NetMask: 255.255.255.0              that an answer cut short by a tight
//   Gateway: 10.0.0.254                 datagram spacing keeps them
//   DHCP: Disable
//   MAC: 02-4B-52-03-04-05              hyphens: a value holds no colon
//   BplSerial: 009002003004005
//   Slot: 1
//   PROTO_NR: 4
//   PROTO_IP: 10.0.0.161                only with a protocol IP
//   RS485: 0                            only with an RS485 value
//   ErrCode: 0
//   HW_REV: 65                          character code: 65 is 'A'
//   SW_REV: V2.14
//   Coding implemented                  only with encryption support
//   Device Name: press-line-1           last: the one text a user chooses
//   Redundant Data                      only in a redundant pair; the
//   Serial No: ...                      partner's lines follow, after the
//   IP-Addr/NetMask/Gateway/DHCP        module's own, so that the module's
//   HW_REV/SW_REV/Device Name           keys are found first
//
// The partner section carries no Typestring line: its "KORVA Remote IO"
// would lie 250 bytes or more into the answer, where the tool takes it for
// the start of the next module's answer.
namespace AnswerText {

// The discovery and STD_DATA answer of a module; partner may be null.
QByteArray record(const ModuleConfig &module, const ModuleConfig *partner);

// Several answers in one datagram: each answer starts `spacing` bytes after
// the previous one's start (0: right behind it, but at least 250 bytes after
// its start, which the tool requires). Gaps are filled with line feeds; an
// answer longer than the spacing is cut short.
QByteArray shareDatagram(const QList<QByteArray> &answers, int spacing);

// "Get_AS_IP" answer: the protocol-address block.
QByteArray protocolAddress(const ModuleConfig &module);
// "Get Process Versions" answer.
QByteArray versions(const ModuleConfig &module);
// "Get Mac" answer: five 6-byte MACs (Device, Port1, Port2, ServBus, Debug).
QByteArray macs(const ModuleConfig &module);
// "Data_Exchange: Enable\n" or "...Disable\n".
QByteArray dataExchange(const ModuleConfig &module);

// A reply framed like a request, its text encrypted behind the marker: the
// header up to the marker, then the header with the encrypted text.
QByteArray encryptedHeader(const ModuleConfig &module);
QByteArray encrypted(const QByteArray &header, const QByteArray &text);

// Markers and the type string's prefix: a free text (device name, revision)
// that holds one of them would be misread by the tool.
bool containsMarker(const QByteArray &text);

} // namespace AnswerText
