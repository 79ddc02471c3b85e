/*
 * Lets the service dialog rename its module. The button opens a name input; checkDeviceName asks
 * before sending a name longer than the web server shows; sendDeviceName checks the name and sends
 * it, and the answer's code picks the message. Each step runs from the previous one's signal or
 * callback, so no call blocks.
 */
#include "app/messagebox.h"
#include "app/service/extras.h"
#include "rules/devicename.h"
#include "ui_extras.h"

#include <QInputDialog>
#include <QMessageBox>

bool Extras::isValidDeviceName(const QString &name)
{
    // Qualified with :: so it calls the free rule function, not this member of the same name.
    return ::isValidDeviceName(name);
}

void Extras::on_B_SetDeviceName_clicked()
{
    // The input deletes itself on close and, being application modal, blocks the other windows
    // while it is up.
    auto *input = new QInputDialog(this);
    input->setAttribute(Qt::WA_DeleteOnClose);
    input->setWindowModality(Qt::ApplicationModal);
    input->setWindowTitle(QStringLiteral("Input"));
    input->setLabelText(QStringLiteral("New Device Name:"));
    input->setTextEchoMode(QLineEdit::Normal);
    input->setTextValue(device.address.deviceName);
    connect(input, &QInputDialog::textValueSelected, this, [this](const QString &name) {
        // Cancel emits no textValueSelected, and an emptied name is dropped, so neither sends
        // anything.
        if (!name.isEmpty())
            checkDeviceName(name);
    });
    input->show();
}

void Extras::checkDeviceName(const QString &name)
{
    // The length is counted in characters against WebServerNameLength; a longer name is still sent
    // once Yes is clicked.
    if (name.size() > WebServerNameLength) {
        QMessageBox *question
            = openModalBox(QMessageBox::Warning, QStringLiteral("Warning"),
                           QStringLiteral("The device name exceeds the maximum number of "
                                          "characters that can be displayed in the web "
                                          "server.\nDo you want to set it anyway?"),
                           QMessageBox::Yes | QMessageBox::No, windowIcon());
        // No is the default, so Enter leaves the name unsent.
        question->setDefaultButton(QMessageBox::No);
        // The name is captured by value, since the box answers after this function has returned.
        connect(question, &QMessageBox::finished, this, [this, name](int answer) {
            if (answer == QMessageBox::Yes)
                sendDeviceName(name);
        });
        question->show();
        return;
    }
    sendDeviceName(name);
}

void Extras::sendDeviceName(const QString &name)
{
    // Both paths pass through here, so even a name confirmed with Yes is refused when the rule
    // rejects it.
    if (!isValidDeviceName(name)) {
        showBox(QMessageBox::Warning, QStringLiteral("Verificaton of Devicename failed"),
                QStringLiteral("The Devicename must match the RFC 1034 (DNS) specificaton!\n"
                               "Permitted characters are: \"A\" to \"Z\", \"a\" to \"z\", \"0\" "
                               "to \"9\",\".\" and the hyphen (-).\n"
                               "The maximum label length (length between dots) is 63.\n"
                               "The maximum total length is limited to 240 characters."));
        return;
    }

    // Sent as Latin-1 bytes; runCommand hands the result to the context and to the dialog's device
    // copy before this callback runs.
    runCommand(commands().setDeviceName(name.toLatin1()), [this](const CommandResult &outcome) {
        const int result = outcome.code;
        // A negative code means no answer, zero means done, and a positive one is the module's
        // error, its message shown as it came (empty when there is none).
        if (result < 0) {
            showBox(QMessageBox::Critical, QStringLiteral("Error"),
                    QStringLiteral("Timeout occured!\nPlease rescan for Devices!"));
        } else if (result == 0) {
            showBox(QMessageBox::Information, QStringLiteral("New Device Name"),
                    QStringLiteral("Device Name changed successfully"), true, [this] {
                        // The rebuild last: it may end with this
                        // window gone.
                        showDeviceSummary();
                        context.rebuildTable();
                    });
        } else {
            QMessageBox *box
                = openModalBox(QMessageBox::Warning, QStringLiteral("Error"),
                               QString::fromLatin1(outcome.message.value_or(QByteArray())),
                               QMessageBox::Ok, windowIcon());
            box->setDefaultButton(QMessageBox::Ok);
            // Plain text, so the module's message is never read as markup.
            box->setTextFormat(Qt::PlainText);
            box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
            box->show();
        }
    });
}
