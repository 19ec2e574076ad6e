// Helper of bench/meter.sh. Every time it prints is CLOCK_MONOTONIC in nanoseconds, so that the
// lines of several processes can be set side by side.
//   meter_probe tones N     plays N tones (300 ms, 1 kHz, half scale) one second apart into the
//                           default sink; prints "tone <ns>" as each tone's first sample goes out
//   meter_probe bare        a bare client reading 4096-byte buffers (mono, 16 bits, 22050 Hz);
//                           prints "loud <ns>" for the first buffer of each loud stretch
//   meter_probe recorder    the recorder's window with its meter running; prints "loud <ns>"
//                           each time the bar leaves 0
//   meter_probe window      a bare window: one progress bar set by a 10 ms timer
#include "platform/Application.h"
#include "platform/Platform.h"
#include "window/MainWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <vector>

namespace {

long long nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

void stamp(const char* what) {
    std::printf("%s %lld\n", what, nowNs());
    std::fflush(stdout);
}

// The quietest level either meter can show: the bar's first step.
constexpr int LoudPeak = 184;

int tones(int count) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 44100, 1};
    pa_buffer_attr attr{};
    attr.maxlength = std::uint32_t(-1);
    attr.tlength = 441 * 2; // 10 ms: a tone leaves soon after it is written
    attr.prebuf = std::uint32_t(-1);
    attr.minreq = std::uint32_t(-1);
    attr.fragsize = std::uint32_t(-1);
    int error = 0;
    pa_simple* out = pa_simple_new(nullptr, "meter bench", PA_STREAM_PLAYBACK, nullptr, "tones",
                                   &spec, nullptr, &attr, &error);
    if (!out) {
        std::fprintf(stderr, "tones: %s\n", pa_strerror(error));
        return 1;
    }
    constexpr int Chunk = 220; // 5 ms
    std::vector<std::int16_t> buffer(Chunk);
    long long phase = 0;
    auto play = [&](int ms, bool tone) {
        for (int written = 0; written < ms * 44100 / 1000; written += Chunk) {
            for (int i = 0; i < Chunk; ++i, ++phase)
                buffer[std::size_t(i)] =
                    tone ? std::int16_t(16384 * std::sin(2 * M_PI * 1000 * double(phase) / 44100))
                         : 0;
            if (tone && written == 0)
                stamp("tone");
            pa_simple_write(out, buffer.data(), buffer.size() * 2, &error);
        }
    };
    play(1500, false);
    for (int i = 0; i < count; ++i) {
        play(300, true);
        play(700, false);
    }
    pa_simple_drain(out, &error);
    pa_simple_free(out);
    return 0;
}

int bare() {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 22050, 1};
    pa_buffer_attr attr{};
    attr.maxlength = std::uint32_t(-1);
    attr.fragsize = 4096;
    int error = 0;
    pa_simple* in = pa_simple_new(nullptr, "meter bench", PA_STREAM_RECORD, nullptr, "bare", &spec,
                                  nullptr, &attr, &error);
    if (!in) {
        std::fprintf(stderr, "bare: %s\n", pa_strerror(error));
        return 1;
    }
    std::int16_t buffer[2048];
    bool loud = false;
    while (pa_simple_read(in, buffer, sizeof buffer, &error) == 0) {
        int peak = 0;
        for (std::int16_t s : buffer)
            peak = std::max(peak, std::abs(int(s)));
        if (peak >= LoudPeak && !loud)
            stamp("loud");
        loud = peak >= LoudPeak;
    }
    pa_simple_free(in);
    return 0;
}

int recorderWindow(int argc, char** argv) {
    platform::SystemPlatform system;
    QTemporaryDir folder;
    const UnitStart unit = UnitStartup(folder.filePath("phonoquillatix"), *system.files);
    QApplication app(argc, argv);
    platform::InitializeApplication();
    MainWindow form(unit, system.view());
    form.setTerminateApplication([] { QCoreApplication::exit(0); });
    const auto* levelBar = form.findChild<QProgressBar*>(QStringLiteral("levelBar"));
    QObject::connect(levelBar, &QProgressBar::valueChanged, [last = 0](int v) mutable {
        if (v > 0 && last == 0)
            stamp("loud");
        last = v;
    });
    // The meter starts with the window's first activation, as in the program; without a
    // window manager that activates it, run that work directly.
    form.show();
    form.activateWindow();
    QElapsedTimer waited;
    waited.start();
    while (!form.firstActivationDone() && waited.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!form.firstActivationDone()) {
        // No window manager activated it: the activation it would have sent.
        QEvent activate(QEvent::WindowActivate);
        QCoreApplication::sendEvent(&form, &activate);
    }
    if (!form.LevelMeter().capturing()) {
        std::fprintf(stderr, "recorder: the meter did not start\n");
        return 1;
    }
    return QApplication::exec();
}

int window(int argc, char** argv) {
    QApplication app(argc, argv);
    platform::InitializeApplication();
    QWidget w;
    w.resize(339, 501);
    QProgressBar bar(&w);
    bar.setGeometry(20, 380, 297, 17);
    bar.setRange(0, 100);
    bar.setTextVisible(false);
    int level = 0; // silence
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] { bar.setValue(level); });
    timer.start();
    w.show();
    return QApplication::exec();
}

} // namespace

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "";
    if (!std::strcmp(mode, "tones"))
        return tones(argc > 2 ? std::atoi(argv[2]) : 20);
    if (!std::strcmp(mode, "bare"))
        return bare();
    if (!std::strcmp(mode, "recorder"))
        return recorderWindow(argc, argv);
    if (!std::strcmp(mode, "window"))
        return window(argc, argv);
    std::fprintf(stderr, "usage: meter_probe tones [N] | bare | recorder | window\n");
    return 2;
}
