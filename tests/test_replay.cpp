// Replay and delete of the last file: the replay player against a private sound server, and the
// REPLAY, STOP (replay) and DELETE buttons of the main window.
#include "support/Signal.h"
#include "support/SoundServer.h"
#include "support/TestWindow.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <thread>
#include <unistd.h>

namespace {

// --- A sound server for the whole executable -------------------------------------------------

// Started by the first case that plays; cases that play nothing never wait for it.
SoundServer* server = nullptr;

class ServerEnvironment : public ::testing::Environment {
  public:
    void TearDown() override {
        delete server;
        server = nullptr;
    }
};
const auto* const serverEnvironment = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

#define REQUIRE_SERVER()                                                                           \
    do {                                                                                           \
        if (!server)                                                                               \
            server = new SoundServer;                                                              \
        ASSERT_TRUE(server->running()) << "the private sound server did not start";                \
    } while (false)

// --- WAV files made by hand ------------------------------------------------------------------

QByteArray le16(std::uint16_t v) {
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
}
QByteArray le32(std::uint32_t v) {
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// One chunk; `declared` replaces the true size in its header.
QByteArray chunk(const char* id, const QByteArray& body,
                 std::optional<std::uint32_t> declared = std::nullopt) {
    QByteArray c = QByteArray(id, 4) + le32(declared.value_or(std::uint32_t(body.size()))) + body;
    if (body.size() % 2)
        c += '\0';
    return c;
}

QByteArray fmtBody(int channels, int rate, int bits, int blockAlign = -1) {
    const int align = blockAlign >= 0 ? blockAlign : channels * bits / 8;
    return le16(1) + le16(std::uint16_t(channels)) + le32(std::uint32_t(rate)) +
           le32(std::uint32_t(rate * align)) + le16(std::uint16_t(align)) +
           le16(std::uint16_t(bits));
}

QByteArray riff(const QByteArray& chunks, std::optional<std::uint32_t> declared = std::nullopt) {
    return "RIFF" + le32(declared.value_or(std::uint32_t(4 + chunks.size()))) + "WAVE" + chunks;
}

// 16-bit mono sine samples at half of full scale.
QByteArray toneSamples(double seconds, int rate = 44100, double frequency = 1000) {
    const int n = int(seconds * rate);
    QByteArray data;
    for (int i = 0; i < n; ++i)
        data +=
            le16(std::uint16_t(std::int16_t(16000 * std::sin(2 * M_PI * frequency * i / rate))));
    return data;
}

QByteArray toneWav(double seconds) {
    return riff(chunk("fmt ", fmtBody(1, 44100, 16)) + chunk("data", toneSamples(seconds)));
}

bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

bool sox(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("sox"), args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// --- The player on its own ----------------------------------------------------------------

// A player whose notices are recorded in the order they come: "started", "reached end",
// "stopped", "failed: <cause>", "open failed: <cause>".
struct Player {
    std::unique_ptr<platform::Player> device = platform::makeSoundSystem()->createPlayer();
    QStringList notices;

    explicit Player(const QString& file = {}) {
        using End = platform::Player::End;
        QObject::connect(device.get(), &platform::Player::started,
                         [this] { notices << QStringLiteral("started"); });
        QObject::connect(
            device.get(), &platform::Player::finished, [this](End end, const QString& cause) {
                EXPECT_EQ(cause.isEmpty(), end != End::Failed) << cause.toStdString();
                notices << (end == End::ReachedEnd ? QStringLiteral("reached end")
                            : end == End::Stopped  ? QStringLiteral("stopped")
                                                   : QStringLiteral("failed: ") + cause);
            });
        QObject::connect(device.get(), &platform::Player::openFailed, [this](const QString& cause) {
            notices << QStringLiteral("open failed: ") + cause;
        });
        device->setFileName(file);
    }
    bool waitForNotices(qsizetype n, int ms = 5000) {
        return PumpUntil([&] { return notices.size() >= n; }, ms);
    }
    // The last notice says how the play ended.
    bool waitForEnd(int ms = 5000) {
        return PumpUntil([&] { return !notices.isEmpty() && notices.back() != "started"; }, ms);
    }
};

// Our stream's lines in the server's list of playback streams, or empty when it has none.
QString ourPlaybackStream() {
    const QString all = server->pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")});
    for (const QString& block : all.split(QStringLiteral("Sink Input #")))
        if (block.contains(QStringLiteral("media.name = \"Replay\"")))
            return block;
    return {};
}

// The value of the first field of pactl's listing whose name begins with `name`.
QString field(const QString& block, const QString& name) {
    const QRegularExpression re(QRegularExpression::escape(name) +
                                QStringLiteral("[^:\n]*: *(.*)"));
    return re.match(block).captured(1).trimmed();
}

TEST(ReplayPlayer, NoticesOfOneReplayThatRunsToItsEnd) {
    REQUIRE_SERVER();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("tone.wav"));
    ASSERT_TRUE(writeBytes(file, toneWav(0.4)));
    Player p(file);

    p.device->open();
    QElapsedTimer clock;
    clock.start();
    p.device->play();
    p.device->play(); // a play already runs: nothing more
    EXPECT_TRUE(p.notices.empty()) << "a notice ran inside the call that asked for it";

    // The end comes when the sound has been heard.
    ASSERT_TRUE(p.waitForNotices(2));
    EXPECT_GE(clock.elapsed(), 380) << "the end came before the sound left the output";
    EXPECT_EQ(p.notices, QStringList({"started", "reached end"}));
    EXPECT_TRUE(ourPlaybackStream().isEmpty());

    // At the end, a new play starts from the beginning again.
    clock.restart();
    p.device->play();
    ASSERT_TRUE(p.waitForNotices(4));
    EXPECT_GE(clock.elapsed(), 380);
    EXPECT_EQ(p.notices.mid(2), QStringList({"started", "reached end"}));

    // Nothing plays: the replay stop tells nothing.
    p.device->stop();
    p.device->close();
    PumpEvents(150); // a fixed time: no further notice may come
    EXPECT_EQ(p.notices.size(), 4);
}

TEST(ReplayPlayer, StopDuringPlaybackEndsTheSoundOnce) {
    REQUIRE_SERVER();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("long.wav"));
    ASSERT_TRUE(writeBytes(file, toneWav(3)));
    Player p(file);
    p.device->open();
    p.device->play();
    ASSERT_TRUE(p.waitForNotices(1));
    ASSERT_TRUE(PumpUntil([] { return !ourPlaybackStream().isEmpty(); }, 2000));

    p.device->stop();
    EXPECT_TRUE(PumpUntil([] { return ourPlaybackStream().isEmpty(); }, 500))
        << "the sound goes on after STOP";
    p.device->close();
    EXPECT_TRUE(p.waitForNotices(2, 2000));
    PumpEvents(200); // a fixed time: no further notice may come
    EXPECT_EQ(p.notices, QStringList({"started", "stopped"}));
}

TEST(ReplayPlayer, RequestsAndTheirNotices) {
    REQUIRE_SERVER();
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a.wav")),
                  b = dir.filePath(QStringLiteral("b.wav"));
    ASSERT_TRUE(writeBytes(a, toneWav(2)));
    ASSERT_TRUE(writeBytes(b, toneWav(0.1)));
    Player p(a);

    // A closed player: no play; a stop or a close that does nothing.
    EXPECT_THROW(p.device->play(), platform::DeviceError);
    p.device->stop();
    p.device->close();

    // A stop without a play tells nothing.
    p.device->open();
    p.device->stop();
    PumpEvents(200); // a fixed time: no notice may come
    EXPECT_TRUE(p.notices.empty());
    p.device->play();
    ASSERT_TRUE(p.waitForNotices(1));
    ASSERT_TRUE(PumpUntil([] { return !ourPlaybackStream().isEmpty(); }, 2000));

    // Opening another file ends the running play as a stop does.
    p.device->setFileName(b);
    p.device->open();
    // The stream is disconnected at once; the server lists it until it has handled that.
    EXPECT_TRUE(PumpUntil([] { return ourPlaybackStream().isEmpty(); }, 2000));
    ASSERT_TRUE(p.waitForNotices(2));
    EXPECT_EQ(p.notices, QStringList({"started", "stopped"}));

    // So does a close; the play of the new file ends with the close alone.
    p.device->play();
    p.device->close();
    p.device->close(); // closed already: nothing
    PumpEvents(200);   // a fixed time: no further notice may come
    EXPECT_EQ(p.notices.mid(2), QStringList{"stopped"});
}

// Every WAV a user may have: the right sample type, rate and speakers reach the server, and the
// sound lasts as long as the file.
TEST(ReplayPlayer, PlaysTheUsualWavFormats) {
    REQUIRE_SERVER();
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QStringList soxFormat; // empty: hand-made file with a list chunk before the format
        QString spec, channelMap;
    } cases[] = {
        {"u8 mono 8 kHz",
         {"-r", "8000", "-c", "1", "-b", "8", "-e", "unsigned"},
         "s16le 1ch 8000Hz",
         "mono"},
        {"s16 stereo 44.1 kHz",
         {"-r", "44100", "-c", "2", "-b", "16"},
         "s16le 2ch 44100Hz",
         "front-left,front-right"},
        {"s24 5.1 48 kHz extensible",
         {"-r", "48000", "-c", "6", "-b", "24"},
         "s32le 6ch 48000Hz",
         "front-left,front-right,front-center,lfe,rear-left,rear-right"},
        {"s32 stereo 96 kHz",
         {"-r", "96000", "-c", "2", "-b", "32"},
         "s32le 2ch 96000Hz",
         "front-left,front-right"},
        {"float 8 channels 22.05 kHz",
         {"-r", "22050", "-c", "8", "-b", "32", "-e", "floating-point"},
         "float32le 8ch 22050Hz",
         ""},
        {"list chunk first", {}, "s16le 1ch 44100Hz", "mono"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".wav"));
        if (c.soxFormat.isEmpty()) {
            ASSERT_TRUE(writeBytes(file, riff(chunk("LIST", "INFOISFT" + le32(4) + "test") +
                                              chunk("fmt ", fmtBody(1, 44100, 16)) +
                                              chunk("data", toneSamples(0.2)))));
        } else {
            ASSERT_TRUE(sox(QStringList{"-n"} + c.soxFormat +
                            QStringList{file, "synth", "0.2", "sine", "440", "vol", "0.5"}));
        }
        Player p(file);
        p.device->open();
        QElapsedTimer clock;
        clock.start();
        p.device->play();
        ASSERT_TRUE(PumpUntil([] { return !ourPlaybackStream().isEmpty(); }, 2000));
        const QString stream = ourPlaybackStream();
        EXPECT_EQ(field(stream, QStringLiteral("Sample Spec")), c.spec);
        if (!c.channelMap.isEmpty()) {
            EXPECT_EQ(field(stream, QStringLiteral("Channel Map")), c.channelMap);
        }
        ASSERT_TRUE(p.waitForNotices(2));
        EXPECT_GE(clock.elapsed(), 180);
        EXPECT_LT(clock.elapsed(), 2500);
        EXPECT_EQ(p.notices, QStringList({"started", "reached end"}));
        p.device->close();
    }
}

// A replayed file may come from anywhere: a damaged one gives the error text or plays what it
// holds, and its play always ends.
TEST(ReplayPlayer, DamagedFilesGiveAnErrorOrPlayWhatIsThere) {
    REQUIRE_SERVER();
    const QString notWav = QStringLiteral("The file is not a valid WAV file.");
    const QString cannotPlay = QStringLiteral("This WAV format cannot be played.");
    const QString plays; // a null text: the file opens and its play ends by itself
    const QByteArray fmt = chunk("fmt ", fmtBody(1, 44100, 16));
    const QByteArray tenth = toneSamples(0.1);
    const QByteArray whole = toneWav(0.1);
    struct Case {
        const char* name;
        QByteArray bytes;
        QString outcome;
    } cases[] = {
        {"text file", "This is a text file, not a sound.\n", notWav},
        {"empty file", "", notWav},
        {"cut inside the format chunk", whole.left(30), notWav},
        {"cut after the header", whole.left(44), plays},
        {"cut inside the data", riff(fmt + chunk("data", tenth), 44100 * 2 + 36).left(44 + 2001),
         plays},
        {"data size near 4 GiB", riff(fmt + chunk("data", tenth, 0xFFFFFFF0u)), plays},
        {"RIFF size near 4 GiB", riff(fmt + chunk("data", tenth), 0xFFFFFFFFu), plays},
        {"RIFF size zero", riff(fmt + chunk("data", tenth), 0), plays},
        {"empty data chunk", riff(fmt + chunk("data", {})), plays},
        {"no data chunk", riff(fmt), notWav},
        {"format chunk size past the end", riff(chunk("fmt ", fmtBody(1, 44100, 16), 0x7FFFFFF0u)),
         notWav},
        {"unknown chunk size past the end",
         riff(fmt + chunk("junk", "abcd", 0xFFFFFF00u) + chunk("data", tenth)), notWav},
        {"zero channels", riff(chunk("fmt ", fmtBody(0, 44100, 16, 2)) + chunk("data", tenth)),
         notWav},
        {"zero sample rate", riff(chunk("fmt ", fmtBody(1, 0, 16)) + chunk("data", tenth)), notWav},
        {"zero bits per sample",
         riff(chunk("fmt ", fmtBody(1, 44100, 0, 2)) + chunk("data", tenth)), notWav},
        {"zero block align", riff(chunk("fmt ", fmtBody(1, 44100, 16, 0)) + chunk("data", tenth)),
         plays},
        {"100 channels", riff(chunk("fmt ", fmtBody(100, 8000, 16)) + chunk("data", tenth)),
         cannotPlay},
        {"4 MHz sample rate", riff(chunk("fmt ", fmtBody(1, 4000000, 16)) + chunk("data", tenth)),
         cannotPlay},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir.filePath(QStringLiteral("damaged.wav"));
        ASSERT_TRUE(writeBytes(file, c.bytes));
        Player p(file);
        QString error;
        try {
            p.device->open();
        } catch (const platform::DeviceError& e) {
            error = e.text();
        }
        EXPECT_EQ(error, c.outcome);
        if (!error.isNull()) {
            // Refused: nothing to play.
            EXPECT_THROW(p.device->play(), platform::DeviceError);
            continue;
        }
        p.device->play();
        EXPECT_TRUE(p.waitForEnd(8000)) << "the play of a damaged file never ended";
        EXPECT_EQ(p.notices.back(), QStringLiteral("reached end"));
        p.device->close();
    }
}

long residentKiB() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> f = statm.readAll().split(' ');
    return f.size() > 1 ? f[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

// A file the player refuses closes no descriptor but its own, even while other threads open
// theirs: a descriptor closed twice could be a take's file or the server's connection by then.
TEST(ReplayPlayer, ARefusedFileClosesNoOtherDescriptor) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("refused.wav"));
    ASSERT_TRUE(writeBytes(file, "This is a text file, not a sound.\n"));
    std::atomic<bool> done{false};
    std::atomic<int> lost{0};
    // Opens descriptors as fast as it can and checks that each is still its own when it ends.
    std::thread other([&] {
        while (!done) {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0)
                continue;
            if (::fcntl(fds[0], F_GETFD) < 0 || ::fcntl(fds[1], F_GETFD) < 0)
                ++lost;
            ::close(fds[0]);
            ::close(fds[1]);
        }
    });
    Player p(file);
    // No ASSERT here: the other thread is joined below whatever happens.
    for (int i = 0; i < 3000; ++i) {
        try {
            p.device->open();
            ADD_FAILURE() << "a text file was opened";
            break;
        } catch (const platform::Error& e) {
            EXPECT_EQ(e.text(), QStringLiteral("The file is not a valid WAV file."));
            if (e.text() != QStringLiteral("The file is not a valid WAV file."))
                break;
        }
    }
    done = true;
    other.join();
    EXPECT_EQ(lost, 0) << "descriptors of another thread were closed";
}

TEST(ReplayPlayer, ALongFileIsReadAsItPlays) {
    REQUIRE_SERVER();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("long.wav"));
    // About 3 hours of silence, stored sparsely.
    const std::uint32_t dataBytes = 0x40000000u;
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(core::WavHeaderBytes(2, 16, 44100));
        ASSERT_TRUE(f.resize(44 + qint64(dataBytes)));
        f.seek(40);
        f.write(le32(dataBytes));
    }
    Player p(file);
    const long before = residentKiB();
    QElapsedTimer clock;
    clock.start();
    p.device->open();
    p.device->play();
    EXPECT_LT(clock.elapsed(), 1000);
    // Playing: the server has the stream and has taken sound from the file.
    EXPECT_TRUE(PumpUntil([] { return !ourPlaybackStream().isEmpty(); }, 3000));
    EXPECT_TRUE(p.waitForNotices(1));
    EXPECT_EQ(p.notices, QStringList{"started"});
    EXPECT_LT(residentKiB() - before, 30 * 1024) << "memory grows with the file";
    p.device->stop();
    p.device->close();
}

TEST(ReplayPlayer, ServerFailures) {
    REQUIRE_SERVER();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("tone.wav"));
    ASSERT_TRUE(writeBytes(file, toneWav(5)));

    {
        // No server at all.
        const QByteArray old = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", "unix:" + dir.filePath(QStringLiteral("no-server")).toUtf8());
        // The open returns at once; a play asked meanwhile waits for the connection, and ends
        // with it.
        Player p(file);
        p.device->open();
        p.device->play();
        ASSERT_TRUE(p.waitForNotices(1));
        PumpEvents(200); // a fixed time: the play's end is that notice, nothing after it
        EXPECT_EQ(p.notices, QStringList{"open failed: The sound server is not running."});
        EXPECT_THROW(p.device->play(), platform::DeviceError) << "the player is not closed";
        qputenv("PULSE_SERVER", old);
    }
    {
        // A server without any output: the play does not start, and says why by its end. One
        // server refuses the stream at once; another keeps it waiting for an output to come,
        // until the open's deadline.
        SoundServer::Options noDevices;
        noDevices.withSinkAndSource = false;
        SoundServer bare(noDevices);
        ASSERT_TRUE(bare.running());
        Player p(file);
        p.device->open();
        EXPECT_NO_THROW(p.device->play());
        ASSERT_TRUE(p.waitForNotices(1));
        PumpEvents(200); // a fixed time: the play's end is that notice, nothing after it
        ASSERT_EQ(p.notices.size(), 1);
        EXPECT_TRUE(p.notices.back().startsWith("failed: ") ||
                    p.notices.back() ==
                        QStringLiteral("open failed: The sound server does not answer (Timeout)."))
            << p.notices.back().toStdString();
        p.device->close();
    }
    {
        // The server goes away during the play.
        SoundServer::Options options;
        options.warmUpCapture = false; // nothing captures
        SoundServer shortLived(options);
        ASSERT_TRUE(shortLived.running());
        Player p(file);
        p.device->open();
        p.device->play();
        ASSERT_TRUE(PumpUntil(
            [&] {
                return shortLived.pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")})
                    .contains(QStringLiteral("media.name = \"Replay\""));
            },
            3000));
        shortLived.stop();
        ASSERT_TRUE(p.waitForEnd());
        EXPECT_TRUE(p.notices.back().startsWith("failed: ")) << p.notices.back().toStdString();
        p.device->close();
        p.notices.clear();
        p.device->open();
        ASSERT_TRUE(p.waitForNotices(1));
        EXPECT_EQ(p.notices, QStringList{"open failed: The sound server is not running."});
    }
}

// --- The window -----------------------------------------------------------------------------

// RECORD, STOP (recording), DELETE, REPLAY, STOP (replay): 'E' enabled, 'D' disabled.
QString buttonRow(MainWindow& w) {
    QString row;
    for (QPushButton* b : {ui(w).recordButton, ui(w).stopButton, ui(w).deleteButton,
                           ui(w).replayButton, ui(w).stopReplayButton})
        row += b->isEnabled() ? QLatin1Char('E') : QLatin1Char('D');
    return row;
}
const QString ReplayRunning = QStringLiteral("DDDDE");
const QString ReplayStopped = QStringLiteral("EDEED");

// A user's click: an error that escapes goes to the application's error box.
void userClick(MainWindow& w, QPushButton* b) {
    w.Dispatch([&] { w.Click(b); });
}

// Records what reaches the null sink, as 16-bit mono samples at 44100 Hz.
struct SinkCapture {
    QTemporaryDir dir;
    QProcess pacat;
    explicit SinkCapture() {
        pacat.setProcessEnvironment(server->environment());
        pacat.setStandardOutputFile(dir.filePath(QStringLiteral("capture.raw")));
        pacat.start(QStringLiteral("pacat"),
                    {"--record", "--raw", "-d", "vsink.monitor", "--format=s16le", "--rate=44100",
                     "--channels=1", "--latency-msec=20"});
    }
    qint64 bytes() const { return QFileInfo(dir.filePath(QStringLiteral("capture.raw"))).size(); }
    std::vector<std::int16_t> finish() {
        pacat.terminate();
        pacat.waitForFinished(3000);
        QFile f(dir.filePath(QStringLiteral("capture.raw")));
        f.open(QIODevice::ReadOnly);
        const QByteArray raw = f.readAll();
        std::vector<std::int16_t> s(std::size_t(raw.size() / 2));
        std::memcpy(s.data(), raw.constData(), s.size() * 2);
        return s;
    }
};

TEST(Replay, PlaysTheLastFileToTheOutputAndRestoresTheButtons) {
    REQUIRE_SERVER();
    TestEnvironment env{TestEnvironment::Sound::Real};
    ASSERT_TRUE(writeBytes(env.path(QStringLiteral("MyRecord.wav")), toneWav(0.6)));
    auto w = env.makeWindow();
    ASSERT_EQ(buttonRow(*w), QStringLiteral("EDEED"));
    ui(w).mp3Button->setEnabled(false);

    SinkCapture capture;
    ASSERT_TRUE(capture.pacat.waitForStarted(5000));
    ASSERT_TRUE(PumpUntil([&] { return capture.bytes() > 0; }, 3000)) << "the capture never ran";
    QElapsedTimer clock;
    clock.start();
    userClick(*w, ui(w).replayButton);
    EXPECT_EQ(buttonRow(*w), ReplayRunning);
    EXPECT_FALSE(ui(w).mp3Button->isEnabled()) << "REPLAY touched the MP3 button";
    EXPECT_TRUE(PumpUntil([] { return !ourPlaybackStream().isEmpty(); }, 2000))
        << "the file does not play";
    EXPECT_EQ(buttonRow(*w), ReplayRunning);

    ASSERT_TRUE(PumpUntil([&] { return ui(w).replayButton->isEnabled(); }, 5000));
    EXPECT_GE(clock.elapsed(), 580) << "the replay ended before the sound did";
    EXPECT_EQ(buttonRow(*w), ReplayStopped);
    EXPECT_TRUE(ourPlaybackStream().isEmpty());
    EXPECT_FALSE(ui(w).mp3Button->isEnabled());
    EXPECT_TRUE(env.dialogs.calls.empty());

    // The tone arrived whole, at its pitch: the capture has gone on past its end.
    const qint64 atEnd = capture.bytes();
    EXPECT_TRUE(PumpUntil([&] { return capture.bytes() >= atEnd + 44100 * 2 / 5; }, 3000));
    const std::vector<std::int16_t> s = capture.finish();
    std::size_t first = s.size(), last = 0;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (std::abs(s[i]) > 8000) {
            first = std::min(first, i);
            last = i;
        }
    ASSERT_LT(first, last) << "no tone reached the output";
    const double seconds = double(last - first) / 44100;
    EXPECT_NEAR(seconds, 0.6, 0.05);
    std::vector<double> tone;
    for (std::size_t i = first; i <= last; ++i)
        tone.push_back(s[i] / 32768.0);
    EXPECT_NEAR(zeroCrossingFrequency(tone, 44100), 1000, 30);
}

TEST(Replay, StopDuringPlaybackRestoresTheButtonsAtOnce) {
    REQUIRE_SERVER();
    TestEnvironment env{TestEnvironment::Sound::Real};
    ASSERT_TRUE(writeBytes(env.path(QStringLiteral("MyRecord.wav")), toneWav(3)));
    auto w = env.makeWindow();
    userClick(*w, ui(w).replayButton);
    ASSERT_TRUE(PumpUntil([] { return !ourPlaybackStream().isEmpty(); }, 2000));

    userClick(*w, ui(w).stopReplayButton);
    EXPECT_EQ(buttonRow(*w), ReplayStopped);
    // The end of the stopped play changes nothing.
    ui(w).recordButton->setEnabled(false);
    EXPECT_TRUE(PumpUntil([] { return ourPlaybackStream().isEmpty(); }, 500));
    PumpEvents(300); // a fixed time: the notices that come may change nothing
    EXPECT_EQ(buttonRow(*w), QStringLiteral("DDEED"));
    EXPECT_TRUE(env.dialogs.calls.empty());
}

TEST(Replay, EmptySoundDataEndsTheReplayAtOnce) {
    REQUIRE_SERVER();
    TestEnvironment env{TestEnvironment::Sound::Real};
    ASSERT_TRUE(
        writeBytes(env.path(QStringLiteral("MyRecord.wav")), core::WavHeaderBytes(2, 16, 44100)));
    auto w = env.makeWindow();
    userClick(*w, ui(w).replayButton);
    EXPECT_EQ(buttonRow(*w), ReplayRunning);
    ASSERT_TRUE(PumpUntil([&] { return ui(w).replayButton->isEnabled(); }, 1000));
    EXPECT_EQ(buttonRow(*w), ReplayStopped);
    EXPECT_TRUE(env.dialogs.calls.empty());
}

TEST(Replay, AFileThePlayerRefusesOrThatHasGoneChangesNothing) {
    REQUIRE_SERVER();
    TestEnvironment env{TestEnvironment::Sound::Real};
    const QString file = env.path(QStringLiteral("MyRecord.wav"));
    ASSERT_TRUE(writeBytes(file, "just some text\n"));
    auto w = env.makeWindow();
    ASSERT_EQ(buttonRow(*w), QStringLiteral("EDEED"));

    userClick(*w, ui(w).replayButton);
    EXPECT_EQ(env.dialogs.calls,
              std::vector<DialogCall>({{"applicationError", "The file is not a valid WAV file."}}));
    PumpEvents(200); // a fixed time: nothing may follow the refusal
    EXPECT_EQ(buttonRow(*w), QStringLiteral("EDEED"));
    EXPECT_EQ(env.dialogs.calls.size(), 1u);

    // Another program removes the file: nothing to play, and nothing changes.
    ASSERT_TRUE(QFile::remove(file));
    env.dialogs.calls.clear();
    userClick(*w, ui(w).replayButton);
    EXPECT_EQ(env.dialogs.calls, std::vector<DialogCall>({{"message", "Nothing to Play"}}));
    EXPECT_EQ(buttonRow(*w), QStringLiteral("EDEED"));
}

// The player's server side fails after REPLAY returned: the error box says why, and a replay
// still shown as running gives the buttons back as they were before REPLAY; one the user
// stopped meanwhile keeps the replay stop's.
TEST(Replay, AServerThatFailsAfterReplayReturnedPutsTheButtonsBack) {
    const QString cause = QStringLiteral("The sound server does not answer (Timeout).");
    for (const bool stoppedFirst : {false, true}) {
        SCOPED_TRACE(stoppedFirst ? "stopped first" : "still running");
        TestEnvironment env(TestEnvironment::Sound::Scripted);
        ASSERT_TRUE(writeBytes(env.path(QStringLiteral("MyRecord.wav")), toneWav(0.1)));
        env.scripted->lateOpenError = cause;
        auto w = env.makeWindow();
        ui(w).deleteButton->setEnabled(false);
        userClick(*w, ui(w).replayButton);
        EXPECT_EQ(buttonRow(*w), ReplayRunning);
        EXPECT_TRUE(env.dialogs.calls.empty());
        if (stoppedFirst)
            userClick(*w, ui(w).stopReplayButton);
        ASSERT_TRUE(PumpUntil([&] { return !env.dialogs.calls.empty(); }, 2000));
        EXPECT_EQ(env.dialogs.calls, std::vector<DialogCall>({{"applicationError", cause}}));
        EXPECT_EQ(buttonRow(*w), stoppedFirst ? ReplayStopped : QStringLiteral("EDDED"));
        EXPECT_FALSE(env.scripted->players.back()->playing());
    }
}

// However the play ends by itself, the replay ends as STOP replay ends it, without a word; an
// end that comes after STOP replay was pressed changes nothing.
TEST(Replay, APlayThatEndsByItselfEndsTheReplay) {
    struct Case {
        const char* what;
        std::function<void(FakeSoundSystem::Player&)> end;
        bool stoppedFirst;
    } cases[] = {
        {"reached its end", [](FakeSoundSystem::Player& p) { p.finishPlaying(); }, false},
        {"failed", [](FakeSoundSystem::Player& p) { p.failPlaying("Connection terminated"); },
         false},
        {"reached its end as STOP replay was pressed",
         [](FakeSoundSystem::Player& p) { p.finishPlaying(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestEnvironment env(TestEnvironment::Sound::Scripted);
        ASSERT_TRUE(writeBytes(env.path(QStringLiteral("MyRecord.wav")), toneWav(0.1)));
        auto w = env.makeWindow();
        FakeSoundSystem::Player& player = *env.scripted->players.back();
        userClick(*w, ui(w).replayButton);
        ASSERT_EQ(buttonRow(*w), ReplayRunning);
        ASSERT_TRUE(player.playing());
        PumpEvents(50); // a fixed time: the play's start changes nothing
        EXPECT_EQ(buttonRow(*w), ReplayRunning);
        c.end(player);
        if (c.stoppedFirst) {
            userClick(*w, ui(w).stopReplayButton);
            ui(w).recordButton->setEnabled(false); // what the late end would set again
            PumpEvents(100); // a fixed time: the end that comes changes nothing
            EXPECT_EQ(buttonRow(*w), QStringLiteral("DDEED"));
        } else {
            EXPECT_TRUE(PumpUntil([&] { return buttonRow(*w) == ReplayStopped; }, 2000))
                << buttonRow(*w).toStdString();
        }
        EXPECT_TRUE(env.dialogs.calls.empty());
    }
}

TEST(Replay, FirstActivationOpensTheLastFileAndClosesItAgain) {
    REQUIRE_SERVER();
    TestEnvironment env{TestEnvironment::Sound::Real};
    ASSERT_TRUE(writeBytes(env.path(QStringLiteral("MyRecord.wav")), toneWav(1)));
    auto w = env.makeWindow();
    ui(w).replayButton->setEnabled(false);
    ui(w).stopReplayButton->setEnabled(true);
    Activate(*w);
    EXPECT_EQ(buttonRow(*w), ReplayStopped);
    EXPECT_TRUE(ourPlaybackStream().isEmpty()) << "the first activation played the file";
    EXPECT_TRUE(env.dialogs.calls.empty());
}

// --- DELETE ---------------------------------------------------------------------------------

// Undoes the immutable flag so that the test folder can be removed.
struct Immutable {
    QString path;
    bool set = false;
    explicit Immutable(const QString& p) : path(p) {
        set = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), p}) == 0;
    }
    ~Immutable() {
        if (set)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), path});
    }
};

TEST(Delete, RemovesTheLabelledFileWithoutAsking) {
    TestEnvironment env(TestEnvironment::Sound::Scripted);
    const QString file = env.path(QStringLiteral("MyRecord.wav"));
    ASSERT_TRUE(writeBytes(file, toneWav(0.1)));
    auto w = env.makeWindow();
    ASSERT_EQ(buttonRow(*w), QStringLiteral("EDEED"));
    // The name is the label's, not the one the fields compose now.
    ui(w).nameEdit->blockSignals(true);
    ui(w).nameEdit->setText(QStringLiteral("Other"));
    ui(w).nameEdit->blockSignals(false);

    userClick(*w, ui(w).deleteButton);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(env.dialogs.calls.empty());
    EXPECT_EQ(buttonRow(*w), QStringLiteral("EDDDD"));
    EXPECT_EQ(ui(w).targetLabel->text(), file);
    EXPECT_TRUE(ui(w).mp3Button->isEnabled());

    // Pressed again: the file is gone, and the buttons stay as they are.
    ui(w).deleteButton->setEnabled(true);
    userClick(*w, ui(w).deleteButton);
    EXPECT_EQ(env.dialogs.calls, std::vector<DialogCall>({{"warning", "File does not exist!"}}));
    EXPECT_EQ(buttonRow(*w), QStringLiteral("EDEDD"));
}

TEST(Delete, AFileThatCannotBeDeletedIsKept) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<void>(const QString& file)> hold; // null: cannot here
    } cases[] = {
        {"read-only",
         [](const QString& f) {
             QFile::setPermissions(f, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
             return std::make_shared<int>();
         }},
        {"held open by another program",
         [](const QString& f) -> std::shared_ptr<void> {
             auto holder = std::make_shared<QProcess>();
             holder->start(
                 QStringLiteral("sh"),
                 {QStringLiteral("-c"), QStringLiteral("exec 3<\"$0\"; echo; exec sleep 30"), f});
             if (!holder->waitForReadyRead(5000))
                 return nullptr;
             return std::shared_ptr<void>(holder.get(), [holder](void*) {
                 holder->kill();
                 holder->waitForFinished(3000);
             });
         }},
        {"immutable",
         [](const QString& f) -> std::shared_ptr<void> {
             auto flag = std::make_shared<Immutable>(f);
             return flag->set ? flag : nullptr; // a file system without the flag
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnvironment env(TestEnvironment::Sound::Scripted);
        const QString file = env.path(QStringLiteral("MyRecord.wav"));
        ASSERT_TRUE(writeBytes(file, toneWav(0.1)));
        auto w = env.makeWindow();
        const std::shared_ptr<void> held = c.hold(file);
        if (!held)
            GTEST_SKIP() << c.name << ": this machine cannot make a file undeletable that way";
        userClick(*w, ui(w).deleteButton);
        EXPECT_EQ(env.dialogs.calls, std::vector<DialogCall>({{"warning", "File Error!"}}));
        EXPECT_EQ(buttonRow(*w), QStringLiteral("EDDDD"));
        EXPECT_TRUE(QFile::exists(file));
    }
}

} // namespace
