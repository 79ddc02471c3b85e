#include "app/service/extras.h"
#include "protocol/nx4data.h"
#include "rules/devicename.h"
#include "ui_extras.h"

#include <QInputDialog>
#include <QMessageBox>

bool Extras::isValidDeviceName(const QString &name)
{
    return ::isValidDeviceName(name);
}

void Extras::on_B_SetDeviceName_clicked()
{
    bool ok = false;
    const QString name
        = QInputDialog::getText(this, QStringLiteral("Input"), QStringLiteral("New Device Name:"),
                                QLineEdit::Normal, device->address.deviceName, &ok);
    if (!ok || name.isEmpty())
        return;

    if (name.size() > WebServerNameLength) {
        QMessageBox question(QMessageBox::Warning, QStringLiteral("Warning"),
                             QStringLiteral("The device name exceeds the maximum number of "
                                            "characters that can be displayed in the web "
                                            "server.\nDo you want to set it anyway?"),
                             QMessageBox::Yes | QMessageBox::No, nullptr,
                             Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
        question.setDefaultButton(QMessageBox::No);
        question.setWindowIcon(windowIcon());
        if (question.exec() != QMessageBox::Yes)
            return;
    }

    if (!isValidDeviceName(name)) {
        showBox(QMessageBox::Warning, QStringLiteral("Verificaton of Devicename failed"),
                QStringLiteral("The Devicename must match the RFC 1034 (DNS) specificaton!\n"
                               "Permitted characters are: \"A\" to \"Z\", \"a\" to \"z\", \"0\" "
                               "to \"9\",\".\" and the hyphen (-).\n"
                               "The maximum label length (length between dots) is 63.\n"
                               "The maximum total length is limited to 240 characters."));
        return;
    }

    QByteArray text;
    const int result = device->setDeviceName(name.toLatin1(), &text);
    if (result < 0) {
        showBox(QMessageBox::Critical, QStringLiteral("Error"),
                QStringLiteral("Timeout occured!\nPlease rescan for Devices!"));
    } else if (result == 0) {
        showBox(QMessageBox::Information, QStringLiteral("New Device Name"),
                QStringLiteral("Device Name changed successfully"));
        context.rebuildTable();
        showDeviceSummary();
    } else {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Error"), QString::fromLatin1(text),
                        QMessageBox::Ok, nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
        box.setDefaultButton(QMessageBox::Ok);
        box.setWindowIcon(windowIcon());
        box.setTextFormat(Qt::PlainText);
        box.setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        box.exec();
    }
}
