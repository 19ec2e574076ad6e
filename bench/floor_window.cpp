// The floors of the whole-program benchmarks: what any Qt window of the same kind costs.
//   floor_window window   a bare main window with a menu bar and a status bar
//   floor_window idle     the same with a progress bar, a 10 ms timer that sets it, and a bare
//                         capture of 4096-byte buffers (mono, 16 bits, 22050 Hz) from the
//                         default source whose peak the timer shows
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <thread>

namespace {

std::atomic<int> peak{0};
std::atomic<bool> running{true};

void capture() {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 22050, 1};
    pa_buffer_attr attr{};
    attr.maxlength = std::uint32_t(-1);
    attr.fragsize = 4096;
    int error = 0;
    pa_simple* in = pa_simple_new(nullptr, "floor window", PA_STREAM_RECORD, nullptr, "capture",
                                  &spec, nullptr, &attr, &error);
    if (!in) {
        std::fprintf(stderr, "floor_window: %s\n", pa_strerror(error));
        return;
    }
    std::int16_t buffer[2048];
    while (running && pa_simple_read(in, buffer, sizeof buffer, &error) == 0) {
        int p = 0;
        for (std::int16_t s : buffer)
            p = std::max(p, std::abs(int(s)));
        peak = p;
    }
    pa_simple_free(in);
}

} // namespace

int main(int argc, char** argv) {
    const bool idle = argc > 1 && !std::strcmp(argv[1], "idle");
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("floor"));
    window.menuBar()
        ->addMenu(QStringLiteral("&File"))
        ->addAction(QStringLiteral("&Quit"), &app, &QApplication::quit);
    window.menuBar()->addMenu(QStringLiteral("&Help"));
    window.statusBar()->showMessage(QStringLiteral("ready"));
    window.resize(340, 520);
    std::thread reader;
    QTimer timer;
    if (idle) {
        auto* bar = new QProgressBar;
        bar->setRange(0, 32768);
        bar->setTextVisible(false);
        window.setCentralWidget(bar);
        QObject::connect(&timer, &QTimer::timeout, [bar] {
            if (bar->value() != peak)
                bar->setValue(peak);
        });
        timer.start(10);
        reader = std::thread(capture);
    }
    window.show();
    const int code = QApplication::exec();
    running = false;
    if (reader.joinable())
        reader.detach(); // may sit in a read; the process ends with it
    return code;
}
