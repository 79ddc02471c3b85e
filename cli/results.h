#pragma once

// Exit statuses for the device commands' result codes, and the texts the
// window shows where it has no result-specific one.

// SimpleResult (setDeviceName's positive refusal included).
int simpleResultStatus(int result);
// AddressChangeResult.
int changeResultStatus(int result);

// The service window's box for a command that got no answer.
extern const char RescanText[]; // "Timeout occured!\nPlease rescan for Devices!"
