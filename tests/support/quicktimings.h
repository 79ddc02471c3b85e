#pragma once

#include "engine/timings.h"

// Shorter waits for the suites that scan and command a great deal: one
// broadcast pass, shorter polls, a quicker keep-alive. Every such suite keeps
// one case on the tool's own timings, labelled "real time".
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
    // How long a service window shows a transfer's last status: a case
    // reads the texts it showed, and then waits for the summary to return.
    timings.transferStatusHold = 100;
    timings.transferCloseLimit = 1000;
    // A case about a blinking LED counts keep-alives, or waits a few of
    // them for one that must not come; the tool's 250 ms only lengthen it.
    timings.keepAliveInterval = 50;
    return timings;
}

// The schedule of a scan that only sets a case up, listing the modules its
// commands then go to, and that is repeated until it listed them all. The
// simulator answers within a few milliseconds, so the first attempt listens
// briefly; each repetition listens twice as long as the one before, the
// fourth as long as quickTimings()' scan and the last eight times that, for
// a simulator slowed by the sanitizers on a loaded machine. The scan opens a
// new socket each time, so a late answer to one attempt is no answer to the
// next: only a longer wait can catch a slow module.
constexpr int SetUpScanAttempts = 7;
inline ScanSchedule setUpScanSchedule(int attempt)
{
    ScanSchedule schedule;
    schedule.passes = 1;
    schedule.passInterval = 20 << attempt;
    schedule.collectTime = 5 << attempt;
    return schedule;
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

// For a case whose module takes its address change: a module answers a
// change only to refuse it, so the wait for that answer can only run out,
// and its length decides nothing. A case about a refusal keeps
// quickTimings()' half second.
inline EngineTimings changeTakenTimings()
{
    EngineTimings timings = quickTimings();
    timings.commands.changeAnswerWait = 50;
    return timings;
}
