#include "app/closerequests.h"

#include <QtTest>

#include <cstring>
#include <xcb/xcb.h>

// The window system's close request is seen before Qt, which drops one for
// a window a modal box blocks: an X11 client message as the window manager
// sends it, byte for byte, and the messages that look like it but are none.

namespace {

constexpr quint32 Protocols = 301;
constexpr quint32 DeleteWindow = 302;
constexpr quint32 TakeFocus = 303;
constexpr quint32 Window = 0x2a00007;

xcb_client_message_event_t clientMessage(quint8 responseType, quint8 format, quint32 window,
                                         quint32 type, quint32 protocol)
{
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = responseType;
    event.format = format;
    event.window = window;
    event.type = type;
    event.data.data32[0] = protocol;
    event.data.data32[1] = 12345; // the request's time stamp
    return event;
}

} // namespace

class TestCloseRequests : public QObject
{
    Q_OBJECT

private slots:
    void x11Requests_data();
    void x11Requests();
    void unknownAtomsReportNothing();
};

void TestCloseRequests::x11Requests_data()
{
    QTest::addColumn<QByteArray>("eventType");
    QTest::addColumn<quint8>("responseType");
    QTest::addColumn<quint8>("format");
    QTest::addColumn<quint32>("type");
    QTest::addColumn<quint32>("protocol");
    QTest::addColumn<bool>("reported");

    const quint8 sent = 0x80; // set on every event another client sent
    const QByteArray xcb = QByteArrayLiteral("xcb_generic_event_t");
    QTest::newRow("from the window manager") << xcb << quint8(XCB_CLIENT_MESSAGE | sent)
                                             << quint8(32) << Protocols << DeleteWindow << true;
    QTest::newRow("from the server")
        << xcb << quint8(XCB_CLIENT_MESSAGE) << quint8(32) << Protocols << DeleteWindow << true;
    QTest::newRow("another protocol") << xcb << quint8(XCB_CLIENT_MESSAGE | sent) << quint8(32)
                                      << Protocols << TakeFocus << false;
    QTest::newRow("another message type") << xcb << quint8(XCB_CLIENT_MESSAGE | sent) << quint8(32)
                                          << TakeFocus << DeleteWindow << false;
    QTest::newRow("8-bit data") << xcb << quint8(XCB_CLIENT_MESSAGE | sent) << quint8(8)
                                << Protocols << DeleteWindow << false;
    QTest::newRow("not a client message")
        << xcb << quint8(XCB_PROPERTY_NOTIFY) << quint8(32) << Protocols << DeleteWindow << false;
    QTest::newRow("another platform's event")
        << QByteArrayLiteral("windows_generic_MSG") << quint8(XCB_CLIENT_MESSAGE | sent)
        << quint8(32) << Protocols << DeleteWindow << false;
}

void TestCloseRequests::x11Requests()
{
    QFETCH(QByteArray, eventType);
    QFETCH(quint8, responseType);
    QFETCH(quint8, format);
    QFETCH(quint32, type);
    QFETCH(quint32, protocol);
    QFETCH(bool, reported);

    QList<WId> requests;
    WindowCloseRequests filter([&requests](WId window) { requests.append(window); });
    filter.setX11Atoms(Protocols, DeleteWindow);
    xcb_client_message_event_t event = clientMessage(responseType, format, Window, type, protocol);
    long result = 0;
    // Qt goes on with the request in every case: it closes a window that
    // nothing blocks.
    QVERIFY(!filter.nativeEventFilter(eventType, &event, &result));
    QCOMPARE(requests, reported ? QList<WId> {WId(Window)} : QList<WId> {});
}

void TestCloseRequests::unknownAtomsReportNothing()
{
    // Without a display (offscreen) the atoms are unknown; a message whose
    // fields happen to be zero is no close request.
    QList<WId> requests;
    WindowCloseRequests filter([&requests](WId window) { requests.append(window); });
    xcb_client_message_event_t event = clientMessage(XCB_CLIENT_MESSAGE, 32, Window, 0, 0);
    long result = 0;
    QVERIFY(!filter.nativeEventFilter("xcb_generic_event_t", &event, &result));
    QVERIFY(requests.isEmpty());
}

QTEST_MAIN(TestCloseRequests)

#include "tst_closerequests.moc"
