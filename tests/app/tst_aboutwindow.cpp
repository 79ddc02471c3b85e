/*
 * Tests the About window that the main window's "About" button opens: its texts, links, logo and
 * flags, its fixed layout, its growth with wider text, the three ways to close it, that only one
 * opens at a time, and that it dies with the main window. Each test builds its own MainWindow and
 * opens the About window through open(). cleanup() then waits until no top-level widget is left,
 * so no window carries over into the next test. widerTextWidensTheWindow reruns this binary with
 * doubled font resolution and ScaledVariable set, and runs only layoutFollowsTheContactBlock
 * there.
 */
#include "app/aboutwindow.h"
#include "app/mainwindow.h"
#include "app/startup.h"
#include "version.h"

#include <QProcess>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>
#include <QToolButton>
#include <QtTest>

// The About window as the running tool shows it: bundled fonts registered,
// opened from the main window's "About" button.

namespace {

// Builds a QString from a UTF-8 literal; size excludes the terminating NUL, so "About"_s has 5
// characters.
QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

// Set only in the child process that widerTextWidensTheWindow starts: there
// layoutFollowsTheContactBlock must see wider text, and widerTextWidensTheWindow skips so that it
// does not start a child of its own.
const char ScaledVariable[] = "VORIZA_ABOUT_SCALED";

// Lays the browser's HTML out again in a separate document with the same default font and margin,
// so the result is the natural width of its widest line plus margins, whatever width the widget
// has.
int unwrappedWidth(const QTextBrowser *browser)
{
    QTextDocument measure;
    measure.setDefaultFont(browser->document()->defaultFont());
    measure.setDocumentMargin(browser->document()->documentMargin());
    measure.setHtml(browser->toHtml());
    // A text width of -1 switches wrapping off, so size().width() is the unwrapped width.
    measure.setTextWidth(-1);
    return int(measure.size().width());
}

} // namespace

class TestAboutWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void contents();
    void layoutKeepsTheDesignedColumns();
    void layoutFollowsTheContactBlock();
    void widerTextWidensTheWindow();
    void closing_data();
    void closing();
    void onlyOneWindow();
    void mainWindowGoesFirst();

private:
    // Opens the About window from a fresh main window.
    AboutWindow *open(MainWindow &w);
    QToolButton *aboutButton(MainWindow &w) { return w.findChild<QToolButton *>("B_About"_s); }
};

void TestAboutWindow::initTestCase()
{
    // Keeps QStandardPaths out of the user's real locations while the tests run.
    QStandardPaths::setTestModeEnabled(true);
    // Fonts are registered before any window exists, because the layout checks expect the bundled
    // narrow font.
    Startup::registerFonts();
}

void TestAboutWindow::cleanup()
{
    // Windows deleted later are destroyed now; QTRY_VERIFY then polls, so a window that outlives
    // its test fails here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
}

AboutWindow *TestAboutWindow::open(MainWindow &w)
{
    w.show();
    // A click needs an exposed window; on failure the nullptr makes the caller's QVERIFY fail.
    if (!QTest::qWaitForWindowExposed(&w))
        return nullptr;
    QTest::mouseClick(aboutButton(w), Qt::LeftButton);
    // Yields nullptr unless exactly one About window is a child, so a second window also fails the
    // caller.
    const QList<AboutWindow *> windows = w.findChildren<AboutWindow *>();
    return windows.size() == 1 ? windows.first() : nullptr;
}

void TestAboutWindow::contents()
{
    MainWindow w;
    AboutWindow *about = open(w);
    QVERIFY(about);
    QVERIFY(about->isVisible());
    QVERIFY(!about->isModal());
    QCOMPARE(about->parentWidget(), &w);
    QCOMPARE(about->windowTitle(), "About"_s);
    QCOMPARE(about->styleSheet(), "font-family: \"Arial Narrow\";"_s);
    const Qt::WindowFlags flags = about->windowFlags();
    // Masking compares only the window type and ignores the hint bits, which are tested one by one
    // below.
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Dialog);
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowContextHelpButtonHint));

    const auto text = [about](const char *name) {
        const auto *browser = about->findChild<QTextBrowser *>(QString::fromLatin1(name));
        return browser ? browser->toPlainText() : "(missing)"_s;
    };
    QCOMPARE(text("Rev"), QStringLiteral("Rev. V " VORIZA_VERSION));
    QCOMPARE(text("textBrowser"),
             "NX4+ Voriza\n8157 CPU - Ethernet search and IP configuration Tool"_s);
    // The line breaks anywhere but between "and" and "IP".
    QVERIFY(about->findChild<QTextBrowser *>("textBrowser"_s)
                ->document()
                ->toRawText()
                .contains(QString::fromUtf8("and\xc2\xa0IP")));
    QVERIFY(text("textBrowser_2").startsWith("Korva Automation GmbH\n"_s));
    QCOMPARE(text("textBrowser_3"), "Support Address:"_s);
    QCOMPARE(text("textBrowser_4"), "eMail:\n\nSupport Information:\n\nService Hotline NX4:"_s);
    QVERIFY(text("textBrowser_5").contains("@example.com"_s));
    QVERIFY(text("textBrowser_5").contains("example.com/"_s));

    // The notice names the Qt this binary was built with and links its
    // release in the archive.
    const QString notice = text("textBrowser_6");
    QVERIFY2(notice.startsWith("This software uses libraries from the Qt project under the LGPL "
                               "version 3\n"_s),
             qPrintable(notice));
    QVERIFY2(notice.contains(QStringLiteral("Compiled (%1-bit) with Qt %2 (")
                                 .arg(QSysInfo::WordSize)
                                 .arg(QStringLiteral(QT_VERSION_STR))),
             qPrintable(notice));
    const QString html = about->findChild<QTextBrowser *>("textBrowser_6"_s)->toHtml();
    // The archive link holds major.minor and then the full version, e.g. Qt 6.5.3 gives
    // .../archive/qt/6.5/6.5.3/.
    QVERIFY2(html.contains(QStringLiteral("href=\"https://download.qt.io/archive/qt/%1.%2/%3/\"")
                               .arg(QT_VERSION_MAJOR)
                               .arg(QT_VERSION_MINOR)
                               .arg(QStringLiteral(QT_VERSION_STR))),
             qPrintable(html));

    const QWidget *logo = about->findChild<QWidget *>("widget"_s);
    QCOMPARE(logo->geometry(), QRect(10, 315, 81, 51));
    QCOMPARE(logo->styleSheet(), "image: url(:/Logos/Logos/NX4_blau 256.png);"_s);
    QVERIFY(!QImage(":/Logos/Logos/NX4_blau 256.png"_s).isNull());

    const auto *close = about->findChild<QPushButton *>("Close"_s);
    QCOMPARE(close->text(), "Close"_s);
    QCOMPARE(close->font().pointSize(), 12);
}

void TestAboutWindow::layoutKeepsTheDesignedColumns()
{
    MainWindow w;
    AboutWindow *about = open(w);
    QVERIFY(about);
    const auto widget = [about](const char *name) {
        return about->findChild<QWidget *>(QString::fromLatin1(name));
    };

    // Every text as wide as its text, nothing wrapped.
    const QList<QTextBrowser *> browsers = about->findChildren<QTextBrowser *>();
    // Seven browsers: "Rev", "textBrowser" and "textBrowser_2" to "textBrowser_6".
    QCOMPARE(browsers.size(), 7);
    for (const QTextBrowser *browser : browsers) {
        QCOMPARE(browser->lineWrapMode(), QTextEdit::NoWrap);
        // The revision box was fitted to its designed placeholder before
        // the real revision went in.
        if (browser->objectName() == QLatin1String("Rev"))
            QVERIFY(browser->width() >= unwrappedWidth(browser));
        else
            QCOMPARE(browser->width(), unwrappedWidth(browser));
        // A viewport that fills its background would paint over the dialog's background.
        QVERIFY(!browser->viewport()->autoFillBackground());
    }

    // The bundled narrow font keeps the contact block within its designed
    // width: nothing moves.
    QVERIFY(widget("textBrowser_2")->width() <= 441);
    QCOMPARE(widget("textBrowser_5")->pos(), QPoint(210, 370));
    QCOMPARE(widget("Close")->geometry(), QRect(420, 510, 61, 31));
    QCOMPARE(widget("Rev")->pos(), QPoint(380, 10));
    QCOMPARE(widget("line")->geometry(), QRect(20, 110, 441, 16));
    QCOMPARE(widget("line_2")->geometry(), QRect(20, 290, 441, 16));
    QCOMPARE(widget("textBrowser")->pos(), QPoint(20, 10));
    QCOMPARE(widget("textBrowser_4")->pos(), QPoint(20, 370));
    QCOMPARE(widget("textBrowser_6")->pos(), QPoint(20, 470));

    // The width follows the top text plus 60 and the height stays 552; equal minimum and maximum
    // sizes keep the window from being resized.
    QCOMPARE(about->size(), QSize(widget("textBrowser")->width() + 60, 552));
    QCOMPARE(about->minimumSize(), about->maximumSize());
}

// The right-hand column, the lines and the window grow with the contact
// block's text; run with wide fonts by widerTextWidensTheWindow.
void TestAboutWindow::layoutFollowsTheContactBlock()
{
    MainWindow w;
    AboutWindow *about = open(w);
    QVERIFY(about);
    const auto widget = [about](const char *name) {
        return about->findChild<QWidget *>(QString::fromLatin1(name));
    };
    // Scale of the contact block against its designed 441 pixels, never below 1; a width of 882
    // gives f = 2, so Close is expected at x 840. Expected positions are truncated by int().
    const double f = qMax(1.0, widget("textBrowser_2")->width() / 441.0);
    // In the child a factor of 1 means the doubled resolution had no effect; the message shows the
    // measured width.
    if (qEnvironmentVariableIsSet(ScaledVariable))
        QVERIFY2(f > 1.0, qPrintable(QString::number(widget("textBrowser_2")->width())));

    QCOMPARE(widget("textBrowser_5")->pos(), QPoint(int(210 * f), 370));
    QCOMPARE(widget("Close")->pos(), QPoint(int(420 * f), 510));
    QCOMPARE(widget("Rev")->pos(), QPoint(int(380 * f), 10));
    QCOMPARE(widget("line")->geometry(), QRect(20, 110, int(441 * f), 16));
    QCOMPARE(widget("line_2")->geometry(), QRect(20, 290, int(441 * f), 16));
    QCOMPARE(about->size(), QSize(widget("textBrowser")->width() + 60, 552));
}

void TestAboutWindow::widerTextWidensTheWindow()
{
    if (qEnvironmentVariableIsSet(ScaledVariable))
        QSKIP("the child process itself");
    // Twice the font resolution: every text twice as wide.
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_FONT_DPI"_s, "192"_s);
    environment.insert(QString::fromLatin1(ScaledVariable), "1"_s);
    child.setProcessEnvironment(environment);
    // Merged channels make the child's whole output the failure message.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Naming one test function makes the child run only that test.
    child.start(QCoreApplication::applicationFilePath(), {"layoutFollowsTheContactBlock"_s});
    // A child that hangs longer than 60 seconds fails the test.
    QVERIFY(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             output.constData());
}

void TestAboutWindow::closing_data()
{
    // The rows close by the button, by Escape and by close(), as the title bar's close button
    // does.
    QTest::addColumn<QString>("how");
    QTest::newRow("Close button") << "button"_s;
    QTest::newRow("Escape") << "escape"_s;
    QTest::newRow("title bar") << "title bar"_s;
}

void TestAboutWindow::closing()
{
    QFETCH(QString, how);
    MainWindow w;
    AboutWindow *about = open(w);
    QVERIFY(about);
    // The button stays disabled while the About window is open and must be enabled again after it
    // closes.
    QVERIFY(!aboutButton(w)->isEnabled());
    // The spy checks that closing deletes the window instead of only hiding it.
    QSignalSpy destroyed(about, &QObject::destroyed);

    if (how == "button"_s)
        QTest::mouseClick(about->findChild<QPushButton *>("Close"_s), Qt::LeftButton);
    else if (how == "escape"_s)
        QTest::keyClick(about, Qt::Key_Escape);
    else
        about->close();

    // QTRY is needed because the deletion can be deferred to the event loop.
    QTRY_COMPARE(destroyed.count(), 1);
    QVERIFY(w.findChildren<AboutWindow *>().isEmpty());
    QVERIFY(aboutButton(w)->isEnabled());

    // And it opens again.
    QTest::mouseClick(aboutButton(w), Qt::LeftButton);
    QCOMPARE(w.findChildren<AboutWindow *>().size(), 1);
}

void TestAboutWindow::onlyOneWindow()
{
    MainWindow w;
    QVERIFY(open(w));
    // The About button is disabled once the window is open, so neither the mouse click nor click()
    // may open a second window.
    QTest::mouseClick(aboutButton(w), Qt::LeftButton);
    aboutButton(w)->click();
    QCOMPARE(w.findChildren<AboutWindow *>().size(), 1);
}

// The main window closing with the About window open takes it along.
void TestAboutWindow::mainWindowGoesFirst()
{
    // The QPointer becomes null when the About window is destroyed, which must happen together
    // with its parent w at the end of the block.
    QPointer<AboutWindow> about;
    {
        MainWindow w;
        about = open(w);
        QVERIFY(about);
    }
    QVERIFY(!about);
}

QTEST_MAIN(TestAboutWindow)
#include "tst_aboutwindow.moc"
