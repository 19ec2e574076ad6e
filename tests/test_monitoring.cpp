// The input level meter, its capture, and the recording sources read from the sound server.
#include "core/LevelMeter.h"
#include "support/SoundServer.h"
#include "support/TestWindow.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <gtest/gtest.h>
#include <iterator>
#include <signal.h>

namespace {

TEST(LevelMeter, PositionOfAPeak) {
    struct Case {
        std::int32_t peak;
        int position;
    } cases[] = {
        {0, 0},      {183, 0},    {184, 1},    {18384, 50}, {4596, 12}, // 12.5 goes down
        {13788, 38}, {22980, 62}, {32172, 88}, {32767, 89}, {32768, 89},
    };
    for (const Case& c : cases)
        EXPECT_EQ(core::MeterPosition(c.peak), c.position) << "peak " << c.peak;
    // Below the first step a level leaves the bar empty.
    EXPECT_EQ(core::MeterFirstStep(), 184);
}

// Starts `capture`: the text of its refusal, or nothing when it started.
QString startRefused(platform::MeterCapture& capture) {
    try {
        capture.start();
    } catch (const platform::DeviceError& e) {
        return e.text();
    }
    return {};
}

QStringList entries(const QComboBox* box) {
    QStringList e;
    for (int i = 0; i < box->count(); ++i)
        e << box->itemText(i);
    return e;
}

// Makes the window lose or regain the focus, as switching to another program would.
struct Focus {
    QWidget other;
    void away() {
        other.show();
        other.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&other));
    }
    static void back(QWidget* w) {
        w->show();
        w->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(w));
    }
};

TEST(Sources, ListPreselectionAndItsRefresh) {
    const QString longName = QStringLiteral("Studio_Condenser_Microphone_Channel_Seven");
    SoundServer server(SoundServer::Options{
        true,
        {{"micA", "Micro_Alpha"}, {"micB", "Micro_Beta"}, {"longmic", longName}},
        true,
        false});
    ASSERT_TRUE(server.running());
    server.pactl({"set-default-source", "micB"});

    TestEnvironment env{TestEnvironment::Sound::Real};
    auto w = env.makeWindow();
    // The window does not wait for the server: the list fills once it has answered.
    ASSERT_TRUE(PumpUntil([&] { return ui(w).sourceBox->count() == 4; }, 5000));
    EXPECT_TRUE(env.dialogs.calls.empty());
    // The server's own name and version, whichever server answers ("pulseaudio 16.1",
    // "PulseAudio (on PipeWire 0.3.65) 15.0.0").
    const QString info = server.pactl({"info"});
    auto field = [&](const QString& name) { return info.section(name, 1).section('\n', 0, 0); };
    EXPECT_EQ(ui(w).statusLine->panelText(), field(QStringLiteral("Server Name: ")) + ' ' +
                                                 field(QStringLiteral("Server Version: ")));

    // Monitors of outputs are no recording devices; names are shown whole.
    const QStringList expected = {"Virtual_Microphone", "Micro_Alpha", "Micro_Beta", longName};
    EXPECT_EQ(entries(ui(w).sourceBox), expected);
    // Micro_Alpha shares its beginning with the default: the default itself is selected.
    EXPECT_EQ(ui(w).sourceBox->currentText(), QStringLiteral("Micro_Beta"));

    // A new default shows at once, without a change of the window's active state; the scan at
    // the next change finds it too.
    w->show();
    Focus focus;
    Focus::back(w.get());
    // The window's watch has seen the activation and scanned: the change below is not that scan's.
    ASSERT_TRUE(PumpUntil(
        [&] { return w->firstActivationDone() && w->wasActive() == w->isActiveWindow(); }, 2000));
    server.pactl({"set-default-source", "longmic"});
    EXPECT_TRUE(PumpUntil([&] { return ui(w).sourceBox->currentIndex() == 3; }, 1000))
        << ui(w).sourceBox->currentText().toStdString();
    focus.away();
    EXPECT_TRUE(PumpUntil([&] { return ui(w).sourceBox->currentIndex() == 3; }, 2000))
        << ui(w).sourceBox->currentText().toStdString();

    // A monitor chosen as the default joins the list where the server has it.
    server.pactl({"set-default-source", "micA_sink.monitor"});
    // The scan reads what the connection knows: wait until the server's notice has reached it,
    // or the activation below may scan before it does.
    auto knownDefault = [&] {
        for (const platform::SoundSource& source : env.sound->server().sources)
            if (source.isDefault)
                return source.description;
        return QString();
    };
    EXPECT_TRUE(PumpUntil([&] { return knownDefault() == "Monitor of Micro_Alpha_Out"; }, 2000))
        << knownDefault().toStdString();
    Focus::back(w.get());
    EXPECT_TRUE(PumpUntil(
        [&] { return ui(w).sourceBox->currentText() == "Monitor of Micro_Alpha_Out"; }, 2000));
    EXPECT_EQ(entries(ui(w).sourceBox),
              (QStringList{"Virtual_Microphone", "Monitor of Micro_Alpha_Out", "Micro_Alpha",
                           "Micro_Beta", longName}));
    EXPECT_EQ(ui(w).sourceBox->currentIndex(), 1);

    // Only the user's own changes to the list open the sound settings; the scans did not.
    EXPECT_TRUE(env.shell.calls.empty());
    QTest::keyClicks(ui(w).sourceBox->lineEdit(), QStringLiteral("x"));
    w->Click(ui(w).deviceButton);
    w->Click(ui(w).volumeButton);
    QStringList tools;
    for (const auto& c : env.shell.calls)
        tools << c.kind + ' ' + c.target;
    EXPECT_EQ(tools, (QStringList{"settings inputs", "settings inputs", "settings volume"}));
    EXPECT_TRUE(env.dialogs.calls.empty());
}

// Every scan that finds nothing shows its one dialog, however long the dialog stays open, and
// the watch then goes on from the window's real state. The scripted sound system finds what
// `script` leaves it.
void expectOneDialogPerScan(const QString& text,
                            const std::function<void(FakeSoundSystem&)>& script) {
    TestEnvironment env(TestEnvironment::Sound::Scripted);
    script(*env.scripted);
    // Events run while a dialog is open, as in a real one; the window's watch then keeps quiet
    // for half a second after the dialog is gone, so changes only count once that has passed.
    QElapsedTimer sinceDialog;
    env.dialogs.whileOpen = [&](const DialogCall&) {
        PumpEvents(100); // a fixed time: the user reads the dialog for a moment
        sinceDialog.start();
    };
    auto quietOver = [&] { return sinceDialog.isValid() && sinceDialog.elapsed() > 550; };
    auto errors = [&] { return env.dialogs.texts("error"); };
    auto w = env.makeWindow();
    EXPECT_EQ(env.dialogs.calls, (std::vector<DialogCall>{{"error", text}}));
    EXPECT_EQ(ui(w).sourceBox->currentText(), QStringLiteral("Choose a source"));
    EXPECT_EQ(ui(w).sourceBox->count(), 0);
    ASSERT_TRUE(PumpUntil(quietOver, 2000));
    EXPECT_EQ(errors().size(), 1) << "the return from the dialog started a scan";

    // The first activation also reports that the meter cannot start; only scans say `text`.
    w->show();
    Focus focus;
    Focus::back(w.get());
    EXPECT_TRUE(PumpUntil([&] { return errors().size() == 2; }, 2000));
    ASSERT_TRUE(PumpUntil(quietOver, 2000));
    focus.away();
    EXPECT_TRUE(PumpUntil([&] { return errors().size() == 3; }, 2000));
    PumpEvents(200); // a fixed time: no further dialog may follow
    EXPECT_EQ(errors(), QStringList({text, text, text}));
}

TEST(Sources, ServerWithoutAnySource) {
    expectOneDialogPerScan(QStringLiteral("No recording device to be found"),
                           [](FakeSoundSystem& s) { s.sources.clear(); });

    // A real server without any device gives the same scan.
    SoundServer server(SoundServer::Options{false, {}, false});
    ASSERT_TRUE(server.running());
    TestEnvironment env{TestEnvironment::Sound::Real};
    auto w = env.makeWindow();
    EXPECT_TRUE(PumpUntil([&] { return !env.dialogs.calls.empty(); }, 5000));
    EXPECT_EQ(env.dialogs.calls,
              (std::vector<DialogCall>{{"error", "No recording device to be found"}}));
    EXPECT_EQ(ui(w).sourceBox->count(), 0);
}

// The window never waits for the server at start: its first scan comes once the server's first
// answer is in, or once it has been silent too long (a frozen server), and says what it found.
TEST(Sources, TheFirstScanWaitsForTheServerWithoutHoldingTheWindow) {
    struct Case {
        const char* what;
        bool answers, up;
        std::vector<DialogCall> dialogs;
        int entries;
    } cases[] = {
        {"a server that comes", true, true, {}, 1},
        {"no server after all", true, false, {{"error", "No mixer to be found"}}, 0},
        {"a server that never answers", false, false, {{"error", "No mixer to be found"}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestEnvironment env(TestEnvironment::Sound::Scripted);
        env.scripted->settling = true;
        auto w = env.makeWindow();
        EXPECT_TRUE(env.dialogs.calls.empty());
        EXPECT_EQ(ui(w).statusLine->panelText(), QString());
        if (c.answers) {
            env.scripted->settling = false;
            env.scripted->serverUp = c.up;
            env.scripted->announceChange();
        }
        EXPECT_TRUE(PumpUntil(
            [&] { return env.dialogs.calls.size() + std::size_t(ui(w).sourceBox->count()) > 0; },
            5000));
        PumpEvents(100); // a fixed time: no second dialog may follow
        EXPECT_EQ(env.dialogs.calls, c.dialogs);
        EXPECT_EQ(ui(w).sourceBox->count(), c.entries);
        EXPECT_EQ(ui(w).statusLine->panelText(), c.up ? env.scripted->product : QString());
    }
}

TEST(Sources, NoServerAtAll) {
    QTemporaryDir nowhere;
    const QByteArray old = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:" + nowhere.filePath("no-server").toUtf8());
    expectOneDialogPerScan(QStringLiteral("No mixer to be found"),
                           [](FakeSoundSystem& s) { s.serverUp = false; });

    // The real sound system without a server: the scan finds no mixer, and the meter cannot
    // start: its reason is shown and the bar stays at 0.
    TestEnvironment env{TestEnvironment::Sound::Real};
    auto w = env.makeWindow();
    EXPECT_TRUE(PumpUntil([&] { return !env.dialogs.calls.empty(); }, 5000));
    EXPECT_EQ(ui(w).statusLine->panelText(), QString());
    EXPECT_EQ(env.dialogs.calls, (std::vector<DialogCall>{{"error", "No mixer to be found"}}));
    env.dialogs.calls.clear();
    w->LevelMeter().start();
    EXPECT_TRUE(PumpUntil([&] { return !env.dialogs.calls.empty(); }, 5000));
    EXPECT_EQ(env.dialogs.calls,
              (std::vector<DialogCall>{{"message", "The sound server is not running."}}));
    EXPECT_FALSE(w->LevelMeter().capturing());
    EXPECT_EQ(ui(w).levelBar->value(), 0);
    if (old.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", old);
}

// A window on a server of its own whose meter runs, with a half-scale tone of `seconds` ready to
// play; the levels the meter tells are kept.
struct MeterWindow {
    explicit MeterWindow(double seconds) {
        toneMade = SoundServer::makeTone(tone, 1000, seconds, 44100, 2, 0.5);
        QObject::connect(&w->LevelMeter().capture(), &platform::MeterCapture::levelMeasured,
                         [this](int peak) { levels.push_back(peak); });
        w->LevelMeter().start();
    }
    SoundServer server;
    QTemporaryDir dir;
    const QString tone = dir.filePath("tone.wav");
    bool toneMade = false;
    TestEnvironment env{TestEnvironment::Sound::Real};
    std::unique_ptr<MainWindow> w = env.makeWindow();
    std::vector<int> levels;
};

TEST(Meter, FollowsATone) {
    // Longer than a busy machine takes to show it and the levels after it; ended by hand.
    MeterWindow m(20.0);
    ASSERT_TRUE(m.server.running());
    ASSERT_TRUE(m.toneMade);
    auto& w = m.w;
    auto& env = m.env;
    auto& server = m.server;
    const std::vector<int>& levels = m.levels;
    ASSERT_TRUE(w->LevelMeter().capturing());
    // The silence comes once, and empties the bar.
    EXPECT_TRUE(PumpUntil([&] { return !levels.empty(); }, 3000));
    EXPECT_EQ(ui(w).levelBar->value(), 0);

    // Half of full scale: 16384 × 100 / 36768 is 44.6.
    auto player = server.play(m.tone);
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(PumpUntil([&] { return ui(w).levelBar->value() >= 44; }, 3000))
        << "bar at " << ui(w).levelBar->value() << " after " << t.elapsed() << " ms";
    // The level holds over the buffers that follow.
    const std::size_t loud = levels.size();
    EXPECT_TRUE(PumpUntil([&] { return levels.size() >= loud + 4; }, 3000));
    EXPECT_GE(ui(w).levelBar->value(), 44);
    EXPECT_LE(ui(w).levelBar->value(), 46);
    EXPECT_GE(*std::ranges::max_element(levels), 16000);
    player->kill();
    player->waitForFinished(5000);
    EXPECT_TRUE(PumpUntil([&] { return ui(w).levelBar->value() == 0; }, 3000));

    // Started twice: refused, and the first capture goes on.
    EXPECT_EQ(startRefused(w->LevelMeter().capture()),
              QStringLiteral("Wave Input device is already open"));
    EXPECT_TRUE(w->LevelMeter().capturing());

    // The server going away ends capture quietly.
    env.dialogs.calls.clear();
    server.stop();
    EXPECT_TRUE(PumpUntil([&] { return !w->LevelMeter().capturing(); }, 3000));
    EXPECT_EQ(ui(w).levelBar->value(), 0);
    EXPECT_TRUE(env.dialogs.texts("message").isEmpty());
    EXPECT_TRUE(env.dialogs.texts("applicationError").isEmpty());
}

// A source that stops delivering while loud: the bar falls to silence after the watch's
// deadline instead of keeping the last level, and silent buffers go on at the buffers' pace.
TEST(Meter, FallsToSilenceWhenTheSourceStops) {
    MeterWindow m(8.0);
    ASSERT_TRUE(m.server.running());
    ASSERT_TRUE(m.toneMade);
    auto& w = m.w;
    auto& server = m.server;
    const auto buffers = [&m] { return int(m.levels.size()); };
    ASSERT_TRUE(w->LevelMeter().capturing());
    auto player = server.play(m.tone);
    ASSERT_TRUE(PumpUntil([&] { return ui(w).levelBar->value() >= 44; }, 3000));

    server.stallCapture();
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(PumpUntil([&] { return ui(w).levelBar->value() == 0; }, 4000))
        << "bar at " << ui(w).levelBar->value() << " after " << t.elapsed() << " ms";
    // Not before the deadline: a source that pauses briefly keeps its level.
    EXPECT_GE(t.elapsed(), 1500);
    // The silence goes on without waking the window, as the bar already shows it: a fixed time
    // in which nothing more may come.
    const int atSilence = buffers();
    PumpEvents(600);
    EXPECT_EQ(buffers(), atSilence) << "silent buffers kept coming";
    EXPECT_EQ(ui(w).levelBar->value(), 0);
    EXPECT_TRUE(w->LevelMeter().capturing());
    player->kill();
    player->waitForFinished(3000);
}

// The meter's own capture streams and the take's: how many of this process the server lists.
int captureStreams(const SoundServer& server);

// The bar reads the same scale before, during and after a take, on the server's peaks and on the
// take's own sound, and during the take only the take captures: a new default source does not
// take the bar away from the source being recorded.
TEST(Meter, ATakeShowsItsOwnSoundOnOneCapture) {
    SoundServer::Options options;
    options.extraSources = {{QStringLiteral("vmic2"), QStringLiteral("Second_Microphone")}};
    SoundServer server(options);
    ASSERT_TRUE(server.running());
    QTemporaryDir dir;
    const QString half = dir.filePath("half.wav"), quarter = dir.filePath("quarter.wav");
    ASSERT_TRUE(SoundServer::makeTone(half, 1000, 120, 44100, 2, 0.5));
    ASSERT_TRUE(SoundServer::makeTone(quarter, 1000, 120, 44100, 2, 0.25));
    TestEnvironment env{TestEnvironment::Sound::Real};
    auto w = env.makeWindow();
    ui(w).folderEdit->setText(env.folder());
    w->LevelMeter().start();
    std::unique_ptr<QProcess> loud, second;
    auto playOn = [&](const QString& sink, const QString& file) {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(server.environment());
        p->start(QStringLiteral("paplay"), {"--latency-msec=50", "--device=" + sink, file});
        EXPECT_TRUE(p->waitForStarted(5000));
        return p;
    };
    auto end = [](std::unique_ptr<QProcess>& p) {
        if (!p)
            return;
        p->kill();
        p->waitForFinished(3000);
        p.reset();
    };
    const bool taking = true, idle = false;
    struct Step {
        const char* what;
        std::function<void()> change;
        int bar;     // a half-scale tone reads 45, a quarter-scale one 22
        bool during; // a take runs, and the meter's own capture is closed
    } steps[] = {
        {"silence before a take", [] {}, 0, idle},
        {"a tone before a take", [&] { loud = playOn("vsink", half); }, 45, idle},
        {"the tone during a take", [&] { w->Click(ui(w).recordButton); }, 45, taking},
        {"a new default source during the take, louder elsewhere",
         [&] {
             server.pactl({"set-default-source", "vmic2"});
             second = playOn("vmic2_sink", quarter);
             PumpEvents(1500); // a fixed time: the bar must not move to the new default
         },
         45, taking},
        {"silence during the take", [&] { end(loud); }, 0, taking},
        {"after STOP, the new default", [&] { w->Click(ui(w).stopButton); }, 22, idle},
        {"silence after the take", [&] { end(second); }, 0, idle},
        {"a tone after the take", [&] { loud = playOn("vmic2_sink", half); }, 45, idle},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_TRUE(PumpUntil(
            [&] {
                return ui(w).levelBar->value() == step.bar &&
                       w->LevelMeter().capturing() == !step.during && captureStreams(server) == 1;
            },
            8000))
            << "bar " << ui(w).levelBar->value() << ", meter "
            << (w->LevelMeter().capturing() ? "on" : "off") << ", " << captureStreams(server)
            << " capture streams";
    }
    EXPECT_TRUE(env.dialogs.calls.empty()) << env.dialogs.kinds().join(',').toStdString();
    end(loud);
    EXPECT_TRUE(PumpUntil([&] { return !w->TakeFinishing(); }, 10000));
}

// The window's side of it, with scripted devices: the bar shows the meter's level and the
// window's take's, and closing during a take stops the meter for good. The meter's own paths are
// tested on their own (test_meter).
TEST(Meter, TheBarShowsTheMeterAndClosingStopsIt) {
    TestEnvironment env;
    auto w = env.makeWindow();
    ui(w).folderEdit->setText(env.folder());
    w->LevelMeter().start();
    FakeSoundSystem::MeterCapture* in = env.scripted->inputs.back();
    FakeSoundSystem::RecordingDevice* take = env.scripted->recorders.back();
    ASSERT_TRUE(in->isRunning());
    auto bar = [&] { return ui(w).levelBar->value(); };
    env.scripted->deliver(16384);
    ASSERT_TRUE(PumpUntil([&] { return bar() == 45; }, 2000));

    w->Click(ui(w).recordButton);
    ASSERT_TRUE(PumpUntil([&] { return !in->isRunning(); }, 2000)) << "the meter still captures";
    emit take->levelMeasured(8192);
    EXPECT_TRUE(PumpUntil([&] { return bar() == 22; }, 2000));

    w->close();
    ASSERT_TRUE(PumpUntil([&] { return !w->TakeFinishing(); }, 2000));
    PumpEvents(50); // a fixed time: nothing may start it meanwhile
    EXPECT_FALSE(in->isRunning());
    EXPECT_EQ(in->starts, 1);
    EXPECT_EQ(bar(), 0);
    EXPECT_TRUE(env.dialogs.calls.empty()) << env.dialogs.kinds().join(',').toStdString();
}

// A source fed sample by sample through a pipe, so that the buffers can be checked exactly.
struct PipeSource {
    explicit PipeSource(SoundServer& server) {
        path = dir.filePath("pipe");
        server.pactl({"load-module", "module-pipe-source", "source_name=pipe", "file=" + path,
                      "format=s16le", "rate=22050", "channels=1"});
        server.pactl({"set-default-source", "pipe"});
        fifo.setFileName(path);
    }
    // Sample values counting up from `first`.
    void write(int first, int count) {
        QByteArray b;
        for (int i = 0; i < count; ++i) {
            const auto v = std::uint16_t(first + i);
            b.append(char(v & 0xff)).append(char(v >> 8));
        }
        fifo.write(b);
        fifo.flush();
    }
    // `count` samples of `value`, but the one at `at` (if any) is `peak`.
    void writeFlat(int count, int value, int at = -1, int peak = 0) {
        QByteArray b;
        for (int i = 0; i < count; ++i) {
            const auto v = std::uint16_t(i == at ? peak : value);
            b.append(char(v & 0xff)).append(char(v >> 8));
        }
        fifo.write(b);
        fifo.flush();
    }
    QTemporaryDir dir;
    QString path;
    QFile fifo;
};

// The meter's own capture streams of this process on the server, as `pactl` lists them.
int captureStreams(const SoundServer& server) {
    const QString pid = QString::number(QCoreApplication::applicationPid());
    int n = 0;
    for (const QString& block : server.pactl({"list", "source-outputs"}).split("Source Output #"))
        if (block.contains(QStringLiteral("application.process.id = \"%1\"").arg(pid)))
            ++n;
    return n;
}

TEST(Capture, PeaksOfEachStretchInOrderAndABoundedBacklog) {
    if (SoundServer::kind() == SoundServer::Kind::PipeWire)
        GTEST_SKIP() << "PipeWire's pipe source is not sample-exact: it hands over more sound "
                        "than was written";
    // The pipe feeds the capture itself: no need to wait for the null sink to run in time.
    SoundServer::Options options;
    options.warmUpCapture = false;
    SoundServer server(options);
    ASSERT_TRUE(server.running());
    PipeSource pipe(server);
    auto sound = platform::makeSoundSystem();
    std::vector<int> got;
    std::unique_ptr<platform::MeterCapture> in;
    auto make = [&](const platform::MeterCapture::Settings& settings) {
        in = sound->createMeterCapture(settings);
        QObject::connect(in.get(), &platform::MeterCapture::levelMeasured,
                         [&](int peak) { got.push_back(peak); });
    };
    // Sound written before the capture's stream is there would go to nobody; the stream of the
    // capture before must be gone first, or it would be counted instead.
    auto start = [&] {
        ASSERT_TRUE(PumpUntil([&] { return captureStreams(server) == 0; }, 5000));
        ASSERT_EQ(startRefused(*in), QString());
        ASSERT_TRUE(in->isRunning());
        ASSERT_TRUE(PumpUntil([&] { return captureStreams(server) == 1; }, 5000));
    };
    // Settings that make no sense are refused at once.
    for (const platform::MeterCapture::Settings nonsense :
         {platform::MeterCapture::Settings{.stretchFrames = 0},
          platform::MeterCapture::Settings{.frameRate = 0},
          platform::MeterCapture::Settings{.backlog = 0}}) {
        make(nonsense);
        EXPECT_EQ(startRefused(*in), QStringLiteral("Invalid argument"));
        EXPECT_FALSE(in->isRunning());
    }
    make({});
    start();
    ASSERT_TRUE(pipe.fifo.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const int stretch = 2048; // a 4096-byte buffer of mono 16-bit sound at 22050 Hz
    auto loud = [&] {
        std::vector<int> v;
        std::ranges::copy_if(got, std::back_inserter(v), [](int x) { return x != 0; });
        return v;
    };

    // Each value is the peak of its stretch, whatever the sign; full scale shows as 32767. One
    // sample in silence counts once. Three stretches at a time, fewer than are in circulation.
    // (A lone -32768 is not counted by this server's peak detection: sound that reaches it
    // reaches -32767 too.)
    const int spikes[] = {1000, -2000, 183, 32767, -32767};
    for (std::size_t k = 0; k < std::size(spikes); ++k) {
        pipe.writeFlat(3 * stretch, 0, stretch + 100, spikes[k]);
        ASSERT_TRUE(PumpUntil([&] { return loud().size() == k + 1; }, 3000))
            << k << ": " << testing::PrintToString(got);
    }
    PumpEvents(100); // a fixed time: no value beyond these may come
    EXPECT_EQ(loud(), (std::vector<int>{1000, 2000, 183, 32767, 32767}));
    EXPECT_GE(got.size(), 13u) << "the silence around them is measured too";

    // The GUI thread held up while many values arrive: only the four oldest wait for it.
    got.clear();
    const std::uint64_t before = in->levelsMeasured();
    for (int i = 0; i < 24; ++i)
        pipe.writeFlat(stretch, 100 * (i + 1));
    ASSERT_TRUE(WaitWithoutEvents([&] { return in->levelsMeasured() >= before + 22; }, 3000))
        << in->levelsMeasured() - before;
    // The last of them may still be on their way on a busy machine: still without events, until
    // none has come for a while.
    for (std::uint64_t seen = 0; seen != in->levelsMeasured();) {
        seen = in->levelsMeasured();
        WaitWithoutEvents([&] { return in->levelsMeasured() != seen; }, 300);
    }
    ASSERT_TRUE(PumpUntil([&] { return got.size() >= 4; }, 3000));
    PumpEvents(100); // a fixed time: nothing queued beyond the four may come
    ASSERT_EQ(got.size(), 4u);
    EXPECT_TRUE(std::ranges::is_sorted(got));
    EXPECT_LE(got.back(), 500) << "not the oldest";
    // Afterwards capture goes on where the sound is now.
    pipe.writeFlat(3 * stretch, 30000);
    ASSERT_TRUE(PumpUntil([&] { return !got.empty() && got.back() == 30000; }, 3000));

    // Stopped, the values already waiting are discarded.
    got.clear();
    pipe.writeFlat(3 * stretch, 900);
    ASSERT_TRUE(PumpUntil([&] { return got.size() >= 2; }, 3000));
    PumpEvents(100);
    const std::size_t handed = got.size();
    const std::uint64_t filled = in->levelsMeasured();
    pipe.writeFlat(3 * stretch, 900);
    // Filled and waiting for the GUI thread, which has not run since.
    ASSERT_TRUE(WaitWithoutEvents([&] { return in->levelsMeasured() >= filled + 2; }, 3000))
        << in->levelsMeasured();
    in->stop();
    EXPECT_FALSE(in->isRunning());
    PumpEvents(100); // a fixed time: none of those waiting may come
    EXPECT_EQ(got.size(), handed);
    in->stop(); // not running: nothing happens

    // Quiet values in a row are handed over once: the first after sound, and the first of a
    // capture. One sample at the limit makes a stretch loud.
    make({.quietBelow = 184});
    start();
    got.clear();
    pipe.writeFlat(3 * stretch, 0);                    // the first: handed over, then kept back
    pipe.writeFlat(3 * stretch, 0, stretch + 9, -183); // quiet: kept back
    ASSERT_TRUE(PumpUntil([&] { return got.size() >= 1; }, 3000));
    pipe.writeFlat(3 * stretch, 0, stretch + 9, -184); // handed over, and one quiet after it
    ASSERT_TRUE(PumpUntil([&] { return got.size() >= 3; }, 3000)) << got.size();
    pipe.writeFlat(3 * stretch, 0);
    PumpEvents(300); // a fixed time: the silence after them wakes nobody
    EXPECT_EQ(got, (std::vector<int>{0, 184, 0}));
    in->stop();
}

// The sound system's one connection follows the server by itself, with no scan asking: new
// devices and defaults arrive by subscription, a dropped connection comes back on its own, and
// a server that has gone is told as absent. Asking never waits.
TEST(SoundSystem, ItsConnectionFollowsTheServer) {
    SoundServer::Options options;
    options.warmUpCapture = false; // nothing here captures
    SoundServer server(options);
    ASSERT_TRUE(server.running());
    auto sound = platform::makeSoundSystem();
    int notices = 0;
    QObject::connect(sound.get(), &platform::SoundSystem::changed, [&] { ++notices; });
    using Reach = platform::SoundServerView::Reach;
    // The first answer is told, as the server's reach.
    EXPECT_TRUE(PumpUntil([&] { return notices > 0; }, 3000));
    EXPECT_EQ(sound->server().reach, Reach::Present);
    // The default input, as the window reads it now.
    auto selected = [&] {
        for (const platform::SoundSource& s : sound->server().sources)
            if (s.isDefault)
                return s.description;
        return QString();
    };
    // The server may settle its default a moment after the first answer.
    EXPECT_TRUE(PumpUntil([&] { return selected() == "Virtual_Microphone"; }, 2000))
        << selected().toStdString();

    server.pactl({"load-module", "module-null-sink", "sink_name=extra",
                  "sink_properties=device.description=Extra_Out"});
    server.pactl({"set-default-source", "extra.monitor"});
    EXPECT_TRUE(PumpUntil([&] { return selected() == "Monitor of Extra_Out"; }, 2000))
        << selected().toStdString();
    const std::vector<platform::SoundSource> inputs = sound->server().sources;
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[1].description, QStringLiteral("Monitor of Extra_Out"));
    EXPECT_EQ(inputs[1].name, QByteArray("extra.monitor"));

    // The server goes and comes back: the connection follows without being asked.
    server.restart();
    ASSERT_TRUE(server.running());
    EXPECT_TRUE(PumpUntil([&] { return selected() == "Virtual_Microphone"; }, 3000))
        << selected().toStdString();
    auto ourClients = [&] {
        QStringList ids;
        for (const QString& line : server.pactl({"list", "short", "clients"}).split('\n'))
            if (line.contains(QStringLiteral("test_monitoring")))
                ids << line.section('\t', 0, 0);
        return ids;
    };
    EXPECT_EQ(ourClients().size(), 1) << "the sound system holds one connection";

    server.stop();
    EXPECT_TRUE(PumpUntil([&] { return sound->server().reach == Reach::Absent; }, 3000));
    EXPECT_TRUE(sound->server().sources.empty());
    EXPECT_EQ(sound->server().productName, QString());
}

// The program's sound system waits to load libpulse and connect until told (once its window
// has been drawn) or until a device needs the server; a meter started meanwhile opens as soon
// as the connection is there.
TEST(SoundSystem, WaitsToConnectUntilToldOrNeeded) {
    SoundServer server;
    ASSERT_TRUE(server.running());
    auto ownThreads = [] {
        QStringList names;
        for (const QFileInfo& task : QDir(QStringLiteral("/proc/self/task"))
                                         .entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(task.filePath() + QStringLiteral("/comm"));
            if (comm.open(QIODevice::ReadOnly)) {
                const QString name = QString::fromUtf8(comm.readAll()).trimmed();
                if (name.startsWith(QStringLiteral("pqx-pulse")))
                    names << name;
            }
        }
        return names;
    };
    using Reach = platform::SoundServerView::Reach;
    for (const bool told : {true, false}) {
        SCOPED_TRACE(told ? "told to connect" : "a meter needs the server");
        auto sound = platform::makeSoundSystem(platform::SoundStart::WhenNeeded);
        // A device made meanwhile joins the connection without starting it.
        std::unique_ptr<platform::MeterCapture> in = sound->createMeterCapture({});
        PumpEvents(200);
        EXPECT_TRUE(PumpUntil([&] { return ownThreads().isEmpty(); }, 3000))
            << "started before it was wanted: " << ownThreads().join(' ').toStdString();
        EXPECT_EQ(sound->server().reach, Reach::Connecting);
        if (told) {
            sound->startConnecting();
        } else {
            ASSERT_EQ(startRefused(*in), QString());
        }
        EXPECT_TRUE(PumpUntil([&] { return sound->server().reach == Reach::Present; }, 5000));
        // The start's own thread ends once the connection's thread runs.
        EXPECT_TRUE(PumpUntil(
            [&] { return ownThreads() == QStringList{QStringLiteral("pqx-pulse")}; }, 3000))
            << ownThreads().join(' ').toStdString();
        if (told) {
            ASSERT_EQ(startRefused(*in), QString());
        }
        EXPECT_TRUE(PumpUntil([&] { return captureStreams(server) == 1; }, 5000));
        in.reset();
        sound.reset();
        EXPECT_TRUE(PumpUntil([&] { return captureStreams(server) == 0; }, 5000));
    }
}

// The window follows a server that comes, changes its default source and comes back, by the
// sound system's own connection: no focus change, no dialog beyond the start's.
TEST(Sources, TheWindowFollowsAServerThatComesChangesAndComesBack) {
    SoundServer::Options options;
    options.extraSources = {{QStringLiteral("vmic2"), QStringLiteral("Second_Microphone")}};
    options.warmUpCapture = false;
    SoundServer server(options);
    ASSERT_TRUE(server.running());
    server.stop();

    TestEnvironment env{TestEnvironment::Sound::Real};
    auto w = env.makeWindow();
    int buffers = 0;
    QObject::connect(&w->LevelMeter().capture(), &platform::MeterCapture::levelMeasured,
                     [&](int) { ++buffers; });
    w->show();
    ASSERT_TRUE(PumpUntil([&] { return w->firstActivationDone(); }, 5000));
    // The start's scan and the meter tell that there is no server.
    ASSERT_TRUE(PumpUntil([&] { return env.dialogs.calls.size() >= 2; }, 5000));
    EXPECT_EQ(env.dialogs.kinds(), QStringList({"error", "message"}));
    EXPECT_EQ(ui(w).sourceBox->count(), 0);
    const bool active = w->isActiveWindow();
    env.dialogs.calls.clear();
    // Silence reaches the meter once; a tone into the second source shows that the meter
    // follows the default there.
    QTemporaryDir dir;
    const QString tone = dir.filePath(QStringLiteral("tone.wav"));
    ASSERT_TRUE(SoundServer::makeTone(tone, 1000, 20, 44100, 2, 0.5));
    QProcess player;

    struct Step {
        const char* what;
        std::function<void()> change;
        QString selected; // what the box shows afterwards
    } steps[] = {
        {"a server appears", [&] { server.restart(); }, QStringLiteral("Virtual_Microphone")},
        {"the default source changes",
         [&] {
             server.pactl({"set-default-source", "vmic2"});
             player.setProcessEnvironment(server.environment());
             player.start(QStringLiteral("paplay"), {QStringLiteral("--device=vmic2_sink"), tone});
         },
         QStringLiteral("Second_Microphone")},
        {"the server restarts while idle", [&] { server.restart(); },
         QStringLiteral("Virtual_Microphone")},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        ASSERT_TRUE(server.running());
        QElapsedTimer clock;
        clock.start();
        const int before = buffers;
        EXPECT_TRUE(PumpUntil(
            [&] {
                return ui(w).sourceBox->count() == 2 &&
                       ui(w).sourceBox->currentText() == step.selected;
            },
            3000))
            << ui(w).sourceBox->count() << " " << ui(w).sourceBox->currentText().toStdString();
        const qint64 listed = clock.elapsed();
        // The meter runs again on this server, and its first level comes (the silence after it
        // wakes nobody). A level of the capture that the restart ends may still come first.
        EXPECT_TRUE(PumpUntil(
            [&] {
                return buffers >= before + 1 && w->LevelMeter().capturing() &&
                       captureStreams(server) == 1;
            },
            3000));
        std::printf("%s: sources after %lld ms, meter after %lld ms\n", step.what,
                    static_cast<long long>(listed), static_cast<long long>(clock.elapsed()));
    }
    EXPECT_TRUE(env.dialogs.calls.empty()) << env.dialogs.kinds().join(',').toStdString();
    EXPECT_EQ(w->isActiveWindow(), active) << "the focus changed";
    player.kill();
    player.waitForFinished(3000);
}

// A server that stops answering fails each kind of open at the deadline of its action, without
// the window waiting, and says so; its late answers after it resumes find nobody to write to.
TEST(DeviceConnection, AFrozenServerFailsEachOpenWithoutTheWindowWaiting) {
    SoundServer::Options options;
    options.warmUpCapture = false;
    SoundServer server(options);
    ASSERT_TRUE(server.running());
    TestEnvironment env{TestEnvironment::Sound::Real};
    auto w = env.makeWindow();
    ui(w).folderEdit->setText(env.folder());
    env.dialogs.calls.clear();
    const QString timeout = QStringLiteral("The sound server does not answer (Timeout).");
    FrozenProcess frozen(server.pid());

    struct Open {
        const char* what;
        std::function<void()> open;
        const char* dialog;
    } opens[] = {
        {"meter", [&] { w->LevelMeter().start(); }, "message"},
        {"recording device", [&] { w->Click(ui(w).recordButton); }, "applicationError"},
    };
    for (const Open& o : opens) {
        SCOPED_TRACE(o.what);
        const std::vector<bool> before = {
            ui(w).recordButton->isEnabled(), ui(w).stopButton->isEnabled(),
            ui(w).deleteButton->isEnabled(), ui(w).replayButton->isEnabled()};
        env.dialogs.calls.clear();
        QElapsedTimer clock;
        clock.start();
        w->Dispatch(o.open);
        // A wait on the silent server would last its deadline (3 s); a busy machine stays
        // well under a second.
        EXPECT_LT(clock.elapsed(), 1000) << "the window waited for the server";
        ASSERT_TRUE(PumpUntil([&] { return !env.dialogs.calls.empty(); }, 6000));
        // One deadline for the action, not one per step.
        EXPECT_LT(clock.elapsed(), 4500);
        EXPECT_EQ(env.dialogs.texts(o.dialog), QStringList{timeout});
        EXPECT_EQ(
            (std::vector<bool>{ui(w).recordButton->isEnabled(), ui(w).stopButton->isEnabled(),
                               ui(w).deleteButton->isEnabled(), ui(w).replayButton->isEnabled()}),
            before);
        EXPECT_FALSE(w->LevelMeter().capturing());
    }
    frozen.resume();
    PumpEvents(1000); // a fixed time: whatever the resumed server tells the window arrives
    // The server answers again: the meter opens as before, by itself where the connection saw
    // the server go and come back, or at its next start.
    env.dialogs.calls.clear();
    if (!w->LevelMeter().capturing())
        w->LevelMeter().start();
    EXPECT_TRUE(PumpUntil([&] { return w->LevelMeter().capturing(); }, 3000));
    PumpEvents(300); // a fixed time: no late failure may follow
    EXPECT_TRUE(env.dialogs.calls.empty()) << env.dialogs.kinds().join(',').toStdString();
}

} // namespace
