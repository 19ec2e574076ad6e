// Takes measured against the clock on a real sound server: the format and the tone arrive
// without gaps, a busy window loses nothing, and STOP keeps everything up to its moment.
#include "platform/pulse/PulseCapture.h"
#include "platform/pulse/PulseRecordingDevice.h"
#include "support/Signal.h"
#include "support/SoundServer.h"
#include "support/TakeServer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace {

// Starts a reference capture of the default source (8 kHz mono, raw) into `file` and waits until
// it has its first fifth of a second: what the source itself delivered, to tell a gap of the
// source (a starved player on a busy machine) from one of the take.
bool StartReferenceCapture(QProcess& pacat, const QProcessEnvironment& server,
                           const QString& file) {
    pacat.setProcessEnvironment(server);
    pacat.setStandardOutputFile(file);
    pacat.start(QStringLiteral("pacat"), {"--record", "--raw", "--channels=1", "--rate=8000",
                                          "--format=s16le", "--latency-msec=20"});
    return pacat.waitForStarted(5000) &&
           PumpUntil([&] { return QFileInfo(file).size() > 8000 * 2 / 5; }, 5000);
}

TEST_F(Recording, ToneIsRecordedInTheChosenFormatWithoutGaps) {
    struct Case {
        int stereo, frequency, bits;
        int channels, rate, bitsPerSample;
    } cases[] = {{0, 0, 0, 1, 8000, 8}, {1, 3, 1, 2, 44100, 16}};
    auto player = playTone();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const QString name = QStringLiteral("tone%1").arg(c.rate);
        auto w = window(name);
        selectFormat(*w, c.stereo, c.frequency, c.bits);
        EXPECT_EQ(buttons(*w), Idle);

        // A reference capture of the same source, from before RECORD to after STOP, shows
        // whether the source itself had a gap (a starved player on a busy machine).
        const QString reference = env.path(name + QStringLiteral("-reference.raw"));
        auto referenceBytes = [&] { return QFileInfo(reference).size(); };
        QProcess pacat;
        ASSERT_TRUE(StartReferenceCapture(pacat, server_->environment(), reference));
        QElapsedTimer clock;
        clock.start();
        // The take's sound begins once the server's side is open, which a loaded machine delays
        // by a good part of a second.
        qint64 started = -1, referenceAtRecord = 0;
        QObject::connect(w->TakeDevice(), &platform::RecordingDevice::opened, [&] {
            started = clock.elapsed();
            referenceAtRecord = referenceBytes();
        });
        w->Click(ui(w).recordButton);
        EXPECT_EQ(buttons(*w), Running);
        EXPECT_EQ(ui(w).recordButton->text(), QStringLiteral("RECORDING..."));
        EXPECT_TRUE(ui(w).recordButton->font().italic() && ui(w).recordButton->font().bold());
        EXPECT_TRUE(ui(w).blinkTimer->isActive());
        // The note names the take's very file and its format.
        EXPECT_EQ(
            env.files->readFile(ownJournal(env)),
            takeNoteFor(target(name), core::WavHeaderBytes(c.channels, c.bitsPerSample, c.rate)));
        // A take of three seconds: its length is the subject, not a wait.
        PumpEvents(3000);
        ASSERT_GE(started, 0) << "the take did not open";
        const qint64 stopped = clock.elapsed();
        const qint64 referenceAtStop = referenceBytes();
        ASSERT_TRUE(ClickStopAndWait(*w));
        const qint64 atStop = referenceBytes();
        EXPECT_TRUE(PumpUntil([&] { return referenceBytes() > atStop + 8000 * 2 / 5; }, 5000));
        pacat.terminate();
        pacat.waitForFinished(5000);

        EXPECT_EQ(buttons(*w), AfterStop);
        EXPECT_EQ(ui(w).recordButton->text(), QStringLiteral("RECORD"));
        EXPECT_TRUE(ui(w).recordButton->font().bold());
        EXPECT_FALSE(ui(w).recordButton->font().italic());
        EXPECT_EQ(ui(w).recordButton->palette().color(QPalette::ButtonText),
                  QApplication::palette().color(QPalette::WindowText));
        EXPECT_FALSE(ui(w).blinkTimer->isActive());
        EXPECT_FALSE(env.files->fileExists(ownJournal(env)));
        EXPECT_TRUE(env.dialogs.calls.empty());

        const Wav wav = readWav(target(name));
        expectConsistent(wav);
        EXPECT_EQ(wav.format.channels, c.channels);
        EXPECT_EQ(wav.format.sampleRate, std::uint32_t(c.rate));
        EXPECT_EQ(wav.format.bitsPerSample, c.bitsPerSample);
        // The take holds the time from its opening to STOP. A server on a busy machine may deliver
        // less sound than that (PipeWire does); the reference capture then shows how much it
        // delivered, and the take must hold that.
        const double expected = (stopped - started) / 1000.0;
        const double delivered = double(referenceAtStop - referenceAtRecord) / (8000 * 2);
        EXPECT_TRUE(std::abs(wav.seconds() - expected) <= expected * 0.05 ||
                    std::abs(wav.seconds() - delivered) <= expected * 0.05)
            << "take " << wav.seconds() << " s, from its opening to STOP " << expected
            << " s, the server delivered " << delivered << " s";
        EXPECT_NEAR(zeroCrossingFrequency(wav.left, c.rate), 1000, 20);
        // Silence inside the tone that the recorder did not make: the source's own gaps, which
        // the reference shows at the same length; and on PipeWire whole 256-frame blocks of
        // silence (5.3 ms at its 48 kHz) that it now and then hands one capture stream in place
        // of sound, each stream its own, while the recorder counted no dropout. Any other
        // silence is a gap of the recorder's (a lost write or fragment is 64 KiB or 100 ms).
        std::vector<double> referenceSound;
        {
            QFile f(reference);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            const QByteArray raw = f.readAll();
            for (qsizetype i = 0; i + 1 < raw.size(); i += 2)
                referenceSound.push_back(qFromLittleEndian<std::int16_t>(raw.constData() + i) /
                                         32768.0);
        }
        const std::vector<double> sourceGaps = silentRuns(referenceSound, 8000, 0.001);
        const double block = 256.0 / 48000;
        for (double run : silentRuns(wav.left, c.rate, 0.004)) {
            const bool inSource = std::ranges::any_of(
                sourceGaps, [&](double gap) { return std::abs(gap - run) < 0.0015; });
            const double blocks = run / block;
            const bool serverBlocks = SoundServer::kind() == SoundServer::Kind::PipeWire &&
                                      w->TakeDevice()->dropouts() == 0 && blocks < 3.5 &&
                                      std::abs(blocks - std::round(blocks)) * block < 0.0006;
            EXPECT_TRUE(inSource || serverBlocks)
                << "a gap of " << run * 1000 << " ms inside the tone";
            std::printf("%.1f ms of silence inside the tone: %s\n", run * 1000,
                        inSource       ? "the source's"
                        : serverBlocks ? "the server's"
                                       : "the recorder's");
        }
        EXPECT_NEAR(soxSeconds(target(name)), wav.seconds(), 0.01);
    }
    stopPlaying(player);
}

TEST_F(Recording, BusyWindowLosesNoSound) {
    auto w = window();
    QElapsedTimer clock;
    clock.start();
    // The take's sound begins once the server's side is open, which a loaded machine delays.
    qint64 clicked = -1;
    QObject::connect(w->TakeDevice(), &platform::RecordingDevice::opened,
                     [&] { clicked = clock.elapsed(); });
    w->Click(ui(w).recordButton);
    ASSERT_TRUE(PumpUntil([&] { return clicked >= 0; }, 5000));
    QThread::msleep(2500); // a handler that keeps the window busy: the subject, not a wait
    // The sound of the busy time reaches the file meanwhile, on the device's own threads.
    EXPECT_TRUE(PumpUntil([&] { return w->TakeDevice()->dataBytes() >= 44100 * 4 * 5 / 2; }, 3000));
    const qint64 stopping = clock.elapsed();
    w->Click(ui(w).stopButton);
    const qint64 stopped = clock.elapsed();
    ASSERT_TRUE(PumpUntil([&] { return !w->TakeFinishing(); }, 5000));
    const Wav wav = readWav(target());
    expectConsistent(wav);
    EXPECT_EQ(w->TakeDevice()->dropouts(), 0u);
    EXPECT_LE(wav.seconds(), stopped / 1000.0 + 0.01) << "more than from RECORD to STOP";
    const double busy = (stopping - clicked) / 1000.0;
    EXPECT_GE(wav.seconds(), busy * 0.95) << "sound of the busy time was lost";
}

// A source fed through a pipe at the pace of the clock, each frame carrying its own number (mod
// 65536): the pipe is the source's clock, so a take shows exactly which frames it holds.
class PacedPipeSource {
  public:
    PacedPipeSource(SoundServer& server, int rate) : rate_(rate) {
        path_ = dir_.filePath(QStringLiteral("pipe"));
        module_ =
            server
                .pactl({"load-module", "module-pipe-source", "source_name=paced", "file=" + path_,
                        "format=s16le", QStringLiteral("rate=%1").arg(rate), "channels=1"})
                .trimmed();
        server.pactl({"set-default-source", "paced"});
    }
    ~PacedPipeSource() { stop(); }
    bool start() {
        // Non-blocking, so that a server that stops reading cannot hold the writer forever.
        fd_ = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd_ < 0)
            return false;
        thread_ = std::thread([this] { run(); });
        return true;
    }
    void stop() {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    // Frames the server has taken from the pipe so far: those written less those still in it.
    std::uint64_t taken() const {
        const std::uint64_t all = written_;
        int waiting = 0;
        if (::ioctl(fd_, FIONREAD, &waiting) != 0)
            waiting = 0;
        return all - std::min<std::uint64_t>(all, std::uint64_t(waiting) / 2);
    }
    QString module() const { return module_; }

  private:
    // Blocks of 5 ms, each written when the clock has reached it, never ahead of it.
    void run() {
        const std::uint64_t block = std::uint64_t(rate_) / 200;
        const auto begun = std::chrono::steady_clock::now();
        std::vector<std::int16_t> samples(block);
        while (running_) {
            const std::uint64_t n = written_;
            for (std::uint64_t i = 0; i < block; ++i)
                samples[i] = std::int16_t(std::uint16_t((n + i) & 0xFFFF));
            std::this_thread::sleep_until(
                begun + std::chrono::microseconds((n + block) * 1000000 / std::uint64_t(rate_)));
            // A block goes into the pipe whole (it is far below the pipe's atomic size) or not at
            // all while the pipe is full.
            ssize_t done = -1;
            while (running_ && (done = ::write(fd_, samples.data(), block * 2)) < 0 &&
                   errno == EAGAIN)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (done != ssize_t(block * 2))
                return;
            written_ = n + block;
        }
    }
    int rate_;
    QTemporaryDir dir_;
    QString path_, module_;
    int fd_ = -1;
    std::thread thread_;
    std::atomic<bool> running_{true};
    std::atomic<std::uint64_t> written_{0};
};

// Everything the source delivered from RECORD to STOP is in the file, without a gap, and nothing
// after, wherever STOP falls in the server's fragments. The moment is measured on the source's
// own clock, not the wall clock, so a loaded machine that delivers late is no loss.
TEST_F(Recording, StopKeepsEverythingUpToTheMoment) {
    const QString file = env.path(QStringLiteral("lengths.wav"));
    if (SoundServer::kind() == SoundServer::Kind::PipeWire) {
        // PipeWire's pipe source runs on the graph's clock, fills in silence and drops blocks,
        // so it cannot tell the moment. Held here only what load cannot upset: the take never
        // holds more than the wall clock since RECORD. The PulseAudio run holds the moment.
        std::vector<long> shortMs;
        for (int i = 0; i < 10; ++i) {
            DeviceTake take(file, 2, 16);
            ASSERT_TRUE(take.open());
            QElapsedTimer sinceRecord, clock;
            sinceRecord.start();
            take.device.startRecording();
            // The moments count from the take's first sound on the disk: a loaded machine may
            // start the capture late.
            ASSERT_TRUE(PumpUntil([&] { return take.device.dataBytes() > 0; }, 5000));
            clock.start();
            const qint64 length = 260 + 23 * i;
            PumpUntil([&] { return clock.elapsed() >= length; }, 5000);
            const double wall = double(sinceRecord.elapsed()) / 1000.0;
            EXPECT_TRUE(FinishAndWait(take.device));
            const Wav wav = readWav(file);
            expectConsistent(wav);
            EXPECT_LE(wav.seconds(), wall + 0.002) << "stop after " << length << " ms";
            EXPECT_GT(wav.seconds(), 0.1) << "stop after " << length << " ms";
            shortMs.push_back(std::lround((wall - wav.seconds()) * 1000));
        }
        std::printf("ms of wall time from RECORD to STOP not in the take:");
        for (long v : shortMs)
            std::printf(" %ld", v);
        std::printf("\n");
        return;
    }
    serverSpoiled(); // its default source changes
    const int rate = 44100;
    PacedPipeSource source(*server_, rate);
    ASSERT_FALSE(source.module().isEmpty());
    ASSERT_TRUE(source.start());
    std::vector<long long> offsets;
    for (int i = 0; i < 10; ++i) {
        DeviceTake take(file, 1, 16, rate);
        ASSERT_TRUE(take.open());
        take.device.startRecording();
        // The moments count from the take's first sound on the disk: a loaded machine may start
        // the capture late.
        ASSERT_TRUE(PumpUntil([&] { return take.device.dataBytes() > 0; }, 5000));
        QElapsedTimer clock;
        clock.start();
        // Moments spread over more than one fragment, none a multiple of it.
        const qint64 length = 260 + 23 * i;
        PumpUntil([&] { return clock.elapsed() >= length; }, 5000);
        // Counted right before STOP takes its moment: a count the machine interrupted is
        // taken again.
        std::uint64_t atStop = 0;
        for (int attempt = 0; attempt < 20; ++attempt) {
            QElapsedTimer counting;
            counting.start();
            atStop = source.taken();
            if (counting.nsecsElapsed() < 1000000)
                break;
        }
        EXPECT_TRUE(FinishAndWait(take.device));
        const Wav wav = readWav(file);
        expectConsistent(wav);
        ASSERT_GT(wav.left.size(), std::size_t(rate / 10)) << "stop after " << length << " ms";
        auto number = [&](std::size_t k) {
            return std::uint16_t(std::int16_t(std::lround(wav.left[k] * 32768)));
        };
        std::size_t gaps = 0;
        for (std::size_t k = 1; k < wav.left.size(); ++k)
            gaps += number(k) != std::uint16_t(number(k - 1) + 1);
        EXPECT_EQ(gaps, 0u) << "stop after " << length << " ms";
        // The last frame kept, against the last one the server had taken at STOP. The device
        // finds its moment on the stream's clock, which a busy machine blurs (seen: 20 ms); a
        // fragment lost or added at STOP is 100 ms.
        const long long offset =
            std::int16_t(std::uint16_t(number(wav.left.size() - 1) - std::uint16_t(atStop - 1)));
        offsets.push_back(offset);
        EXPECT_LE(std::abs(offset), rate * 25 / 1000) << "stop after " << length << " ms";
    }
    std::printf("last frame kept minus the last the server had taken at STOP:");
    for (long long o : offsets)
        std::printf(" %lld", o);
    std::printf("\n");
}

// On a loaded machine the server hands the last fragments over late, a good while after STOP;
// STOP waits for them on the stream's own clock, so the take still holds what the source
// delivered up to the moment. A capture beside it shows how much that was.
TEST_F(Recording, StopUnderLoadKeepsTheSoundUpToTheMoment) {
    struct BusyLoops {
        std::vector<std::unique_ptr<QProcess>> loops;
        ~BusyLoops() {
            for (auto& p : loops) {
                p->kill();
                p->waitForFinished(3000);
            }
        }
    } busy;
    for (int i = 0; i < 2; ++i) {
        auto p = std::make_unique<QProcess>();
        p->setStandardOutputFile(QProcess::nullDevice());
        p->start(QStringLiteral("yes"), {});
        ASSERT_TRUE(p->waitForStarted(5000));
        busy.loops.push_back(std::move(p));
    }
    auto player = playTone();
    const QString file = env.path(QStringLiteral("loaded.wav"));
    const QString reference = env.path(QStringLiteral("loaded-reference.raw"));
    const auto referenceBytes = [&] { return QFileInfo(reference).size(); };
    QProcess pacat;
    ASSERT_TRUE(StartReferenceCapture(pacat, server_->environment(), reference));
    std::vector<std::string> figures;
    for (int i = 0; i < 3; ++i) {
        DeviceTake take(file, 2, 16);
        ASSERT_TRUE(take.open());
        QElapsedTimer clock;
        clock.start();
        const qint64 referenceAtRecord = referenceBytes();
        take.device.startRecording();
        // A take of three seconds and a bit: its length is the subject, not a wait.
        PumpUntil([&] { return clock.elapsed() >= 3000 + 37 * i; }, 10000);
        const double wall = clock.elapsed() / 1000.0;
        const qint64 referenceAtStop = referenceBytes();
        EXPECT_TRUE(FinishAndWait(take.device));
        const Wav wav = readWav(file);
        expectConsistent(wav);
        const double delivered = double(referenceAtStop - referenceAtRecord) / (8000 * 2);
        figures.push_back(std::to_string(wav.seconds()) + "/" + std::to_string(wall) + "/" +
                          std::to_string(delivered));
        // The stream starts a moment after RECORD; a fragment lost at STOP is a quarter second.
        EXPECT_GE(wav.seconds(), std::min(wall, delivered) - 0.1)
            << "take " << wav.seconds() << " s, from RECORD to STOP " << wall
            << " s, the server delivered " << delivered << " s";
        // A null sink's monitor may run a little ahead of the clock; a fragment more is 0.25 s.
        EXPECT_LE(wav.seconds(), std::max(wall, delivered) + 0.1) << "sound past STOP was kept";
        EXPECT_NEAR(zeroCrossingFrequency(wav.left, 44100), 1000, 20);
    }
    pacat.terminate();
    pacat.waitForFinished(5000);
    stopPlaying(player);
    std::printf("under load, take/RECORD to STOP/delivered, s:");
    for (const std::string& f : figures)
        std::printf(" %s", f.c_str());
    std::printf("\n");
}

// Full-scale samples are counted as they arrive; a tone at half scale has none.
TEST_F(Recording, FullScaleSamplesAreCountedAsClipped) {
    // Written here: a synthesiser's square wave is band-limited, with headroom.
    const QString square = env.path(QStringLiteral("square.wav"));
    {
        const int frames = 44100 * 20;
        QByteArray sound = core::WavHeaderBytes(1, 16, 44100);
        const auto le32 = [&](int at, std::uint32_t v) {
            for (int b = 0; b < 4; ++b)
                sound[at + b] = char(v >> (8 * b) & 0xFF);
        };
        le32(4, 36 + 2 * frames);
        le32(40, 2 * frames);
        for (int i = 0; i < frames; ++i) {
            const std::int16_t v = i % 100 < 50 ? 32767 : -32768; // 441 Hz
            sound.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF));
        }
        env.files->writeFile(square, sound);
    }
    const struct {
        const char* what;
        QString file;
        bool clips;
    } cases[] = {{"a full-scale square wave", square, true}, {"a half-scale tone", tone(), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto player = std::make_unique<QProcess>();
        player->setProcessEnvironment(server_->environment());
        player->start(QStringLiteral("paplay"), {QStringLiteral("--latency-msec=300"), c.file});
        ASSERT_TRUE(player->waitForStarted(5000));
        ASSERT_TRUE(server_->waitForSound(5000));
        const QString file = env.path(QStringLiteral("clipped.wav"));
        DeviceTake take(file, 1, 16);
        ASSERT_TRUE(take.open());
        take.device.startRecording();
        PumpUntil([&] { return secondsOnDisk(file, 44100 * 2) > 1.0; }, 5000);
        const std::uint64_t clipped = take.device.clippedSamples();
        EXPECT_TRUE(FinishAndWait(take.device));
        stopPlaying(player);
        std::printf("%s: %llu samples clipped\n", c.what, (unsigned long long)clipped);
        if (c.clips) // at least one sample of every period in the second taken
            EXPECT_GT(clipped, 441u);
        else
            EXPECT_EQ(clipped, 0u);
    }
}

// Only the two ends of the scale count as clipped, in both sample formats, however long the
// piece: the count is kept in short runs, and a piece of 70000 clipped samples spans three.
TEST(FullScale, OnlyTheEndsOfTheScaleAreCounted) {
    const auto le16 = [](std::initializer_list<int> values) {
        std::vector<unsigned char> bytes;
        for (int v : values) {
            bytes.push_back(static_cast<unsigned char>(v & 0xFF));
            bytes.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
        }
        return bytes;
    };
    const std::vector<unsigned char> sixteen =
        le16({32767, -32768, 32766, -32767, 0, -1, 1, 32767});
    EXPECT_EQ(platform::countFullScale(sixteen.data(), sixteen.size(), false), 3u);
    // An odd byte at the end is no sample.
    EXPECT_EQ(platform::countFullScale(sixteen.data(), 3, false), 1u);
    const std::vector<unsigned char> eight = {0, 255, 1, 254, 128, 127, 0};
    EXPECT_EQ(platform::countFullScale(eight.data(), eight.size(), true), 3u);
    std::vector<unsigned char> loud(2 * 70000);
    for (std::size_t i = 0; i < loud.size(); i += 2) {
        loud[i] = 0xFF;
        loud[i + 1] = 0x7F;
    }
    EXPECT_EQ(platform::countFullScale(loud.data(), loud.size(), false), 70000u);
    std::vector<unsigned char> loud8(70000, 0xFF);
    EXPECT_EQ(platform::countFullScale(loud8.data(), loud8.size(), true), 70000u);
}

// A writer that falls behind loses sound from the ring: the take counts one dropout and says
// so, and silence of the lost length keeps the file as long as the clock.
TEST_F(Recording, AWriterThatFallsBehindCountsADropoutAndKeepsTheLength) {
    auto player = playTone();
    const QString file = env.path(QStringLiteral("behind.wav"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(core::WavHeaderBytes(2, 16, 44100));
    }
    // A ring of about 0.37 s.
    platform::PulseRecordingDevice device(UINT64_MAX, 64 * 1024);
    device.setFileName(file);
    QStringList lost;
    QObject::connect(&device, &platform::RecordingDevice::soundLost,
                     [&](const QString& cause) { lost << cause; });
    bool ready = false;
    QObject::connect(&device, &platform::RecordingDevice::opened, [&] { ready = true; });
    device.open();
    ASSERT_TRUE(PumpUntil([&] { return ready; }, 5000));
    device.holdWriter(true);
    QElapsedTimer clock;
    clock.start();
    device.startRecording();
    PumpUntil([&] { return clock.elapsed() >= 1500; }, 5000);
    EXPECT_EQ(device.dropouts(), 1u);
    EXPECT_EQ(lost.size(), 1) << "said at once";
    EXPECT_EQ(device.dataBytes(), 0u) << "the writer was held";
    // A busy machine may hold it longer than asked, and start the capture later.
    const double held = double(clock.elapsed()) / 1000.0;
    device.holdWriter(false);
    PumpUntil([&] { return clock.elapsed() >= 3000; }, 5000);
    const double expected = double(clock.elapsed()) / 1000.0;
    EXPECT_TRUE(FinishAndWait(device));
    stopPlaying(player);
    EXPECT_EQ(device.dropouts(), 1u) << "one overrun, however long";
    const Wav wav = readWav(file);
    expectConsistent(wav);
    EXPECT_NEAR(wav.seconds(), expected, 0.1) << "silence stands in for what was lost";
    // What did not fit: the time held, less the ring and the first fragments taken before.
    const double gap = longestSilence(wav.left, 44100);
    std::printf("held %.3f s with a 0.37 s ring: %.3f s of silence\n", held, gap);
    EXPECT_GT(gap, 0.3);
    EXPECT_LT(gap, held - 0.1);
}

// A source that stops delivering while the take runs: the window says so within 3 s, the file
// The device records into the open file it was handed, whatever its name leads to meanwhile.
TEST_F(Recording, TheDeviceRecordsIntoTheFileItWasGiven) {
    const QString name = env.path(QStringLiteral("given.wav"));
    const QString moved = env.path(QStringLiteral("given-moved.wav"));
    const QString victim = env.path(QStringLiteral("victim.txt"));
    const QByteArray victimBytes("not a recording\n");
    env.files->writeFile(victim, victimBytes);
    platform::RecordingTarget target = env.files->openRecordingTarget(name);
    ASSERT_EQ(target.refusal, platform::TargetRefusal::None);
    // The name now leads elsewhere, through a link.
    ASSERT_TRUE(QFile::rename(name, moved));
    ASSERT_TRUE(QFile::link(victim, name));
    platform::PulseRecordingDevice device;
    device.setFileName(name);
    device.setFile(std::move(target.file), core::WavHeaderBytes(2, 16, 44100));
    device.open();
    device.startRecording();
    PumpUntil([&] { return secondsOnDisk(moved) > 0.6; }, 5000);
    EXPECT_TRUE(FinishAndWait(device));
    EXPECT_EQ(env.files->readFile(victim), victimBytes) << "the link was followed";
    const Wav wav = readWav(moved);
    expectConsistent(wav);
    EXPECT_GT(wav.seconds(), 0.5);
}

// The program's threads of its own, by name, sorted.
QStringList OwnThreads() {
    QStringList names;
    for (const QFileInfo& task :
         QDir(QStringLiteral("/proc/self/task")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(task.filePath() + QStringLiteral("/comm"));
        if (!comm.open(QIODevice::ReadOnly))
            continue;
        const QString name = QString::fromUtf8(comm.readAll()).trimmed();
        if (name.startsWith(QLatin1String("pqx-")))
            names << name;
    }
    names.sort();
    return names;
}

// Idle and during a take, the sound system's devices share its one connection and its one
// libpulse thread; a take adds its writer alone, which ends with the take.
TEST_F(Recording, OneConnectionCarriesTheServerWatchAndTheTake) {
    const auto connections = [&] {
        return server_->pactl({QStringLiteral("list"), QStringLiteral("clients")})
            .count(QStringLiteral("application.name = \"Phonoquillatix\""));
    };
    ASSERT_TRUE(PumpUntil(
        [&] { return env.sound->server().reach == platform::SoundServerView::Reach::Present; },
        5000));
    auto device = env.sound->createRecordingDevice();
    const QStringList idle{QStringLiteral("pqx-pulse")};
    EXPECT_EQ(OwnThreads(), idle);
    EXPECT_EQ(connections(), 1);

    const QString file = env.path(QStringLiteral("one.wav"));
    env.files->writeFile(file, core::WavHeaderBytes(2, 16, 44100));
    device->setFileName(file);
    device->open();
    device->startRecording();
    ASSERT_TRUE(PumpUntil([&] { return device->dataBytes() > 0; }, 5000));
    EXPECT_EQ(OwnThreads(),
              (QStringList{QStringLiteral("pqx-pulse"), QStringLiteral("pqx-rec-writer")}));
    EXPECT_EQ(connections(), 1);
    EXPECT_TRUE(FinishAndWait(*device));
    // The writer ends once it has closed the file.
    EXPECT_TRUE(PumpUntil([&] { return OwnThreads() == idle; }, 5000))
        << OwnThreads().join(' ').toStdString();
    EXPECT_EQ(connections(), 1);
    expectConsistent(readWav(file));
}

} // namespace
