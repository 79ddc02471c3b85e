#pragma once

#include <QByteArray>
#include <QObject>

// The few things the command-line tool needs from the operating system that
// Qt does not give: platform_unix.cpp and platform_windows.cpp.
namespace Platform {

enum Stream { StandardInput = 0, StandardOutput = 1, StandardError = 2 };

// Whether the stream is a terminal (a console on Windows), not a pipe or a
// file.
bool isTerminal(Stream stream);

// Standard output carries bytes as they are (a CSV file's bare line feeds),
// never translated line ends.
void setBinaryOutput();

// Whether the terminal on standard output shows ANSI colours, switching
// them on where that takes a call.
bool enableColour();

// Reads one line from standard input with the terminal's echo off, the line
// end removed. False at the end of input.
bool readLineWithoutEcho(QByteArray *line);

// A reader that goes away (a pipe into head) must not end the process in
// the middle of a change: writing then fails with an error instead, which
// the console keeps. Nothing to do where there is no such signal.
void ignoreBrokenPipe();

} // namespace Platform

// Turns Ctrl-C (and a request to terminate, and the terminal hanging up)
// into a signal on the thread that owns the watcher, delivered by its event
// loop, so that a command can end its business with the module first. While
// a watcher exists the process does not end on them by itself, even where
// the shell that started it in the background had Ctrl-C ignored; a second
// one ends it at once. At most one watcher at a time.
class InterruptWatcher : public QObject
{
    Q_OBJECT

public:
    explicit InterruptWatcher(QObject *parent = nullptr);
    ~InterruptWatcher() override;
    Q_DISABLE_COPY_MOVE(InterruptWatcher)

    bool isInterrupted() const { return interruptedOnce; }

signals:
    void interrupted();

private:
    void notice();

    struct Private;
    Private *d;
    bool interruptedOnce = false;
};
