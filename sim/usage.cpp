#include "sim/usage.h"

// The whole user documentation of voriza-sim: the command line, the fleet
// file, the control commands and the log. sim/README.md points here.
const char Usage[]
    = R"(Usage: voriza-sim --fleet FILE [--log FILE|-] [--assign-addresses] [--exit-with-stdin]
       voriza-sim --generate N [--seed S] [--network A.B.C.D/LEN] [--link-rate BITS]
       voriza-sim --help|--version

A plant full of NX4+ CPU modules for the Voriza tool to talk to. It listens on
UDP 9800 (all interfaces), answers at UDP 9801 of the PC that asked, and serves
service files on TCP 9802 of each module's IP-SB. It refuses to open sockets
outside a named network namespace (never on the machine's real network):
start it inside the namespaces scripts/test and scripts/demo create, e.g.

    ip netns exec "$NS_PLANT" build/sim/voriza-sim --fleet sim/fleets/demo.json \
        --assign-addresses --log -

It prints one line "ready" on standard output once it listens.

Options
  --fleet FILE         the plant to simulate (format below)
  --log FILE|-         log every request and event as JSON lines (- : stdout)
  --assign-addresses   put every module IP-SB and DHCP pool address as a /32 on
                       this namespace's loopback (ip addr add; "exists" is fine),
                       now and whenever a module takes a new address, so that
                       TCP to a module's address reaches the simulator and
                       each UDP answer leaves from its module's address
  --exit-with-stdin    end when standard input closes (or the parent dies): a
                       test that crashes leaves no simulator behind
  --generate N         write a realistic fleet of N modules as JSON to stdout
  --seed S             seed of --generate (default 1); same seed, same fleet
  --network A/LEN      addresses of --generate (default 10.0.0.0/24 while the
                       fleet fits, else 10.0.0.0/16); hosts from .10 upwards
  --link-rate BITS     "linkRate" of --generate (default 100000000; 0: none)
  --help               this text
  --version            the version

FLEET FILE (JSON)
{
  "seed": 1,                       random delays and losses (default 1)
  "linkRate": 100000000,           bits per second of the link the answers take
                                   to the PC, one datagram after the other, as
                                   through a switch port (default 0: unlimited;
                                   --generate: 100 Mbit/s)
  "dhcpPool": ["10.0.0.200", ...]  addresses a module takes when DHCP is switched
              or {"first": "10.0.0.200", "count": 20}
                                   on; when none is free it takes 169.254.1.1
  "datagrams": [                   modules whose discovery answers share one
    {"modules": ["a", "b"],        datagram, in this order (ids or serials)
     "spacing": 300}               bytes from one answer's start to the next;
  ],                               0 or absent: right behind it, but at least
                                   250. An answer longer than the spacing is
                                   cut short (its last lines are lost).
  "modules": [ {...}, ... ]
}

A module: only "serial" and "ip" are required.
  "id"              name for datagrams, partner and control (default: serial)
  "serial"          15 digits, five groups of three, each 0-255
  "backplaneSerial" text (default: "009" and the serial's last 12 digits)
  "type"            type string, begins "KORVA Remote IO" (default .../Z1)
  "name"            device name, up to 240 characters (default nx4-<last 6>)
  "mac"             "00-1A-2B-3C-4D-5E" (or with ':'; answered with '-')
  "ip", "mask", "gateway"   IP-SB, subnet mask (default 255.255.255.0) and
                    gateway (default: the last host of the subnet; "": none,
                    answered as 0.0.0.0)
  "dhcp"            DHCP text of the answer (default "Disable")
  "slot"            slot number (default 0); a redundant pair uses 1 and 2
  "protocol"        PROTO_NR (default 1; 4 Profinet, 6 ModbusTcp, 7 EtherNet/IP
                    have a protocol IP)
  "protocolIp"      IP-AS, answered as PROTO_IP ("" or absent: no such line)
  "protocolMask", "protocolGateway", "protocolDhcp"
                    the rest of the block answered to Get_AS_IP
  "rs485"           RS485 value 0-254 (absent or null: no RS485 line)
  "errorCode"       ErrCode, a number or "0x81" (default 0)
  "rand"            the module's RAND, signed 32-bit (default from the serial)
  "hwRev"           HW_REV as a character code, 65 = 'A' (default 65)
  "swRev"           SW_REV text (default "V2.14")
  "coding"          true: answers carry "Coding implemented"
  "encryptAnswers"  true: every answer goes out encrypted (needs "coding")
  "partner"         id of the redundancy partner; its lines follow
                    "Redundant Data" in this module's answer
  "dataExchange"    true: address changes are refused ("Error" ... "Data_Exchange")
  "refusal"         where that refusal goes: "poll" (default: no answer to the
                    change, the refusal answers the next STD_DATA poll, which is
                    where the tool reads it) or "answer" (the change's answer)
  "swUpdate"        true: a software update runs; the name reads
                    "SW-Upate running" until Reset Recovery Status
  "versions"        answer to Get Process Versions (default: built from revisions)
  "macs"            five MACs for Get Mac: Device, Port1, Port2, ServBus, Debug
                    (default: "mac" and the four addresses after it)
  "serviceFile"     {
     "version": 2            2 answers "Version2"; other values refuse
     "listening": true       false: TCP 9802 refuses connections
     "size": 4096            bytes of generated text (64-byte lines)
     "content": "..."        exact bytes instead (Latin-1 text)
     "lengthPrefix": n       sent in place of the true length
     "splitPrefix": false    true: the 4 prefix bytes leave in two segments
     "closeImmediately": false  true: close without sending anything
     "keepOpen": false       true: never close once the file has been sent
     "rate": 0               bytes per second (0: unlimited)
  }                          the file follows 50 ms after the request, once
                             the answer has left
  "delay", "jitter" ms before an answer leaves: delay + uniform 0..jitter
                    (defaults 2 and 3)
  "loss"            probability 0-1 that an answer datagram is lost
  "answerTwice"     true: every answer datagram is sent twice
  "changeDelay"     ms a module hears nothing after an accepted Change_IP or
                    Change_AS_IP (default 300)
  "dhcpDelay"       ms until the DHCP lease after switching DHCP on (default
                    1500); until then STD_DATA polls show the old address
  "rebootTime"      ms a module hears nothing after Reboot (default 3000)
  "script"          scripted behaviour per command, below

SCRIPTS
"script": {"<command>": [step, step, ...], ...} - each request that names the
module (each discovery request, for "discovery") takes the next step; the last
step repeats for ever. A copy of a request - the same bytes again by another
path (sender, port, destination, interface), however late, as the tool sends
each request twice on every interface - is answered as the original was (at
its own sender) and takes no step. The same bytes by a path already taken are
a new request: the n-th arrival by a path belongs to the n-th sending. Nor
does a request a module does not hear (rebooting, taking a new address) take a
step. A step is
  "normal"                  answer as the module's state says (and change it)
  "silent"                  no answer
  "previous"                polls: answer the record as it was before the last
                            address change; other commands: as "normal"
  {"text": "..."}           answer exactly this text; the state does not change
  {"hex": "001a2b"}         answer exactly these bytes
  {"error": "msg"}          answer "Error: msg" (add "\n" to the text if wanted)
  {"answer": "normal"|"silent"|"previous"}   as the plain words
with optional "delay": ms (instead of the module's delay and jitter) and
"times": n (the step covers n requests). Commands:
  discovery            KorvaNX4\n and a NUL
  checkDataExchange    Check Data_Exchange State\n -> Data_Exchange: Enable|Disable
  enableDhcp           Change_IP: \nDHCP: Enable[ Sync]\n
  getAsIp              Get_AS_IP\n -> AS_IP, IP-Addr, NetMask, Default Gateway, DHCP
  changeAsIp           Change_AS_IP: (address format) -> protocol IP and DHCP mode
  changeIp             Change_IP: (address format) -> new IP-SB, mask, gateway
  setDeviceName        Set Device Name: <name>\n
  getProcessVersions   Get Process Versions\n
  getMac               Get Mac\n -> 30 bytes
  reboot               Reboot\n
  blink                Blink: <ms>\n -> the LED blinks for that long; 0 stops it
  resetRecoveryStatus  Reset Recovery Status\n -> ends a software update
  uploadServiceFile    Upload Service File: \n -> "Version2", then TCP 9802
  poll                 STD_DATA\n -> the record (after Change_IP it names the
                       new address)
  dhcpPoll             STD_DATA\nIP_FROM_DHCP\n -> the record (names the old
                       address)
Examples: "script": {"blink": ["normal", "silent"],
                     "changeIp": [{"error": "Address rejected"}],
                     "poll": [{"answer": "silent", "times": 3}, "normal"],
                     "getMac": [{"hex": "001a2b3c"}]}

ANSWERS
A command is answered only by the module whose IP-SB text and RAND the
telegram names, plain or behind " EncryptedData: " (AES-256-CBC with the
provisioned NX4_DEVICE_KEY/NX4_DEVICE_IV; a random block, then the zero-padded
text). A telegram that deviates from the tool's layout by one byte, or a
command text not in the exact form above, is logged with a "problem"; a bad
layout gets no answer, a bad command text "Error: ...". An accepted Change_IP,
Change_AS_IP or DHCP switch gets no answer of its own: the STD_DATA polls
show the outcome (a module hears nothing for "changeDelay" ms after an address
change). Other commands answer "<command>: OK" or their data. The discovery answer
begins with the bare type string, then "Typestring: <type>", then the key
lines, the device name last, then "Redundant Data" and the partner's lines
(without a type string: 250 bytes into an answer the tool would take it for
the next module's). Values hold no ':' (the MAC is written with '-').

CONTROL (standard input, one JSON object per line; each is answered on
standard output with {"reply": <cmd>, "ok": true|false[, "error"][, "id"]})
  {"cmd": "set", "module": "a", "fields": {...}}   change module keys (as in
        the fleet file, "script" included: scripts given restart at step 1)
  {"cmd": "add", "module": {...}}                  a new module
  {"cmd": "remove", "module": "a"}                 its partner, if any, has none
        from then on
  {"cmd": "send", "to": "10.0.0.1", "port": 9801, "text": "..."|"hex": "..."}
        send a raw datagram from UDP 9800 (e.g. a stale answer)
  {"cmd": "state"[, "module": "a"]}   reply carries "state": the module(s) as
        fleet keys plus "runtime" (led, deaf, leasePending, formerIp, ...)
  {"cmd": "mark", "text": "..."}      a "mark" line in the log
  {"cmd": "quit"}
An "id" given with a command comes back in its reply.

LOG (one JSON object per line; every line has "event", "time", "ms")
  request   every datagram received on UDP 9800: "from", "fromPort", "to",
            "interface", "size", "copy", "kind" (a command name above,
            "unknown" or "malformed"), "command" (the decoded text),
            "encrypted", "target" {"ip", "rand"}, "module" (the id named, or
            null), "answered", "answer" (the text), "answerEncrypted",
            "delay", "note", "lost" (answer datagrams lost), "problem";
            discovery: "answered" (modules), "datagrams", "silent" (ids)
  change    a module's lasting change: "module", "what" (ip, dhcp, name, led,
            swUpdate, protocolIp, dhcp-failed), "from", "to"
  tcp-connect, tcp-start ("size", "prefix"), tcp-end ("how", "bytes",
            "sha256" of the bytes sent), tcp-listen-failed, tcp-closed
  sent      a raw datagram sent by control; control; mark; start; send-failed;
            assign-failed (ip addr add failed for an address taken later)
)";
