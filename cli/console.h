#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

// Where a command's output goes: data to standard output, messages to
// standard error, questions to the user on the terminal. Tests give it
// buffers and answers instead.
class Console
{
public:
    // The process's own streams.
    Console();
    // Buffers: no terminal, no colour, answers from the given text.
    Console(QIODevice *output, QIODevice *errors, const QByteArray &input = {});
    virtual ~Console();
    Q_DISABLE_COPY_MOVE(Console)

    // Data on standard output. A failed write (the reader has gone) is kept,
    // not reported at once: see outputError().
    void write(const QByteArray &bytes);
    // Why standard output could not be written, or empty.
    QString outputError() const { return outError; }
    // A message line (a line feed is added) in the local encoding, control
    // characters but line end and tab shown as text (printableText()).
    void message(const QString &text);
    // A message line without line feed, for progress shown in place (a
    // carriage return is kept).
    void status(const QString &text);

    bool outputIsTerminal() const { return outTerminal; }
    bool errorsIsTerminal() const { return errTerminal; }
    bool inputIsTerminal() const { return inTerminal; }
    // Colour on standard output: a terminal that shows colour, and no
    // NO_COLOR in the environment (any value, even empty, switches it off).
    bool colourOnOutput() const { return colour; }

    // Asks on the terminal; false without a terminal to ask on.
    bool askSecret(const QString &prompt, QByteArray *answer);
    // A yes/no question; anything but y/yes is no.
    bool askYesNo(const QString &question);

private:
    bool readLine(bool echo, QByteArray *line);

    QIODevice *out = nullptr;
    QIODevice *err = nullptr;
    bool ownsStreams = false;
    bool outTerminal = false;
    bool errTerminal = false;
    bool inTerminal = false;
    bool colour = false;
    QByteArray scriptedInput;
    QString outError;
};
