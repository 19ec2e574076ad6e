// What a take keeps when things go wrong around it, on a real sound server: Quit or a destroyed
// window, another recorder's crash, a removed or moved target, the size limit, a killed
// recorder, a full disk, a stalled or vanished source, a server that goes away (last, since they
// break the shared server); and, on the same server, mono takes of a stereo source.
#include "core/TakeSeries.h"
#include "platform/pulse/PulseRecordingDevice.h"
#include "support/Signal.h"
#include "support/SoundServer.h"
#include "support/TakeServer.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QtEndian>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/mount.h>

namespace {

// Both takes run at once, each window in a program folder of its own.
TEST_F(Recording, QuitAndWindowDestructionKeepTheTake) {
    TestEnvironment other{TestEnvironment::Sound::Real};
    auto quitting = window(QStringLiteral("quit"));
    auto destroyed = takeWindow(other, QStringLiteral("destroyed"));
    quitting->Click(ui(quitting).recordButton);
    destroyed->Click(ui(destroyed).recordButton);
    // The devices open after the clicks have returned; a second of sound from then on.
    ASSERT_TRUE(PumpUntil(
        [&] {
            return secondsOnDisk(target(QStringLiteral("quit"))) > 0 &&
                   secondsOnDisk(takePath(other, QStringLiteral("destroyed"))) > 0;
        },
        5000));
    ASSERT_TRUE(PumpUntil(
        [&] {
            return secondsOnDisk(target(QStringLiteral("quit"))) >= 1.0 &&
                   secondsOnDisk(takePath(other, QStringLiteral("destroyed"))) >= 1.0;
        },
        5000));

    quitting->ClickMenu(ui(quitting).quitAction);
    EXPECT_EQ(env.terminations, 1);
    EXPECT_FALSE(ui(quitting).stopButton->isEnabled()) << "Quit did not stop the take";
    EXPECT_FALSE(env.files->fileExists(quitting->settingsFileName())) << "Quit wrote settings";
    // The quitting window's take completes in the background (the program's end waits for it).
    EXPECT_TRUE(PumpUntil([&] { return !quitting->TakeFinishing(); }, 5000));
    destroyed.reset();
    for (const QString& file :
         {target(QStringLiteral("quit")), takePath(other, QStringLiteral("destroyed"))}) {
        SCOPED_TRACE(file.toStdString());
        const Wav wav = readWav(file);
        expectConsistent(wav);
        EXPECT_GT(wav.seconds(), 0.7);
    }
}

TEST_F(Recording, RecordersSharingAFolderRepairOnlyTakesThatEnded) {
    auto live = window(QStringLiteral("live"));
    live->Click(ui(live).recordButton);
    ASSERT_TRUE(ui(live).stopButton->isEnabled());
    const QString liveJournal = ownJournal(env);
    ASSERT_TRUE(env.files->fileExists(liveJournal));

    // Another recorder, in a process of its own, with a take the header lags behind.
    const QString torn = target(QStringLiteral("torn"));
    const QByteArray tornBytes = core::WavHeaderBytes(1, 16, 8000) + QByteArray(8001, '\x22');
    env.files->writeFile(torn, tornBytes);
    const QString otherJournal = env.path(QStringLiteral("phonoquillatix.424242.rec"));
    env.files->writeFile(otherJournal, takeNoteFor(torn, core::WavHeaderBytes(1, 16, 8000)));
    QProcess other;
    other.start(QStringLiteral("flock"),
                {QStringLiteral("-o"), otherJournal, QStringLiteral("sh"), QStringLiteral("-c"),
                 QStringLiteral("echo held; exec sleep 30")});
    ASSERT_TRUE(other.waitForReadyRead(10000));

    struct Case {
        const char* what;
        std::function<void()> before;
        QString message;
        bool otherJournalKept;
    } cases[] = {
        {"both still run", [] {}, QString(), true},
        {"the other one was killed",
         [&] {
             ::kill(pid_t(other.processId()), SIGKILL);
             other.waitForFinished(5000);
         },
         QStringLiteral("Recovered an interrupted recording: ") + torn, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        auto starting = env.makeWindow();
        EXPECT_EQ(ui(starting).statusLine->message(), c.message);
        EXPECT_TRUE(env.files->fileExists(liveJournal)) << "a live take's note was taken";
        EXPECT_EQ(env.files->fileExists(otherJournal), c.otherJournalKept);
        EXPECT_EQ(env.files->readFile(torn).size(),
                  c.otherJournalKept ? tornBytes.size() : 44 + 8000);
    }
    EXPECT_TRUE(ui(live).stopButton->isEnabled());
    EXPECT_TRUE(
        PumpUntil([&] { return secondsOnDisk(target(QStringLiteral("live"))) > 0.6; }, 5000));
    ASSERT_TRUE(ClickStopAndWait(*live));
    EXPECT_FALSE(env.files->fileExists(liveJournal));
    const Wav wav = readWav(target(QStringLiteral("live")));
    expectConsistent(wav);
    EXPECT_GT(wav.seconds(), 0.5);
    expectConsistent(readWav(torn));
}

// A take whose file loses its name keeps all its sound: under the name again when it is free,
// else in the next free name of its series beside it, or, with the folder gone for good, in the
// first recording folder at the take's end. Whatever took the name is left as it is, and the
// status bar and the note say where the sound is.
TEST_F(Recording, ATakeWhoseFileLosesItsNameKeepsItsSound) {
    const QByteArray others("someone else's file\n");
    struct Case {
        const char* what;
        std::function<void(const QString&folder, const QString&file)> lose, restore;
        // What the status bar says at once; where the sound is in the end (relative to the
        // take's folder, or to the program folder when it starts with "/"), and what the status
        // bar says then (nothing: as at once).
        QString message, keptIn, finalMessage;
        bool nameLeftToOther = false; // the name leads to the other file, which stays intact
        bool closeWindow = false;     // the take ends with the window rather than with STOP
    };
    const auto keptAt = [](const char* why) {
        return QStringLiteral("Error : ") + QLatin1String(why) +
               QStringLiteral("; its sound is kept in %1");
    };
    const QString folderGone =
        QStringLiteral("Error : The recording file was removed with its folder; its sound is "
                       "kept, and goes into %1/ at STOP unless it can go back beside it by then.");
    const Case cases[] = {
        {"folder removed, then made again",
         [](const QString& folder, const QString&) { QDir(folder).removeRecursively(); },
         [](const QString& folder, const QString&) { QDir().mkdir(folder); }, folderGone,
         "take.wav", keptAt("The recording file was removed")},
        {"file removed",
         [](const QString&, const QString& file) { QFile::remove(file); },
         [](const QString&, const QString&) {},
         keptAt("The recording file was removed"),
         "take.wav",
         {}},
        {"file moved",
         [](const QString&, const QString& file) { QFile::rename(file, file + ".moved"); },
         [](const QString&, const QString&) {},
         QStringLiteral("Error : The recording file was moved or replaced; the sound goes on into "
                        "the moved file."),
         "take.wav.moved",
         {}},
        {"another file moved over it",
         [&](const QString& folder, const QString& file) {
             QFile other(folder + QStringLiteral("/other.wav"));
             other.open(QIODevice::WriteOnly);
             other.write(others);
             other.close();
             ::rename(QFile::encodeName(other.fileName()).constData(),
                      QFile::encodeName(file).constData());
         },
         [](const QString&, const QString&) {},
         keptAt("Another file took the recording file's name"),
         "take (2).wav",
         {},
         true},
        {"a link in its place, at the window's close",
         [&](const QString& folder, const QString& file) {
             QFile other(folder + QStringLiteral("/../elsewhere.wav"));
             other.open(QIODevice::WriteOnly);
             other.write(others);
             other.close();
             // Removed and replaced at once: the take cannot take its name back in between.
             QFile::link(other.fileName(), file + QStringLiteral(".link"));
             ::rename(QFile::encodeName(file + QStringLiteral(".link")).constData(),
                      QFile::encodeName(file).constData());
         },
         [](const QString&, const QString&) {},
         keptAt("Another file took the recording file's name"),
         "take (2).wav",
         {},
         true,
         true},
        {"folder removed for good",
         [](const QString& folder, const QString&) { QDir(folder).removeRecursively(); },
         [](const QString&, const QString&) {}, folderGone, "/take.wav",
         keptAt("The recording file was removed with its folder")},
        {"folder removed for good, at the window's close",
         [](const QString& folder, const QString&) { QDir(folder).removeRecursively(); },
         [](const QString&, const QString&) {},
         folderGone,
         "/take.wav",
         {},
         false,
         true},
    };
    // The cases run at once, each window in a program folder of its own.
    constexpr int count = int(std::extent_v<decltype(cases)>);
    std::vector<std::unique_ptr<TestEnvironment>> others_;
    for (int i = 1; i < count; ++i)
        others_.push_back(std::make_unique<TestEnvironment>(TestEnvironment::Sound::Real));
    struct Take {
        TestEnvironment* env;
        QString folder, file, kept, message, finalMessage;
        std::unique_ptr<MainWindow> w;
        QElapsedTimer take, sinceRemoval;
        qint64 reportedAfter = -1;
    } takes[count];
    for (int i = 0; i < count; ++i) {
        Take& t = takes[i];
        const Case& c = cases[i];
        t.env = i == 0 ? &env : others_[i - 1].get();
        t.folder = t.env->path(QStringLiteral("sub"));
        t.file = t.folder + QStringLiteral("/take.wav");
        t.kept = c.keptIn.startsWith('/') ? t.env->folder() + c.keptIn
                                          : t.folder + QLatin1Char('/') + c.keptIn;
        t.message = c.message.contains(QStringLiteral("%1"))
                        ? c.message.arg(c.message == folderGone ? t.env->folder() : t.kept)
                        : c.message;
        t.finalMessage = c.finalMessage.isEmpty() ? t.message : c.finalMessage.arg(t.kept);
        ASSERT_TRUE(QDir().mkdir(t.folder));
        t.w = takeWindow(*t.env);
        ui(t.w).folderEdit->setText(t.folder);
        // The take's sound begins once the server's side is open, which a loaded machine
        // delays.
        QObject::connect(t.w->TakeDevice(), &platform::RecordingDevice::opened,
                         [&t] { t.take.start(); });
        t.w->Click(ui(t.w).recordButton);
        ASSERT_TRUE(ui(t.w).stopButton->isEnabled()) << c.what;
    }
    // Each take has sound on the disk before its file loses its name.
    ASSERT_TRUE(PumpUntil(
        [&] { return std::ranges::all_of(takes, [](const Take& t) { return t.take.isValid(); }); },
        5000));
    EXPECT_TRUE(PumpUntil(
        [&] {
            return std::ranges::all_of(takes,
                                       [](const Take& t) { return secondsOnDisk(t.file) > 0.3; });
        },
        5000));
    for (int i = 0; i < count; ++i) {
        cases[i].lose(takes[i].folder, takes[i].file);
        takes[i].sinceRemoval.start();
    }
    const bool allReported = PumpUntil(
        [&] {
            bool all = true;
            for (Take& t : takes) {
                if (t.reportedAfter < 0 && !ui(t.w).statusLine->message().isEmpty())
                    t.reportedAfter = t.sinceRemoval.elapsed();
                all = all && t.reportedAfter >= 0;
            }
            return all;
        },
        5000);
    EXPECT_TRUE(allReported);
    for (int i = 0; i < count; ++i) {
        const Take& t = takes[i];
        SCOPED_TRACE(cases[i].what);
        EXPECT_GE(t.reportedAfter, 0);
        EXPECT_EQ(ui(t.w).statusLine->message(), t.message);
        // Where the sound went during the take, the note follows it, so that a crash from now
        // on repairs that file.
        if (t.message.endsWith(t.kept) && !t.kept.endsWith(QStringLiteral(".moved"))) {
            const std::optional<core::TakeNote> note =
                core::ParseTakeNote(t.env->files->readFile(ownJournal(*t.env)));
            ASSERT_TRUE(note);
            EXPECT_EQ(note->file, t.kept);
        }
        cases[i].restore(t.folder, t.file);
    }
    // The takes go on: more sound reaches each file after its name was lost or restored.
    std::vector<std::uint64_t> restoredAt;
    for (const Take& t : takes)
        restoredAt.push_back(t.w->TakeDevice()->dataBytes());
    for (int i = 0; i < count; ++i) {
        EXPECT_TRUE(PumpUntil(
            [&] { return takes[i].w->TakeDevice()->dataBytes() >= restoredAt[i] + 44100 * 4 / 2; },
            3000))
            << cases[i].what;
    }
    for (int i = 0; i < count; ++i) {
        const Case& c = cases[i];
        Take& t = takes[i];
        SCOPED_TRACE(c.what);
        const double seconds = t.take.elapsed() / 1000.0;
        if (c.closeWindow) {
            // Closing writes the settings from the program's folder, which goes with the test.
            const QString folderBefore = QDir::currentPath();
            t.w->close();
            QDir::setCurrent(folderBefore);
            ASSERT_TRUE(PumpUntil([&] { return !t.w->TakeFinishing(); }, 5000));
        } else {
            ASSERT_TRUE(ClickStopAndWait(*t.w));
            EXPECT_EQ(ui(t.w).statusLine->message(), t.finalMessage);
            // REPLAY, DELETE and the MP3 hand-off act on the file that holds the sound.
            EXPECT_EQ(ui(t.w).targetLabel->text(),
                      c.keptIn.endsWith(QStringLiteral(".moved")) ? t.file : t.kept);
        }
        // The one file holds every byte the take wrote, from before its name was lost and after.
        const Wav wav = readWav(t.kept);
        expectConsistent(wav);
        EXPECT_EQ(wav.dataSize, t.w->TakeDevice()->dataBytes()) << "sound was lost";
        EXPECT_GE(wav.dataSize, restoredAt[i] + 44100 * 4 / 2);
        std::printf("%s: %.3f s in %s for %.3f s of take\n", c.what, wav.seconds(),
                    qPrintable(QFileInfo(t.kept).fileName()), seconds);
        if (c.nameLeftToOther) {
            EXPECT_EQ(t.env->files->readFile(t.file), others) << "the other file was touched";
        } else if (t.kept != t.file) {
            EXPECT_FALSE(QFileInfo::exists(t.file)) << "nothing is made in its place";
        }
    }
}

// A RECORD whose server never answers changes nothing: an earlier take under the name keeps
// every byte, and a file RECORD made for a new name goes again, so that the next RECORD finds
// no file to ask about.
TEST_F(Recording, ARecordTheServerNeverAnswersLeavesTheFileAsItWas) {
    TestEnvironment other{TestEnvironment::Sound::Real};
    const QString earlier = target(QStringLiteral("earlier"));
    QByteArray earlierTake = core::WavHeaderBytes(2, 16, 44100) + QByteArray(44100 * 4, '\x33');
    qToLittleEndian<std::uint32_t>(36 + 44100 * 4, earlierTake.data() + 4);
    qToLittleEndian<std::uint32_t>(44100 * 4, earlierTake.data() + 40);
    env.files->writeFile(earlier, earlierTake);
    auto onto = window(QStringLiteral("earlier"));
    ui(onto).askBeforeOverwrite->setChecked(false);
    auto fresh = takeWindow(other, QStringLiteral("new"));
    const QString created = takePath(other, QStringLiteral("new"));

    serverSpoiled();
    FrozenProcess frozen(server_->pid());
    ASSERT_GT(frozen.pid, 0);
    for (MainWindow* w : {onto.get(), fresh.get()})
        w->Dispatch([&] { w->Click(ui(w).recordButton); });
    // Meanwhile nothing is touched, the file made for the new name aside (still empty).
    EXPECT_EQ(env.files->readFile(earlier), earlierTake);
    EXPECT_EQ(QFileInfo(created).size(), 0);
    ASSERT_TRUE(PumpUntil(
        [&] {
            return !env.dialogs.texts(QStringLiteral("applicationError")).isEmpty() &&
                   !other.dialogs.texts(QStringLiteral("applicationError")).isEmpty();
        },
        15000));
    EXPECT_FALSE(ui(onto).stopButton->isEnabled());
    EXPECT_FALSE(ui(fresh).stopButton->isEnabled());
    EXPECT_EQ(env.files->readFile(earlier), earlierTake) << "the earlier take was touched";
    EXPECT_FALSE(QFileInfo::exists(created)) << "the file RECORD made stayed";
    frozen.resume();
}

// A take goes on past the WAV size limit into further files (test_long_takes); one that cannot
// have a next file ends at the limit, valid, and says why. A name at the longest a file name may
// be leaves no room for " (2)".
TEST_F(Recording, SizeLimitWithoutANextFileStopsAndSavesTheTake) {
    // The device ends by itself at its limit...
    const QString file = env.path(QString(251, QLatin1Char('n')) + QStringLiteral(".wav"));
    QProcess p;
    p.setProcessEnvironment(server_->environment());
    p.start(recorderProgram(), {file, "2", "44100", "16", "20", "100002"});

    // ...and the window saves it as STOP would, and says why (meanwhile, in this process).
    auto w = window();
    w->Click(ui(w).recordButton);
    EXPECT_TRUE(PumpUntil([&] { return secondsOnDisk(target()) > 0; }, 3000));
    emit w->TakeDevice()->sizeLimitReached(QStringLiteral("the next file cannot be created"));
    ASSERT_TRUE(PumpUntil([&] { return !ui(w).stopButton->isEnabled(); }, 2000));
    EXPECT_EQ(buttons(*w), AfterStop);
    ASSERT_TRUE(PumpUntil([&] { return !w->TakeFinishing(); }, 5000));
    EXPECT_EQ(ui(w).statusLine->message(),
              QStringLiteral("Recording stopped: the WAV file size limit was reached; the next "
                             "file cannot be created"));
    expectConsistent(readWav(target()));

    ASSERT_TRUE(p.waitForFinished(15000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_TRUE(out.contains(QStringLiteral("limit: the next file %1 cannot be created: File "
                                            "name too long\nsaved 100000")
                                 .arg(core::SeriesPartName(file, 2))))
        << out.toStdString();
    const Wav wav = readWav(file);
    expectConsistent(wav);
    EXPECT_EQ(wav.dataSize, 100000u);
}

// The header keeps up with the sound while the take runs, so that a recorder killed at any
// moment leaves a file other programs read to about that moment, and not beyond it.
TEST_F(Recording, KilledRecorderLeavesAValidFile) {
    const QString file = target(QStringLiteral("killed"));
    auto player = playTone();
    QProcess p;
    p.setProcessEnvironment(server_->environment());
    p.start(recorderProgram(), {file, "2", "44100", "16", "0"});
    ASSERT_TRUE(p.waitForReadyRead(10000));
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(PumpUntil([&] { return secondsOnDisk(file) >= 1.5; }, 10000));
    ::kill(pid_t(p.processId()), SIGKILL);
    const double recorded = clock.elapsed() / 1000.0;
    p.waitForFinished(5000);
    stopPlaying(player);
    for (const double seconds : {pythonWaveSeconds(file), soxSeconds(file)}) {
        EXPECT_GE(seconds, recorded - 1.0);
        EXPECT_LE(seconds, recorded + 0.25) << "the header claims more than was recorded";
    }
    const Wav wav = readWav(file);
    ASSERT_TRUE(wav.ok);
    EXPECT_NEAR(zeroCrossingFrequency(wav.left, 44100), 1000, 20);
}

TEST_F(Recording, FullDiskKeepsAValidFileAndSaysWhy) {
    QTemporaryDir mountPoint;
    if (::mount("tmpfs", QFile::encodeName(mountPoint.path()).constData(), "tmpfs", 0,
                "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    struct Unmount {
        QString path;
        ~Unmount() { ::umount2(QFile::encodeName(path).constData(), MNT_DETACH); }
    } unmount{mountPoint.path()};

    auto w = window();
    ui(w).folderEdit->setText(mountPoint.path());
    w->Click(ui(w).recordButton);
    ASSERT_TRUE(ui(w).stopButton->isEnabled());
    // Room for well under 10 seconds: said at once, and the take records what fits.
    EXPECT_EQ(ui(w).statusLine->message(),
              QStringLiteral("Warning : the disk has room for less than 10 seconds of recording"));
    EXPECT_TRUE(PumpUntil(
        [&] {
            return ui(w).statusLine->message() == QStringLiteral("Error : No space left on device");
        },
        5000))
        << ui(w).statusLine->message().toStdString();
    // The take has ended by itself, as STOP ends it.
    EXPECT_EQ(buttons(*w), AfterStop);
    EXPECT_TRUE(ui(w).statusLine->clock().isEmpty());
    ASSERT_TRUE(PumpUntil([&] { return !w->TakeFinishing(); }, 10000));
    EXPECT_EQ(ui(w).statusLine->message(), QStringLiteral("Error : No space left on device"));
    const QString file = mountPoint.filePath(QStringLiteral("take.wav"));
    const Wav wav = readWav(file);
    expectConsistent(wav);
    EXPECT_GT(wav.seconds(), 1.0);
    EXPECT_NEAR(pythonWaveSeconds(file), wav.seconds(), 0.001);
}

// Mono is the average of the source's channels on every server: left at 0.8 and right at 0.4
// of full scale give about 0.6 (a server that adds the channels at 0.707 each gives 0.85). A
// stereo take of the same moments is the reference, since the server's own path from the
// player to the source need not be exact.
TEST_F(Recording, MonoTakeOfAStereoSourceIsTheChannelsAverage) {
    const QString stereo = env.path(QStringLiteral("unequal.wav"));
    int made = -1;
    run(QStringLiteral("sox"),
        {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"),
         QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"), stereo,
         QStringLiteral("synth"), QStringLiteral("4"), QStringLiteral("sine"),
         QStringLiteral("440"), QStringLiteral("sine"), QStringLiteral("440"),
         QStringLiteral("remix"), QStringLiteral("1v0.8"), QStringLiteral("2v0.4")},
        &made);
    ASSERT_EQ(made, 0);
    const QString file = env.path(QStringLiteral("mono.wav"));
    const QString reference = env.path(QStringLiteral("reference.wav"));
    DeviceTake take(file, 1, 16), both(reference, 2, 16);
    take.device.open();
    both.device.open();
    auto player = server_->play(stereo);
    ASSERT_TRUE(PumpUntil([&] { return player->state() == QProcess::Running; }, 3000));
    ASSERT_TRUE(server_->waitForSound(5000)) << "the tone is flowing before the take starts";
    take.device.startRecording();
    both.device.startRecording();
    PumpUntil([&] { return take.device.dataBytes() >= 44100 * 2 * 2; }, 4000);
    for (DeviceTake* t : {&take, &both}) {
        EXPECT_TRUE(FinishAndWait(t->device));
    }
    stopPlaying(player);
    const Wav wav = readWav(file), ref = readWav(reference);
    expectConsistent(wav);
    expectConsistent(ref);
    ASSERT_EQ(wav.format.channels, 1);
    ASSERT_GT(wav.seconds(), 1.5);
    // The peak leaving out the top thousandth: a block the server drops makes its resampler
    // ring above the tone for a moment.
    auto peakOf = [](std::vector<double> x) {
        for (double& v : x)
            v = std::abs(v);
        std::sort(x.begin(), x.end());
        return x.empty() ? 0.0 : x[size_t(double(x.size() - 1) * 0.999)];
    };
    std::vector<double> average(ref.left.size());
    for (size_t i = 0; i < ref.left.size(); ++i)
        average[i] = (ref.left[i] + ref.right[i]) / 2;
    const double peak = peakOf(wav.left), expected = peakOf(average), left = peakOf(ref.left),
                 right = peakOf(ref.right);
    std::printf("peaks: left %.4f right %.4f, their average %.4f, mono %.4f\n", left, right,
                expected, peak);
    EXPECT_NEAR(left / right, 2.0, 0.05) << "the source carries both channels apart";
    EXPECT_NEAR(peak, expected, expected * 0.01);
}

// A source that stops delivering while the take runs: the window says so within 3 s, the file
// keeps what was recorded, and the take goes on when sound comes back.
TEST_F(Recording, StalledSourceIsReportedAndTheTakeGoesOn) {
    auto w = window();
    w->LevelMeter().start();
    ASSERT_TRUE(w->LevelMeter().capturing());
    auto player = server_->play(tone());
    w->Click(ui(w).recordButton);
    ASSERT_TRUE(ui(w).stopButton->isEnabled());
    QElapsedTimer take;
    take.start();
    ASSERT_TRUE(PumpUntil([&] { return ui(w).levelBar->value() >= 40; }, 3000));
    // Half a second of the tone in the take before the stall.
    ASSERT_TRUE(PumpUntil([&] { return w->TakeDevice()->dataBytes() >= 44100 * 4 / 2; }, 3000));
    const double beforeStall = take.elapsed() / 1000.0;
    serverSpoiled();
    server_->stallCapture();
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(PumpUntil([&] { return !ui(w).statusLine->message().isEmpty(); }, 3500));
    EXPECT_LE(clock.elapsed(), 3000);
    EXPECT_EQ(ui(w).statusLine->message(),
              QStringLiteral("Error : no sound has arrived from the recording source for 2 "
                             "seconds"));
    EXPECT_TRUE(ui(w).stopButton->isEnabled()) << "the take goes on";
    // The meter falls to nothing rather than freeze at its last level.
    EXPECT_TRUE(PumpUntil([&] { return ui(w).levelBar->value() == 0; }, 1000));
    const Wav during = readWav(target());
    expectConsistent(during);
    std::printf("%.3f s recorded of %.3f s before the stall\n", during.seconds(), beforeStall);
    EXPECT_GT(during.seconds(), 0.25);
    if (server_->resumeCapture()) {
        ASSERT_TRUE(
            PumpUntil([&] { return readWav(target()).seconds() > during.seconds() + 0.5; }, 5000))
            << "sound that comes back is recorded";
        serverSpoiled(false);
    }
    ASSERT_TRUE(ClickStopAndWait(*w));
    EXPECT_EQ(buttons(*w), AfterStop);
    stopPlaying(player);
    const Wav wav = readWav(target());
    expectConsistent(wav);
    EXPECT_GE(wav.seconds(), during.seconds());
}

// A server that stops answering just as STOP is pressed is waited for a few seconds, off the
// window's thread: the take then ends with the sound that had come, valid, and says why.
TEST_F(Recording, StopWaitsForAFrozenServerOnlySoLong) {
    serverSpoiled(); // frozen for a while
    auto w = window();
    w->Click(ui(w).recordButton);
    ASSERT_TRUE(PumpUntil([&] { return w->TakeDevice()->dataBytes() >= 44100 * 4; }, 15000));
    FrozenProcess frozen(server_->pid());
    w->Click(ui(w).stopButton);
    EXPECT_EQ(buttons(*w), AfterStop) << "the window waited";
    ASSERT_TRUE(PumpUntil([&] { return !w->TakeFinishing(); }, 20000));
    EXPECT_EQ(ui(w).statusLine->message(),
              QStringLiteral("Error : the sound server did not answer at STOP within 5 s; the "
                             "recording keeps the sound that had come"));
    frozen.resume();
    const Wav wav = readWav(target());
    expectConsistent(wav);
    EXPECT_GT(wav.seconds(), 0.9);
}

// The device's clock starts between the click and the moment the window hears that it opened,
// which a busy machine delays by as much as a second: the file lies between the two clocks.
void expectAsLongAsTheClock(const Wav& wav, double fromOpened, double fromClick) {
    EXPECT_GE(wav.seconds(), fromOpened - 0.3) << "the file is shorter than the clock";
    EXPECT_LE(wav.seconds(), fromClick + 0.3) << "the file is longer than the clock";
}

// A take outlives its server and its source: while they are away the clock says what the take
// waits for, and once they are back it goes on from that source into the same file, the time
// between kept as silence and counted as a dropout, so that the file is as long as the clock.
TEST_F(Recording, TakeGoesOnWhenItsSourceOrServerComesBack) {
    serverSpoiled(); // its source, then the whole server, goes away
    const auto unloadSource = [this] {
        const QString module = server_->pactl({"list", "short", "modules"})
                                   .split('\n')
                                   .filter(QStringLiteral("source_name=vmic"))
                                   .value(0)
                                   .section('\t', 0, 0);
        ASSERT_FALSE(module.isEmpty());
        server_->pactl({"unload-module", module});
    };
    const auto loadSource = [this] {
        server_->pactl({"load-module", "module-remap-source", "master=vsink.monitor",
                        "source_name=vmic",
                        "source_properties=device.description=Virtual_Microphone"});
        server_->pactl({"set-default-source", "vmic"});
    };
    struct Case {
        const char* what;
        std::function<void()> away, back;
        QString message, waiting;
        bool playerSurvives;
    } cases[] = {
        {"source", unloadSource, loadSource,
         QStringLiteral("Error : The recording source Virtual_Microphone was removed; the take "
                        "goes on once it is back."),
         QStringLiteral("waiting for Virtual_Microphone"), true},
        {"server", [this] { server_->stop(); }, [this] { server_->restart(); },
         QStringLiteral(
             "Error : The sound server has gone away; the take goes on once it is back."),
         QStringLiteral("no sound server"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = QString::fromLatin1(c.what);
        auto player = playTone();
        auto w = window(name);
        // The take's sound begins once the server's side is open.
        QElapsedTimer clock;
        QObject::connect(w->TakeDevice(), &platform::RecordingDevice::opened,
                         [&] { clock.start(); });
        QElapsedTimer sinceClick;
        sinceClick.start();
        w->Click(ui(w).recordButton);
        ASSERT_TRUE(PumpUntil([&] { return w->TakeDevice()->dataBytes() >= 44100 * 4; }, 15000))
            << ui(w).statusLine->message().toStdString();
        ASSERT_TRUE(clock.isValid());
        c.away();
        QElapsedTimer away;
        away.start();
        EXPECT_TRUE(PumpUntil([&] { return ui(w).statusLine->message() == c.message; }, 3000))
            << ui(w).statusLine->message().toStdString();
        EXPECT_TRUE(PumpUntil([&] { return ui(w).statusLine->clock().contains(c.waiting); }, 2000))
            << ui(w).statusLine->clock().toStdString();
        EXPECT_EQ(buttons(*w), Running) << "the take goes on";
        PumpEvents(1500); // the time away is the subject, not a wait
        if (!c.playerSurvives)
            stopPlaying(player);
        // At least this long without sound: the server's restart adds its own time.
        const double awayFor = away.elapsed() / 1000.0;
        c.back();
        if (!c.playerSurvives)
            player = playTone();
        // Back: the first sound of the source counts the time between as a dropout.
        ASSERT_TRUE(PumpUntil(
            [&] {
                return w->TakeDevice()->interruption().isEmpty() &&
                       w->TakeDevice()->dropouts() >= 1;
            },
            10000))
            << "the take did not go on";
        PumpEvents(1500); // the sound after the gap: its length is the subject, not a wait
        EXPECT_FALSE(ui(w).statusLine->clock().contains(c.waiting));
        const double wall = clock.elapsed() / 1000.0;
        const double wallFromClick = sinceClick.elapsed() / 1000.0;
        ASSERT_TRUE(ClickStopAndWait(*w));
        stopPlaying(player);

        const Wav wav = readWav(target(name));
        expectConsistent(wav);
        expectAsLongAsTheClock(wav, wall, wallFromClick);
        // The tone before the gap and after it; the gap itself silent, as long as the time away
        // at least (a server's restart adds its own start to it).
        const auto part = [&](double from, double to) {
            const auto rate = std::size_t(wav.format.sampleRate);
            const std::size_t end = std::min(wav.left.size(), std::size_t(to * double(rate)));
            return std::vector<double>(wav.left.begin() + std::ptrdiff_t(from * double(rate)),
                                       wav.left.begin() + std::ptrdiff_t(end));
        };
        EXPECT_NEAR(zeroCrossingFrequency(part(0.2, 0.9), 44100), 1000, 20) << "before the gap";
        EXPECT_NEAR(zeroCrossingFrequency(part(wav.seconds() - 0.9, wav.seconds() - 0.2), 44100),
                    1000, 20)
            << "after the gap";
        const double gap = longestSilence(wav.left, 44100);
        std::printf("%s: %.2f s away, %.2f s of silence in a take of %.2f s (%.2f s from RECORD "
                    "to STOP)\n",
                    c.what, awayFor, gap, wav.seconds(), wall);
        EXPECT_GE(gap, awayFor - 0.3);
        EXPECT_LE(gap, wav.seconds() - 1.5) << "the tone before and after is kept";
    }

    // STOP while the take still waits: the file ends with silence up to the moment.
    auto player = playTone();
    auto w = window(QStringLiteral("stopped"));
    QElapsedTimer clock;
    QObject::connect(w->TakeDevice(), &platform::RecordingDevice::opened, [&] { clock.start(); });
    QElapsedTimer sinceClick;
    sinceClick.start();
    w->Click(ui(w).recordButton);
    ASSERT_TRUE(PumpUntil([&] { return w->TakeDevice()->dataBytes() >= 44100 * 4; }, 15000))
        << ui(w).statusLine->message().toStdString();
    ASSERT_TRUE(clock.isValid());
    server_->stop();
    EXPECT_TRUE(PumpUntil(
        [&] { return ui(w).statusLine->clock().contains(QStringLiteral("no sound server")); },
        3000))
        << ui(w).statusLine->clock().toStdString();
    PumpEvents(1000); // the time away is the subject, not a wait
    const double wall = clock.elapsed() / 1000.0;
    const double wallFromClick = sinceClick.elapsed() / 1000.0;
    ASSERT_TRUE(ClickStopAndWait(*w));
    EXPECT_EQ(buttons(*w), AfterStop);
    EXPECT_TRUE(ui(w).statusLine->clock().isEmpty());
    stopPlaying(player);
    const Wav wav = readWav(target(QStringLiteral("stopped")));
    expectConsistent(wav);
    expectAsLongAsTheClock(wav, wall, wallFromClick);
    EXPECT_GE(longestSilence(wav.left, 44100), 0.9);
    EXPECT_NEAR(zeroCrossingFrequency(std::vector<double>(wav.left.begin() + 44100 / 5,
                                                          wav.left.begin() + 44100 * 9 / 10),
                                      44100),
                1000, 20);
}

// With no server the open fails with the cause, a moment later, and the buttons go back to what
// they were.
TEST_F(Recording, WithoutAServerRecordFailsWithTheCause) {
    serverSpoiled(); // this test takes the server away
    server_->stop();
    auto w = window(QStringLiteral("third"));
    const auto before = buttons(*w);
    w->Dispatch([&] { w->Click(ui(w).recordButton); });
    EXPECT_EQ(buttons(*w), Running) << "the window waited for the server";
    ASSERT_TRUE(PumpUntil([&] { return !env.dialogs.texts("applicationError").isEmpty(); }, 5000))
        << env.dialogs.kinds().join(',').toStdString();
    EXPECT_EQ(buttons(*w), before);
    EXPECT_FALSE(env.files->fileExists(ownJournal(env))) << "the failed take's note stayed";
    EXPECT_EQ(env.dialogs.texts("applicationError"),
              QStringList{QStringLiteral("The sound server is not running.")});
    EXPECT_FALSE(QFileInfo::exists(target(QStringLiteral("third"))))
        << "the file RECORD made stayed";
}

} // namespace
