#pragma once

#include <QByteArray>
#include <QString>

// A received telegram taken apart. The layout is checked byte for byte: a
// telegram that deviates is Malformed, names no module and gets no answer,
// and `problem` says what was wrong (the simulator is the tool's check).
struct Request
{
    enum Form { Discovery, Plain, Encrypted, Malformed };
    Form form = Malformed;
    QByteArray target; // the IP-SB text that names the module
    qint32 rand = 0;
    QByteArray command; // the command text, decrypted when it came encrypted
    QString problem;

    static Request parse(const QByteArray &datagram);
};
