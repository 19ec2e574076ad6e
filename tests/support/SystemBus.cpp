#include "SystemBus.h"

#include <QDBusConnection>
#include <QFile>
#include <QThread>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

LoginManagerStandIn::~LoginManagerStandIn() {
    for (const Call& c : calls)
        if (c.readEnd >= 0)
            ::close(c.readEnd);
}

QDBusUnixFileDescriptor LoginManagerStandIn::Inhibit(const QString& what, const QString& who,
                                                     const QString& why, const QString& mode) {
    int fds[2] = {-1, -1};
    // Without a pipe the caller gets an invalid descriptor and the call is not recorded. O_CLOEXEC
    // keeps programs started later from inheriting an end and so holding the lock open.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {};
    calls.push_back({what, who, why, mode, fds[0]});
    // Our own write end must be closed after the copy is made, or held() would stay true for ever.
    QDBusUnixFileDescriptor handed(fds[1]); // duplicates
    ::close(fds[1]);
    return handed;
}

bool LoginManagerStandIn::held(size_t i) const {
    if (i >= calls.size())
        return false;
    // With a timeout of 0 poll() only looks: 0 means no event, so the lock is held, and a hang-up
    // gives 1. An index without a call counts as not held.
    pollfd p{calls[i].readEnd, POLLIN, 0};
    // Once every copy of the handed-out end is closed, our end reports a hang-up.
    return ::poll(&p, 1, 0) == 0;
}

PrivateSystemBus::PrivateSystemBus() {
    const QString socket = dir_.filePath(QStringLiteral("system_bus_socket"));
    const QString config = dir_.filePath(QStringLiteral("system.conf"));
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly))
        return;
    f.write(
        QStringLiteral(
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
            "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>system</type><listen>unix:path=%1</listen>"
            "<auth>EXTERNAL</auth><policy context=\"default\">"
            "<allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
            "<allow receive_sender=\"*\"/></policy></busconfig>\n")
            .arg(socket)
            .toUtf8());
    f.close();
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                   QStringLiteral("--nopidfile")});
    if (!daemon_.waitForStarted(5000))
        return;
    // Waits up to 2.5 s for the socket, in 50 steps of 50 ms.
    for (int i = 0; i < 50 && !QFile::exists(socket); ++i)
        QThread::msleep(50);
    const QString address = QStringLiteral("unix:path=") + socket;
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());
    QDBusConnection standIn =
        QDBusConnection::connectToBus(address, QStringLiteral("login-stand-in"));
    // The object is registered before the name is taken, so whoever sees the name on the bus can
    // already call it.
    running_ = standIn.isConnected() &&
               standIn.registerObject(QStringLiteral("/org/freedesktop/login1"), &loginManager,
                                      QDBusConnection::ExportAllSlots) &&
               standIn.registerService(QStringLiteral("org.freedesktop.login1"));
}

PrivateSystemBus::~PrivateSystemBus() {
    // Disconnects while the daemon still runs and loginManager, a member, still exists.
    QDBusConnection::disconnectFromBus(QStringLiteral("login-stand-in"));
    daemon_.terminate();
    if (!daemon_.waitForFinished(3000))
        daemon_.kill();
}
