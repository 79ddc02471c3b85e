/*
 * Holds the one table that maps each command name to its one-line summary and its factory. The
 * dispatcher looks commands up in it by name and lists them in this order in --help.
 */
#include "cli/commands.h"

const QList<CommandEntry> &commandTable()
{
    // The function-local static is built once, on first use, and lives until the program ends, so
    // the pointers findCommand returns into it stay valid.
    static const QList<CommandEntry> table = {
        {"scan", "Lists the modules as the window's table does.", makeScanCommand},
        {"watch", "Scans again and again and tells which modules appear, go or change.",
         makeWatchCommand},
        {"blink", "Makes a module's LED blink.", makeBlinkCommand},
        {"set-address", "Changes a module's service-bus address, or switches it to DHCP.",
         makeSetAddressCommand},
        {"set-name", "Changes a module's device name.", makeSetNameCommand},
        {"service-file", "Saves a module's service file.", makeServiceFileCommand},
        {"reboot", "Reboots a module (service mode).", makeRebootCommand},
        {"versions", "Shows a module's firmware versions (service mode).", makeVersionsCommand},
        {"mac", "Shows a module's MAC addresses (service mode).", makeMacCommand},
        {"protocol-address", "Shows or changes a module's protocol IP address (service mode).",
         makeProtocolAddressCommand},
        {"stop-update", "Stops a module's software update (service mode).", makeStopUpdateCommand},
        {"plan", "Checks the plant against a plan file, applies it, or exports the plant as one.",
         makePlanCommand},
        {"journal", "Shows the journal of changes sent to modules (by the window too).",
         makeJournalCommand},
        {"doctor", "Checks what stands between this PC and the modules.", makeDoctorCommand},
    };
    return table;
}
