// Records the default source into a WAV file with the program's recording device, for tests and
// benchmarks that need the recorder in a process of its own (to kill it, to limit its file
// size, to measure it).
//   pqx_record FILE CHANNELS RATE BITS SECONDS [DATA_LIMIT_BYTES [EXIT_MS]]
// SECONDS (may be fractional) 0 records until killed; DATA_LIMIT_BYTES is the sound per file of
// the take's series (0: none). With EXIT_MS, the take ends at SECONDS as the program's STOP ends
// it, and the process ends by exit() EXIT_MS ms later, while that STOP may still be completing.
// Prints "recording" once started, "failed: CAUSE", "part FILE" and "limit: CAUSE" as the device
// reports them, "saved BYTES", the time STOP took and the take's length
// from RECORD to STOP at the end.
#include "core/WavHeader.h"
#include "platform/Errors.h"
#include "platform/SystemParts.h"
#include "platform/pulse/PulseRecordingDevice.h"
#include "window/MainWindow.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 6) {
        std::fprintf(stderr, "usage: pqx_record FILE CHANNELS RATE BITS SECONDS [LIMIT]\n");
        return 2;
    }
    // A file-size limit shows up as a failed write, as a full disk does.
    std::signal(SIGXFSZ, SIG_IGN);
    const QString file = QString::fromLocal8Bit(argv[1]);
    const double seconds = std::atof(argv[5]);
    const std::uint64_t limit = argc > 6 && std::strtoull(argv[6], nullptr, 10) > 0
                                    ? std::strtoull(argv[6], nullptr, 10)
                                    : UINT64_MAX;
    const int exitMs = argc > 7 ? std::atoi(argv[7]) : -1;
    auto files = platform::makeFiles();
    platform::PulseRecordingDevice device(limit);
    QElapsedTimer take;
    const auto finish = [&] {
        if (!device.isOpen())
            return;
        const double takeMs = take.nsecsElapsed() / 1e6;
        auto* stopping = new QElapsedTimer;
        stopping->start();
        // As the program's STOP: the file is complete once finished() says so.
        QObject::connect(&device, &platform::RecordingDevice::finished, [&, stopping, takeMs] {
            std::printf("saved %llu\nstop-to-saved-ms %.3f\ntake-ms %.3f\n",
                        static_cast<unsigned long long>(device.dataBytes()),
                        stopping->nsecsElapsed() / 1e6, takeMs);
            std::fflush(stdout);
            delete stopping;
            app.quit();
        });
        device.finish();
    };
    QObject::connect(&device, &platform::RecordingDevice::recordingFailed, [](const QString& c) {
        std::printf("failed: %s\n", c.toLocal8Bit().constData());
        std::fflush(stdout);
    });
    QObject::connect(&device, &platform::RecordingDevice::recordingEnded, [](const QString& c) {
        std::printf("failed: %s\n", c.toLocal8Bit().constData());
        std::fflush(stdout);
    });
    QObject::connect(&device, &platform::RecordingDevice::continuedInto,
                     [](const QString& part, const platform::FileIdentity&) {
                         std::printf("part %s\n", part.toLocal8Bit().constData());
                         std::fflush(stdout);
                     });
    QObject::connect(&device, &platform::RecordingDevice::sizeLimitReached,
                     [&](const QString& cause) {
                         std::printf("limit: %s\n", cause.toLocal8Bit().constData());
                         finish();
                     });
    try {
        files->writeFile(file, core::WavHeaderBytes(std::uint16_t(std::atoi(argv[2])),
                                                    std::uint16_t(std::atoi(argv[4])),
                                                    std::atoi(argv[3])));
        device.setFileName(file);
        device.open();
        take.start();
        device.startRecording();
    } catch (const platform::Error& e) {
        std::printf("error: %s\n", e.text().toLocal8Bit().constData());
        return 1;
    }
    std::printf("recording\n");
    std::fflush(stdout);
    if (seconds > 0 && exitMs >= 0) {
        QTimer::singleShot(int(seconds * 1000), Qt::PreciseTimer, [&] {
            device.finish();
            std::this_thread::sleep_for(std::chrono::milliseconds(exitMs));
            std::printf("exiting\n");
            std::fflush(stdout);
            std::exit(0);
        });
    } else if (seconds > 0) {
        QTimer::singleShot(int(seconds * 1000), Qt::PreciseTimer, finish);
    }
    return app.exec();
}
