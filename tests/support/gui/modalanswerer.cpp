/*
 * Drives modal boxes from a 10 ms timer. expect() and expectDialog() queue expectations, and
 * poll() takes the active modal widget and checks it against the head of the queue. It then clicks
 * the named button, hands the widget to a handler, or records a problem and closes the widget.
 * report() joins those problems with the expectations still queued. retype, setAddress and
 * expectAddressChange build on this to run one "Set Address" in an address dialog, where a wait
 * box may or may not be seen before the result box.
 */
#include "tests/support/gui/modalanswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTest>

namespace {

// Names a modal widget for a problem line: a message box by its title and text, any other widget
// by its class name and window title, so a report shows what came instead.
QString describe(const QWidget *widget)
{
    if (const auto *box = qobject_cast<const QMessageBox *>(widget))
        return QStringLiteral("box \"%1\": \"%2\"").arg(box->windowTitle(), box->text());
    return QStringLiteral("%1 \"%2\"")
        .arg(QString::fromLatin1(widget->metaObject()->className()), widget->windowTitle());
}

// Closes a modal widget even when it has no escape button.
void dismiss(QWidget *widget)
{
    // done(Rejected) ends a dialog's exec() even when it has no escape button; a widget that is no
    // QDialog only gets close().
    if (auto *dialog = qobject_cast<QDialog *>(widget))
        dialog->done(QDialog::Rejected);
    else
        widget->close();
}

} // namespace

ModalAnswerer::ModalAnswerer(QObject *parent)
    : QObject(parent)
{
    // The timer repeats so that it fires inside a box's exec(), because that nested loop still
    // serves timer events.
    timer.setInterval(10);
    connect(&timer, &QTimer::timeout, this, &ModalAnswerer::poll);
    timer.start();
}

ModalAnswerer::~ModalAnswerer()
{
    timer.stop();
    // A box left open by a failed test is closed here, so it cannot block the tests that follow.
    if (QWidget *modal = QApplication::activeModalWidget())
        dismiss(modal);
}

void ModalAnswerer::expect(const QString &title, const QString &text,
                           QMessageBox::StandardButton button)
{
    pending.append({title, text, button, {}});
}

void ModalAnswerer::expectDialog(const std::function<void(QWidget *)> &handler)
{
    pending.append({{}, {}, QMessageBox::NoButton, handler});
}

QString ModalAnswerer::report() const
{
    // Problems come first, then one line for each expectation still queued; an empty result means
    // there is nothing to report.
    QStringList lines = problems;
    for (const Expectation &e : pending) {
        lines.append(
            e.handler
                ? QStringLiteral("expected a dialog that never came")
                : QStringLiteral("expected box \"%1\": \"%2\" never came").arg(e.title, e.text));
    }
    return lines.join(QLatin1Char('\n'));
}

void ModalAnswerer::poll()
{
    QWidget *modal = QApplication::activeModalWidget();
    // A box that has just been answered can still be the active modal widget
    // until its event loop returns.
    if (!modal) {
        lastHandled = nullptr;
        return;
    }
    // lastHandled keeps one widget from being answered on two ticks in a row; it is cleared once
    // no modal widget is up, and as a QPointer it also becomes null when the widget is deleted.
    if (!modal->isVisible() || modal == lastHandled)
        return;
    lastHandled = modal;

    if (pending.isEmpty()) {
        problems.append(QStringLiteral("unexpected ") + describe(modal));
        dismiss(modal);
        return;
    }
    // The expectation is used up even when the box then fails to match, so one wrong box fails
    // only its own expectation and the queue stays in step for the boxes after it.
    const Expectation expected = pending.takeFirst();
    if (expected.handler) {
        expected.handler(modal);
        return;
    }

    auto *box = qobject_cast<QMessageBox *>(modal);
    if (!box || box->windowTitle() != expected.title || box->text() != expected.text) {
        problems.append(QStringLiteral("expected box \"%1\": \"%2\", got %3")
                            .arg(expected.title, expected.text, describe(modal)));
        dismiss(modal);
        return;
    }
    // The default button is noted before any click, so seen() reports what the box offered, not
    // what was pressed.
    QAbstractButton *defaultButton = box->defaultButton();
    answered.append({box->windowTitle(), box->text(), box->icon(),
                     defaultButton ? box->standardButton(defaultButton) : QMessageBox::NoButton});
    // button() gives null when the box lacks that standard button; the box is then closed, and the
    // expectation stays used.
    QAbstractButton *button = box->button(expected.button);
    if (!button) {
        problems.append(QStringLiteral("box \"%1\" has no button %2")
                            .arg(box->text())
                            .arg(int(expected.button)));
        dismiss(box);
        return;
    }
    button->click();
}

void retype(QLineEdit *field, const QString &text)
{
    // Selecting all and pressing Delete empties the field through key events, as a user would;
    // home() puts the cursor at the start before the new text is typed.
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    field->home(false);
    QTest::keyClicks(field, text);
}

QString setAddress(QWidget *dialog, const QString &ip)
{
    retype(dialog->findChild<QLineEdit *>(QStringLiteral("IP_Data")), ip);
    // The answerer exists from before the click, since the click brings up the boxes; qWaitFor
    // keeps the event loop running until both expectations are taken or its default timeout ends.
    ModalAnswerer boxes;
    ModalAnswerer::Seen result;
    expectAddressChange(boxes, &result);
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("B_Save")), Qt::LeftButton);
    // On a timeout or any problem, the report is returned in place of a title, so the caller's
    // comparison shows why.
    if (!QTest::qWaitFor([&boxes] { return boxes.isDone(); }) || !boxes.succeeded())
        return boxes.report();
    return result.title;
}

void expectAddressChange(ModalAnswerer &boxes, ModalAnswerer::Seen *result,
                         const std::function<void()> &atResult)
{
    // second handles the result box: it copies the title and text into *result, runs atResult
    // while the box is still up, then confirms with the default button. A widget that is no
    // message box is only closed.
    const std::function<void(QWidget *)> second = [result, atResult](QWidget *widget) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (!box) {
            widget->close();
            return;
        }
        result->title = box->windowTitle();
        result->text = box->text();
        if (atResult)
            atResult();
        box->defaultButton()->click();
    };
    // A first widget titled "Please wait" is left to close by itself, and second is queued for the
    // next widget. Any other title means the wait box was missed, and second handles this widget
    // at once.
    boxes.expectDialog([&boxes, second](QWidget *widget) {
        if (widget->windowTitle() == QLatin1String("Please wait"))
            boxes.expectDialog(second); // the box closes when the change ends
        else
            second(widget);
    });
}
