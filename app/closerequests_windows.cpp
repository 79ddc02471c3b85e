/*
 * Windows build of the close-request filter: each WM_CLOSE message hands its window handle to the
 * callback.
 */
#include "app/closerequests.h"

#include <windows.h>

WindowCloseRequests::WindowCloseRequests(std::function<void(WId)> requested)
    : requested(std::move(requested))
{ }

bool WindowCloseRequests::nativeEventFilter(const QByteArray &eventType, void *message,
                                            long *result)
{
    Q_UNUSED(result)
    if (eventType != "windows_generic_MSG")
        return false;
    const auto *msg = static_cast<const MSG *>(message);
    if (msg->message == WM_CLOSE)
        requested(WId(msg->hwnd));
    // Returning false passes every message on to Qt unchanged, including the close request.
    return false;
}
