// The level meter and the recording sources on their own, without a window: the meter's capture,
// the take it follows and the server it waits for, on the scripted sound system; the sources as
// the server describes them. The parts need no widgets.
#include "core/LevelMeter.h"
#include "recorder/Meter.h"
#include "recorder/Sources.h"
#include "recorder/Take.h"
#include "support/FakeFiles.h"
#include "support/FakeSound.h"
#include "support/Fakes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Lets queued notices run until `done` holds or 5 s pass.
bool Settle(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > 5000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// Lets events run for `ms`: only where a case checks that nothing more happens.
void Idle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

// A meter that follows a take, and what it told.
struct Rig {
    QTemporaryDir folder;
    FakeSoundSystem sound;
    FakeFiles files;
    std::unique_ptr<recorder::Take> take;
    std::unique_ptr<recorder::Meter> meter;
    QStringList failures;

    Rig() {
        platform::Platform p;
        p.files = &files;
        p.sound = &sound;
        take = std::make_unique<recorder::Take>(p, folder.path() + QLatin1Char('/'), folder.path());
        meter = std::make_unique<recorder::Meter>(sound);
        meter->follow(*take);
        QObject::connect(meter.get(), &recorder::Meter::failed,
                         [this](const QString& cause) { failures << cause; });
    }
    FakeSoundSystem::MeterCapture& capture() const { return *sound.inputs.back(); }
    FakeSoundSystem::RecordingDevice& device() const { return *sound.recorders.back(); }
    int level() const { return meter->level(); }
    // A level of the capture reaches the meter.
    void hear(int peak) {
        sound.deliver(peak);
        ASSERT_TRUE(Settle([&] { return level() == core::MeterPosition(peak); }))
            << "level " << level() << " for " << peak;
    }
    // RECORD, and the take's stream opens.
    void record(const QString& name) {
        ASSERT_EQ(take->start(folder.filePath(name), {}), recorder::Take::Start::Started);
        ASSERT_TRUE(Settle([&] { return take->state() != recorder::Take::State::Opening; }));
    }
    void stop() {
        take->stop();
        ASSERT_TRUE(Settle([&] { return take->state() == recorder::Take::State::Idle; }));
    }
    void serverComes() {
        sound.serverUp = true;
        sound.announceChange();
    }
};

// start() from the window: it captures, or it tells why it cannot, at once or when the server
// refuses it later. A server that comes afterwards starts it without a word.
TEST(Meter, StartAndWhyItCannot) {
    const QString noDevice = QStringLiteral("No recording device to be found");
    const QString notRunning = QStringLiteral("The sound server is not running.");
    struct Case {
        const char* what;
        std::function<void(Rig&)> script;
        bool capturing;
        QStringList failures;
    } cases[] = {
        {"a server with an input",
         [](Rig& r) {
             r.meter->start();
             r.hear(16384);
             EXPECT_EQ(r.level(), 45);
             r.hear(0);
         },
         true,
         {}},
        {"no server: said at once, then started quietly once one comes",
         [](Rig& r) {
             r.sound.serverUp = false;
             r.meter->start();
             EXPECT_FALSE(r.meter->capturing());
             r.serverComes();
             ASSERT_TRUE(Settle([&] { return r.meter->capturing(); }));
             EXPECT_EQ(r.capture().starts, 1);
         },
         true,
         {noDevice}},
        {"refused by the server after start() returned",
         [&](Rig& r) {
             r.meter->start();
             EXPECT_TRUE(r.meter->capturing());
             r.capture().refuse(notRunning);
             ASSERT_TRUE(Settle([&] { return !r.failures.empty(); }));
         },
         false,
         {notRunning}},
        {"started twice: refused, the first capture goes on",
         [](Rig& r) {
             r.meter->start();
             r.meter->start();
         },
         true,
         {QStringLiteral("Wave Input device is already open")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        c.script(r);
        EXPECT_EQ(r.meter->capturing(), c.capturing);
        EXPECT_EQ(r.failures, c.failures);
        if (!c.capturing) {
            EXPECT_EQ(r.level(), 0);
        }
    }
}

// A start the meter made by itself fails without a word; the user's next start is told again.
TEST(Meter, OnlyTheQuietStartsFailQuietly) {
    Rig r;
    int refusals = 0;
    QObject::connect(&r.capture(), &platform::MeterCapture::startFailed, [&] { ++refusals; });
    r.meter->start();
    r.capture().refuse(QStringLiteral("first"));
    ASSERT_TRUE(Settle([&] { return r.failures.size() == 1; }));
    r.serverComes();
    ASSERT_TRUE(Settle([&] { return r.capture().starts == 2; }));
    r.capture().refuse(QStringLiteral("second, quiet"));
    ASSERT_TRUE(Settle([&] { return refusals == 2; }));
    r.meter->start();
    EXPECT_EQ(r.capture().starts, 3);
    r.capture().refuse(QStringLiteral("third"));
    ASSERT_TRUE(Settle([&] { return r.failures.size() == 2; }));
    EXPECT_EQ(r.failures, QStringList({"first", "third"}));
}

// While a take records, the level is the take's and the capture is closed, whatever the server
// does; every ending of the take brings the capture back, empty until its own first level.
TEST(Meter, FollowsATakeAndComesBack) {
    Rig r;
    r.meter->start();
    r.hear(16384);

    r.record(QStringLiteral("first.wav"));
    EXPECT_FALSE(r.meter->capturing());
    EXPECT_TRUE(r.meter->followsTake());
    EXPECT_EQ(r.level(), 45) << "the source's level, until the take tells its own";
    emit r.device().levelMeasured(8192);
    EXPECT_EQ(r.level(), 22);
    r.sound.announceChange();
    Idle(50); // a fixed time: the server's notice must not open the capture
    EXPECT_FALSE(r.meter->capturing());
    emit r.device().recordingStalled(QStringLiteral("no sound"));
    EXPECT_EQ(r.level(), 0);
    emit r.device().levelMeasured(30000);
    EXPECT_EQ(r.level(), 82);

    r.stop();
    EXPECT_TRUE(r.meter->capturing());
    EXPECT_EQ(r.capture().starts, 2);
    EXPECT_EQ(r.level(), 0) << "the take's last level stayed on the bar";
    emit r.device().levelMeasured(30000); // late: the take has ended
    EXPECT_EQ(r.level(), 0);
    r.hear(8192);

    // A take that fails while it records gives the level back at once; its STOP opens nothing.
    r.record(QStringLiteral("second.wav"));
    EXPECT_FALSE(r.meter->capturing());
    emit r.device().recordingFailed(QStringLiteral("The sound server has gone away."));
    EXPECT_TRUE(r.meter->capturing());
    EXPECT_EQ(r.capture().starts, 3);
    r.stop();
    EXPECT_EQ(r.capture().starts, 3) << "started twice";

    // A take whose open the server refuses never recorded: the capture stays as it is.
    r.sound.lateOpenError = QStringLiteral("The sound server does not answer (Timeout).");
    r.record(QStringLiteral("third.wav"));
    EXPECT_EQ(r.take->state(), recorder::Take::State::Idle);
    EXPECT_TRUE(r.meter->capturing());
    EXPECT_EQ(r.capture().starts, 3);
    EXPECT_TRUE(r.failures.empty()) << r.failures.join(',').toStdString();
}

// A take that runs before the meter's start (RECORD at launch) shows its level; the capture opens
// at its end. Once the meter is stopped for good, the take's end opens nothing.
TEST(Meter, ATakeBeforeTheStartAndAStopForGood) {
    Rig r;
    r.record(QStringLiteral("launch.wav"));
    emit r.device().levelMeasured(16384);
    EXPECT_EQ(r.level(), 45);
    r.meter->start();
    EXPECT_FALSE(r.meter->capturing());
    r.stop();
    EXPECT_TRUE(r.meter->capturing());
    EXPECT_EQ(r.capture().starts, 1);

    r.record(QStringLiteral("closing.wav"));
    r.meter->stop();
    r.stop();
    r.sound.announceChange();
    Idle(50); // a fixed time: nothing may open it meanwhile
    r.meter->start();
    EXPECT_FALSE(r.meter->capturing());
    EXPECT_EQ(r.capture().starts, 1);
    EXPECT_EQ(r.level(), 0);
    EXPECT_TRUE(r.failures.empty()) << r.failures.join(',').toStdString();
}

// The capture as the meter makes it, and a capture that ends by itself (its server went): the
// level falls to 0 without a word, and the capture opens again a moment later while there is a
// server, or once one comes.
TEST(Meter, ACaptureThatEndsComesBackWithTheServer) {
    Rig r;
    const platform::MeterCapture::Settings& made = r.capture().settings;
    EXPECT_EQ(made.quietBelow, core::MeterFirstStep());
    EXPECT_EQ(made.stretchFrames, 2048);
    EXPECT_EQ(made.frameRate, 22050);
    r.meter->start();
    r.hear(30000);

    r.capture().end(QStringLiteral("Connection terminated"));
    ASSERT_TRUE(Settle([&] { return r.level() == 0; }));
    ASSERT_TRUE(Settle([&] { return r.capture().starts == 2; })) << "not started again";
    EXPECT_TRUE(r.meter->capturing());
    EXPECT_EQ(r.level(), 0) << "the level of before came back with the capture";
    r.hear(8192);

    // Without a server it waits for one.
    r.sound.serverUp = false;
    r.capture().end(QStringLiteral("Connection terminated"));
    Idle(2 * recorder::Meter::RetryMs); // a fixed time, beyond the retry's moment
    EXPECT_FALSE(r.meter->capturing());
    EXPECT_EQ(r.capture().starts, 2);
    r.serverComes();
    ASSERT_TRUE(Settle([&] { return r.meter->capturing(); }));
    EXPECT_EQ(r.capture().starts, 3);
    EXPECT_TRUE(r.failures.empty()) << r.failures.join(',').toStdString();

    // Stopped for good: neither a server that comes nor the end of a capture opens it again.
    r.meter->stop();
    EXPECT_FALSE(r.meter->capturing());
    r.capture().end(QStringLiteral("Connection terminated"));
    r.sound.announceChange();
    Idle(2 * recorder::Meter::RetryMs); // a fixed time, beyond the retry's moment
    EXPECT_FALSE(r.meter->capturing());
    EXPECT_EQ(r.capture().starts, 3);
}

// The sources as the server describes them, in each state of its reach; a change of the server
// is told; the sound settings open on the page asked for.
TEST(Sources, WhatTheServerOffers) {
    FakeSoundSystem sound;
    FakeShell shell;
    recorder::Sources sources(sound, shell);
    using Reach = recorder::Sources::Reach;
    sound.sources = {{QStringLiteral("mic"), QStringLiteral("Microphone")},
                     {QStringLiteral("line"), QStringLiteral("Line_In")}};
    sound.defaultSource = QStringLiteral("line");
    struct Case {
        const char* what;
        bool settling, up;
        Reach reach;
        QString product;
        std::vector<platform::SoundSource> sources;
    } cases[] = {
        {"still connecting", true, true, Reach::Connecting, {}, {}},
        {"no server", false, false, Reach::Absent, {}, {}},
        {"a server",
         false,
         true,
         Reach::Present,
         sound.product,
         {{"mic", QStringLiteral("Microphone"), false}, {"line", QStringLiteral("Line_In"), true}}},
    };
    int changes = 0;
    QObject::connect(&sources, &recorder::Sources::changed, [&] { ++changes; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sound.settling = c.settling;
        sound.serverUp = c.up;
        const int before = changes;
        sound.announceChange();
        ASSERT_TRUE(Settle([&] { return changes == before + 1; }));
        EXPECT_EQ(sources.reach(), c.reach);
        EXPECT_EQ(sources.productName(), c.product);
        const std::vector<platform::SoundSource> got = sources.sources();
        ASSERT_EQ(got.size(), c.sources.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].name, c.sources[i].name);
            EXPECT_EQ(got[i].description, c.sources[i].description);
            EXPECT_EQ(got[i].isDefault, c.sources[i].isDefault);
        }
    }

    sources.openSoundSettings(platform::SoundSettings::Volume);
    sources.openSoundSettings(platform::SoundSettings::Inputs);
    ASSERT_EQ(shell.calls.size(), 2u);
    EXPECT_EQ(shell.calls[0].target, QStringLiteral("volume"));
    EXPECT_EQ(shell.calls[1].target, QStringLiteral("inputs"));
}

} // namespace
