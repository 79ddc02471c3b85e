#pragma once

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QtTest>

#include <functional>

// Handlers for ModalAnswerer::expectDialog: the name prompt and the save
// dialog of the service window. Each closes its dialog first, whatever it
// finds, so a failed check never leaves a test waiting on a modal dialog.
namespace DialogAnswers {

inline std::function<void(QWidget *)> inputName(const QString &name,
                                                const QString &expectedStart = {})
{
    return [name, expectedStart](QWidget *widget) {
        auto *dialog = qobject_cast<QInputDialog *>(widget);
        if (!dialog) {
            widget->close();
            QFAIL("the name prompt did not come");
        }
        const QString title = dialog->windowTitle();
        const QString label = dialog->labelText();
        const QString start = dialog->textValue();
        if (name.isNull()) {
            dialog->reject();
        } else {
            dialog->setTextValue(name);
            dialog->accept();
        }
        QCOMPARE(title, QStringLiteral("Input"));
        QCOMPARE(label, QStringLiteral("New Device Name:"));
        if (!expectedStart.isNull())
            QCOMPARE(start, expectedStart);
    };
}

inline std::function<void(QWidget *)> saveAs(const QString &path)
{
    return [path](QWidget *widget) {
        auto *dialog = qobject_cast<QFileDialog *>(widget);
        if (!dialog) {
            widget->close();
            QFAIL("the save dialog did not come");
        }
        const QString title = dialog->windowTitle();
        const QStringList filters = dialog->nameFilters();
        const QFileDialog::AcceptMode mode = dialog->acceptMode();
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (path.isEmpty() || !edit) {
            dialog->reject();
        } else {
            // As typed by the user; done() skips the dialog's own checks of
            // the directory, which are not what is tested here.
            edit->setText(path);
            static_cast<QDialog *>(dialog)->done(QDialog::Accepted);
        }
        QVERIFY(edit);
        QCOMPARE(title, QStringLiteral("Save File"));
        QCOMPARE(
            filters,
            QStringList({QStringLiteral("Data Text (*.nx4)"), QStringLiteral("All Files (*)")}));
        QCOMPARE(mode, QFileDialog::AcceptSave);
    };
}

} // namespace DialogAnswers
