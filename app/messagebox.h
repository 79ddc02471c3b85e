#pragma once

#include <QIcon>
#include <QMessageBox>
#include <QString>

#include <functional>

// The tool's message box: one OK button, which is also the default, no
// parent, a fixed-size dialog, run modally. windowIcon is the icon of the
// window it speaks for (none: the application's). Texts that come from a
// module are passed with Qt::PlainText, so they never render as markup.
void showMessageBox(QMessageBox::Icon icon, const QString &title, const QString &text,
                    const QIcon &windowIcon = QIcon(), Qt::TextFormat format = Qt::AutoText);

// A box that blocks the user's input to every other window as the modal
// box does, without a nested event loop: it is shown, and the caller goes on
// from its finished() signal. It deletes itself once closed.
QMessageBox *openModalBox(QMessageBox::Icon icon, const QString &title, const QString &text,
                          QMessageBox::StandardButtons buttons, const QIcon &windowIcon = QIcon());

// openModalBox with the tool's one OK button; then runs on the GUI thread
// after the box closed, unless context is gone by then.
void openMessageBox(QMessageBox::Icon icon, const QString &title, const QString &text,
                    const QIcon &windowIcon, QObject *context,
                    const std::function<void()> &then = {}, Qt::TextFormat format = Qt::AutoText);
