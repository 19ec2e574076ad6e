// One replay of a WAV file through the replay player, from open() to the notice of the play's
// end. The file is named by PQX_BENCH_WAV; PULSE_SERVER names the server (bench/replay.sh).
#include "platform/Sound.h"
#include "platform/SystemParts.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

static void BM_ReplayToTheEnd(benchmark::State& state) {
    const QString file = qEnvironmentVariable("PQX_BENCH_WAV");
    auto device = platform::makeSoundSystem()->createPlayer();
    bool ended = false;
    QObject::connect(device.get(), &platform::Player::finished, [&] { ended = true; });
    QObject::connect(device.get(), &platform::Player::openFailed, [&] { ended = true; });
    device->setFileName(file);
    for (auto _ : state) {
        ended = false;
        device->open();
        device->play();
        while (!ended)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        device->close();
    }
}
BENCHMARK(BM_ReplayToTheEnd)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
