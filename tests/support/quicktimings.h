#pragma once

#include "engine/timings.h"

// Shorter waits for the suites that scan and command a great deal: one
// broadcast pass, shorter answer waits, each still far above the
// simulator's few milliseconds. Every such suite keeps one case on the
// tool's own timings, labelled "real time".
inline EngineTimings quickTimings()
{
    EngineTimings timings;
    timings.scan.passes = 1;
    timings.scan.passInterval = 100;
    timings.scan.collectTime = 100;
    timings.commands.dataExchangeWait = 300;
    timings.commands.asIpWait = 150;
    timings.commands.serviceWait = 300;
    timings.commands.macWait = 300;
    timings.commands.changeAnswerWait = 100;
    timings.commands.changePollWait = 25;
    timings.commands.dhcpPollWait = 250;
    timings.transferStatusHold = 300;
    return timings;
}
