/*
 * Implements Console in two modes, chosen by the constructor. The first opens the process's stdout
 * and stderr unbuffered and detects terminals and colour; the second writes to devices the caller
 * gives and answers from a script. ownsStreams tells the destructor whether to delete the devices
 * and tells readLine whether to read the script or stdin. Write errors on standard output are
 * stored for the dispatcher to report after the run.
 */
#include "cli/console.h"

#include "cli/platform.h"
#include "rules/printabletext.h"

#include <QFile>

#include <cstdio>

Console::Console()
    : ownsStreams(true)
{
    Platform::setBinaryOutput();
    auto *output = new QFile;
    output->open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered);
    auto *errors = new QFile;
    errors->open(stderr, QIODevice::WriteOnly | QIODevice::Unbuffered);
    out = output;
    err = errors;
    outTerminal = Platform::isTerminal(Platform::StandardOutput);
    errTerminal = Platform::isTerminal(Platform::StandardError);
    inTerminal = Platform::isTerminal(Platform::StandardInput);
    colour = outTerminal && !qEnvironmentVariableIsSet("NO_COLOR") && Platform::enableColour();
}

Console::Console(QIODevice *output, QIODevice *errors, const QByteArray &input)
    : out(output)
    , err(errors)
    , inTerminal(!input.isNull())
    , scriptedInput(input)
{ }

Console::~Console()
{
    if (ownsStreams) {
        delete out;
        delete err;
    }
}

void Console::write(const QByteArray &bytes)
{
    // Only the first error is kept; later failing writes leave it as it is.
    if (out->write(bytes) != bytes.size() && outError.isEmpty())
        outError = out->errorString();
    // Standard output is a C stream, fully buffered into a pipe: a command
    // that prints as things happen (watch) must hand each piece on at once.
    if (auto *file = qobject_cast<QFileDevice *>(out)) {
        if (!file->flush() && outError.isEmpty())
            outError = file->errorString();
    }
}

// Messages quote what modules answered (names, error texts): shown, not
// obeyed, by the terminal.
void Console::message(const QString &text)
{
    err->write((printableText(text, QStringLiteral("\t\n")) + QLatin1Char('\n')).toLocal8Bit());
}

void Console::status(const QString &text)
{
    // A progress line returns to its start to be drawn again in place.
    err->write(printableText(text, QStringLiteral("\t\r\n")).toLocal8Bit());
}

bool Console::readLine(bool echo, QByteArray *line)
{
    if (!ownsStreams) {
        // Each call takes the script up to the next line feed and removes it with the line feed:
        // "a\nb" gives "a", then "b", then false.
        if (scriptedInput.isEmpty())
            return false;
        const int end = scriptedInput.indexOf('\n');
        *line = end < 0 ? scriptedInput : scriptedInput.left(end);
        scriptedInput.remove(0, end < 0 ? scriptedInput.size() : end + 1);
        return true;
    }
    if (!echo)
        return Platform::readLineWithoutEcho(line);
    line->clear();
    for (;;) {
        const int c = std::fgetc(stdin);
        // At end of input, an unterminated last line still counts as an answer, while an empty one
        // counts as none.
        if (c == EOF)
            return !line->isEmpty();
        if (c == '\n')
            return true;
        line->append(char(c));
    }
}

bool Console::askSecret(const QString &prompt, QByteArray *answer)
{
    if (!inTerminal)
        return false;
    status(prompt);
    return readLine(false, answer);
}

bool Console::askYesNo(const QString &question)
{
    if (!inTerminal)
        return false;
    status(question + QStringLiteral(" [y/N] "));
    QByteArray line;
    if (!readLine(true, &line))
        return false;
    line = line.trimmed().toLower();
    // The line is trimmed and lowered first, so " YES " is yes, while "yep" or an empty line is
    // no.
    return line == "y" || line == "yes";
}
