/*
 * Implements the platform hooks and the interrupt watcher with POSIX calls. The line reader
 * switches terminal echo off only around one stdio read and puts the saved mode back. The watcher
 * installs one handler for SIGINT, SIGTERM and SIGHUP that only writes a byte to a non-blocking
 * pipe. A QSocketNotifier on the pipe's read end drains it on the event loop and calls notice(),
 * which puts back the earlier signal dispositions. The pipe descriptors live at file scope, shared
 * by the handler and the single watcher.
 */
#include "cli/platform.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

bool Platform::isTerminal(Stream stream)
{
    // The Stream values 0, 1 and 2 are the standard descriptor numbers, so the enum is passed
    // straight to isatty.
    return ::isatty(int(stream)) == 1;
}

// POSIX streams never translate line ends, so there is nothing to switch.
void Platform::setBinaryOutput() { }

bool Platform::enableColour()
{
    // Only TERM=dumb turns colour off; an unset TERM reads as empty and still counts as colour.
    return qgetenv("TERM") != "dumb";
}

bool Platform::readLineWithoutEcho(QByteArray *line)
{
    termios saved {};
    // tcgetattr fails when standard input is a pipe or a file; the line is then read with no mode
    // change.
    const bool terminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        // TCSAFLUSH drops input not yet read, so nothing typed before the prompt becomes part of
        // the line.
        termios silent = saved;
        silent.c_lflag &= ~tcflag_t(ECHO);
        silent.c_lflag |= ECHONL; // the user still sees the line end
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    line->clear();
    // Tells an empty line from the end of input: a bare "\n" gives an empty line and true, while
    // EOF with nothing read gives false because feof is set.
    bool any = false;
    for (;;) {
        const int c = std::fgetc(stdin);
        if (c == EOF || c == '\n')
            break;
        any = true;
        line->append(char(c));
    }
    if (terminal)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // Removes one carriage return left by a CRLF line end.
    if (line->endsWith('\r'))
        line->chop(1);
    return any || !std::feof(stdin);
}

// Writing to a closed pipe then fails with EPIPE instead of killing the process.
void Platform::ignoreBrokenPipe()
{
    ::signal(SIGPIPE, SIG_IGN);
}

// The signal handler may only write to a pipe; the notifier on its other end
// brings the news to the event loop.
namespace {

// Index 0 is read by the notifier and index 1 is written by the handler; both are -1 while no
// watcher exists.
int wakeFds[2] = {-1, -1};

extern "C" void onSignal(int)
{
    // errno is saved and restored because write may change it under the code the signal
    // interrupted.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFds[1], &byte, 1);
    errno = saved;
}

} // namespace

// Holds the notifier and the dispositions that were in force before the watcher; restore() puts
// them back.
struct InterruptWatcher::Private
{
    QSocketNotifier *notifier = nullptr;
    struct sigaction oldInt
    {
    };
    struct sigaction oldTerm
    {
    };
    struct sigaction oldHangUp
    {
    };

    void restore()
    {
        ::sigaction(SIGINT, &oldInt, nullptr);
        ::sigaction(SIGTERM, &oldTerm, nullptr);
        ::sigaction(SIGHUP, &oldHangUp, nullptr);
    }
};

InterruptWatcher::InterruptWatcher(QObject *parent)
    : QObject(parent)
    , d(new Private)
{
    // Without a pipe no handler is installed and the notifier stays null, so signals keep their
    // earlier effect and the destructor only frees d.
    if (::pipe(wakeFds) != 0)
        return;
    // Non-blocking, so the handler never waits in write and the drain loop stops once the pipe is
    // empty.
    for (const int fd : wakeFds)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    d->notifier = new QSocketNotifier(wakeFds[0], QSocketNotifier::Read, this);
    connect(d->notifier, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        // Draining every byte merges several signals that arrive before the loop runs into one
        // notice.
        while (::read(wakeFds[0], buffer, sizeof buffer) > 0) { }
        notice();
    });
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by the signal resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &d->oldInt);
    ::sigaction(SIGTERM, &action, &d->oldTerm);
    ::sigaction(SIGHUP, &action, &d->oldHangUp);
}

InterruptWatcher::~InterruptWatcher()
{
    if (d->notifier) {
        // After the first notice the old handlers are already back, possibly switched to SIG_DFL;
        // restoring again would undo that switch.
        if (!interruptedOnce)
            d->restore();
        delete d->notifier;
        ::close(wakeFds[0]);
        ::close(wakeFds[1]);
        wakeFds[0] = wakeFds[1] = -1;
    }
    delete d;
}

void InterruptWatcher::notice()
{
    // A second Ctrl-C ends the process at once, should the command hang;
    // also where the first came while Ctrl-C was ignored.
    if (!interruptedOnce) {
        d->restore();
        // An old disposition of SIG_IGN would make the second signal ignored too; SIG_DFL makes it
        // end the process.
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction current
            {
            };
            ::sigaction(signal, nullptr, &current);
            if (current.sa_handler == SIG_IGN)
                ::signal(signal, SIG_DFL);
        }
    }
    interruptedOnce = true;
    emit interrupted();
}
