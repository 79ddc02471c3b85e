#pragma once

#include "engine/timings.h"

// Shorter waits for the suites that scan and command a great deal: one
// broadcast pass, shorter polls. Every such suite keeps one case on the
// tool's own timings, labelled "real time".
//
// A wait that decides whether an answered command succeeded stays long (half
// a second or more): the simulator answers in a few milliseconds, but under
// the sanitizers on a loaded machine it has taken several hundred, and a
// verdict must not depend on that. Only the tests of a silent module pay
// for it. The set-up scans repeat when a module was missed.
inline EngineTimings quickTimings()
{
    EngineTimings timings;
    timings.scan.passes = 1;
    timings.scan.passInterval = 100;
    timings.scan.collectTime = 100;
    timings.commands.dataExchangeWait = 750;
    timings.commands.asIpWait = 500;
    timings.commands.serviceWait = 1000;
    timings.commands.macWait = 1000;
    timings.commands.changeAnswerWait = 500;
    timings.commands.changePollWait = 25;
    timings.commands.dhcpPollWait = 250;
    timings.transferStatusHold = 300;
    timings.transferCloseLimit = 1000;
    return timings;
}

// For a case whose module never answers the command under test: no answer
// can end those waits, so their length decides nothing, and they are short.
// The waits for answers that do come in such a case (the scan, an address
// change's own answer before its polls) stay those of quickTimings(), and so
// does the module's time to close a service-file connection.
inline EngineTimings silentModuleTimings()
{
    EngineTimings timings = quickTimings();
    timings.commands.dataExchangeWait = 100;
    timings.commands.asIpWait = 100;
    timings.commands.serviceWait = 150;
    timings.commands.macWait = 150;
    timings.commands.changePollWait = 10;
    return timings;
}
