#pragma once

#include <QIcon>
#include <QMessageBox>
#include <QString>

// The tool's message box: one OK button, which is also the default, no
// parent, a fixed-size dialog, run modally. windowIcon is the icon of the
// window it speaks for (none: the application's). Texts that come from a
// module are passed with Qt::PlainText, so they never render as markup.
void showMessageBox(QMessageBox::Icon icon, const QString &title, const QString &text,
                    const QIcon &windowIcon = QIcon(), Qt::TextFormat format = Qt::AutoText);
