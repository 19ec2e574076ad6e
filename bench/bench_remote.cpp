// Remote commands under load: 1000 unrecognised commands from 4 senders at once, each command on
// a connection of its own as phonoquillatix-remote sends it. Measured against the recorder's
// window (shown, level meter running) and, as the peer, against a bare blocking server of the
// same protocol on a thread of its own. Counters: commands per second, the longest answer, and
// for the window how its 10 ms timer kept ticking meanwhile.
#include "platform/Application.h"
#include "platform/SystemParts.h"
#include "platform/posix/RemoteProtocol.h"
#include "window/MainWindow.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int Senders = 4;
constexpr int Commands = 1000;

struct Load {
    double seconds = 0;
    double longestAnswerMs = 0;
    int answered = 0;
};

// Sends the commands from `Senders` threads while `pump` keeps the receiving side going.
Load Send(const QString& path, const std::function<void()>& pump) {
    std::atomic<int> running{Senders};
    std::vector<double> longest(Senders, 0);
    std::vector<int> answered(Senders, 0);
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int s = 0; s < Senders; ++s) {
        threads.emplace_back([&, s] {
            for (int i = s; i < Commands; i += Senders) {
                const auto t0 = Clock::now();
                const platform::RemoteReply reply = platform::SendRemoteCommand(
                    path, core::MakeCopyDataRecord(QStringLiteral("Quorvax nothing %1").arg(i)));
                const double ms =
                    std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                longest[s] = std::max(longest[s], ms);
                if (reply.status == platform::RemoteReply::Status::Answered && reply.result == 0)
                    ++answered[s];
            }
            --running;
        });
    }
    while (running > 0)
        pump();
    for (auto& t : threads)
        t.join();
    Load load;
    load.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    load.longestAnswerMs = *std::max_element(longest.begin(), longest.end());
    for (int a : answered)
        load.answered += a;
    return load;
}

void Report(benchmark::State& state, const Load& load) {
    state.counters["commands"] = load.answered;
    state.counters["cmds_per_s"] = load.answered / load.seconds;
    state.counters["max_answer_ms"] = load.longestAnswerMs;
    if (load.answered != Commands)
        state.SkipWithError("not every command was answered");
}

void BM_RecorderWindow(benchmark::State& state) {
    QTemporaryDir folder;
    platform::SystemPlatform system;
    const QString path = folder.filePath(QStringLiteral("TFormQuorvax"));
    system.remote = platform::makeRemoteTransport(path);
    const UnitStart unit =
        UnitStartup(folder.filePath(QStringLiteral("phonoquillatix")), *system.files);
    MainWindow window(unit, system.view());
    window.setTerminateApplication([] {});
    window.show();
    for (int i = 0; i < 200 && !window.firstActivationDone(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    const auto* statusLine = window.findChild<StatusBar*>(QStringLiteral("statusLine"));
    std::vector<Clock::time_point> ticks;
    // A 10 ms timer on the window's thread shows how long the commands keep that thread busy.
    QTimer probe;
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, [&] { ticks.push_back(Clock::now()); });
    probe.start();
    for (auto _ : state) {
        ticks.clear();
        // As the program's own loop: sleep until something happens (the 10 ms probe at least).
        const Load load = Send(path, [] {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        });
        Report(state, load);
        double gap = 0;
        for (std::size_t i = 1; i < ticks.size(); ++i)
            gap = std::max(
                gap, std::chrono::duration<double, std::milli>(ticks[i] - ticks[i - 1]).count());
        state.counters["timer_ticks_per_s"] = ticks.size() / load.seconds;
        state.counters["longest_tick_gap_ms"] = gap;
        if (statusLine->message().isEmpty())
            state.SkipWithError("the window showed no command");
    }
}

// The peer: the least a server of this protocol can do, blocking, one connection at a time.
void BM_BareBlockingServer(benchmark::State& state) {
    QTemporaryDir folder;
    const QByteArray path = folder.filePath(QStringLiteral("bare")).toLocal8Bit();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, SOMAXCONN) != 0) {
        state.SkipWithError("cannot listen");
        return;
    }
    std::atomic<bool> stop{false};
    std::thread server([&] {
        while (!stop) {
            const int c = ::accept(listener, nullptr, nullptr);
            if (c < 0)
                continue;
            char head[12];
            if (::recv(c, head, sizeof head, MSG_WAITALL) == 12) {
                const core::Frame f = core::ReadFrame(head, sizeof head);
                std::uint32_t cb = 0;
                std::memcpy(&cb, head + 8, 4);
                std::vector<char> text(cb);
                if (f.status != core::FrameStatus::Refused &&
                    ::recv(c, text.data(), cb, MSG_WAITALL) == ssize_t(cb)) {
                    const QByteArray answer = core::EncodeAnswer(0);
                    ::send(c, answer.constData(), 4, MSG_NOSIGNAL);
                }
            }
            ::close(c);
        }
    });
    for (auto _ : state) {
        const Load load = Send(QString::fromLocal8Bit(path), [] { QThread::msleep(5); });
        Report(state, load);
    }
    stop = true;
    ::shutdown(listener, SHUT_RDWR);
    // Wake the accept with one last connection.
    const int poke = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ::connect(poke, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(poke);
    server.join();
    ::close(listener);
}

BENCHMARK(BM_RecorderWindow)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareBlockingServer)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    platform::InitializeApplication();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
