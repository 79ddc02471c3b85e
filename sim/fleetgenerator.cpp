/*
 * Builds a fleet that depends only on the options: a QRandomGenerator seeded from options.seed
 * decides each station in turn, and one AddressPlan hands out addresses in three blocks. First
 * come the IP-SBs of all modules, then protocol IPs for the Ethernet protocols (4, 6, 7), then a
 * 16-address DHCP pool. Because every module draws from the same generator, changing the order or
 * number of random calls changes every later module for the same seed. Generation fails on a count
 * below 1, on a prefix outside 8 to 30, when the addresses run out, or when Fleet::check()
 * objects.
 */
#include "sim/fleetgenerator.h"

#include <QRandomGenerator>

namespace {

constexpr int FirstHost = 10; // below: the PCs and the plant's own interfaces
constexpr int PoolSize = 16;

// Hands out host addresses of a network in order, skipping .0 and .255,
// which read like network and broadcast addresses to a technician.
class AddressPlan
{
public:
    AddressPlan(quint32 network, int prefixLength)
        : next(network + FirstHost)
        , end((network | (prefixLength == 0 ? 0xFFFFFFFFu : (1u << (32 - prefixLength)) - 1)) - 1)
    { }

    QHostAddress take()
    {
        while (next <= end && ((next & 0xFF) == 0 || (next & 0xFF) == 255))
            ++next;
        // When the range is used up, take() returns a null address. generateFleet() detects this
        // only after all addresses have been handed out.
        if (next > end)
            return {};
        return QHostAddress(next++);
    }

private:
    quint32 next;
    quint32 end;
};

// Zero-pads each group to three digits, so (1, 200, 0, 1, 5) gives "001200000001005". Callers mask
// the last three groups to 0-255.
QByteArray serialText(int a, int b, int c, int d, int e)
{
    QByteArray serial;
    for (const int group : {a, b, c, d, e})
        serial += QByteArray::number(group).rightJustified(3, '0');
    return serial;
}

const char *const Areas[] = {"press", "weld", "paint", "conv", "assy", "pack", "store", "util"};

// Protocol numbers with their cumulative percentage.
struct ProtocolShare
{
    int number;
    int percent;
};

// Cumulative shares of the field-bus protocols.
constexpr ProtocolShare Protocols[]
    = {{4, 40}, {6, 60}, {7, 70}, {1, 82}, {5, 92}, {2, 97}, {3, 100}};

} // namespace

std::optional<Fleet> generateFleet(const GenerateOptions &options, QString *error)
{
    if (options.count < 1) {
        *error = QStringLiteral("--generate needs a count of 1 or more");
        return std::nullopt;
    }
    QHostAddress network = options.network;
    int prefixLength = options.prefixLength;
    // Each module takes an IP-SB and most a protocol IP as well.
    const int needed = FirstHost + 2 * options.count + PoolSize + 20;
    if (network.isNull()) {
        network = QHostAddress(QStringLiteral("10.0.0.0"));
        prefixLength = needed <= 254 ? 24 : 16;
    }
    // This also checks an explicit network, whose default prefixLength of -1 is rejected here.
    if (prefixLength < 8 || prefixLength > 30) {
        *error = QStringLiteral("--network needs a prefix length of 8 to 30");
        return std::nullopt;
    }
    const quint32 maskBits = 0xFFFFFFFFu << (32 - prefixLength);
    const quint32 base = network.toIPv4Address() & maskBits;
    const QHostAddress mask(maskBits);
    const QHostAddress gateway((base | ~maskBits) - 1);

    QRandomGenerator random(options.seed);
    AddressPlan plan(base, prefixLength);
    Fleet fleet;
    fleet.seed = options.seed;
    fleet.linkRate = options.linkRate;
    // batch (1-3) and lot (0-255) are drawn once and shared by every serial of the fleet.
    const int batch = static_cast<int>(random.bounded(1, 4));
    const int lot = static_cast<int>(random.bounded(256));

    int station = 0;
    while (fleet.modules.size() < options.count) {
        ++station;
        // A pair is chosen only when two more modules are still wanted, so the count is never
        // exceeded. About one station in ten is redundant.
        const bool redundant
            = options.count - fleet.modules.size() >= 2 && random.bounded(100) < 10;
        const int cpus = redundant ? 2 : 1;
        const char *area = Areas[random.bounded(static_cast<int>(std::size(Areas)))];
        int protocol = 1;
        // A roll of 45 selects protocol 6 (40 <= 45 < 60). The shares are 40, 20, 10, 12, 10, 5
        // and 3 percent.
        const int roll = static_cast<int>(random.bounded(100));
        for (const ProtocolShare &share : Protocols) {
            if (roll < share.percent) {
                protocol = share.number;
                break;
            }
        }
        const bool coding = random.bounded(100) < 30;
        // Area, protocol and coding are drawn once per station, so both CPUs of a pair share them.
        for (int cpu = 1; cpu <= cpus; ++cpu) {
            const int index = fleet.modules.size();
            ModuleConfig module;
            // The module's index fills the last three groups: index 300 gives groups 0, 1 and 44.
            module.serial
                = serialText(batch, lot, (index >> 16) & 0xFF, (index >> 8) & 0xFF, index & 0xFF);
            module.id = QString::fromLatin1(module.serial);
            // The first group is fixed at 9 and the station number fills the last three groups, so
            // both CPUs of a pair get the same backplane serial.
            module.backplaneSerial
                = serialText(9, lot, (station >> 16) & 0xFF, (station >> 8) & 0xFF, station & 0xFF);
            module.type = random.bounded(100) < 80 ? "KORVA Remote IO/Z1" : "KORVA Remote IO/Z2";
            module.name = QByteArray(area) + '-'
                + QByteArray::number(station).rightJustified(3, '0') + "-cpu"
                + QByteArray::number(cpu);
            // A fixed three-byte prefix followed by the low 24 bits of the index, so MACs are
            // unique up to 2^24 modules.
            module.mac = QByteArray::fromHex("024b52");
            for (const int shift : {16, 8, 0})
                module.mac += static_cast<char>((index >> shift) & 0xFF);
            module.ip = plan.take();
            module.mask = mask;
            module.gateway = gateway;
            // The CPUs of a pair sit in slots 1 and 2; a single CPU sits in slot 1.
            module.slot = redundant ? cpu : 1;
            module.protocol = protocol;
            if (protocol == 5)
                module.rs485 = static_cast<int>(random.bounded(1, 5));
            module.rand = static_cast<qint32>(random.generate());
            module.hwRev = 65 + static_cast<int>(random.bounded(4));
            module.swRev = QByteArray("V2.1") + QByteArray::number(random.bounded(2, 6));
            module.coding = coding;
            module.encryptAnswers = coding && random.bounded(100) < 33;
            if (random.bounded(100) < 2) {
                static const int Codes[] = {0x01, 0x80, 0x81, 0x200, 0x800, 0x20, 0x40};
                module.errorCode = Codes[random.bounded(static_cast<int>(std::size(Codes)))];
            }
            module.swUpdate = random.bounded(1000) < 5;
            module.dataExchange = random.bounded(100) < 60;
            module.delay = 1 + static_cast<int>(random.bounded(8));
            module.jitter = 2 + static_cast<int>(random.bounded(20));
            module.serviceFile.size = 20000 + random.bounded(200000);
            // CPUs of a pair are appended one after the other, so CPU 1 points to index + 1 and
            // CPU 2 to index - 1, which is always its twin.
            if (redundant)
                module.partner = QString::fromLatin1(
                    serialText(batch, lot, ((index + (cpu == 1 ? 1 : -1)) >> 16) & 0xFF,
                               ((index + (cpu == 1 ? 1 : -1)) >> 8) & 0xFF,
                               (index + (cpu == 1 ? 1 : -1)) & 0xFF));
            fleet.modules << module;
        }
    }
    // Protocol IPs come after all IP-SBs, so the IP-SBs stay one block.
    for (ModuleConfig &module : fleet.modules) {
        // Only modules with protocol 4, 6 or 7 get a protocol IP.
        if (module.protocol != 4 && module.protocol != 6 && module.protocol != 7)
            continue;
        module.protocolIp = plan.take();
        module.protocolMask = mask;
        module.protocolGateway = gateway;
    }
    for (int i = 0; i < PoolSize; ++i)
        fleet.dhcpPool << plan.take();
    for (const ModuleConfig &module : fleet.modules) {
        const bool ethernet = module.protocol == 4 || module.protocol == 6 || module.protocol == 7;
        // A null address anywhere means the plan ran out.
        if (module.ip.isNull() || (ethernet && module.protocolIp.isNull())
            || fleet.dhcpPool.contains(QHostAddress())) {
            *error = QStringLiteral("%1 modules do not fit into %2/%3")
                         .arg(options.count)
                         .arg(network.toString())
                         .arg(prefixLength);
            return std::nullopt;
        }
    }
    *error = fleet.check();
    // The message from Fleet::check() becomes the error; an empty message means the fleet is
    // consistent.
    if (!error->isEmpty())
        return std::nullopt;
    return fleet;
}
