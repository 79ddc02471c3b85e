#pragma once

#include "protocol/nx4data.h"

#include <QString>

// An address entry as the address dialog would hold it after the user's
// edits: the three fields (starting from the module's values) and the DHCP
// choice.
struct AddressEntry
{
    QString ip;
    QString mask;
    QString gateway;
    bool dhcp = false;
};

// The dialog's verdict on an entry, with the text its status line shows.
struct AddressVerdict
{
    enum Outcome {
        Invalid, // "Set Address" stays disabled: message says why
        Unchanged, // nothing to send ("No changes were made.")
        Change, // "Set Address" is enabled
    };
    Outcome outcome = Invalid;
    QString message;
    // For a change to fixed addresses whose gateway is unlikely to route:
    // why (gatewayDoubt), to be confirmed before anything is sent.
    QString gatewayDoubt;
};

// The entry the dialog opens with for the shown block (the record's
// service-bus address, or the protocol address read with getAsIp):
// its three addresses as text and its DHCP mode. During a software update
// the service-bus block's DHCP text is not its mode.
AddressEntry entryFromBlock(const ModuleSnapshot &record, const network_address &shown,
                            bool protocolAddress);

// Evaluates an entry as the dialog does at every edit. The unchanged test
// compares with the record's service-bus values, in both modes, as the
// dialog does.
AddressVerdict checkAddressEntry(const ModuleSnapshot &record, const AddressEntry &entry);
