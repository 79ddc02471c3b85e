#pragma once

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QWindow>

#include <functional>

// The close requests the window system sends a window (its title bar's
// close button, Alt+F4, the task bar's "Close"), seen before Qt looks at
// them. Qt drops a close request for a window that an application-modal box
// blocks, without a word; the main window must see it, to hold it until its
// address change has ended. requested gets the native id of the window asked
// to close; the request goes on to Qt unchanged either way.
//
// X11: a WM_PROTOCOLS client message naming WM_DELETE_WINDOW. Windows:
// WM_CLOSE. Other platforms (offscreen, Wayland) report nothing.
class WindowCloseRequests : public QAbstractNativeEventFilter
{
public:
    // On X11 the atoms of the request are looked up on the display.
    explicit WindowCloseRequests(std::function<void(WId)> requested);
    Q_DISABLE_COPY_MOVE(WindowCloseRequests)

    bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override;

    // X11: the atoms WM_PROTOCOLS and WM_DELETE_WINDOW stand for on the
    // display (a test gives its own). Unknown (0): nothing is reported.
    void setX11Atoms(quint32 protocols, quint32 deleteWindow)
    {
        protocolsAtom = protocols;
        deleteWindowAtom = deleteWindow;
    }

private:
    std::function<void(WId)> requested;
    quint32 protocolsAtom = 0;
    quint32 deleteWindowAtom = 0;
};
