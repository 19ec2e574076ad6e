#pragma once
// A private X server (Xvfb) with a window manager that draws frames (openbox), for tests of how
// the window meets a real desktop: frame position, stacking, stay-on-top. It never touches the
// caller's display: it takes the first free display from 50 on (PQX_TEST_DISPLAY_FROM to start
// elsewhere).
#include <QPoint>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class PrivateDesktop {
  public:
    PrivateDesktop();
    ~PrivateDesktop();
    PrivateDesktop(const PrivateDesktop&) = delete;
    PrivateDesktop& operator=(const PrivateDesktop&) = delete;

    // Whether both the server and the window manager are up. `error` says why not.
    bool running() const { return running_; }
    QString error() const { return error_; }
    // ":N"
    QString display() const { return display_; }

    // Runs xprop against this display; the standard output, or a null string on failure.
    QString xprop(const QStringList& args) const;
    // The window manager's stacking order of its client windows, bottom first.
    QList<quint64> stacking() const;
    // _NET_FRAME_EXTENTS of a client window: left, right, top, bottom; empty when unknown.
    QList<int> frameExtents(quint64 window) const;
    // Where the client area of a window is on the screen, as the X server says (xwininfo).
    QPoint clientOrigin(quint64 window) const;
    // Whether the window manager has the window in _NET_WM_STATE_ABOVE.
    bool above(quint64 window) const;

  private:
    void startServer(int number);
    QTemporaryDir home_;
    QProcess xvfb_;
    QProcess wm_;
    QString display_;
    QString error_;
    bool running_ = false;
};
