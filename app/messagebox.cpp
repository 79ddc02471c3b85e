#include "app/messagebox.h"

void showMessageBox(QMessageBox::Icon icon, const QString &title, const QString &text,
                    const QIcon &windowIcon, Qt::TextFormat format)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, nullptr,
                    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.setDefaultButton(QMessageBox::Ok);
    box.setTextFormat(format);
    if (!windowIcon.isNull())
        box.setWindowIcon(windowIcon);
    box.exec();
}
