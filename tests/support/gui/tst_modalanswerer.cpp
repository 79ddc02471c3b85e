/*
 * Tests ModalAnswerer against real message boxes run with exec() and a real input dialog. Each
 * case queues expectations, shows boxes from the test function itself, then checks succeeded(),
 * report() or seen(). cleanup waits until no top-level widget is left, so a box the answerer
 * failed to close fails the test.
 */
#include "tests/support/gui/modalanswerer.h"

#include <QInputDialog>
#include <QtTest>

namespace {

// Builds a QString from a UTF-8 literal; the titles and texts below use it.
QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

QMessageBox::StandardButton ask(const QString &title, const QString &text,
                                QMessageBox::StandardButtons buttons = QMessageBox::Ok)
{
    QMessageBox box(QMessageBox::Question, title, text, buttons);
    // exec() returns the standard button that was pressed, so the cast gives the answer the
    // answerer chose.
    return QMessageBox::StandardButton(box.exec());
}

} // namespace

// The helper other GUI tests rely on: it must answer what is expected and
// never let a wrong box pass or hang.
class TestModalAnswerer : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty()); }
    void answersBoxesInOrder();
    void reportsAnUnexpectedBox();
    void reportsAWrongText();
    void reportsABoxThatNeverCame();
    void handsOtherDialogsToTheHandler();
};

void TestModalAnswerer::answersBoxesInOrder()
{
    ModalAnswerer boxes;
    boxes.expect("Question"_s, "Go on?"_s, QMessageBox::No);
    boxes.expect("Result"_s, "Done"_s);
    // The box offers Yes and No and is answered No, which shows that the queued button is pressed
    // rather than a default.
    QCOMPARE(ask("Question"_s, "Go on?"_s, QMessageBox::Yes | QMessageBox::No), QMessageBox::No);
    QCOMPARE(ask("Result"_s, "Done"_s), QMessageBox::Ok);
    VERIFY_ANSWERED(boxes);
    QCOMPARE(boxes.seen().size(), 2);
    QCOMPARE(boxes.seen().at(0).icon, QMessageBox::Question);
}

void TestModalAnswerer::reportsAnUnexpectedBox()
{
    ModalAnswerer boxes;
    // No escape button: the box must still be closed.
    ask("Surprise"_s, "Unasked"_s, QMessageBox::Yes | QMessageBox::No);
    // ask() returns only after the answerer has closed the box, so succeeded() can be checked at
    // once.
    QVERIFY(!boxes.succeeded());
    QVERIFY2(boxes.report().contains("Unasked"_s), qPrintable(boxes.report()));
}

void TestModalAnswerer::reportsAWrongText()
{
    ModalAnswerer boxes;
    boxes.expect("Warning"_s, "Expected text"_s);
    // The title matches but the text does not; the "got" part of the report must name the text
    // actually shown.
    ask("Warning"_s, "Other text"_s);
    QVERIFY(!boxes.succeeded());
    QVERIFY2(boxes.report().contains("Other text"_s), qPrintable(boxes.report()));
}

void TestModalAnswerer::reportsABoxThatNeverCame()
{
    ModalAnswerer boxes;
    boxes.expect("Warning"_s, "Never shown"_s);
    // Nothing is shown, so the expectation stays queued, and report() lists it as never having
    // come.
    QVERIFY(!boxes.isDone());
    QVERIFY2(boxes.report().contains("Never shown"_s), qPrintable(boxes.report()));
}

void TestModalAnswerer::handsOtherDialogsToTheHandler()
{
    ModalAnswerer boxes;
    // getText runs the dialog's exec(); the handler sets the text and accepts, so getText returns
    // with ok set and the typed text.
    boxes.expectDialog([](QWidget *widget) {
        auto *input = qobject_cast<QInputDialog *>(widget);
        QVERIFY(input);
        input->setTextValue("typed"_s);
        input->accept();
    });
    bool ok = false;
    const QString text
        = QInputDialog::getText(nullptr, "Name"_s, "Name:"_s, QLineEdit::Normal, QString(), &ok);
    VERIFY_ANSWERED(boxes);
    QVERIFY(ok);
    QCOMPARE(text, "typed"_s);
}

QTEST_MAIN(TestModalAnswerer)
#include "tst_modalanswerer.moc"
