#pragma once

#include "protocol/commandrunner.h"

// When the scan sends and how long it listens: five passes of two discovery
// broadcasts 150 ms apart, then 100 ms more before the records are handed
// over (about 0.85 s in all).
struct ScanSchedule
{
    int passes = 5;
    int sendsPerPass = 2;
    int passInterval = 150; // ms from one pass to the next, and after the last
    int collectTime = 100; // ms after the last pass's interval
    // When the caller knows how many modules answer (a test's plant): the
    // scan ends once this many are listed and the socket has then been quiet
    // for the commands' late-answer wait, instead of running the schedule
    // out. A module that stays silent still gets the whole schedule. 0: off,
    // as the tool always scans.
    int enoughModules = 0;
};

// Every wait of the device engine in one value: the scan's schedule and the
// commands' answer waits and retries, and how long a service window keeps
// the last status of a service-file transfer before its summary comes back,
// how long a module may keep a finished transfer's connection open, and how
// often a blinking LED is kept alive.
// The defaults are the tool's; tests may pass shorter ones, the tool never
// does.
struct EngineTimings
{
    ScanSchedule scan;
    CommandWaits commands;
    int transferStatusHold = 5000; // ms
    // ms a module has to close a service-file connection once the whole
    // file is there
    int transferCloseLimit = 5000;
    // ms a service-file transfer may go without a byte: the module creates
    // the file before it sends, so a while is normal, this long is not
    int transferSilenceLimit = 60000;
    // ms from a keep-alive's answer to the next while a module's LED
    // blinks: the module blinks 5 s unless kept alive
    int keepAliveInterval = 250;
};
