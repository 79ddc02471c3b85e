#pragma once

#include <QByteArray>
#include <QString>

// What the user is told about an address command's result (see
// AddressChangeResult): the address dialog shows it in a box, the
// command-line tool prints it.
struct AddressChangeMessage
{
    enum Kind { Information, Warning, Critical };

    Kind kind;
    QString title;
    QString text;
};

// deviceErrorText: the module's own text, shown for a module error.
AddressChangeMessage addressChangeMessage(int result, const QByteArray &deviceErrorText);
