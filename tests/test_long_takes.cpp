// Takes longer than one WAV file can hold: the series of files they go on into, the seam between
// two files (no frame lost or repeated), the note that covers every file, and the window's "last
// file" (label, REPLAY, DELETE, the MP3 hand-off). The limit is lowered so that a seam comes
// after a fraction of a second.
#include "core/TakeNote.h"
#include "core/TakeSeries.h"
#include "support/SoundServer.h"
#include "support/TakeServer.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <cmath>
#include <csignal>
#include <gtest/gtest.h>
#include <numbers>
#include <sys/stat.h>

namespace {

// --- Names and the note --------------------------------------------------------------------

TEST(TakeSeries, NamesAndTheLimitKnob) {
    EXPECT_EQ(core::SeriesPartName(QStringLiteral("/r/MyRecord.wav"), 2),
              QStringLiteral("/r/MyRecord (2).wav"));
    EXPECT_EQ(core::SeriesPartName(QStringLiteral("/r/a.b.WAV"), 12),
              QStringLiteral("/r/a.b (12).WAV"));
    EXPECT_EQ(core::SeriesPartName(QStringLiteral("/r/noext"), 3), QStringLiteral("/r/noext (3)"));

    struct Case {
        const char* text;
        std::optional<std::uint64_t> limit;
    } cases[] = {
        {"176400", 176400},    {" 1000\n", 1000},
        {"0", std::nullopt},   {"-5", std::nullopt},
        {"1e6", std::nullopt}, {"12abc", std::nullopt},
        {"", std::nullopt},    {"99999999999999999999999", std::nullopt}, // beyond 64 bits
    };
    for (const Case& c : cases)
        EXPECT_EQ(core::ParseWavLimit(c.text), c.limit) << c.text;
}

TEST(TakeNoteParts, EveryFileIsNamedAndAnOlderNoteStillReads) {
    core::TakeNote note;
    note.file = QStringLiteral("/r/My Record.wav");
    note.device = 7;
    note.inode = 8;
    note.channels = 2;
    note.sampleRate = 44100;
    note.bitsPerSample = 16;
    note.parts = {{QStringLiteral("/r/My Record (2).wav"), 7, 9},
                  {QStringLiteral("/r/My Record (4).wav"), 7, 11}};
    const std::optional<core::TakeNote> back = core::ParseTakeNote(core::FormatTakeNote(note));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->file, note.file);
    EXPECT_EQ(back->parts, note.parts);

    // As the recorder before series wrote it.
    const QByteArray older =
        "phonoquillatix take 1\nfile /r/a.wav\nidentity 1 2\nformat 1 8000 8\n";
    const std::optional<core::TakeNote> old = core::ParseTakeNote(older);
    ASSERT_TRUE(old);
    EXPECT_EQ(old->file, QStringLiteral("/r/a.wav"));
    EXPECT_TRUE(old->parts.empty());
    // A part line that cannot name its file exactly is left out, never guessed.
    const std::optional<core::TakeNote> torn =
        core::ParseTakeNote(older + "part /r/a%20(2).wav 1\n");
    ASSERT_TRUE(torn);
    EXPECT_TRUE(torn->parts.empty());
}

// --- The window's last file, on the scripted sound system --------------------------------------

platform::FileIdentity identityOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
}

TEST(LongTakeWindow, TheLastFileIsShownReplayedHandedOffAndDeleted) {
    TestEnvironment env;
    auto w = takeWindow(env);
    const QString first = takePath(env), second = takePath(env, QStringLiteral("take (2)"));
    w->Click(ui(w).recordButton);
    ASSERT_TRUE(ui(w).stopButton->isEnabled());
    FakeSoundSystem::RecordingDevice& device = *env.scripted->recorders.back();
    // What the device does at the limit: the next file, then the notice.
    env.files->writeFile(second, core::WavHeaderBytes(2, 16, 44100) + QByteArray(400, '\1'));
    const platform::FileIdentity identity = identityOf(second);
    emit device.continuedInto(second, identity);
    ASSERT_TRUE(PumpUntil([&] { return ui(w).targetLabel->text() == second; }, 2000));
    EXPECT_EQ(ui(w).statusLine->message(),
              QStringLiteral("The WAV file size limit was reached; the recording goes on into ") +
                  second);
    const std::optional<core::TakeNote> note =
        core::ParseTakeNote(env.files->readFile(ownJournal(env)));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->file, first);
    EXPECT_EQ(note->parts,
              (std::vector<core::TakeNotePart>{{second, identity.device, identity.inode}}));

    // The label follows the fields, and comes back to the last file with the take's name.
    ui(w).nameEdit->setText(QStringLiteral("other"));
    EXPECT_EQ(ui(w).targetLabel->text(), takePath(env, QStringLiteral("other")));
    ui(w).nameEdit->setText(QStringLiteral("take"));
    EXPECT_EQ(ui(w).targetLabel->text(), second);

    ASSERT_TRUE(ClickStopAndWait(*w));
    EXPECT_FALSE(env.files->fileExists(ownJournal(env)));
    EXPECT_EQ(ui(w).targetLabel->text(), second);

    w->Click(ui(w).replayButton);
    EXPECT_EQ(env.scripted->players.back()->fileName(), second);
    w->Click(ui(w).stopReplayButton);

    const QString folderBefore = env.files->currentFolder();
    env.files->setCurrentFolder(env.folder());
    env.files->writeFile(env.path(QStringLiteral("ZUNTARI.exe")), "#!/bin/sh\n");
    w->Click(ui(w).mp3Button);
    env.files->setCurrentFolder(folderBefore);
    EXPECT_EQ(env.clipboard->text(), QStringLiteral("VELTRANO:") + second);

    w->Click(ui(w).deleteButton);
    EXPECT_FALSE(env.files->fileExists(second));
    EXPECT_TRUE(env.files->fileExists(first)) << "DELETE took the first file, not the last";
    EXPECT_TRUE(env.dialogs.calls.empty()) << env.dialogs.kinds().join(',').toStdString();
}

// The series stays out of the name the user gave: the settings keep it and the next start's
// fields show it; the status bar stops saying that the take goes on once STOP has ended it.
TEST(LongTakeWindow, TheSeriesStaysOutOfTheName) {
    TestEnvironment env;
    auto w = takeWindow(env);
    const QString first = takePath(env), second = takePath(env, QStringLiteral("take (2)")),
                  third = takePath(env, QStringLiteral("take (3)"));
    w->Click(ui(w).recordButton);
    ASSERT_TRUE(ui(w).stopButton->isEnabled());
    FakeSoundSystem::RecordingDevice& device = *env.scripted->recorders.back();
    const auto continueInto = [&](const QString& file) {
        env.files->writeFile(file, core::WavHeaderBytes(2, 16, 44100));
        emit device.continuedInto(file, identityOf(file));
    };
    const QString ended = QStringLiteral(
        "The WAV file size limit was reached; the take was recorded into %1 files, the last of "
        "them %2");
    continueInto(second);
    w->Click(ui(w).stopButton);
    EXPECT_EQ(ui(w).statusLine->message(), ended.arg(2).arg(second));
    // The sound up to STOP's moment reaches one more file a moment later.
    continueInto(third);
    EXPECT_EQ(ui(w).statusLine->message(), ended.arg(3).arg(third));
    ASSERT_TRUE(PumpUntil([&] { return !w->TakeFinishing(); }, 2000));
    EXPECT_EQ(ui(w).targetLabel->text(), third);

    // Closing writes the settings from the program's folder, which goes with the test.
    const QString folderBefore = QDir::currentPath();
    w->close();
    QDir::setCurrent(folderBefore);
    const QByteArray settings = env.files->readFile(w->settingsFileName());
    EXPECT_TRUE(settings.contains("\r\nLASTFILE=" + QFile::encodeName(first) + "\r\n"))
        << settings.toStdString();
    auto next = env.makeWindow();
    EXPECT_EQ(ui(next).nameEdit->text(), QStringLiteral("take"));
    EXPECT_EQ(ui(next).targetLabel->text(), first);
    ui(next).askBeforeOverwrite->setChecked(false);
    next->Click(ui(next).recordButton);
    EXPECT_EQ(env.scripted->recorders.back()->fileName(), first) << "RECORD aimed at a part";
    next->Click(ui(next).stopButton);
}

// REPLAY, DELETE and the MP3 hand-off act on the last file of a take while it exists, however it
// came (the size limit, or the take's file losing its name); once it is gone, the label, and
// they with it, follow the fields again.
TEST(LongTakeWindow, TheLastFileIsFollowedOnlyWhileItExists) {
    struct Case {
        const char* what;
        bool keptIn;                             // the later file: where the sound was kept
        std::function<void(MainWindow&)> goAway; // how the later file goes
    } cases[] = {
        {"the next part, deleted with DELETE", false,
         [](MainWindow& w) { w.Click(ui(w).deleteButton); }},
        {"the sound kept under another name, removed by another program", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestEnvironment env;
        auto w = takeWindow(env);
        const QString first = takePath(env), later = takePath(env, QStringLiteral("take (2)"));
        const QByteArray others("someone else's file\n");
        w->Click(ui(w).recordButton);
        ASSERT_TRUE(ui(w).stopButton->isEnabled());
        FakeSoundSystem::RecordingDevice& device = *env.scripted->recorders.back();
        env.files->writeFile(later, core::WavHeaderBytes(2, 16, 44100));
        const platform::FileIdentity identity = identityOf(later);
        if (c.keptIn) {
            // What the device does when another file takes the take's name.
            QFile::remove(first);
            env.files->writeFile(first, others);
            emit device.keptIn(later, identity,
                               QStringLiteral("Another file took the recording file's name"));
            EXPECT_EQ(ui(w).statusLine->message(),
                      QStringLiteral("Error : Another file took the recording file's name; its "
                                     "sound is kept in ") +
                          later);
            const std::optional<core::TakeNote> note =
                core::ParseTakeNote(env.files->readFile(ownJournal(env)));
            ASSERT_TRUE(note);
            EXPECT_EQ(note->file, later) << "the note still names the lost file";
            EXPECT_EQ(note->inode, identity.inode);
            EXPECT_TRUE(note->parts.empty());
        } else {
            emit device.continuedInto(later, identity);
        }
        ASSERT_TRUE(ClickStopAndWait(*w));
        EXPECT_EQ(ui(w).targetLabel->text(), later);
        w->Click(ui(w).replayButton);
        EXPECT_EQ(env.scripted->players.back()->fileName(), later);
        w->Click(ui(w).stopReplayButton);

        if (c.goAway) {
            c.goAway(*w);
            EXPECT_EQ(ui(w).targetLabel->text(), first) << "the label names the deleted file";
            EXPECT_FALSE(ui(w).deleteButton->isEnabled());
        } else {
            QFile::remove(later);
        }
        ASSERT_FALSE(QFileInfo::exists(later));
        ASSERT_TRUE(QFileInfo::exists(first));
        // The MP3 hand-off names what the fields name.
        const QString folderBefore = env.files->currentFolder();
        env.files->setCurrentFolder(env.folder());
        env.files->writeFile(env.path(QStringLiteral("ZUNTARI.exe")), "#!/bin/sh\n");
        w->Click(ui(w).mp3Button);
        env.files->setCurrentFolder(folderBefore);
        EXPECT_EQ(env.clipboard->text(), QStringLiteral("VELTRANO:") + first);
        EXPECT_EQ(ui(w).targetLabel->text(), first);
        // Typing: REPLAY and DELETE follow the file the fields name.
        ui(w).nameEdit->setText(QStringLiteral("other"));
        EXPECT_FALSE(ui(w).replayButton->isEnabled());
        ui(w).nameEdit->setText(QStringLiteral("take"));
        EXPECT_EQ(ui(w).targetLabel->text(), first);
        EXPECT_TRUE(ui(w).replayButton->isEnabled());
        EXPECT_TRUE(ui(w).deleteButton->isEnabled());
        w->Click(ui(w).replayButton);
        EXPECT_EQ(env.scripted->players.back()->fileName(), first);
        w->Click(ui(w).stopReplayButton);
        if (c.keptIn) {
            EXPECT_EQ(env.files->readFile(first), others) << "the other file was touched";
        }
        EXPECT_TRUE(env.dialogs.calls.empty()) << env.dialogs.kinds().join(',').toStdString();
    }
}

// A recorder killed in a later file of its take: the next start repairs each file the note
// names on its own terms, and leaves alone what is not the file recorded.
TEST(LongTakeWindow, EveryFileOfAnInterruptedTakeIsRepairedOrLeftAlone) {
    TestEnvironment env;
    const QString note = env.path(QStringLiteral("phonoquillatix.999999.rec"));
    const QString first = takePath(env), second = takePath(env, QStringLiteral("take (2)")),
                  third = takePath(env, QStringLiteral("take (3)")),
                  victim = env.path(QStringLiteral("victim.wav"));
    const QByteArray header = core::WavHeaderBytes(2, 16, 44100);
    QByteArray complete = header + QByteArray(4000, '\x11');
    qToLittleEndian<std::uint32_t>(36 + 4000, complete.data() + 4);
    qToLittleEndian<std::uint32_t>(4000, complete.data() + 40);
    const QByteArray lagging = header + QByteArray(1203, '\x22'); // sizes still say 0
    struct Case {
        const char* what;
        bool thirdIsALink;
        QString message;
    } cases[] = {
        {"killed in the second file", false,
         QStringLiteral("Recovered an interrupted recording: ") + second},
        {"a third file's name now a link", true,
         QStringLiteral("A recording note was dropped: ") + third +
             QStringLiteral(" is no longer the file that was recorded; it was left as it is")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& f : {first, second, third, victim})
            QFile::remove(f);
        env.files->writeFile(first, complete);
        env.files->writeFile(second, lagging);
        core::TakeNote n = *core::ParseTakeNote(takeNoteFor(first, header));
        const platform::FileIdentity two = identityOf(second);
        n.parts.push_back({second, two.device, two.inode});
        if (c.thirdIsALink) {
            env.files->writeFile(third, lagging);
            const platform::FileIdentity three = identityOf(third);
            n.parts.push_back({third, three.device, three.inode});
            env.files->writeFile(victim, lagging);
            QFile::remove(third);
            ASSERT_TRUE(QFile::link(victim, third));
        }
        env.files->writeFile(note, core::FormatTakeNote(n));

        auto w = env.makeWindow();
        EXPECT_EQ(ui(w).statusLine->message(), c.message);
        EXPECT_FALSE(QFileInfo::exists(note));
        EXPECT_EQ(env.files->readFile(first), complete) << "a complete file was touched";
        const Wav repaired = readWav(second);
        expectConsistent(repaired);
        EXPECT_EQ(repaired.dataSize, 1200u);
        if (c.thirdIsALink) {
            EXPECT_EQ(env.files->readFile(victim), lagging) << "the link was followed";
        }
    }
}

// --- The seam on a real server -----------------------------------------------------------------

constexpr double ToneHz = 1000;

// a·sin(ωi) + b·cos(ωi) fitted to x[from, from + n) by least squares: its phase, atan2(b, a), and
// its amplitude.
struct ToneFit {
    double phase, amplitude;
};
ToneFit fitTone(const std::vector<double>& x, size_t from, size_t n, double omega) {
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
    for (size_t i = from; i < from + n; ++i) {
        const double s = std::sin(omega * double(i)), c = std::cos(omega * double(i));
        ss += s * s;
        sc += s * c;
        cc += c * c;
        xs += x[i] * s;
        xc += x[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    return {std::atan2(b, a), std::hypot(a, b)};
}

// How far, in frames, the tone after `at` is shifted against the tone before it: 0 for a
// continuous tone, ±1 for one frame lost or repeated. Nothing where there is no tone on both
// sides to measure.
std::optional<double> phaseStepInFrames(const std::vector<double>& x, size_t at, int rate) {
    const double omega = 2 * std::numbers::pi * ToneHz / rate;
    const size_t n = size_t(rate / 100); // 10 ms, 10 periods, on each side
    const ToneFit before = fitTone(x, at - n, n, omega), after = fitTone(x, at, n, omega);
    if (before.amplitude < 0.1 || after.amplitude < 0.1)
        return std::nullopt;
    return std::remainder(after.phase - before.phase, 2 * std::numbers::pi) / omega;
}

TEST_F(Recording, ATakeGoesOnIntoTheNextFileWithoutLosingOrRepeatingAFrame) {
    struct Case {
        const char* name;
        std::uint16_t channels, bits;
        bool secondNameTaken;
    } cases[] = {
        {"stereo16", 2, 16, false},
        {"mono8", 1, 8, true},
    };
    auto player = playTone();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString first = env.path(QString::fromLatin1(c.name) + QStringLiteral(".wav"));
        const std::uint64_t align = c.channels * c.bits / 8;
        // 0.6 s of sound per file, given as a count that is not whole frames.
        const std::uint64_t limit = 44100 * 6 / 10 * align + align - 1;
        const std::uint64_t perFile = limit / align * align;
        const QByteArray someoneElses("not ours\n");
        if (c.secondNameTaken)
            env.files->writeFile(core::SeriesPartName(first, 2), someoneElses);

        DeviceTake take(first, c.channels, c.bits, 44100, limit);
        QStringList files{first};
        QObject::connect(&take.device, &platform::RecordingDevice::continuedInto,
                         [&](const QString& file, const platform::FileIdentity& identity) {
                             EXPECT_EQ(identity, identityOf(file));
                             files << file;
                         });
        ASSERT_TRUE(take.open());
        take.device.startRecording();
        ASSERT_TRUE(PumpUntil(
            [&] { return take.device.dataBytes() > 2 * perFile + 44100 * align / 5; }, 10000));
        EXPECT_TRUE(FinishAndWait(take.device));
        PumpEvents(50); // the notices queued before the close
        // Three files at least: STOP keeps all that was captured before it, which may reach one
        // more.
        ASSERT_GE(files.size(), 3);
        const int skip = c.secondNameTaken ? 1 : 0;
        for (int i = 1; i < files.size(); ++i)
            EXPECT_EQ(files[i], core::SeriesPartName(first, i + 1 + skip));
        if (c.secondNameTaken) {
            EXPECT_EQ(env.files->readFile(core::SeriesPartName(first, 2)), someoneElses);
        }

        std::uint64_t total = 0;
        for (int i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(files[i].toStdString());
            const Wav wav = readWav(files[i]);
            expectConsistent(wav);
            // The sizes aside.
            EXPECT_EQ(env.files->readFileStart(files[i], 36).mid(8),
                      core::WavHeaderBytes(c.channels, c.bits, 44100).mid(8, 28))
                << "the same header as the first";
            if (i + 1 < files.size()) {
                EXPECT_EQ(wav.dataSize, perFile);
            }
            total += wav.dataSize;
        }
        EXPECT_EQ(total, take.device.dataBytes()) << "the take's size counts every file";

        // Joined as another program joins them, the tone runs on across each seam.
        const QString joined = env.path(QString::fromLatin1(c.name) + QStringLiteral("-all.wav"));
        int code = -1;
        run(QStringLiteral("sox"), files + QStringList{joined}, &code);
        ASSERT_EQ(code, 0);
        const Wav all = readWav(joined);
        ASSERT_EQ(all.dataSize, total);
        const size_t frames = perFile / align;
        for (const size_t at : {frames / 2, frames, 2 * frames}) {
            const std::optional<double> step = phaseStepInFrames(all.left, at, 44100);
            ASSERT_TRUE(step) << "no tone around frame " << at << "; the longest silence is "
                              << longestSilence(all.left, 44100) << " s";
            std::printf("%s: frame %zu%s: phase step %.5f frames (%.4f degrees)\n", c.name, at,
                        at % frames ? " (inside a file)" : " (seam)", *step,
                        *step * 360 * ToneHz / 44100);
            EXPECT_LT(std::abs(*step), 0.25) << "at frame " << at;
        }
        // The measure sees one frame too few.
        std::vector<double> cut = all.left;
        cut.erase(cut.begin() + std::ptrdiff_t(frames));
        const std::optional<double> cutStep = phaseStepInFrames(cut, frames, 44100);
        ASSERT_TRUE(cutStep);
        std::printf("%s: the same with frame %zu cut out: %.4f frames\n", c.name, frames, *cutStep);
        EXPECT_NEAR(std::abs(*cutStep), 1, 0.1);
    }
    stopPlaying(player);
}

// A program started during a take past the seam (Volume, the encoder, help) never holds the
// take's file: the descriptor that goes on into the next file still closes on exec. The child is
// started here as any library would start one, without closing anything for us.
TEST_F(Recording, NoProgramStartedAfterASeamHoldsTheTakesFile) {
    auto player = playTone();
    const QString first = env.path(QStringLiteral("seam.wav"));
    const std::uint64_t limit = 44100 * 4 / 5; // 0.2 s of stereo 16-bit sound per file
    DeviceTake take(first, 2, 16, 44100, limit);
    int parts = 1;
    QObject::connect(&take.device, &platform::RecordingDevice::continuedInto,
                     [&](const QString&, const platform::FileIdentity&) { ++parts; });
    ASSERT_TRUE(take.open());
    take.device.startRecording();
    ASSERT_TRUE(PumpUntil([&] { return parts >= 2; }, 10000)) << "no seam";
    QProcess child;
    child.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("ls -l /proc/$$/fd")});
    ASSERT_TRUE(child.waitForFinished(10000));
    const QString fds = QString::fromLocal8Bit(child.readAllStandardOutput());
    EXPECT_TRUE(FinishAndWait(take.device));
    stopPlaying(player);
    EXPECT_TRUE(fds.contains(QStringLiteral(" 0 -> "))) << "the listing is the child's";
    EXPECT_FALSE(fds.contains(QStringLiteral(".wav"))) << fds.toStdString();
}

// A writer held up at the seam overruns its ring: the dropout is counted once, silence takes
// the lost sound's place in whichever file it falls, and the files together keep the clock.
TEST_F(Recording, ADropoutAcrossTheSeamKeepsTheTakesLength) {
    auto player = playTone();
    const QString first = env.path(QStringLiteral("held.wav"));
    env.files->writeFile(first, core::WavHeaderBytes(2, 16, 44100));
    const std::uint64_t perFile = 44100 * 4 * 6 / 10;
    // A ring of about 0.74 s: the writer's syncs at the seams never overrun it a second time.
    platform::PulseRecordingDevice device(perFile, 128 * 1024);
    device.setFileName(first);
    QStringList files{first};
    QObject::connect(&device, &platform::RecordingDevice::continuedInto,
                     [&](const QString& file, const platform::FileIdentity&) { files << file; });
    bool ready = false;
    QObject::connect(&device, &platform::RecordingDevice::opened, [&] { ready = true; });
    device.open();
    ASSERT_TRUE(PumpUntil([&] { return ready; }, 5000));
    QElapsedTimer clock;
    clock.start();
    device.startRecording();
    PumpUntil([&] { return clock.elapsed() >= 400; }, 5000);
    device.holdWriter(true); // across the seams at 0.6 and 1.2 s
    PumpUntil([&] { return clock.elapsed() >= 1800; }, 5000);
    device.holdWriter(false);
    PumpUntil([&] { return clock.elapsed() >= 3000; }, 5000);
    const double expected = double(clock.elapsed()) / 1000.0;
    EXPECT_TRUE(FinishAndWait(device));
    PumpEvents(50); // the notices queued before the close
    stopPlaying(player);

    EXPECT_EQ(device.dropouts(), 1u);
    ASSERT_GE(files.size(), 5);
    double seconds = 0;
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        const Wav wav = readWav(file);
        expectConsistent(wav);
        seconds += wav.seconds();
    }
    std::printf("held 1.4 s across two seams: %.3f s in %lld files for %.3f s of take\n", seconds,
                static_cast<long long>(files.size()), expected);
    EXPECT_NEAR(seconds, expected, 0.1) << "silence stands in for what was lost";
    EXPECT_NEAR(double(device.dataBytes()) / (44100 * 4), seconds, 0.001);
}

// --- The real program, driven from outside -----------------------------------------------------

// A remote stop is answered once every file is complete; a recorder killed in the second file
// leaves both repaired at the next start.
TEST_F(Recording, TheRealProgramStopsOrIsRepairedAcrossTheSeam) {
    auto player = playTone();
    // The program's default take: stereo, 44100 Hz, 16 bits; 1.5 s per file.
    const std::uint64_t perFile = 44100 * 4 * 3 / 2;
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "stopped");
        QTemporaryDir programFolder, runtime, home;
        const QString program = programFolder.filePath(QStringLiteral("phonoquillatix"));
        ASSERT_TRUE(QFile::copy(BuildDir() + QStringLiteral("/phonoquillatix"), program));
        QProcessEnvironment environment = server_->environment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("c")));
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + runtime.filePath(QStringLiteral("no")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("PHONOQUILLATIX_WAV_LIMIT"), QString::number(perFile));
        const QString socket = runtime.filePath(QStringLiteral("TFormQuorvax"));
        const auto start = [&](QProcess& recorder) {
            recorder.setProcessEnvironment(environment);
            recorder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            recorder.start(program, {});
            return recorder.waitForStarted(5000) &&
                   WaitWithoutEvents([&] { return QFileInfo::exists(socket); }, 15000);
        };
        const auto send = [&](const QString& command) {
            QProcess sender;
            sender.setProcessEnvironment(environment);
            sender.start(BuildDir() + QStringLiteral("/phonoquillatix-remote"), {command});
            sender.waitForFinished(15000);
            return QString::fromLocal8Bit(sender.readAllStandardOutput().trimmed());
        };

        QProcess recorder;
        ASSERT_TRUE(start(recorder));
        ASSERT_EQ(send(QStringLiteral("Quorvax record")), QStringLiteral("1"));
        const QString first = programFolder.filePath(QStringLiteral("MyRecord.wav"));
        const QString second = core::SeriesPartName(first, 2);
        ASSERT_TRUE(WaitWithoutEvents([&] { return secondsOnDisk(second) > 0.5; }, 10000));
        const QString note = programFolder.filePath(
            QStringLiteral("phonoquillatix.%1.rec").arg(recorder.processId()));
        // The note learns of the second file from the window, on its way to the disk, a moment
        // after the writer has begun the file.
        std::optional<core::TakeNote> noted;
        WaitWithoutEvents(
            [&] {
                QFile noteFile(note);
                noted = noteFile.open(QIODevice::ReadOnly) ? core::ParseTakeNote(noteFile.readAll())
                                                           : std::nullopt;
                return noted && !noted->parts.empty();
            },
            5000);
        ASSERT_TRUE(noted);
        ASSERT_EQ(noted->parts.size(), 1u);
        EXPECT_EQ(noted->parts[0].file, second);

        if (killed) {
            ::kill(pid_t(recorder.processId()), SIGKILL);
            ASSERT_TRUE(recorder.waitForFinished(5000));
            EXPECT_TRUE(QFileInfo::exists(note));
            QProcess next;
            ASSERT_TRUE(start(next));
            EXPECT_TRUE(WaitWithoutEvents([&] { return !QFileInfo::exists(note); }, 5000))
                << "the note was not taken up";
            EXPECT_EQ(send(QStringLiteral("Quorvax close")), QStringLiteral("3"));
            EXPECT_TRUE(next.waitForFinished(10000));
        } else {
            EXPECT_EQ(send(QStringLiteral("Quorvax stop")), QStringLiteral("2"));
        }
        // At once: the answer to a stop, and the repair, came after the files were complete.
        const Wav one = readWav(first), two = readWav(second);
        expectConsistent(one);
        expectConsistent(two);
        EXPECT_EQ(one.dataSize, perFile);
        EXPECT_GT(two.seconds(), 0.4);
        EXPECT_EQ(two.format.channels, 2);
        EXPECT_EQ(two.format.sampleRate, 44100u);
        if (!killed) {
            EXPECT_EQ(send(QStringLiteral("Quorvax close")), QStringLiteral("3"));
            EXPECT_TRUE(recorder.waitForFinished(10000));
        }
    }
    stopPlaying(player);
}

} // namespace
