/*
 * Implements the same hooks with the C runtime and the console API. The console control handler
 * runs on a thread of its own and only queues an emission of the watcher's interrupted signal
 * through a file-scope QPointer. A connection made in the constructor then sets interruptedOnce on
 * the watcher's thread. Returning TRUE for the three handled events keeps the default handler,
 * which ends the process, from running for them.
 */
#include "cli/platform.h"

#include <QMetaObject>
#include <QPointer>

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

bool Platform::isTerminal(Stream stream)
{
    // _isatty gives non-zero for a character device such as a console.
    return ::_isatty(int(stream)) != 0;
}

// In _O_BINARY mode "\n" is written as a single byte instead of being translated to CRLF.
void Platform::setBinaryOutput()
{
    ::_setmode(::_fileno(stdout), _O_BINARY);
}

bool Platform::enableColour()
{
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode fails when output is redirected, so a pipe or a file gets no colour; the
    // existing mode bits are kept and the VT flag is added. The result is false if SetConsoleMode
    // refuses the flag.
    return ::GetConsoleMode(output, &mode)
        && ::SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

bool Platform::readLineWithoutEcho(QByteArray *line)
{
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved = 0;
    // Input that is not a console is read as is, with no mode change.
    const bool console = ::GetConsoleMode(input, &saved) != 0;
    if (console)
        ::SetConsoleMode(input, saved & ~DWORD(ENABLE_ECHO_INPUT));
    line->clear();
    bool any = false;
    for (;;) {
        const int c = std::fgetc(stdin);
        if (c == EOF || c == '\n')
            break;
        any = true;
        line->append(char(c));
    }
    if (console) {
        ::SetConsoleMode(input, saved);
        // With echo off the Enter key is not shown, so a line end goes to standard error to start
        // the next output on a fresh line.
        std::fputc('\n', stderr);
    }
    if (line->endsWith('\r'))
        line->chop(1);
    // An empty line gives true; EOF with nothing read gives false.
    return any || !std::feof(stdin);
}

void Platform::ignoreBrokenPipe() { }

// The console control handler runs on a thread of its own: it only queues
// the news for the watcher's thread.
namespace {

// A QPointer turns null when the watcher is destroyed, so the handler never posts to a deleted
// object.
QPointer<InterruptWatcher> current;

BOOL WINAPI onControl(DWORD type)
{
    // Other events return FALSE and are passed on to the next handler.
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT)
        return FALSE;
    // The queued call performs the signal's emission on the event loop of the watcher's thread.
    if (current)
        QMetaObject::invokeMethod(current.data(), "interrupted", Qt::QueuedConnection);
    return TRUE;
}

} // namespace

struct InterruptWatcher::Private
{
};

InterruptWatcher::InterruptWatcher(QObject *parent)
    : QObject(parent)
    , d(new Private)
{
    current = this;
    // The control handler emits interrupted directly, so this connection is where the flag gets
    // set.
    connect(this, &InterruptWatcher::interrupted, this, [this] { interruptedOnce = true; });
    ::SetConsoleCtrlHandler(onControl, TRUE);
}

InterruptWatcher::~InterruptWatcher()
{
    ::SetConsoleCtrlHandler(onControl, FALSE);
    current = nullptr;
    delete d;
}

void InterruptWatcher::notice()
{
    interruptedOnce = true;
    emit interrupted();
}
