// The WAV helpers behind the recorder, the in-use test and the FIFO guard, and the window's own
// logic around RECORD and STOP (checks, buttons, blinking, nested STOP, repair at start) on the
// scripted sound system.
#include "platform/posix/RemoteProtocol.h"
#include "platform/pulse/PulseRecordingDevice.h"
#include "support/Takes.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// --- Pure WAV helpers ------------------------------------------------------------------------

TEST(WavLimits, LargestDataChunkKeepsWholeFramesAndA32BitRiffSize) {
    // The three checks together leave one possible value per frame size. 0xFFFFFFFF - 36 is
    // 4294967259, so block 1 must give 4294967259, block 2 gives 4294967258 and block 4 gives
    // 4294967256. The 36 is what the RIFF size counts besides the sound: the 44 header bytes less
    // the 8 of the RIFF tag and the size field itself.
    for (std::uint16_t block : {1, 2, 4}) {
        const std::uint64_t data = core::MaxWavDataBytes(block);
        EXPECT_EQ(data % block, 0u) << block;
        EXPECT_LE(data + 36, 0xFFFFFFFFull) << block;
        EXPECT_GT(data + block + 36, 0xFFFFFFFFull) << "a whole frame more would still fit";
    }
}

// Parsing and recordability are separate questions. Good headers must pass both, broken ones must
// fail to parse, and a well-formed header with unusable values may be turned down by either step.
TEST(WavHeaderParsing, AcceptsOnlyRecordablePcm) {
    auto bytes = [](QByteArray h) { return reinterpret_cast<const unsigned char*>(h.constData()); };
    for (auto [c, b, r] : {std::tuple{1, 8, 8000}, {2, 16, 44100}, {2, 8, 96000}}) {
        const QByteArray h = core::WavHeaderBytes(c, b, r);
        const auto f = core::ParseWavHeader(bytes(h));
        ASSERT_TRUE(f);
        EXPECT_EQ(f->channels, c);
        EXPECT_EQ(f->bitsPerSample, b);
        EXPECT_EQ(f->sampleRate, std::uint32_t(r));
        EXPECT_TRUE(core::IsRecordableWavFormat(*f));
    }
    // Each row spoils one field of an otherwise good 44-byte header, with `at` as the byte offset,
    // so a refusal can only come from that field. The block align of 3 contradicts 2 channels of
    // 16 bits, which need 4. Values with a zero byte need the explicit length 2, because a C
    // string would end at the zero.
    struct Bad {
        const char* what;
        int at;
        QByteArray bytes;
    } broken[] = {{"tag", 0, "RIFX"},
                  {"not PCM", 20, QByteArray("\x03\x00", 2)},
                  {"block align", 32, QByteArray("\x03\x00", 2)},
                  {"data tag", 36, "junk"}};
    for (const Bad& bad : broken) {
        QByteArray h = core::WavHeaderBytes(2, 16, 44100);
        // The replacement is as long as what it replaces, so the fields behind it keep their
        // offsets.
        h.replace(bad.at, bad.bytes.size(), bad.bytes);
        EXPECT_FALSE(core::ParseWavHeader(bytes(h))) << bad.what;
    }
    for (auto [c, b, r] : {std::tuple{3, 16, 44100}, {2, 24, 44100}, {1, 16, 0}}) {
        const auto f = core::ParseWavHeader(bytes(core::WavHeaderBytes(c, b, r)));
        // Either refusal counts. The test does not fix which of the two functions turns down 3
        // channels, 24 bits or a rate of 0, only that such a format never passes both.
        EXPECT_TRUE(!f || !core::IsRecordableWavFormat(*f)) << c << " " << b << " " << r;
    }
}

// Every format the three lists can compose makes a header that reads back as itself and that
// the recorder accepts; a row beyond a list gives no value, and the lists' defaults make the
// format a take has before anything is picked.
TEST(RecordingFormats, EveryListedFormatMakesARecordableHeader) {
    using core::FormatList;
    // The pointer borrows the array's buffer, so the array must be a named one that outlives the
    // parsing, as h does below.
    auto bytes = [](const QByteArray& h) {
        return reinterpret_cast<const unsigned char*>(h.constData());
    };
    // Counted so that an empty or shortened list cannot let the loops pass without checking
    // anything.
    int formats = 0;
    for (const core::FormatRow& c : core::FormatRows(FormatList::Channels)) {
        for (const core::FormatRow& r : core::FormatRows(FormatList::Rate)) {
            for (const core::FormatRow& b : core::FormatRows(FormatList::Bits)) {
                // Names the combination in any failure message, since the checks below are the
                // same lines for each format.
                SCOPED_TRACE(std::string(c.label) + " " + r.label + " " + b.label);
                const QByteArray h =
                    core::WavHeaderBytes(std::uint16_t(c.value), std::uint16_t(b.value), r.value);
                const auto f = core::ParseWavHeader(bytes(h));
                ASSERT_TRUE(f);
                EXPECT_EQ(f->channels, c.value);
                EXPECT_EQ(f->sampleRate, r.value);
                EXPECT_EQ(f->bitsPerSample, b.value);
                EXPECT_TRUE(core::IsRecordableWavFormat(*f));
                ++formats;
            }
        }
    }
    // 2 channel rows, 4 rates and 2 sample sizes give 16 formats. Whoever adds a row to a list
    // must change this product too.
    EXPECT_EQ(formats, 2 * 4 * 2);
    for (FormatList list : core::FormatLists) {
        const int rows = int(core::FormatRows(list).size());
        // Both sides of the valid range 0 to rows - 1 are probed, and then its last row. An index
        // of -1 is worth its own check because Qt's lists and combo boxes use it for "nothing
        // selected".
        EXPECT_FALSE(core::FormatValue(list, -1));
        EXPECT_FALSE(core::FormatValue(list, rows));
        EXPECT_TRUE(core::FormatValue(list, rows - 1));
    }
    const core::WavFormat initial = core::DefaultRecordingFormat();
    // Comparing tuples checks the three fields in one go, in the order channels, rate, bits.
    EXPECT_EQ(std::tuple(initial.channels, initial.sampleRate, initial.bitsPerSample),
              std::tuple(std::uint16_t(2), std::uint32_t(44100), std::uint16_t(16)));
}

// The file's length decides the sizes, not the header. 1003 bytes of sound at 4 bytes a frame make
// 250 whole frames, so 1000 bytes stay; at 1 byte a frame all 1003 stay. No value comes back when
// the header already agrees or when there is not even one whole frame.
TEST(WavRepairPlan, SizesFromTheLengthInWholeFrames) {
    struct Case {
        int channels, bits;
        std::uint32_t headerData;
        // 64 bits wide on purpose: the last row's length does not fit in 32. Cut to 32 bits, its
        // 0x1'0000'0100 bytes of sound would look like 256 instead of reaching the WAV limit.
        std::uint64_t fileLength;
        std::optional<std::uint32_t> data; // nothing: no repair
    } cases[] = {
        {2, 16, 0, 44 + 1003, 1000}, // a torn last frame is cut off
        {1, 8, 0, 44 + 1003, 1003},
        {2, 16, 800, 44 + 1000, 1000}, // the header lags behind
        {2, 16, 1000, 44 + 1000, {}},  // already right
        {2, 16, 0, 44 + 3, {}},        // not one whole frame
        {2, 16, 0, 44, {}},
        {1, 8, 0, 44 + 0x1'0000'0100ull, core::MaxWavDataBytes(1)}, // past what WAV can hold
    };
    for (const Case& c : cases) {
        QByteArray h = core::WavHeaderBytes(c.channels, c.bits, 44100);
        // Only the data size at offset 40 is set, in the little-endian order WAV files use. The
        // RIFF size at offset 4 keeps what WavHeaderBytes put there.
        qToLittleEndian<std::uint32_t>(c.headerData, h.data() + 40);
        const auto r = core::PlanWavRepair(reinterpret_cast<const unsigned char*>(h.constData()),
                                           c.fileLength);
        // An ASSERT and not an EXPECT, because the checks below dereference c.data, which is only
        // allowed when both sides hold a value.
        ASSERT_EQ(r.has_value(), c.data.has_value()) << c.fileLength;
        if (r) {
            EXPECT_EQ(r->dataBytes, *c.data);
            // The RIFF size leaves out the first 8 bytes of the file, so it is 36 more than the
            // sound, while the file length is 44 more. For 1000 bytes of sound that is 1036 and
            // 1044.
            EXPECT_EQ(r->riffSize, *c.data + 36);
            EXPECT_EQ(r->fileLength, *c.data + 44ull);
        }
    }
    // The length given is ample, so only the bytes themselves can be the reason for the refusal.
    QByteArray notWav(44, 'x');
    EXPECT_FALSE(
        core::PlanWavRepair(reinterpret_cast<const unsigned char*>(notWav.constData()), 100000));
}

// --- Files report a failed action with its cause ---------------------------------------------

TEST(FileActions, AFailedActionThrowsTheSystemsCause) {
    TestEnvironment env(TestEnvironment::Sound::Scripted);
    const QString missing = env.path(QStringLiteral("missing.wav"));
    const QString kept = env.path(QStringLiteral("kept.wav"));
    const QString other = env.path(QStringLiteral("other.wav"));
    env.files->writeFile(kept, "kept");
    env.files->writeFile(other, "other");
    const QString noSuchFile = QStringLiteral("No such file or directory");
    const QString exists = QStringLiteral("File exists");
    // The rows run in order and build on each other: the fourth moves kept.wav to its new name,
    // and the fifth needs the file there to try it against other.wav. An empty cause marks an
    // action that must succeed.
    struct Case {
        const char* what;
        std::function<void()> action;
        QString cause;
    } cases[] = {
        {"remove", [&] { env.files->remove(missing); }, noSuchFile},
        {"set read-only", [&] { env.files->setReadOnly(missing, true); }, noSuchFile},
        {"rename a missing file", [&] { env.files->renameNoReplace(missing, kept); }, noSuchFile},
        {"rename over a file", [&] { env.files->renameNoReplace(kept, kept + "2"); }, QString()},
        {"rename onto an existing name", [&] { env.files->renameNoReplace(kept + "2", other); },
         exists},
        {"current folder", [&] { env.files->setCurrentFolder(missing); }, noSuchFile},
        {"repair", [&] { env.files->repairWavFile(missing); }, noSuchFile},
    };
    const QString before = env.files->currentFolder();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Stays empty when nothing is thrown, which is what the row without a cause expects. An
        // exception that is not an IOError is not caught here and fails the test.
        QString cause;
        try {
            c.action();
        } catch (const platform::IOError& e) {
            cause = e.text();
        }
        EXPECT_EQ(cause, c.cause);
    }
    // The failed change of folder must leave the process where it was, since relative paths depend
    // on the current folder.
    EXPECT_EQ(env.files->currentFolder(), before);
    EXPECT_EQ(env.files->readFile(kept + "2"), "kept") << "the file under its new name";
    EXPECT_EQ(env.files->readFile(other), "other") << "never replaced";
}

// --- The in-use test -------------------------------------------------------------------------

TEST(InUse, ReadOnlyOpenElsewhereOrLocked) {
    TestEnvironment env(TestEnvironment::Sound::Scripted);
    const QString file = env.path(QStringLiteral("held.wav"));
    env.files->writeFile(file, "data");
    EXPECT_FALSE(env.files->isInUse(file)) << "a plain file of ours";
    EXPECT_FALSE(env.files->isInUse(env.path(QStringLiteral("missing.wav"))));

    {
        // The recorder's own descriptors never count, only other processes'.
        QFile own(file);
        ASSERT_TRUE(own.open(QIODevice::ReadOnly));
        EXPECT_FALSE(env.files->isInUse(file)) << "open only in this process";
    }

    // Read-only counts as in use even with no other process involved. The flag is taken off again
    // below, or the holders could not open the file for writing and their "released" checks would
    // fail.
    ASSERT_NO_THROW(env.files->setReadOnly(file, true));
    EXPECT_TRUE(env.files->isInUse(file)) << "read-only";
    ASSERT_NO_THROW(env.files->setReadOnly(file, false));

    // Each holder prints a word once it has the file, and the loop waits for that word before it
    // asks. `exec` replaces the shell with sleep, so that killing the process closes descriptor 3.
    // With `-o` flock keeps the lock to itself and does not pass the descriptor on to its child,
    // so killing flock frees the lock even while the child sleeps on. The Python file is opened
    // with r+ because an exclusive record lock needs a writable descriptor.
    struct Holder {
        const char* what;
        QString program;
        QStringList args;
    } holders[] = {
        {"open in another process", "sh", {"-c", "exec 3<>\"$0\"; echo held; exec sleep 30", file}},
        {"flock", "flock", {"-o", file, "sh", "-c", "echo held; exec sleep 30"}},
        {"record lock",
         "python3",
         {"-c",
          "import fcntl,sys,time; f=open(sys.argv[1],'r+'); fcntl.lockf(f, fcntl.LOCK_EX); "
          "print('locked',flush=True); time.sleep(30)",
          file}},
    };
    for (const Holder& h : holders) {
        QProcess p;
        p.start(h.program, h.args);
        ASSERT_TRUE(p.waitForStarted(5000)) << h.what;
        // The holder's first output proves that the file is open or locked by now; being started
        // alone would not. The long limit leaves room for a slow start of the interpreter.
        ASSERT_TRUE(p.waitForReadyRead(20000)) << h.what;
        EXPECT_TRUE(env.files->isInUse(file)) << h.what;
        p.kill();
        // Waits until the process has really ended, because the kernel drops its descriptors and
        // locks only then. Asking right after kill() would race with that.
        p.waitForFinished(5000);
        EXPECT_FALSE(env.files->isInUse(file)) << h.what << ", released";
    }
    EXPECT_EQ(env.files->readFile(file), QByteArray("data")) << "the test never changes the file";
}

// Nothing the program opens by a user's name may wait for the other end of a FIFO.
TEST(SpecialFiles, FifoInAFilesPlaceFailsAtOnce) {
    TestEnvironment env(TestEnvironment::Sound::Scripted);
    const QString fifo = env.path(QStringLiteral("pipe.wav"));
    // Nobody ever opens the other end, so a plain blocking open for reading or for writing would
    // wait forever.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString notRegular = QStringLiteral("The file is not a regular file.");
    // Turns an exception into its text and a normal return into an empty string, so that thrown
    // and returned outcomes fit into one table.
    const auto caught = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const platform::Error& e) {
            return e.text();
        }
        return QString();
    };
    // The outcomes differ by caller: the in-use test answers yes, reading and writing throw,
    // repair answers no without throwing, and the device calls the FIFO an invalid WAV file.
    struct Case {
        const char* what;
        std::function<QString()> attempt; // how it ended
        QString expected;
    } cases[] = {
        {"in-use test",
         [&] { return env.files->isInUse(fifo) ? QStringLiteral("in use") : QString(); }, "in use"},
        {"header write",
         [&] {
             return caught([&] { env.files->writeFile(fifo, core::WavHeaderBytes(2, 16, 44100)); });
         },
         notRegular},
        {"read", [&] { return caught([&] { env.files->readFile(fifo); }); }, notRegular},
        {"repair",
         [&] { return env.files->repairWavFile(fifo) ? QStringLiteral("repaired") : QString(); },
         ""},
        {"recording device",
         [&] {
             platform::PulseRecordingDevice device;
             device.setFileName(fifo);
             return caught([&] { device.open(); });
         },
         "The file is not a valid WAV file."},
    };
    for (const Case& c : cases) {
        // A clock per attempt, so that a slow one is reported by its name and does not use up the
        // time of the next.
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(c.attempt(), c.expected) << c.what;
        EXPECT_LT(clock.elapsed(), 1000) << c.what;
    }
    QFileInfo info(fifo);
    EXPECT_FALSE(info.isFile()) << "the FIFO was replaced";
}

// --- The window's logic around a take -------------------------------------------------------

class RecordingWindow : public ::testing::Test {
  protected:
    // The test owns the window as a local variable, so it goes before the fixture's environment,
    // which must outlive it.
    std::unique_ptr<MainWindow> window(const QString& name = QStringLiteral("take")) {
        return takeWindow(env, name);
    }
    QString target(const QString& name = QStringLiteral("take")) const {
        return takePath(env, name);
    }
    // The recording device of the window made last.
    FakeSoundSystem::RecordingDevice& device() const { return *env.scripted->recorders.back(); }
    // GoogleTest builds a new fixture for each test, so files, dialog records and scripted devices
    // never carry over from one test to another. Within a test they do, which is why the loops
    // over cases clear them by hand.
    TestEnvironment env{TestEnvironment::Sound::Scripted};
};

// One take is used from start to end: first the blinking, then a second RECORD, then a STOP inside
// STOP. The order matters, since each part relies on the take still running after the one before.
TEST_F(RecordingWindow, BlinkStopInsideStopAndRecordWhileRecording) {
    auto w = window();
    w->Click(ui(w).recordButton);
    ASSERT_TRUE(ui(w).stopButton->isEnabled());
    const QColor red(255, 0, 0);
    // The caption blinks; the button's palette, which keys the style's image cache, stays.
    const qint64 paletteKey = ui(w).recordButton->palette().cacheKey();
    // Counts pixels of the rendered button instead of asking for a state, so the check holds
    // however the blinking is done. The thresholds leave room for smoothed edges of the letters.
    const auto redPixels = [&] {
        const QImage image = ui(w).recordButton->grab().toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // The caption's pure red; the glyph's own red is darker.
                count += c.red() > 230 && c.green() < 80 && c.blue() < 80;
            }
        return count;
    };
    EXPECT_EQ(ui(w).recordButton->palette().color(QPalette::ButtonText), red);
    EXPECT_GT(redPixels(), 0);
    // The caption is visible when the take starts, so the first tick hides it, the second shows it
    // and the third hides it again. BlinkTick stands in for the timer, so no real time passes.
    for (bool shown : {false, true, false}) {
        BlinkTick(*w);
        EXPECT_EQ(redPixels() > 0, shown);
        EXPECT_EQ(ui(w).recordButton->palette().cacheKey(), paletteKey);
    }

    // RECORD again, aimed at another file, does nothing at all.
    ui(w).nameEdit->setText(QStringLiteral("other"));
    w->Click(ui(w).recordButton);
    EXPECT_FALSE(env.files->fileExists(target(QStringLiteral("other"))));
    EXPECT_TRUE(env.dialogs.calls.empty());
    // Still the one open of the first RECORD, with the first file's name: the changed name field
    // must not reach a device that is recording.
    EXPECT_EQ(device().opens, 1);
    EXPECT_EQ(device().fileName(), target());
    EXPECT_TRUE(device().recording);

    // A STOP that arrives while STOP runs (here: when it changes the caption's colour).
    struct Nested : QObject {
        MainWindow* w;
        int nested = 0;
        // Sees the button's events before the button does. Only palette changes during the
        // finishing phase are counted, and only the first one clicks STOP, or the nested click
        // could go round without end. Returning false lets the button handle the event as usual.
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::PaletteChange && w->TakeFinishing() && nested++ == 0)
                w->Dispatch([this] { w->Click(ui(w).stopButton); });
            return false;
        }
    } nested;
    nested.w = w.get();
    // Installed only now, so that palette changes from the start of the take are not seen, and
    // taken off right after STOP, so that later ones do not count.
    ui(w).recordButton->installEventFilter(&nested);
    w->Click(ui(w).stopButton);
    ui(w).recordButton->removeEventFilter(&nested);
    // Guards the checks below: with a count of 0 the nested click never happened, and one save
    // would prove nothing.
    EXPECT_EQ(nested.nested, 1) << "the nested STOP did not run";
    EXPECT_TRUE(env.dialogs.calls.empty());
    EXPECT_EQ(device().saves, 1) << "the nested STOP reached the device";
    EXPECT_FALSE(device().isOpen());
    // STOP returns before the file is complete. The buttons are idle already, but a test that
    // wants the finished take must wait until TakeFinishing turns false.
    EXPECT_TRUE(w->TakeFinishing()) << "the take is on its way to the disk";
    EXPECT_EQ(buttons(*w), AfterStop);
    expectConsistent(readWav(target()));
}

TEST_F(RecordingWindow, RecordChecksBeforeAnythingIsWritten) {
    // `existing`, `ticked`, `readOnly` and `answers` set up the case. `dialogs` lists the expected
    // kinds in order, `message` is the status bar's text, and `records` says whether the take may
    // start.
    struct Case {
        const char* what;
        QString folder, name;
        QByteArray existing; // empty: no file there before
        bool ticked = true, readOnly = false;
        std::deque<bool> answers;
        QStringList dialogs;
        QString message;
        bool records = false;
    };
    const QByteArray old("old contents");
    const Case cases[] = {
        {"missing folder",
         env.path("nope"),
         "take",
         {},
         true,
         false,
         {},
         {"message", "folder"},
         {}},
        {"empty name", env.folder(), "", {}, true, false, {}, {"message", "folder"}, {}},
        {"overwrite: No", env.folder(), "take", old, true, false, {false}, {"confirm"}, {}},
        {"overwrite: Yes", env.folder(), "take", old, true, false, {true}, {"confirm"}, {}, true},
        {"not asked when unticked", env.folder(), "take", old, false, false, {}, {}, {}, true},
        {"read-only",
         env.folder(),
         "take",
         old,
         false,
         true,
         {},
         {"beep"},
         "Error : File is in use !"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        env.dialogs.calls.clear();
        // Answers for the overwrite question, handed over before RECORD because the dialog is
        // answered while the click is still running.
        env.dialogs.confirmAnswers = c.answers;
        QFile::remove(target());
        if (!c.existing.isEmpty())
            env.files->writeFile(target(), c.existing);
        if (c.readOnly)
            env.files->setReadOnly(target(), true);
        auto w = window(c.name);
        ui(w).folderEdit->setText(c.folder);
        ui(w).askBeforeOverwrite->setChecked(c.ticked);
        w->show();
        w->activateWindow();
        // Becoming active can make the window report something by itself. The wait lets that
        // happen before RECORD, so that clearing the calls below leaves only what the click
        // causes.
        PumpUntil([&] { return w->isActiveWindow(); }, 1000);
        env.dialogs.calls.clear(); // what the first activation reported
        w->Click(ui(w).recordButton);

        EXPECT_EQ(env.dialogs.kinds(), c.dialogs);
        EXPECT_EQ(ui(w).statusLine->message(), c.message);
        EXPECT_EQ(ui(w).stopButton->isEnabled(), c.records);
        // A refused RECORD over an existing file, by "No" or by the read-only flag, must leave the
        // old bytes. Had the header been written before the checks, this would show it.
        if (!c.records && !c.existing.isEmpty()) {
            EXPECT_EQ(env.files->readFile(target()), c.existing) << "the file was touched";
        }
        // Looks for any WAV file in the folder, not just the target, since an empty name or a
        // missing folder could make one appear under another name.
        if (!c.records && c.existing.isEmpty()) {
            EXPECT_EQ(QDir(env.folder()).entryList({"*.wav"}, QDir::Files), QStringList());
        }
        // After "No" the user most likely wants another name, so the keyboard focus must already
        // be in the name field.
        if (c.answers == std::deque<bool>{false}) {
            EXPECT_EQ(QApplication::focusWidget(), ui(w).nameEdit);
        }
        if (c.records) {
            EXPECT_EQ(device().fileName(), target());
            EXPECT_TRUE(device().recording);
            w->Click(ui(w).stopButton);
            EXPECT_EQ(device().saves, 1);
            expectConsistent(readWav(target()));
        } else {
            EXPECT_FALSE(device().isOpen()) << "the device was opened";
        }
        // Makes the file writable again for the next case. The check for existence is needed
        // because setReadOnly throws on a missing file.
        if (env.files->fileExists(target()))
            env.files->setReadOnly(target(), false);
    }
}

// A take writes only into the file its name leads to without a symbolic link, and RECORD's
// checks, the header and the device all work on the one file opened: nothing elsewhere changes.
TEST_F(RecordingWindow, LinksAreNeverFollowed) {
    // A plain pointer to the environment's file layer, which still owns it. It gives access to the
    // hook that runs between the opening of the target and what follows.
    FakeFiles* hooked = env.files.get();
    QDir(env.folder()).mkdir(QStringLiteral("elsewhere"));
    const QString victim = env.path(QStringLiteral("elsewhere/victim.txt"));
    const QString unborn = env.path(QStringLiteral("elsewhere/unborn.wav"));
    const QString moved = target() + QStringLiteral(".moved");
    const QByteArray victimBytes("somebody's text, not a recording\n");
    const QString linkRefused =
        QStringLiteral("Error : The file name is a symbolic link; a recording never follows one. "
                       "Nothing was written.");
    // The old target goes first, because QFile::link does not replace an existing name.
    const auto makeLink = [&](const QString& to) {
        QFile::remove(target());
        ASSERT_TRUE(QFile::link(to, target()));
    };
    struct Case {
        const char* what;
        bool ticked;
        std::function<void()> arrange;
        QString message;
        bool records;
    };
    // The link is put in place at three different moments: before RECORD, while the overwrite
    // question is open, and after the target was opened. In the first two nothing may be recorded.
    // In the last the take goes on, since it holds the file itself and no longer depends on the
    // name.
    const Case cases[] = {
        {"a link to a file elsewhere", false, [&] { makeLink(victim); }, linkRefused, false},
        {"the same, after the overwrite question", true, [&] { makeLink(victim); }, linkRefused,
         false},
        {"a dangling link", false, [&] { makeLink(unborn); }, linkRefused, false},
        {"a link put in place while the overwrite question is open", true,
         [&] {
             env.files->writeFile(target(), "old take");
             env.dialogs.whileOpen = [&](const DialogCall& call) {
                 if (call.kind == QLatin1String("confirm"))
                     makeLink(victim);
             };
         },
         linkRefused, false},
        {"a link put in place once the target is open", false,
         [&] {
             env.files->writeFile(target(), "old take");
             // Runs with the target already open. The open file is moved aside and a link takes
             // its name, so any later step that went by name would end up in the victim.
             hooked->afterTargetOpened = [&] {
                 ASSERT_TRUE(QFile::rename(target(), moved));
                 makeLink(victim);
             };
         },
         QString(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Leftovers and hooks of the case before are cleared first, because the cases share one
        // folder and one environment. A hook left in place would plant its link in the next case
        // as well.
        QFile::remove(target());
        QFile::remove(moved);
        QFile::remove(unborn);
        env.files->writeFile(victim, victimBytes);
        env.dialogs.calls.clear();
        env.dialogs.whileOpen = nullptr;
        hooked->afterTargetOpened = nullptr;
        c.arrange();
        auto w = window();
        ui(w).askBeforeOverwrite->setChecked(c.ticked);
        env.dialogs.calls.clear();
        // True even for a refused link: the refusal is a status message and a beep, not an error
        // that escapes from RECORD.
        EXPECT_TRUE(w->Dispatch([&] { w->Click(ui(w).recordButton); }));

        EXPECT_EQ(env.files->readFile(victim), victimBytes) << "the link was followed";
        EXPECT_FALSE(QFileInfo::exists(unborn)) << "a file appeared outside the folder";
        EXPECT_EQ(ui(w).statusLine->message(), c.message);
        EXPECT_EQ(ui(w).stopButton->isEnabled(), c.records);
        EXPECT_EQ(device().isOpen(), c.records);
        if (c.records) {
            // The header went into the file that was opened, and the device got that file.
            struct stat given {
            }, opened{};
            ASSERT_TRUE(device().file);
            ASSERT_EQ(::fstat(device().file.descriptor(), &given), 0);
            ASSERT_EQ(::stat(QFile::encodeName(moved).constData(), &opened), 0);
            // The same inode number means the same file, as both lie in one folder and so on one
            // file system. The name could not show this, since it now belongs to the link.
            EXPECT_EQ(given.st_ino, opened.st_ino);
            EXPECT_EQ(env.files->readFile(moved), core::WavHeaderBytes(2, 16, 44100));
            w->Click(ui(w).stopButton);
        } else {
            EXPECT_TRUE(env.dialogs.kinds().contains(QStringLiteral("beep")));
        }
    }
}

// "In use" is the answer only for a file that may not be written; any other failure to open or
// make the target is RECORD's own error, with the system's words.
// Clipping and lost sound show in the take clock and its spoken text; the status bar says once
// per take that sound was lost, at the moment the device tells, not at the next tick.
TEST_F(RecordingWindow, ClippingAndDropoutsShowInTheTakeClock) {
    auto w = window();
    w->Click(ui(w).recordButton);
    ASSERT_TRUE(ui(w).stopButton->isEnabled());
    QLabel* clock = ui(w).statusLine->clockLabel();
    const auto shown = [&] { return ui(w).statusLine->clock(); };
    ClockTick(*w);
    EXPECT_FALSE(shown().contains(QStringLiteral("clipped"))) << "nothing clipped yet";
    EXPECT_FALSE(shown().contains(QStringLiteral("dropout")));

    // The dash is a marker: as long as it stays, nothing has written to the status bar. The same
    // trick is used again below.
    ui(w).statusLine->setMessage(QStringLiteral("-"));
    device().clipped = 12;
    ClockTick(*w);
    EXPECT_TRUE(shown().endsWith(QStringLiteral("  clipped 12×"))) << shown().toStdString();
    // The spoken text says "times" where the clock shows a multiplication sign, which a screen
    // reader may not read well.
    EXPECT_TRUE(clock->accessibleName().endsWith(QStringLiteral("  clipped 12 times")));
    EXPECT_EQ(ui(w).statusLine->message(), QStringLiteral("-")) << "clipping is no dropout";

    const QString said =
        QStringLiteral("Warning : sound was lost during the take (dropout: the disk fell behind)");
    // The count is set before the signal, because the window reads it from the device while it
    // handles the notice.
    device().lost = 1;
    emit device().soundLost(QStringLiteral("the disk fell behind"));
    // Shown as the notice is handled, not at the clock's next tick.
    EXPECT_TRUE(shown().endsWith(QStringLiteral("  clipped 12×  1 dropout")))
        << shown().toStdString();
    EXPECT_EQ(ui(w).statusLine->message(), said);
    // The marker is put back so that a second announcement would overwrite it. The count in the
    // clock must still rise to 2 while the message stays quiet.
    ui(w).statusLine->setMessage(QStringLiteral("-"));
    device().lost = 2;
    emit device().soundLost(QStringLiteral("the disk fell behind"));
    EXPECT_TRUE(shown().endsWith(QStringLiteral("  2 dropouts"))) << shown().toStdString();
    EXPECT_EQ(ui(w).statusLine->message(), QStringLiteral("-")) << "said once per take";

    // A notice that comes after STOP leaves the idle window alone.
    w->Click(ui(w).stopButton);
    emit device().soundLost(QStringLiteral("late"));
    EXPECT_TRUE(shown().isEmpty());
    EXPECT_EQ(ui(w).statusLine->message(), QStringLiteral("-"));

    // The next take says it anew.
    ASSERT_TRUE(PumpUntil([&] { return !w->TakeFinishing(); }, 2000));
    w->Click(ui(w).recordButton);
    ASSERT_TRUE(ui(w).stopButton->isEnabled());
    emit device().soundLost(QStringLiteral("the disk fell behind"));
    EXPECT_EQ(ui(w).statusLine->message(), said);
    w->Click(ui(w).stopButton);
}

// A full disk ends the take as STOP does: the buttons, the caption and the clock go idle at once,
// the device completes the file, and the cause stays on the status bar.
TEST_F(RecordingWindow, AFullDiskEndsTheTakeVisibly) {
    auto w = window();
    w->Click(ui(w).recordButton);
    ASSERT_TRUE(ui(w).stopButton->isEnabled());
    ClockTick(*w);
    ASSERT_FALSE(ui(w).statusLine->clock().isEmpty());
    // The device speaks up by itself here, with no click. The wait below allows for a window that
    // handles the report later, from the event loop.
    emit device().recordingEnded(QStringLiteral("No space left on device"));
    ASSERT_TRUE(PumpUntil([&] { return !ui(w).stopButton->isEnabled(); }, 2000));
    EXPECT_EQ(buttons(*w), AfterStop);
    EXPECT_EQ(ui(w).recordButton->text(), QStringLiteral("RECORD"));
    EXPECT_FALSE(ui(w).blinkTimer->isActive());
    EXPECT_TRUE(ui(w).statusLine->clock().isEmpty());
    // Ending through a full disk must complete the file just once, as STOP does, so that the sound
    // recorded so far is kept.
    EXPECT_EQ(device().finishes, 1);
    EXPECT_EQ(ui(w).statusLine->message(), QStringLiteral("Error : No space left on device"));
    ASSERT_TRUE(PumpUntil([&] { return !w->TakeFinishing(); }, 2000));
    // The journal is there to repair a take that never ended. Once this one is complete it must be
    // gone, or the next start would find it.
    EXPECT_FALSE(env.files->fileExists(ownJournal(env)));
    EXPECT_TRUE(env.dialogs.calls.empty());
    // A second report, or one that comes after STOP, changes nothing more.
    emit device().recordingEnded(QStringLiteral("No space left on device"));
    PumpEvents(50); // nothing should happen: the time is the subject
    EXPECT_EQ(device().finishes, 1);
    EXPECT_EQ(buttons(*w), AfterStop);
}

// A take whose server or source went keeps running: the clock counts on and says what the take
// waits for, the status bar says it once; STOP at any moment ends it as usual.
TEST_F(RecordingWindow, AnInterruptedTakeSaysWhatItWaitsFor) {
    auto w = window();
    w->Click(ui(w).recordButton);
    ASSERT_TRUE(ui(w).stopButton->isEnabled());
    const QString cause =
        QStringLiteral("The sound server has gone away; the take goes on once it is back.");
    // Set before the signal, since the clock takes its words from the device and the status bar
    // takes its text from the signal.
    device().waiting = QStringLiteral("no sound server");
    emit device().recordingInterrupted(cause);
    ASSERT_TRUE(PumpUntil(
        [&] { return ui(w).statusLine->clock().endsWith(QStringLiteral("  no sound server")); },
        2000))
        << ui(w).statusLine->clock().toStdString();
    EXPECT_EQ(ui(w).statusLine->message(), QStringLiteral("Error : ") + cause);
    EXPECT_EQ(buttons(*w), Running) << "the take goes on";
    EXPECT_TRUE(ui(w).blinkTimer->isActive());
    // Back: the clock says it no more, and the gap is a dropout.
    device().waiting.clear();
    // The gap is counted like any other lost sound, so the take clock changes from the waiting
    // text to "1 dropout".
    device().lost = 1;
    emit device().soundLost(QStringLiteral("no sound for 2.0 s; silence stands in for it"));
    ASSERT_TRUE(PumpUntil(
        [&] { return ui(w).statusLine->clock().endsWith(QStringLiteral("  1 dropout")); }, 2000))
        << ui(w).statusLine->clock().toStdString();
    // Both notes at once fix their order: what was lost comes first and what the take waits for
    // comes last.
    device().waiting = QStringLiteral("waiting for Virtual_Microphone");
    ClockTick(*w);
    EXPECT_TRUE(ui(w).statusLine->clock().endsWith(
        QStringLiteral("  1 dropout  waiting for Virtual_Microphone")))
        << ui(w).statusLine->clock().toStdString();
    // STOP arrives while the device still waits for its source, which is the hard moment: it must
    // not wait for the source to come back.
    w->Click(ui(w).stopButton);
    EXPECT_EQ(buttons(*w), AfterStop);
    EXPECT_EQ(device().finishes, 1);
    // A late notice leaves the idle window alone.
    ui(w).statusLine->setMessage(QStringLiteral("-"));
    emit device().recordingInterrupted(cause);
    PumpEvents(50); // nothing should happen: the time is the subject
    EXPECT_EQ(ui(w).statusLine->message(), QStringLiteral("-"));
    EXPECT_TRUE(ui(w).statusLine->clock().isEmpty());
}

// Each row makes the system refuse the target for a reason of its own. These must reach the user
// as errors with the system's words, not as "File is in use !".
TEST_F(RecordingWindow, AnOpenFailureOtherThanInUseIsAnError) {
    env.files->writeFile(env.path(QStringLiteral("plain")), "a file, not a folder");
    const QString locked = env.path(QStringLiteral("locked"));
    QDir(env.folder()).mkdir(QStringLiteral("locked"));
    // Readable and enterable but not writable, so existing names can be looked up but no new file
    // can be made.
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
    struct Case {
        const char* what;
        // 256 letters are one more than the 255 bytes that common Linux file systems allow for a
        // name, even before an extension is added.
        QString folder, name, error;
    } cases[] = {
        {"a name too long", env.folder(), QString(256, QLatin1Char('n')),
         QStringLiteral("File name too long")},
        {"a file where a folder should be", env.folder(), QStringLiteral("plain/take"),
         QStringLiteral("Not a directory")},
        {"a folder that refuses a new file", locked, QStringLiteral("take"),
         QStringLiteral("Permission denied")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The permission bits do not hold root back, so as root the file would be made and the
        // case would fail for no fault of the window.
        if (c.folder == locked && ::geteuid() == 0) {
            std::printf("root writes any folder: %s not tried\n", c.what);
            continue;
        }
        env.dialogs.calls.clear();
        auto w = window(c.name);
        ui(w).folderEdit->setText(c.folder);
        // False because the error left the click's handler. Dispatch reports it as an application
        // error, and the status bar stays empty.
        EXPECT_FALSE(w->Dispatch([&] { w->Click(ui(w).recordButton); }));
        EXPECT_EQ(env.dialogs.texts(QStringLiteral("applicationError")), QStringList{c.error});
        EXPECT_EQ(ui(w).statusLine->message(), QString());
        EXPECT_FALSE(ui(w).stopButton->isEnabled());
    }
}

// RECORD changes nothing until the take can start: an open that fails, at once or on the
// server's side later, even after STOP, leaves a file that was there as it was and removes the
// one RECORD made, so that the next RECORD finds nothing to ask about.
TEST_F(RecordingWindow, ARecordThatCannotStartLeavesTheFileAsItWas) {
    // Mono, 8 bits and 8000 Hz differ from the default format, so even a header written over the
    // old one would show up in the comparison, not only a lost byte of sound.
    const QByteArray earlier = core::WavHeaderBytes(1, 8, 8000) + QByteArray(8000, '\x44');
    const QString cause = QStringLiteral("The sound server does not answer (Timeout).");
    // `late` chooses whether the open itself fails or seems to work and fails afterwards.
    // `stopFirst` only makes sense with a late failure, as an open that fails at once leaves no
    // take to stop.
    struct Case {
        const char* what;
        bool existing, late, stopFirst;
    } cases[] = {
        {"an earlier take, the server fails later", true, true, false},
        {"a new name, the server fails later", false, true, false},
        {"an earlier take, STOP before the server fails", true, true, true},
        {"a new name, STOP before the server fails", false, true, true},
        {"an earlier take, the open fails at once", true, false, false},
        {"a new name, the open fails at once", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(target());
        if (c.existing)
            env.files->writeFile(target(), earlier);
        env.dialogs.calls.clear();
        auto w = window();
        ui(w).askBeforeOverwrite->setChecked(false);
        (c.late ? env.scripted->lateOpenError : env.scripted->openError) = cause;
        // The result is not checked, because it depends on the case: an open that fails at once
        // ends the click with the error, a late failure comes after it.
        w->Dispatch([&] { w->Click(ui(w).recordButton); });
        if (c.stopFirst)
            w->Click(ui(w).stopButton);
        // Waits for the error to reach the dialogs, which for a late failure takes a turn of the
        // event loop.
        EXPECT_TRUE(PumpUntil(
            [&] { return !env.dialogs.texts(QStringLiteral("applicationError")).isEmpty(); },
            2000));
        EXPECT_FALSE(device().headerWritten);
        if (c.existing) {
            EXPECT_EQ(env.files->readFile(target()), earlier) << "the earlier take was touched";
        } else {
            EXPECT_FALSE(QFileInfo::exists(target())) << "the file RECORD made stayed";
        }
        EXPECT_FALSE(ui(w).stopButton->isEnabled());
        // With STOP before the failure the take may still be finishing. The next RECORD below
        // needs it to be over.
        PumpUntil([&] { return !w->TakeFinishing(); }, 2000);

        // The next RECORD asks nothing about a file that failed RECORD made, and writes the
        // header once its take can start.
        env.scripted->lateOpenError.reset();
        env.scripted->openError.reset();
        ui(w).askBeforeOverwrite->setChecked(true);
        env.dialogs.calls.clear();
        env.dialogs.confirmAnswers = {true};
        w->Click(ui(w).recordButton);
        ASSERT_TRUE(ui(w).stopButton->isEnabled());
        // The question comes up exactly when there was an earlier take. For a new name it would
        // mean that the failed RECORD had left its file behind.
        EXPECT_EQ(env.dialogs.kinds().contains(QStringLiteral("confirm")), c.existing);
        EXPECT_TRUE(device().headerWritten);
        // Just the 44 bytes of the new header: the 8000 bytes of the earlier take are gone now
        // that the new one has really started.
        EXPECT_EQ(env.files->readFile(target()), core::WavHeaderBytes(2, 16, 44100));
        // Waits for the end of the take, because the next case removes the target and must not do
        // so under a file still being written.
        ASSERT_TRUE(ClickStopAndWait(*w));
    }
}

// RECORD comes in through the remote interface here, so the refusal must show in the returned
// number as well as on the status bar.
TEST_F(RecordingWindow, FifoAsTargetIsRefusedAndTheWindowGoesOn) {
    ASSERT_EQ(::mkfifo(QFile::encodeName(target()).constData(), 0600), 0);
    auto w = window();
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(w->remoteCommand(nullptr), 0);
    const core::CopyDataRecord record = core::MakeCopyDataRecord(QStringLiteral("Quorvax record"));
    // The same 0 as for no record at all. The 2 that the stop command gets below shows that the
    // window still handles commands and that 0 is no fixed answer.
    EXPECT_EQ(w->remoteCommand(&record), 0) << "nothing is recorded";
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(ui(w).statusLine->message(), QStringLiteral("Error : File is in use !"));
    EXPECT_FALSE(ui(w).stopButton->isEnabled());
    const core::CopyDataRecord stop = core::MakeCopyDataRecord(QStringLiteral("Quorvax stop"));
    EXPECT_EQ(w->remoteCommand(&stop), 2) << "the window no longer answers";
    EXPECT_FALSE(QFileInfo(target()).isFile()) << "the FIFO was replaced";
}

// A note left behind by a recorder that ended without STOP repairs its take and nothing else:
// every other file stays byte for byte as it was, and the status bar says why the note went.
TEST_F(RecordingWindow, NotesRepairOnlyTheTakeTheyName) {
    const QString note = env.path(QStringLiteral("phonoquillatix.999999.rec"));
    const QString take = target(QStringLiteral("crashed"));
    const QByteArray header = core::WavHeaderBytes(2, 16, 44100);
    // 40003 bytes at 4 bytes a frame make 10000 whole frames, so a repair must end up with 40000
    // bytes and cut off the last 3.
    const QByteArray lagging = header + QByteArray(40003, '\x11'); // sizes still say 0
    // A canonical WAV another program wrote, with a chunk after its sound.
    QByteArray foreign = core::WavHeaderBytes(1, 16, 8000);
    // The sizes are right for the file: 36 + 4000 + 8 + 34 is 4078, and with the first 8 bytes the
    // file has 4086. A repair that went by the length alone would take 4086 - 44 = 4042 bytes as
    // sound and swallow the LIST chunk.
    qToLittleEndian<std::uint32_t>(36 + 4000 + 8 + 34, foreign.data() + 4);
    qToLittleEndian<std::uint32_t>(4000, foreign.data() + 40);
    foreign +=
        QByteArray(4000, '\x05') + "LIST" + QByteArray("\x22\0\0\0", 4) + QByteArray(34, 'i');
    // Removes the old file first, so each call makes a new one and never writes through a link
    // that an earlier case left at that path.
    const auto write = [&](const QString& path, const QByteArray& bytes) {
        QFile::remove(path);
        env.files->writeFile(path, bytes);
    };
    const QString victim = env.path(QStringLiteral("elsewhere.txt"));
    struct Case {
        const char* what;
        QByteArray contents;           // of the take's file, before the start
        // Runs after the contents are written, because a note describes the very file that exists
        // when it is made. What replaces or removes the take must therefore come after the note.
        std::function<void()> arrange; // writes the note, changes the world
        QString message;               // exactly, or how it begins
        bool repaired = false;
    };
    const QString dropped = QStringLiteral("A recording note was dropped: ");
    const Case cases[] = {
        {"our interrupted take", lagging, [&] { write(note, takeNoteFor(take, header)); },
         QStringLiteral("Recovered an interrupted recording: ") + take, true},
        {"a foreign WAV with a chunk after its data", foreign,
         [&] { write(note, takeNoteFor(take, core::WavHeaderBytes(1, 16, 8000))); },
         dropped + take + " is not a recording as this program writes it; it was left as it is"},
        {"a WAV put in the take's place after the note", lagging,
         [&] {
             // The replacement has the same name and the same bytes, so only the file's identity
             // can give it away.
             write(note, takeNoteFor(take, header));
             write(take + ".other", lagging);
             ASSERT_TRUE(::rename(QFile::encodeName(take + ".other").constData(),
                                  QFile::encodeName(take).constData()) == 0);
         },
         dropped + take + " is no longer the file that was recorded; it was left as it is"},
        {"a link in the take's place", lagging,
         [&] {
             write(note, takeNoteFor(take, header));
             write(victim, lagging);
             QFile::remove(take);
             ASSERT_TRUE(QFile::link(victim, take));
         },
         dropped + take + " is no longer the file that was recorded; it was left as it is"},
        {"not a WAV file", QByteArray(100, 'x'), [&] { write(note, takeNoteFor(take, header)); },
         dropped + take + " is not a recording as this program writes it; it was left as it is"},
        {"a note of the older layout: only a name", lagging,
         [&] { write(note, take.toUtf8() + '\n'); },
         dropped + "phonoquillatix.999999.rec does not say which file it was; no file was touched"},
        {"a note of 100 MB is never read", lagging,
         [&] {
             // A good note, then zeros: read whole, it would still name the take.
             write(note, takeNoteFor(take, header));
             ASSERT_TRUE(QFile::resize(note, 100 * 1000 * 1000));
         },
         dropped + "phonoquillatix.999999.rec is too large to be one"},
        {"a note of a take whose file is gone",
         {},
         [&] {
             // The take has to exist while its note is made, and only then disappears.
             write(take, lagging);
             write(note, takeNoteFor(take, header));
             QFile::remove(take);
         },
         dropped + take + " no longer exists"},
        {"a note cut short while it was written", lagging,
         [&] { write(note + ".new", takeNoteFor(take, header)); }, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(take);
        QFile::remove(victim);
        if (!c.contents.isEmpty())
            write(take, c.contents);
        c.arrange();
        // Read after arrange, since that may have put another file in place. What counts is what
        // the start of the program finds.
        const QByteArray before =
            QFileInfo::exists(take) ? env.files->readFile(take) : QByteArray();
        const QByteArray victimBefore =
            QFileInfo::exists(victim) ? env.files->readFile(victim) : QByteArray();
        QElapsedTimer clock;
        clock.start();
        // Making the window is what handles the notes, so the clock around it measures how long a
        // start with this note takes.
        auto w = env.makeWindow();
        EXPECT_LT(clock.elapsed(), 2000) << "the start waited for the note";
        EXPECT_EQ(ui(w).statusLine->message(), c.message);
        // The note goes in each case, repaired or not, so the next start does not tell the same
        // story again.
        EXPECT_FALSE(QFileInfo::exists(note)) << "the note stayed";
        EXPECT_FALSE(QFileInfo::exists(note + ".new")) << "the leftover stayed";
        if (c.repaired) {
            const Wav wav = readWav(take);
            expectConsistent(wav);
            EXPECT_EQ(wav.dataSize, 40000u);
            // The sound must begin right behind the header: the first left sample is 0x1111, which
            // is 4369 / 32768 or about 0.133. A shifted or overwritten start would give another
            // value.
            EXPECT_EQ(wav.left.front(), qFromLittleEndian<qint16>("\x11\x11") / 32768.0);
        } else if (!before.isEmpty()) {
            EXPECT_EQ(env.files->readFile(take), before) << "a file not ours was changed";
        }
        if (!victimBefore.isEmpty()) {
            EXPECT_EQ(env.files->readFile(victim), victimBefore) << "the link was followed";
        }
    }

    // A note of a complete take is cleared without a word.
    write(take, core::WavHeaderBytes(1, 8, 8000));
    write(note, takeNoteFor(take, core::WavHeaderBytes(1, 8, 8000)));
    auto w = env.makeWindow();
    EXPECT_EQ(ui(w).statusLine->message(), QString());
    EXPECT_FALSE(QFileInfo::exists(note));
}

// Uses the real device class, not the scripted one. The file is checked on opening, so a bad one
// is refused before any sound is asked for.
TEST(RecordingDevice, OpenRefusesWhatIsNotARecordableWav) {
    QTemporaryDir dir;
    auto files = platform::makeFiles();
    // The two messages tell apart what cannot be read as a WAV header, because of its contents or
    // because 4 bytes are too short, and what is a proper header with a format the recorder does
    // not take, here 24 bits.
    struct Case {
        QByteArray contents;
        QString error;
    } cases[] = {
        {"not a wav file at all, but long enough to hold a header......",
         "The file is not a valid WAV file."},
        {"RIFF", "The file is not a valid WAV file."},
        {core::WavHeaderBytes(2, 24, 44100),
         "The WAV file's format cannot be recorded: only PCM, 1 or 2 channels, 8 or 16 bits."},
    };
    for (const Case& c : cases) {
        const QString file = dir.filePath(QStringLiteral("x.wav"));
        files->writeFile(file, c.contents);
        platform::PulseRecordingDevice device;
        device.setFileName(file);
        try {
            device.open();
            // Reached only when open() did not throw. Without it a device that accepts anything
            // would pass the test.
            ADD_FAILURE() << "opened " << c.contents.toHex().toStdString();
        } catch (const platform::DeviceError& e) {
            EXPECT_EQ(e.text(), c.error);
        }
        // A refused open must leave the device closed, so the caller has nothing to clean up and
        // may try another file.
        EXPECT_FALSE(device.isOpen());
    }
}

} // namespace
