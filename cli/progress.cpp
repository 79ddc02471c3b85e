/*
 * Reports transfer progress through the Console. When standard error is a terminal, a bar is
 * redrawn in place with a carriage return; otherwise a message is printed at each new tenth of the
 * way. lastPercent and drawn skip redraws of an unchanged percentage, and finish() ends the bar's
 * line and clears drawn.
 */
#include "cli/progress.h"

#include "cli/console.h"

namespace {

constexpr int BarWidth = 30;

} // namespace

Progress::Progress(Console &console)
    : console(console)
    , bar(console.errorsIsTerminal())
{ }

void Progress::update(qint64 done, qint64 total)
{
    // Clamped to 0..100, and a total of 0 or less gives 0; for example done 512 of total 2048
    // gives 51200/2048 = 25.
    const int percent = total > 0 ? int(qBound<qint64>(0, done * 100 / total, 100)) : 0;
    if (bar) {
        if (percent == lastPercent && drawn)
            return;
        lastPercent = percent;
        // 25% gives 25*30/100 = 7 hashes and 23 spaces.
        const int filled = percent * BarWidth / 100;
        console.status(QStringLiteral("\r[%1%2] %3%  %4/%5 Bytes")
                           .arg(QString(filled, QLatin1Char('#')),
                                QString(BarWidth - filled, QLatin1Char(' ')))
                           .arg(percent, 3)
                           .arg(done)
                           .arg(total));
        drawn = true;
        return;
    }
    // Steps run from 0 to 10; lastStep starts at -1, so the first update always prints, while 25%
    // and 29% share step 2 and only the first of them prints.
    const int step = percent / 10;
    if (step == lastStep)
        return;
    lastStep = step;
    console.message(QStringLiteral("Received %1 Bytes from %2 Bytes").arg(done).arg(total));
}

void Progress::finish()
{
    if (bar && drawn)
        console.status(QStringLiteral("\n"));
    drawn = false;
}
