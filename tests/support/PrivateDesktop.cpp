/*
 * Brings up a throwaway desktop in the constructor and questions it through command-line X tools.
 * Display numbers are tried until startServer() sets display_; then openbox gets its
 * configuration, is started and is polled until it has the screen, and only then does running_
 * become true. The query methods start a fresh process for each question and parse its text, so
 * they block while it runs and see the state of that moment.
 */
#include "PrivateDesktop.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Starts from the caller's environment so that PATH still finds the programs. An empty display
// removes DISPLAY, as for Xvfb, which needs none.
QProcessEnvironment cleanEnvironment(const QString& home, const QString& display) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Nothing here may reach the caller's session bus or desktop.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("XAUTHORITY"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
    if (display.isEmpty())
        env.remove(QStringLiteral("DISPLAY"));
    else
        env.insert(QStringLiteral("DISPLAY"), display);
    return env;
}

// An unset, non-numeric or negative value gives 50; 0 is accepted.
int FirstTestDisplay() {
    bool ok = false;
    const int from = qEnvironmentVariableIntValue("PQX_TEST_DISPLAY_FROM", &ok);
    return ok && from >= 0 ? from : 50;
}

} // namespace

PrivateDesktop::PrivateDesktop() {
    // Displays below 50 are left to the caller's sessions (Xvfb's own search would take :0 when
    // it is free); each free number from there on is tried until a server takes one.
    const int first = FirstTestDisplay();
    // By default this covers :50 to :149. A failed start leaves display_ empty, so the loop goes
    // on to the next number.
    for (int n = first; n < first + 100 && display_.isEmpty(); ++n) {
        if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)) ||
            QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
            continue;
        startServer(n);
    }
    if (display_.isEmpty()) {
        if (error_.isEmpty())
            error_ = QStringLiteral("no free display from :%1").arg(first);
        return;
    }
    error_.clear();

    // New windows go to the middle of the screen, so that a left edge the window manager
    // chose is told apart from one the program set to 0.
    QDir(home_.path()).mkpath(QStringLiteral("config/openbox"));
    // The path must match the XDG_CONFIG_HOME set by cleanEnvironment(), and the file must be
    // complete before openbox starts, since it reads its configuration then.
    QFile rc(home_.filePath(QStringLiteral("config/openbox/rc.xml")));
    if (rc.open(QIODevice::WriteOnly))
        rc.write("<?xml version=\"1.0\"?>\n<openbox_config xmlns=\"http://openbox.org/3.4/rc\">"
                 "<placement><policy>Smart</policy><center>yes</center></placement>"
                 "</openbox_config>\n");
    rc.close();
    wm_.setProcessEnvironment(cleanEnvironment(home_.path(), display_));
    wm_.setProgram(QStringLiteral("openbox"));
    wm_.setStandardOutputFile(QProcess::nullDevice());
    wm_.setStandardErrorFile(QProcess::nullDevice());
    wm_.start();
    if (!wm_.waitForStarted(5000)) {
        error_ = QStringLiteral("openbox did not start");
        return;
    }
    // The window manager is ready once it announces itself on the root window.
    const QDeadlineTimer deadline(10000);
    // One xprop call may itself wait up to 5 seconds, so the loop can run past the deadline.
    while (!deadline.hasExpired()) {
        const QString out =
            xprop({QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
        if (out.contains(QStringLiteral("window id"))) {
            running_ = true;
            return;
        }
        QThread::msleep(20);
    }
    error_ = QStringLiteral("openbox did not take the screen");
}

void PrivateDesktop::startServer(int number) {
    // Xvfb writes the display number into a pipe we hand it once it takes connections.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error_ = QStringLiteral("no pipe");
        return;
    }
    const int writeEnd = fds[1];
    xvfb_.setProcessEnvironment(cleanEnvironment(home_.path(), QString()));
    // Runs in the child between fork and exec: clearing close-on-exec there lets Xvfb inherit the
    // write end, while the parent's own flag stays set and keeps the pipe out of other programs.
    xvfb_.setChildProcessModifier([writeEnd] { ::fcntl(writeEnd, F_SETFD, 0); });
    xvfb_.setProgram(QStringLiteral("Xvfb"));
    xvfb_.setArguments({QStringLiteral(":%1").arg(number), QStringLiteral("-displayfd"),
                        QString::number(writeEnd), QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp"), QStringLiteral("-noreset")});
    xvfb_.setStandardOutputFile(QProcess::nullDevice());
    xvfb_.setStandardErrorFile(QProcess::nullDevice());
    xvfb_.start();
    ::close(writeEnd);
    if (!xvfb_.waitForStarted(5000)) {
        ::close(fds[0]);
        error_ = QStringLiteral("Xvfb did not start");
        return;
    }
    // A display taken meanwhile ends the server without a number.
    QByteArray read;
    char c;
    // Ends at the newline, or at end of file if Xvfb exits first. End of file can come only
    // because the parent closed its own write end above; otherwise this would wait forever.
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        read += c;
    ::close(fds[0]);
    if (read.isEmpty()) {
        // The process object must be idle again before the next number can be started with it.
        xvfb_.waitForFinished(3000);
        error_ = QStringLiteral("Xvfb named no display");
        return;
    }
    display_ = QStringLiteral(":") + QString::fromLatin1(read);
}

PrivateDesktop::~PrivateDesktop() {
    // The window manager goes first, as it is a client of the server. Each gets 3 seconds to end
    // by itself before it is killed.
    for (QProcess* p : {&wm_, &xvfb_}) {
        if (p->state() == QProcess::NotRunning)
            continue;
        p->terminate();
        if (!p->waitForFinished(3000)) {
            p->kill();
            p->waitForFinished(3000);
        }
    }
}

QString PrivateDesktop::xprop(const QStringList& args) const {
    if (display_.isEmpty())
        return {};
    QProcess p;
    p.setProcessEnvironment(cleanEnvironment(home_.path(), display_));
    p.start(QStringLiteral("xprop"), QStringList{QStringLiteral("-display"), display_} + args);
    // A failed start, a timeout, a crash and a non-zero exit all give the same null string.
    if (!p.waitForFinished(5000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

QList<quint64> PrivateDesktop::stacking() const {
    QList<quint64> ids;
    const QString out =
        xprop({QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    // Output such as "window id # 0x600003, 0x800007" gives 6291459 and 8388615, in that order. A
    // failed xprop or a missing property has no match and gives an empty list.
    static const QRegularExpression hex(QStringLiteral("0x[0-9a-fA-F]+"));
    for (auto it = hex.globalMatch(out); it.hasNext();)
        ids << it.next().captured().toULongLong(nullptr, 16);
    return ids;
}

QList<int> PrivateDesktop::frameExtents(quint64 window) const {
    const QString out = xprop(
        {QStringLiteral("-id"), QString::number(window), QStringLiteral("_NET_FRAME_EXTENTS")});
    static const QRegularExpression numbers(
        QStringLiteral("=\\s*(\\d+),\\s*(\\d+),\\s*(\\d+),\\s*(\\d+)"));
    const QRegularExpressionMatch m = numbers.match(out);
    if (!m.hasMatch())
        return {};
    return {m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
            m.captured(4).toInt()};
}

bool PrivateDesktop::above(quint64 window) const {
    // False also when xprop fails, so it does not prove that the window exists.
    return xprop({QStringLiteral("-id"), QString::number(window), QStringLiteral("_NET_WM_STATE")})
        .contains(QStringLiteral("_NET_WM_STATE_ABOVE"));
}

QPoint PrivateDesktop::clientOrigin(quint64 window) const {
    QProcess p;
    p.setProcessEnvironment(cleanEnvironment(home_.path(), display_));
    p.start(QStringLiteral("xwininfo"),
            {QStringLiteral("-display"), display_, QStringLiteral("-id"), QString::number(window)});
    if (!p.waitForFinished(5000) || p.exitCode() != 0)
        return {INT_MIN, INT_MIN};
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    // The minus sign is allowed because a window may lie left of or above the screen's origin; for
    // the same reason INT_MIN, not 0 or -1, marks failure.
    static const QRegularExpression x(QStringLiteral("Absolute upper-left X:\\s*(-?\\d+)"));
    static const QRegularExpression y(QStringLiteral("Absolute upper-left Y:\\s*(-?\\d+)"));
    const auto mx = x.match(out), my = y.match(out);
    if (!mx.hasMatch() || !my.hasMatch())
        return {INT_MIN, INT_MIN};
    return {mx.captured(1).toInt(), my.captured(1).toInt()};
}
