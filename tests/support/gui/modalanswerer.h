#pragma once

#include <QLineEdit>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

// Answers the modal boxes a GUI test expects, in order.
//
// A box run with exec() blocks the test until someone presses a button. A
// ModalAnswerer watches QApplication::activeModalWidget() from a timer and
// answers each modal box as it appears: the next expectation in its queue
// names the title and text the box must show and the button to press. A box
// that matches nothing in the queue, or that comes when the queue is empty,
// is recorded as a failure and closed, so a wrong box never hangs a test.
//
//     ModalAnswerer boxes;
//     boxes.expect(QStringLiteral("Warning"), QStringLiteral("No Item selected!"));
//     QTest::mouseClick(window.findChild<QToolButton *>(QStringLiteral("B_Extras")),
//                       Qt::LeftButton);
//     VERIFY_ANSWERED(boxes); // every expected box came, nothing else did
//
// VERIFY_ANSWERED waits (as QTRY_VERIFY does) for the boxes still expected. Dialogs that
// are no QMessageBox (an input dialog, a file dialog) are handled with
// expectDialog(), whose handler does with the widget what a user would.
class ModalAnswerer : public QObject
{
    Q_OBJECT

public:
    // What a box showed when it was answered.
    struct Seen
    {
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    };

    explicit ModalAnswerer(QObject *parent = nullptr);
    ~ModalAnswerer() override; // closes a box still open, so no test hangs
    Q_DISABLE_COPY_MOVE(ModalAnswerer)

    // The next box must be a QMessageBox with this title and text; button is
    // pressed (it must be one of the box's buttons).
    void expect(const QString &title, const QString &text,
                QMessageBox::StandardButton button = QMessageBox::Ok);
    // The next modal widget, whatever its kind, is given to handler, which
    // must close it (accept, reject, click a button).
    void expectDialog(const std::function<void(QWidget *)> &handler);

    // Every expectation has been answered.
    bool isDone() const { return pending.isEmpty(); }
    // Every expectation answered and no unexpected box seen.
    bool succeeded() const { return pending.isEmpty() && problems.isEmpty(); }
    // Why succeeded() is false, one line each.
    QString report() const;
    // The message boxes answered so far, oldest first.
    const QList<Seen> &seen() const { return answered; }

private:
    struct Expectation
    {
        QString title;
        QString text;
        QMessageBox::StandardButton button = QMessageBox::Ok;
        std::function<void(QWidget *)> handler;
    };

    void poll();

    QTimer timer;
    QList<Expectation> pending;
    QList<Seen> answered;
    QStringList problems;
    QPointer<QWidget> lastHandled;
};

// Types text into a form field as a user does: all of it selected and
// deleted, then the keys.
void retype(QLineEdit *field, const QString &text);

// Expects the boxes of one "Set Address": the wait box, which closes by
// itself (it may be gone before the answerer sees it), then the result box,
// noted in *result and confirmed with its default button; atResult runs
// while the result box is up, before it is confirmed.
void expectAddressChange(ModalAnswerer &boxes, ModalAnswerer::Seen *result,
                         const std::function<void()> &atResult = {});

// "Set Address" in an address dialog whose form is open: ip typed into its
// IP-SB field, the change's boxes answered (expectAddressChange). The result
// box's title, or what the answerer saw when the boxes did not come as
// expected.
QString setAddress(QWidget *dialog, const QString &ip);

// Every expected box came (the window shows its boxes from the event loop,
// so this waits for them) and nothing else did.
#define VERIFY_ANSWERED(answerer)                                                                  \
    do {                                                                                           \
        QTRY_VERIFY2((answerer).isDone(), qPrintable((answerer).report()));                        \
        QVERIFY2((answerer).succeeded(), qPrintable((answerer).report()));                         \
    } while (false)
