/*
 * Checks printableText against a table of rows: shown_data lists an input text, a set of
 * characters to keep and the expected output, and shown runs printableText on each row and
 * compares. As the rows show, control characters (C0, DEL and C1) come out as a backslash, x and
 * two lowercase hex digits, while all other characters pass through unchanged. Line feeds and tabs
 * pass through only when the keep set names them.
 */
#include "rules/printabletext.h"

#include <QtTest>

// What a terminal receives of a module's text: control sequences a forged
// answer carries are shown as text, everything else as it came.

namespace {

// Makes a QString from a narrow literal as UTF-8, taking the length from the literal rather than
// stopping at a NUL.
QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

} // namespace

class TestPrintableText : public QObject
{
    Q_OBJECT

private slots:
    void shown_data();
    void shown();
};

void TestPrintableText::shown_data()
{
    QTest::addColumn<QString>("text");
    // A null keep set keeps nothing, so every control character in the text is escaped, line feeds
    // included.
    QTest::addColumn<QString>("keep");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain name") << "filler-01 (hall 2)"_s << QString() << "filler-01 (hall 2)"_s;
    QTest::newRow("empty") << QString() << QString() << QString();
    // The literal is split because a hex escape would otherwise take the next letter as a digit
    // ("\xdf" "e"); fromLatin1 makes each byte one character, and 0xA0 and 0xFF are not controls,
    // so they stay.
    QTest::newRow("Latin-1 letters and no-break space") << QString::fromLatin1("Gr\xfc\xdf"
                                                                               "e\xa0\xff")
                                                        << QString()
                                                        << QString::fromLatin1("Gr\xfc\xdf"
                                                                               "e\xa0\xff");
    // Each ESC becomes the four characters \x1b while the bracket and letters after it stay, so
    // the sequence is shown but inert.
    QTest::newRow("screen cleared") << "a\x1b[2J\x1b[Hb"_s << QString() << "a\\x1b[2J\\x1b[Hb"_s;
    QTest::newRow("window title, bell ended")
        << "\x1b]0;owned\x07"_s << QString() << "\\x1b]0;owned\\x07"_s;
    // 0x9B is the one-byte CSI of ECMA-48 and is escaped like ESC, as is 0x85.
    QTest::newRow("one-byte CSI (C1)") << QString::fromLatin1("x\x9b"
                                                              "31m\x85y")
                                       << QString() << "x\\x9b31m\\x85y"_s;
    // The explicit length 5 keeps the NUL in the string; without it fromLatin1 would stop at the
    // NUL.
    QTest::newRow("DEL and NUL") << QString::fromLatin1("a\x7f"
                                                        "b\0c",
                                                        5)
                                 << QString() << "a\\x7fb\\x00c"_s;
    QTest::newRow("line feed in a cell") << "one\ntwo"_s << QString() << "one\\x0atwo"_s;
    QTest::newRow("line feed kept") << "one\ntwo\n"_s
                                    << "\n"_s
                                    << "one\ntwo\n"_s;
    // Keeping "\n" also lets a CR through when an LF follows it, so a CR LF line end survives.
    QTest::newRow("CR LF is a line end") << "one\r\ntwo"_s
                                         << "\n"_s
                                         << "one\r\ntwo"_s;
    // The lone CR would return the cursor and let "FAKE" overwrite "ok", so it is escaped even
    // though the CR of the closing CR LF is kept.
    QTest::newRow("a lone CR overwrites: shown") << "ok\rFAKE\r\n"_s
                                                 << "\n"_s
                                                 << "ok\\x0dFAKE\r\n"_s;
    QTest::newRow("tab kept, ESC not") << "Device\t\x1b[8m"_s
                                       << "\t\n"_s
                                       << "Device\t\\x1b[8m"_s;
    // A backslash is no control character and passes through as it is.
    QTest::newRow("backslash as it is") << "C:\\x1b"_s << QString() << "C:\\x1b"_s;
}

void TestPrintableText::shown()
{
    QFETCH(QString, text);
    QFETCH(QString, keep);
    QFETCH(QString, expected);
    QCOMPARE(printableText(text, keep), expected);
}

// QTEST_APPLESS_MAIN runs the tests without creating an application object, since nothing here
// needs one.
QTEST_APPLESS_MAIN(TestPrintableText)
#include "tst_printabletext.moc"
