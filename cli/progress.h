#pragma once

#include <QtGlobal>

class Console;

// The progress of a transfer on standard error: a bar redrawn in place on a
// terminal, otherwise a plain line at every tenth of the way (the window's
// status text), so a log stays short.
class Progress
{
public:
    explicit Progress(Console &console);

    void update(qint64 done, qint64 total);
    // Ends the bar's line (a terminal) once something was drawn.
    void finish();

private:
    Console &console;
    bool bar;
    bool drawn = false;
    int lastStep = -1;
    int lastPercent = -1;
};
