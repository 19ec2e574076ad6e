#include "Isolation.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

IsolatedEnvironment::IsolatedEnvironment() {
    QFile::setPermissions(runtime_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
    // Whatever the tests or the programs they start write for "the user" lands here.
    const QByteArray home = home_.path().toUtf8();
    qputenv("HOME", home);
    qputenv("XDG_CONFIG_HOME", home + "/config");
    qputenv("XDG_CACHE_HOME", home + "/cache");
    qputenv("XDG_DATA_HOME", home + "/data");
    // A test that wants a sound server starts its own and names it.
    for (const char* name : {"PULSE_SERVER", "PULSE_SINK", "PULSE_SOURCE", "PULSE_COOKIE"})
        qunsetenv(name);
    // Buses that are nowhere: nothing reaches the caller's login manager or desktop, and
    // nothing autolaunches a session bus through the display.
    const QByteArray nowhere = "unix:path=" + runtime_.path().toUtf8() + "/no-bus";
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", nowhere);
    qputenv("DBUS_SESSION_BUS_ADDRESS", nowhere);
}
