// The replay on its own, without a window: REPLAY, STOP replay, the ends a play comes to by
// itself and the failures, on the scripted sound system. Every notice of the scripted player
// comes through the event queue, as the real one's do.
#include "platform/Errors.h"
#include "recorder/Replay.h"
#include "support/FakeSound.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace {

using End = recorder::Replay::End;

// Runs what the event queue holds, and what that posts in turn.
void Drain() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// A replay and what it told, in order: "started", "reached end", "failed: <cause>",
// "not opened: <cause>", "error box: <cause>".
struct Rig {
    FakeSoundSystem sound;
    recorder::Replay replay{sound};
    QStringList notices;

    Rig() {
        QObject::connect(&replay, &recorder::Replay::started,
                         [this] { notices << QStringLiteral("started"); });
        QObject::connect(
            &replay, &recorder::Replay::finished, [this](End end, const QString& cause) {
                notices << (end == End::ReachedEnd ? QStringLiteral("reached end")
                            : end == End::Failed   ? QStringLiteral("failed: ") + cause
                                                   : QStringLiteral("not opened: ") + cause);
            });
        QObject::connect(&replay, &recorder::Replay::failed,
                         [this](const QString& cause) { notices << "error box: " + cause; });
    }
    FakeSoundSystem::Player& player() const { return *sound.players.back(); }
    // REPLAY, and the play's start told.
    void play(const QString& file = QStringLiteral("/records/a.wav")) {
        replay.start(file);
        Drain();
    }
    // Whether the player holds a file open: a closed one refuses to play.
    bool playerOpen() const {
        try {
            player().play();
        } catch (const platform::DeviceError&) {
            return false;
        }
        player().stop();
        return true;
    }
};

// The ways a replay goes, with what it tells the window and whether it still runs after.
TEST(Replay, PathsAndWhatTheyTell) {
    const QString refused = QStringLiteral("The sound server does not answer (Timeout).");
    const QString damaged = QStringLiteral("The file is not a valid WAV file.");
    struct Case {
        const char* what;
        std::function<void(Rig&)> script;
        QStringList notices;
        bool runs;
    } cases[] = {
        {"played to its end: the file is closed again",
         [](Rig& r) {
             r.play();
             r.player().finishPlaying();
             Drain();
             EXPECT_FALSE(r.playerOpen());
         },
         {"started", "reached end"},
         false},
        {"the server fails the play",
         [](Rig& r) {
             r.play();
             r.player().failPlaying(QStringLiteral("Connection terminated"));
             Drain();
         },
         {"started", "failed: Connection terminated"},
         false},
        {"STOP replay: the stopped play tells no end",
         [](Rig& r) {
             r.play();
             r.replay.stop();
             Drain();
             EXPECT_FALSE(r.player().playing());
             EXPECT_FALSE(r.playerOpen());
         },
         {"started"},
         false},
        {"a file the player refuses: nothing changes, nothing is told",
         [&](Rig& r) {
             r.sound.openError = damaged;
             EXPECT_THROW(r.replay.start(QStringLiteral("/records/a.wav")), platform::DeviceError);
             Drain();
         },
         {},
         false},
        {"the server's side of the open fails later",
         [&](Rig& r) {
             r.sound.lateOpenError = refused;
             r.play();
         },
         {"not opened: " + refused, "error box: " + refused},
         false},
        {"the open fails later, after STOP replay: only the cause is shown",
         [&](Rig& r) {
             r.sound.lateOpenError = refused;
             r.replay.start(QStringLiteral("/records/a.wav"));
             r.replay.stop();
             Drain();
         },
         {"error box: " + refused},
         false},
        {"a new REPLAY while one plays: the superseded play tells no end",
         [](Rig& r) {
             r.play();
             r.play(QStringLiteral("/records/b.wav"));
             EXPECT_EQ(r.replay.fileName(), QStringLiteral("/records/b.wav"));
             EXPECT_TRUE(r.player().playing());
         },
         {"started", "started"},
         true},
        {"a new REPLAY just after the play before ended: that end is not the new one's",
         [](Rig& r) {
             r.play();
             r.player().finishPlaying(); // its notice still queued
             r.play(QStringLiteral("/records/b.wav"));
             EXPECT_TRUE(r.player().playing());
             r.player().finishPlaying();
             Drain();
         },
         {"started", "started", "reached end"},
         false},
        {"the first activation's look at a last file that opens: closed again, nothing told",
         [](Rig& r) {
             EXPECT_TRUE(r.replay.checkLastFile(QStringLiteral("/records/a.wav")));
             Drain();
             EXPECT_EQ(r.player().opens, 1);
             EXPECT_FALSE(r.playerOpen());
         },
         {},
         false},
        {"the first activation's look at a damaged last file: told once, and it goes on",
         [&](Rig& r) {
             r.sound.openError = damaged;
             EXPECT_FALSE(r.replay.checkLastFile(QStringLiteral("/records/a.wav")));
             Drain();
         },
         {"error box: " + damaged},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        c.script(r);
        EXPECT_EQ(r.notices, c.notices);
        EXPECT_EQ(r.replay.runs(), c.runs);
    }
}

} // namespace
