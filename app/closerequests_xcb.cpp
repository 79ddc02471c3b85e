#include "app/closerequests.h"

#include <QGuiApplication>

#include <cstdlib>
#include <xcb/xcb.h>

namespace {

// The atom with that name on the display; 0 when it cannot be had.
quint32 atomOf(xcb_connection_t *connection, const QByteArray &name)
{
    const xcb_intern_atom_cookie_t cookie
        = xcb_intern_atom(connection, 0, quint16(name.size()), name.constData());
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const quint32 atom = reply ? reply->atom : 0;
    std::free(reply);
    return atom;
}

} // namespace

WindowCloseRequests::WindowCloseRequests(std::function<void(WId)> requested)
    : requested(std::move(requested))
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    // Atoms are the display's, the same on every connection to it: a
    // connection of our own asks once and goes.
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(connection))
        setX11Atoms(atomOf(connection, QByteArrayLiteral("WM_PROTOCOLS")),
                    atomOf(connection, QByteArrayLiteral("WM_DELETE_WINDOW")));
    xcb_disconnect(connection);
}

bool WindowCloseRequests::nativeEventFilter(const QByteArray &eventType, void *message,
                                            long *result)
{
    Q_UNUSED(result)
    if (eventType != "xcb_generic_event_t" || protocolsAtom == 0 || deleteWindowAtom == 0)
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The high bit tells a request sent by another client (the window
    // manager) from one of the server's own.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto *client = static_cast<const xcb_client_message_event_t *>(message);
    if (client->format == 32 && client->type == protocolsAtom
        && client->data.data32[0] == deleteWindowAtom)
        requested(WId(client->window));
    return false;
}
