#include "app/address/settingswindow.h"
#include "app/mainwindow.h"
#include "app/startup.h"
#include "tests/support/gui/modalanswerer.h"
#include "tests/support/gui/tablecells.h"
#include "tests/support/net/netnsguard.h"
#include "tests/support/net/simplant.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <xcb/xcb.h>

// The title bar's close button while an address change polls: on a real X
// server (Xvfb, started for this test) the window manager's close request
// reaches the main window although the change's wait box blocks it, and is
// held until the change has ended. The request is sent here as a window
// manager sends it, to the window itself.

namespace {

QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

const QString A = "10.0.0.11"_s;
constexpr int IpColumn = 4;

template<typename T> T *child(QObject *parent, const char *name)
{
    T *widget = parent->findChild<T *>(QString::fromLatin1(name));
    if (!widget)
        qFatal("no widget %s", name);
    return widget;
}

quint32 atomOf(xcb_connection_t *connection, const char *name)
{
    const xcb_intern_atom_cookie_t cookie
        = xcb_intern_atom(connection, 0, quint16(qstrlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const quint32 atom = reply ? reply->atom : 0;
    std::free(reply);
    return atom;
}

// What the window manager sends when the title bar's close button is
// clicked (ICCCM: a WM_PROTOCOLS client message naming WM_DELETE_WINDOW).
bool sendDeleteWindow(WId window)
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(window);
    event.type = atomOf(connection, "WM_PROTOCOLS");
    event.data.data32[0] = atomOf(connection, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // A round trip: the server has passed the request on before this
    // connection goes.
    const xcb_void_cookie_t cookie
        = xcb_send_event_checked(connection, 0, xcb_window_t(window), XCB_EVENT_MASK_NO_EVENT,
                                 reinterpret_cast<const char *>(&event));
    xcb_generic_error_t *error = xcb_request_check(connection, cookie);
    const bool sent = !error;
    std::free(error);
    xcb_disconnect(connection);
    return sent;
}

} // namespace

class TestTitleBarClose : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void closeButtonWhileChangingWaitsForItsEnd();

private:
    SimPlant plant;
};

void TestTitleBarClose::initTestCase()
{
    REQUIRE_TEST_NAMESPACE();
    QCOMPARE(QGuiApplication::platformName(), "xcb"_s);
    QStandardPaths::setTestModeEnabled(true);
    Startup::registerFonts();
}

void TestTitleBarClose::closeButtonWhileChangingWaitsForItsEnd()
{
    // The module takes its new address but stays silent for three seconds,
    // well inside the tool's own polling.
    QJsonObject keys {{"rand"_s, 4722}, {"gateway"_s, "10.0.0.254"_s}, {"changeDelay"_s, 3000}};
    QVERIFY2(plant.start(SimPlant::fleet({SimPlant::module("a"_s, A, keys)})),
             qPrintable(plant.errorString()));
    QScopedPointer<MainWindow> window(new MainWindow);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    auto *scanButton = child<QToolButton>(window.get(), "B_GetDevices");
    auto *table = child<QTableView>(window.get(), "Table");
    for (int attempt = 0; attempt < 5 && tableRowCount(table) != 1; ++attempt) {
        QTest::mouseClick(scanButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(scanButton->isEnabled(), 10000);
    }
    QCOMPARE(tableRowCount(table), 1);
    QCOMPARE(cellText(table, 0, IpColumn), A);
    table->selectRow(0);
    QTest::mouseClick(child<QToolButton>(window.get(), "B_ChangeAddress"), Qt::LeftButton);
    QPointer<settingswindow> dialog = window->findChild<settingswindow *>();
    QVERIFY(dialog);
    auto *field = child<QLineEdit>(dialog, "IP_Data");
    QTRY_VERIFY_WITH_TIMEOUT(field->isEnabled(), 10000);
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    field->home(false);
    QTest::keyClicks(field, "10.0.0.21"_s);

    bool requestSent = false;
    bool visibleAtResult = false;
    QString statusAtResult;
    QString resultTitle;
    ModalAnswerer boxes;
    const std::function<void(QWidget *)> resultBox = [&](QWidget *widget) {
        visibleAtResult = window->isVisible();
        if (const auto *line = window->findChild<QLabel *>("ScanStatus"_s))
            statusAtResult = line->text();
        resultTitle = widget->windowTitle();
        static_cast<QMessageBox *>(widget)->defaultButton()->click();
    };
    const QString held = "An address change is running: the window closes when it has ended."_s;
    boxes.expectDialog([&](QWidget *widget) {
        if (widget->windowTitle() != "Please wait"_s) {
            resultBox(widget);
            return;
        }
        // The box blocks the main window: the close button's request would
        // be dropped before any of the window's code saw it.
        QVERIFY(QGuiApplication::modalWindow());
        requestSent = sendDeleteWindow(window->winId());
        boxes.expectDialog(resultBox);
    });
    QTest::mouseClick(child<QPushButton>(dialog, "B_Save"), Qt::LeftButton);
    // The request arrived and was held: the window says why it stays.
    QTRY_VERIFY_WITH_TIMEOUT(window->findChild<QLabel *>("ScanStatus"_s)
                                 && window->findChild<QLabel *>("ScanStatus"_s)->text() == held,
                             10000);
    QTRY_VERIFY_WITH_TIMEOUT(boxes.isDone(), 15000);
    VERIFY_ANSWERED(boxes);
    QVERIFY(requestSent);
    QVERIFY(visibleAtResult);
    QCOMPARE(statusAtResult, held);
    QCOMPARE(resultTitle, "IP Changed"_s);
    QCOMPARE(plant.state("a"_s)["ip"_s].toString(), "10.0.0.21"_s);

    // Then the window closes by itself.
    QTRY_VERIFY(!window->isVisible());
}

int main(int argc, char *argv[])
{
    // A display of its own: the test starts again under Xvfb.
    if (qEnvironmentVariableIsEmpty("VORIZA_TEST_XVFB")) {
        qputenv("VORIZA_TEST_XVFB", "1");
        QVector<char *> arguments {const_cast<char *>("xvfb-run"), const_cast<char *>("-a"),
                                   const_cast<char *>("-s"),
                                   const_cast<char *>("-nolisten tcp -screen 0 1280x1024x24")};
        for (int i = 0; i < argc; ++i)
            arguments.append(argv[i]);
        arguments.append(nullptr);
        execvp("xvfb-run", arguments.data());
        qFatal("cannot run xvfb-run (package xvfb): %s", std::strerror(errno));
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestTitleBarClose test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_titlebarclose.moc"
