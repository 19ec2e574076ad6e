// A take on its own, without a window: its states from RECORD to the file complete on the disk,
// and the remote commands that wait on it, on the scripted sound system and the test folder's
// files. The application object is a core one: a take needs no widgets.
#include "core/WavHeader.h"
#include "recorder/Take.h"
#include "support/FakeFiles.h"
#include "support/FakeSound.h"
#include "support/Fakes.h"
#include "support/Isolation.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>

namespace {

using State = recorder::Take::State;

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

// A take and what it told.
struct Rig {
    QTemporaryDir folder;
    FakeSoundSystem sound;
    FakeFiles files;
    FakeInhibitor inhibitor;
    std::unique_ptr<recorder::Take> take;
    std::vector<State> states;
    QStringList messages, failures;
    std::vector<int> recordAnswers, stopAnswers;
    int recordsDue = 0;

    Rig() {
        platform::Platform p;
        p.files = &files;
        p.sound = &sound;
        p.inhibitor = &inhibitor;
        take = std::make_unique<recorder::Take>(p, folder.path() + QLatin1Char('/'), folder.path());
        QObject::connect(take.get(), &recorder::Take::stateChanged,
                         [this](State s, State) { states.push_back(s); });
        QObject::connect(take.get(), &recorder::Take::message,
                         [this](const QString& m) { messages << m; });
        QObject::connect(take.get(), &recorder::Take::failed,
                         [this](const QString& m) { failures << m; });
        // The window runs its RECORD again when the deferred one is due.
        QObject::connect(take.get(), &recorder::Take::recordDue, [this] {
            ++recordsDue;
            take->start(target(), {});
        });
    }
    QString target() const { return folder.filePath(QStringLiteral("take.wav")); }
    FakeSoundSystem::RecordingDevice& device() const { return *sound.recorders.back(); }
    QStringList notes() const {
        return QDir(folder.path()).entryList({QStringLiteral("phonoquillatix.*.rec")});
    }
    // RECORD, and a remote "record" that waits for its open.
    void record() {
        ASSERT_EQ(take->start(target(), {}), recorder::Take::Start::Started);
        take->answerRecordLater([this](std::int32_t r) { recordAnswers.push_back(r); });
    }
    void stop() {
        take->stop();
        if (take->state() == State::Finishing)
            take->answerStopLater([this](std::int32_t r) { stopAnswers.push_back(r); });
    }
    // The stopped take is held on its way to the disk; RECORD meanwhile, from a remote command.
    void stopHeldThenRecord() {
        device().holdFinish = true;
        stop();
        ASSERT_TRUE(take->deferRecord());
        take->answerRecordLater([this](std::int32_t r) { recordAnswers.push_back(r); });
    }
    void finishHeld() {
        device().holdFinish = false;
        emit device().finished();
    }
    void settleOpen() {
        ASSERT_TRUE(Settle([&] { return take->state() != State::Opening; }));
    }
    void settleFinish() {
        ASSERT_TRUE(Settle([&] { return take->state() != State::Finishing; }));
    }
};

// Every way through a take's states the window relies on, with what the waiting remote
// commands are answered: "record" 1 once its take opened, 0 when it did not; "stop" 2 once the
// file is complete.
TEST(Take, StatesAndTheCommandsWaitingOnThem) {
    const QString refused = QStringLiteral("The sound server does not answer (Timeout).");
    struct Case {
        const char* what;
        std::function<void(Rig&)> script;
        std::vector<State> states;
        std::vector<int> recordAnswers, stopAnswers;
        int recordsDue = 0;
        QStringList failures;
    } cases[] = {
        {"RECORD, then STOP",
         [](Rig& r) {
             r.record();
             r.settleOpen();
             r.stop();
             r.settleFinish();
         },
         {State::Opening, State::Recording, State::Finishing, State::Idle},
         {1},
         {2},
         0,
         {}},
        {"an open the server refuses later goes back to Idle",
         [&](Rig& r) {
             r.sound.lateOpenError = refused;
             r.record();
             r.settleOpen();
             EXPECT_FALSE(QFileInfo::exists(r.target())) << "the file RECORD made stayed";
         },
         {State::Opening, State::Idle},
         {0},
         {},
         0,
         {refused}},
        {"STOP while the take opens: finishing at once, never recording",
         [](Rig& r) {
             r.record();
             r.stop();
             r.settleFinish();
         },
         {State::Opening, State::Finishing, State::Idle},
         {1},
         {2},
         0,
         {}},
        {"STOP while the take opens, then the open fails",
         [&](Rig& r) {
             r.sound.lateOpenError = refused;
             r.record();
             r.stop();
             r.settleFinish();
             EXPECT_FALSE(QFileInfo::exists(r.target())) << "the file RECORD made stayed";
         },
         {State::Opening, State::Finishing, State::Idle},
         {0},
         {2},
         0,
         {refused}},
        {"RECORD while finishing goes on once the take before is complete",
         [](Rig& r) {
             r.record();
             r.settleOpen();
             r.stopHeldThenRecord();
             r.finishHeld();
             r.settleOpen();
         },
         {State::Opening, State::Recording, State::Finishing, State::Idle, State::Opening,
          State::Recording},
         {1, 1},
         {2},
         1,
         {}},
        {"RECORD while finishing, whose own open then fails",
         [&](Rig& r) {
             r.record();
             r.settleOpen();
             r.stopHeldThenRecord();
             r.sound.lateOpenError = refused;
             r.finishHeld();
             r.settleOpen();
         },
         {State::Opening, State::Recording, State::Finishing, State::Idle, State::Opening,
          State::Idle},
         {1, 0},
         {2},
         1,
         {refused}},
        {"RECORD while finishing, whose target is then refused",
         [](Rig& r) {
             r.record();
             r.settleOpen();
             r.stopHeldThenRecord();
             r.files.setReadOnly(r.target(), true);
             r.finishHeld();
         },
         {State::Opening, State::Recording, State::Finishing, State::Idle},
         {1, 0},
         {2},
         1,
         {}},
        {"a stop command calls off the RECORD that waited",
         [](Rig& r) {
             r.record();
             r.settleOpen();
             r.stopHeldThenRecord();
             r.take->callOffDeferredRecord();
             r.finishHeld();
         },
         {State::Opening, State::Recording, State::Finishing, State::Idle},
         {1, 1},
         {2},
         0,
         {}},
        {"the program ends while a RECORD waits",
         [](Rig& r) {
             r.record();
             r.settleOpen();
             r.stopHeldThenRecord();
             r.take->refuseWaitingRecords();
             r.finishHeld();
         },
         {State::Opening, State::Recording, State::Finishing, State::Idle},
         {1, 0},
         {2},
         0,
         {}},
        {"the disk fails: the take ends as at STOP",
         [](Rig& r) {
             r.record();
             r.settleOpen();
             emit r.device().recordingEnded(QStringLiteral("No space left on device"));
             r.settleFinish();
             EXPECT_EQ(r.messages.last(), QStringLiteral("Error : No space left on device"));
         },
         {State::Opening, State::Recording, State::Finishing, State::Idle},
         {1},
         {},
         0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        c.script(r);
        EXPECT_EQ(r.states, c.states);
        EXPECT_EQ(r.take->state(), c.states.back());
        EXPECT_EQ(r.recordAnswers, c.recordAnswers);
        EXPECT_EQ(r.stopAnswers, c.stopAnswers);
        EXPECT_EQ(r.recordsDue, c.recordsDue);
        EXPECT_EQ(r.failures, c.failures);
        EXPECT_FALSE(r.take->recordWhenFinished());
        // A take that runs holds the machine awake and keeps its note; one that ended does
        // neither, and a target no sound went into is gone.
        const bool runs = r.take->runs();
        EXPECT_EQ(r.inhibitor.held(), runs);
        EXPECT_EQ(r.notes().size(), runs ? 1 : 0) << r.notes().join(' ').toStdString();
        if (runs) {
            r.stop();
            r.settleFinish();
            EXPECT_TRUE(r.notes().isEmpty());
        }
    }
}

// A STOP in the middle of STOP's own notices, or with no take, does nothing more; RECORD is
// deferred only while a take finishes.
TEST(Take, StopAndRecordOutOfTurn) {
    Rig r;
    r.take->stop();
    EXPECT_TRUE(r.states.empty());
    EXPECT_FALSE(r.take->deferRecord()) << "nothing finishes";
    r.record();
    EXPECT_EQ(r.take->start(r.target(), {}), recorder::Take::Start::Busy);
    EXPECT_FALSE(r.take->deferRecord()) << "the take runs";
    QObject::connect(r.take.get(), &recorder::Take::stateChanged, [&](State s, State) {
        if (s == State::Finishing)
            r.take->stop();
    });
    r.stop();
    EXPECT_EQ(r.device().finishes, 1);
    r.settleFinish();
    EXPECT_EQ(r.states, (std::vector<State>{State::Opening, State::Finishing, State::Idle}));
}

// A take's series: each next file is in its note for the next start, the last one is what the
// take shows, and a STOP says how many files the take made.
TEST(Take, TheNoteFollowsTheSeries) {
    Rig r;
    r.record();
    r.settleOpen();
    const QString second = r.folder.filePath(QStringLiteral("take (2).wav"));
    emit r.device().continuedInto(second, {1, 2});
    EXPECT_EQ(r.take->lastFile(), second);
    EXPECT_EQ(r.take->fileCount(), 2);
    EXPECT_EQ(r.messages.last(), recorder::Take::GoesOnInto + second);
    ASSERT_EQ(r.notes().size(), 1);
    const auto note = core::ParseTakeNote(r.files.readFile(r.folder.filePath(r.notes().front())));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->file, r.target());
    ASSERT_EQ(note->parts.size(), 1u);
    EXPECT_EQ(note->parts.front().file, second);
    // The clock counts both files' headers.
    r.device().bytes = 1000;
    EXPECT_EQ(r.take->clock().fileBytes, std::uint64_t(2 * core::WavHeaderSize + 1000));

    r.device().holdFinish = true;
    r.stop();
    const QString third = r.folder.filePath(QStringLiteral("take (3).wav"));
    emit r.device().continuedInto(third, {1, 3});
    EXPECT_EQ(r.messages.last(), r.take->endedIn());
    EXPECT_TRUE(
        r.take->endedIn().contains(QStringLiteral("into 3 files, the last of them ") + third));
    r.finishHeld();
    EXPECT_TRUE(r.notes().isEmpty());
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    IsolatedEnvironment isolated;
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
