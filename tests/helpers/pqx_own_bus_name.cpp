// Claims a well-known name on the session bus named by DBUS_SESSION_BUS_ADDRESS and holds it
// until standard input closes, as a desktop's sound server holds its name.
//   pqx_own_bus_name NAME
// Prints "owned" once the name is ours; exits 1 when the bus or the name cannot be had.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSocketNotifier>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: pqx_own_bus_name NAME\n");
        return 2;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "no session bus: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    const QString name = QString::fromLocal8Bit(argv[1]);
    if (!bus.registerService(name)) {
        std::fprintf(stderr, "cannot own %s: %s\n", argv[1], qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("owned\n");
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            QCoreApplication::quit();
    });
    return QCoreApplication::exec();
}
