/*
 * Three ways to show a message box. showMessageBox builds the box on the stack and blocks in
 * exec() until it closes. openModalBox builds one on the heap that deletes itself once closed and
 * blocks other windows through application modality alone. openMessageBox adds the OK button on
 * top of openModalBox and returns at once.
 */
#include "app/messagebox.h"

void showMessageBox(QMessageBox::Icon icon, const QString &title, const QString &text,
                    const QIcon &windowIcon, Qt::TextFormat format)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, nullptr,
                    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.setDefaultButton(QMessageBox::Ok);
    box.setTextFormat(format);
    // A null icon leaves the box with the application's icon.
    if (!windowIcon.isNull())
        box.setWindowIcon(windowIcon);
    box.exec();
}

QMessageBox *openModalBox(QMessageBox::Icon icon, const QString &title, const QString &text,
                          QMessageBox::StandardButtons buttons, const QIcon &windowIcon)
{
    auto *box = new QMessageBox(icon, title, text, buttons, nullptr,
                                Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // As exec() would have it: no other window of the tool takes input.
    box->setWindowModality(Qt::ApplicationModal);
    if (!windowIcon.isNull())
        box->setWindowIcon(windowIcon);
    return box;
}

void openMessageBox(QMessageBox::Icon icon, const QString &title, const QString &text,
                    const QIcon &windowIcon, QObject *context, const std::function<void()> &then,
                    Qt::TextFormat format)
{
    QMessageBox *box = openModalBox(icon, title, text, QMessageBox::Ok, windowIcon);
    box->setDefaultButton(QMessageBox::Ok);
    box->setTextFormat(format);
    if (then)
        QObject::connect(box, &QDialog::finished, context, [then] { then(); });
    // show() returns before the user answers; the caller's code goes on at once.
    box->show();
}
