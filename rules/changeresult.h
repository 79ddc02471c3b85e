#pragma once

#include <QByteArray>
#include <QString>

// The title and text the user is shown for the result of an address change
// (changeIp, enableDhcp, changeAsIp): the address dialog's result box, the
// command-line tool's message.
struct ChangeResultText
{
    QString title;
    QString text;
};

// deviceErrorText is the module's refusal as the command copied it
// (Latin-1), shown for ChangeModuleError.
ChangeResultText changeResultText(int result, const QByteArray &deviceErrorText);
