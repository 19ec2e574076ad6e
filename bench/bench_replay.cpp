// One replay of a WAV file through the replay player, from Open to the notice of the play's
// end. The file is named by PQX_BENCH_WAV; PULSE_SERVER names the server (bench/replay.sh).
#include "platform/Sound.h"
#include "platform/SystemParts.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

static void BM_ReplayToTheEnd(benchmark::State& state) {
    const QString file = qEnvironmentVariable("PQX_BENCH_WAV");
    auto device = platform::makeSoundSystem()->createReplayDevice();
    int notices = 0;
    device->OnNotify = [&](QObject*) { ++notices; };
    device->setFileName(file);
    for (auto _ : state) {
        notices = 0;
        device->Open();
        device->Play();
        while (notices == 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        device->Close();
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
