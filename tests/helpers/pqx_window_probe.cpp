// Shows the main window as the program does, in the window system the environment names, and
// after MS milliseconds prints what a user would see, then closes it:
//   pqx_window_probe PROGRAM_FOLDER MS
// prints "caption=...", "active=0|1", "buffers=N" (meter levels that reached the window).
#include "platform/Platform.h"
#include "window/MainWindow.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: pqx_window_probe PROGRAM_FOLDER MS\n");
        return 2;
    }
    platform::SystemPlatform system;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const UnitStart unit = UnitStartup(folder + QStringLiteral("/phonoquillatix"), *system.files);
    QApplication app(argc, argv);
    MainWindow form(unit, system.view());
    int buffers = 0;
    QObject::connect(&form.LevelMeter().capture(), &platform::MeterCapture::levelMeasured,
                     [&](int) { ++buffers; });
    form.setTerminateApplication([] {});
    form.show();
    QTimer::singleShot(std::atoi(argv[2]), &app, [&] {
        std::printf("caption=%s\nactive=%d\nbuffers=%d\n", qPrintable(form.windowTitle()),
                    form.isActiveWindow() ? 1 : 0, buffers);
        std::fflush(stdout);
        form.close();
        app.quit();
    });
    return QApplication::exec();
}
