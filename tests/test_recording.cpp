// RECORD and STOP on the real recording device, the WAV helpers behind it, the in-use test,
// and what a crash, a full disk or a vanished source leave behind.
#include "platform/PulseRecordingDevice.h"
#include "platform/RemoteProtocol.h"
#include "platform/WavFormat.h"
#include "support/Signal.h"
#include "support/SoundServer.h"
#include "support/TestWindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

// --- Reading what was recorded ---------------------------------------------------------------

struct Wav {
    bool ok = false;
    platform::WavFormat format;
    std::uint32_t riffSize = 0, dataSize = 0;
    qint64 fileSize = 0;
    std::vector<double> left;  // first channel, -1..1
    std::vector<double> right; // second channel of a stereo file
    double seconds() const {
        return format.sampleRate ? double(left.size()) / format.sampleRate : 0;
    }
};

Wav readWav(const QString& path) {
    Wav w;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return w;
    const QByteArray bytes = f.readAll();
    w.fileSize = bytes.size();
    if (bytes.size() < 44)
        return w;
    const auto* h = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto format = platform::ParseWavHeader(h);
    if (!format)
        return w;
    w.format = *format;
    w.riffSize = qFromLittleEndian<std::uint32_t>(h + 4);
    w.dataSize = qFromLittleEndian<std::uint32_t>(h + 40);
    const int block = format->blockAlign();
    const qint64 frames = std::min<qint64>(w.dataSize, bytes.size() - 44) / block;
    for (qint64 i = 0; i < frames; ++i) {
        const unsigned char* s = h + 44 + i * block;
        w.left.push_back(format->bitsPerSample == 8 ? (s[0] - 128) / 128.0
                                                    : qFromLittleEndian<qint16>(s) / 32768.0);
        if (format->channels == 2)
            w.right.push_back(format->bitsPerSample == 8
                                  ? (s[1] - 128) / 128.0
                                  : qFromLittleEndian<qint16>(s + 2) / 32768.0);
    }
    w.ok = true;
    return w;
}

// The header describes exactly the sound the file holds, in whole frames.
void expectConsistent(const Wav& w) {
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.dataSize % w.format.blockAlign(), 0u);
    EXPECT_EQ(qint64(w.dataSize) + 44, w.fileSize);
    EXPECT_EQ(w.riffSize, w.dataSize + 36);
}

// Longest run of near-silence, in seconds.
double longestSilence(const std::vector<double>& x, int rate) {
    size_t run = 0, longest = 0;
    for (double v : x) {
        run = std::abs(v) < 0.02 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return double(longest) / rate;
}

// What other programs make of the file.
QString run(const QString& program, const QStringList& args, int* exitCode = nullptr) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(30000);
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

double pythonWaveSeconds(const QString& path) {
    int code = 0;
    const QString out = run(QStringLiteral("python3"),
                            {QStringLiteral("-c"),
                             QStringLiteral("import sys,wave; w=wave.open(sys.argv[1]); "
                                            "print(w.getnframes()/w.getframerate())"),
                             path},
                            &code);
    return code == 0 ? out.toDouble() : -1;
}

double soxSeconds(const QString& path) {
    int code = 0;
    const QString out =
        run(QStringLiteral("sox"), {QStringLiteral("--i"), QStringLiteral("-D"), path}, &code);
    return code == 0 ? out.toDouble() : -1;
}

QString helper() {
    return QString::fromLocal8Bit(qgetenv("PQX_BUILD_DIR")) + QStringLiteral("/tests/pqx_record");
}

// --- Pure WAV helpers ------------------------------------------------------------------------

TEST(WavLimits, LargestDataChunkKeepsWholeFramesAndA32BitRiffSize) {
    for (std::uint16_t block : {1, 2, 4}) {
        const std::uint64_t data = platform::MaxWavDataBytes(block);
        EXPECT_EQ(data % block, 0u) << block;
        EXPECT_LE(data + 36, 0xFFFFFFFFull) << block;
        EXPECT_GT(data + block + 36, 0xFFFFFFFFull) << "a whole frame more would still fit";
    }
}

TEST(WavHeaderParsing, AcceptsOnlyRecordablePcm) {
    auto bytes = [](QByteArray h) { return reinterpret_cast<const unsigned char*>(h.constData()); };
    for (auto [c, b, r] : {std::tuple{1, 8, 8000}, {2, 16, 44100}, {2, 8, 96000}}) {
        const QByteArray h = WavHeaderBytes(c, b, r);
        const auto f = platform::ParseWavHeader(bytes(h));
        ASSERT_TRUE(f);
        EXPECT_EQ(f->channels, c);
        EXPECT_EQ(f->bitsPerSample, b);
        EXPECT_EQ(f->sampleRate, std::uint32_t(r));
        EXPECT_TRUE(platform::IsRecordableWavFormat(*f));
    }
    struct Bad {
        const char* what;
        int at;
        QByteArray bytes;
    } broken[] = {{"tag", 0, "RIFX"},
                  {"not PCM", 20, QByteArray("\x03\x00", 2)},
                  {"block align", 32, QByteArray("\x03\x00", 2)},
                  {"data tag", 36, "junk"}};
    for (const Bad& bad : broken) {
        QByteArray h = WavHeaderBytes(2, 16, 44100);
        h.replace(bad.at, bad.bytes.size(), bad.bytes);
        EXPECT_FALSE(platform::ParseWavHeader(bytes(h))) << bad.what;
    }
    for (auto [c, b, r] : {std::tuple{3, 16, 44100}, {2, 24, 44100}, {1, 16, 0}}) {
        const auto f = platform::ParseWavHeader(bytes(WavHeaderBytes(c, b, r)));
        EXPECT_TRUE(!f || !platform::IsRecordableWavFormat(*f)) << c << " " << b << " " << r;
    }
}

TEST(WavRepairPlan, SizesFromTheLengthInWholeFrames) {
    struct Case {
        int channels, bits;
        std::uint32_t headerData;
        std::uint64_t fileLength;
        std::optional<std::uint32_t> data; // nothing: no repair
    } cases[] = {
        {2, 16, 0, 44 + 1003, 1000}, // a torn last frame is cut off
        {1, 8, 0, 44 + 1003, 1003},
        {2, 16, 800, 44 + 1000, 1000}, // the header lags behind
        {2, 16, 1000, 44 + 1000, {}},  // already right
        {2, 16, 0, 44 + 3, {}},        // not one whole frame
        {2, 16, 0, 44, {}},
        {1, 8, 0, 44 + 0x1'0000'0100ull, platform::MaxWavDataBytes(1)}, // past what WAV can hold
    };
    for (const Case& c : cases) {
        QByteArray h = WavHeaderBytes(c.channels, c.bits, 44100);
        qToLittleEndian<std::uint32_t>(c.headerData, h.data() + 40);
        const auto r = platform::PlanWavRepair(
            reinterpret_cast<const unsigned char*>(h.constData()), c.fileLength);
        ASSERT_EQ(r.has_value(), c.data.has_value()) << c.fileLength;
        if (r) {
            EXPECT_EQ(r->dataBytes, *c.data);
            EXPECT_EQ(r->riffSize, *c.data + 36);
            EXPECT_EQ(r->fileLength, *c.data + 44ull);
        }
    }
    QByteArray notWav(44, 'x');
    EXPECT_FALSE(platform::PlanWavRepair(reinterpret_cast<const unsigned char*>(notWav.constData()),
                                         100000));
}

// --- Files report a failed action with its cause ---------------------------------------------

TEST(FileActions, AFailedActionThrowsTheSystemsCause) {
    TestEnvironment env;
    const QString missing = env.path(QStringLiteral("missing.wav"));
    const QString kept = env.path(QStringLiteral("kept.wav"));
    const QString other = env.path(QStringLiteral("other.wav"));
    env.files->writeFile(kept, "kept");
    env.files->writeFile(other, "other");
    const QString noSuchFile = QStringLiteral("No such file or directory");
    const QString exists = QStringLiteral("File exists");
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
        QString cause;
        try {
            c.action();
        } catch (const platform::IOError& e) {
            cause = e.text();
        }
        EXPECT_EQ(cause, c.cause);
    }
    EXPECT_EQ(env.files->currentFolder(), before);
    EXPECT_EQ(env.files->readFile(kept + "2"), "kept") << "the file under its new name";
    EXPECT_EQ(env.files->readFile(other), "other") << "never replaced";
}

// --- The in-use test -------------------------------------------------------------------------

TEST(InUse, ReadOnlyOpenElsewhereOrLocked) {
    TestEnvironment env;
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

    ASSERT_NO_THROW(env.files->setReadOnly(file, true));
    EXPECT_TRUE(env.files->isInUse(file)) << "read-only";
    ASSERT_NO_THROW(env.files->setReadOnly(file, false));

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
        ASSERT_TRUE(p.waitForReadyRead(20000)) << h.what;
        EXPECT_TRUE(env.files->isInUse(file)) << h.what;
        p.kill();
        p.waitForFinished(5000);
        EXPECT_FALSE(env.files->isInUse(file)) << h.what << ", released";
    }
    EXPECT_EQ(env.files->readFile(file), QByteArray("data")) << "the test never changes the file";
}

// Nothing the program opens by a user's name may wait for the other end of a FIFO.
TEST(SpecialFiles, FifoInAFilesPlaceFailsAtOnce) {
    TestEnvironment env;
    const QString fifo = env.path(QStringLiteral("pipe.wav"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString notRegular = QStringLiteral("The file is not a regular file.");
    const auto caught = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const platform::Error& e) {
            return e.text();
        }
        return QString();
    };
    struct Case {
        const char* what;
        std::function<QString()> attempt; // how it ended
        QString expected;
    } cases[] = {
        {"in-use test",
         [&] { return env.files->isInUse(fifo) ? QStringLiteral("in use") : QString(); }, "in use"},
        {"header write",
         [&] { return caught([&] { env.files->writeFile(fifo, WavHeaderBytes(2, 16, 44100)); }); },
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
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(c.attempt(), c.expected) << c.what;
        EXPECT_LT(clock.elapsed(), 1000) << c.what;
    }
    QFileInfo info(fifo);
    EXPECT_FALSE(info.isFile()) << "the FIFO was replaced";
}

// --- The device and the window against a real sound server -----------------------------------

class Recording : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server_ = new SoundServer;
        tone_ = new QTemporaryDir;
        SoundServer::makeTone(tone_->filePath(QStringLiteral("tone.wav")), 1000, 60);
    }
    static void TearDownTestSuite() {
        delete server_;
        delete tone_;
    }
    void SetUp() override { ASSERT_TRUE(server_->running()); }

    // A window whose target is `name` in the test folder.
    std::unique_ptr<TFormQuorvax> window(const QString& name = QStringLiteral("take")) {
        auto w = env.makeWindow();
        w->EditChemin->setText(env.folder());
        w->EditNomFichier->setText(name);
        return w;
    }
    QString target(const QString& name = QStringLiteral("take")) const {
        return env.path(name + QStringLiteral(".wav"));
    }
    static void selectFormat(TFormQuorvax& w, int stereo, int frequency, int bits) {
        w.ComboBoxStereo->setCurrentIndex(stereo);
        w.ComboBoxStereoChange(w.ComboBoxStereo);
        w.ComboBoxFrequence->setCurrentIndex(frequency);
        w.ComboBoxFrequenceChange(w.ComboBoxFrequence);
        w.ComboBoxBit->setCurrentIndex(bits);
        w.ComboBoxBitChange(w.ComboBoxBit);
    }
    // Enabled states of START, STOP, DELETE, REPLAY, STOP replay, MP3.
    static std::vector<bool> buttons(const TFormQuorvax& w) {
        return {w.BitBtnStart->isEnabled(),      w.BitBtnStop->isEnabled(),
                w.BitBtnDelete->isEnabled(),     w.BitBtnReplay->isEnabled(),
                w.BitBtnStopReplay->isEnabled(), w.ButtonMP3->isEnabled()};
    }
    // The tone plays with a generous latency, so that a busy machine never starves the
    // player: a gap in the recording is then the recorder's.
    std::unique_ptr<QProcess> playTone() {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(server_->environment());
        p->start(QStringLiteral("paplay"), {QStringLiteral("--latency-msec=300"),
                                            tone_->filePath(QStringLiteral("tone.wav"))});
        p->waitForStarted(5000);
        EXPECT_TRUE(server_->waitForSound(5000)) << "the tone is flowing before the take starts";
        return p;
    }
    static void stopPlaying(std::unique_ptr<QProcess>& p) {
        p->kill();
        p->waitForFinished(3000);
    }

    // The note a window of this process keeps while it records.
    QString ownJournal() const {
        return env.path(
            QStringLiteral("phonoquillatix.%1.rec").arg(QCoreApplication::applicationPid()));
    }

    static inline SoundServer* server_ = nullptr;
    static inline QTemporaryDir* tone_ = nullptr;
    TestEnvironment env;
};

const std::vector<bool> Idle = {true, false, false, false, false, true};
const std::vector<bool> Running = {true, true, false, false, false, false};
const std::vector<bool> AfterStop = {true, false, true, true, false, true};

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

        // A reference take of the same source shows whether the source itself had a gap
        // (a starved player on a busy machine).
        const QString reference = env.path(name + QStringLiteral("-reference.wav"));
        QProcess parecord;
        parecord.setProcessEnvironment(server_->environment());
        parecord.start(QStringLiteral("parecord"),
                       {QStringLiteral("--file-format=wav"), QStringLiteral("--channels=1"),
                        QStringLiteral("--rate=8000"), QStringLiteral("--format=u8"), reference});
        ASSERT_TRUE(parecord.waitForStarted(5000));
        PumpEvents(300);
        QElapsedTimer clock;
        clock.start();
        w->Click(w->BitBtnStart);
        const qint64 started = clock.elapsed();
        EXPECT_EQ(buttons(*w), Running);
        EXPECT_EQ(w->BitBtnStart->text(), QStringLiteral("RECORDING..."));
        EXPECT_TRUE(w->BitBtnStart->font().italic() && w->BitBtnStart->font().bold());
        EXPECT_TRUE(w->TimerBlink->isActive());
        EXPECT_EQ(env.files->readFile(ownJournal()).trimmed(), target(name).toUtf8());
        PumpEvents(4000);
        const qint64 stopped = clock.elapsed();
        w->Click(w->BitBtnStop);
        PumpEvents(300);
        parecord.terminate();
        parecord.waitForFinished(5000);

        EXPECT_EQ(buttons(*w), AfterStop);
        EXPECT_EQ(w->BitBtnStart->text(), QStringLiteral("RECORD"));
        EXPECT_TRUE(w->BitBtnStart->font().bold());
        EXPECT_FALSE(w->BitBtnStart->font().italic());
        EXPECT_EQ(w->BitBtnStart->palette().color(QPalette::ButtonText),
                  QApplication::palette().color(QPalette::WindowText));
        EXPECT_FALSE(w->TimerBlink->isActive());
        EXPECT_FALSE(env.files->fileExists(ownJournal()));
        EXPECT_TRUE(env.dialogs.calls.empty());

        const Wav wav = readWav(target(name));
        expectConsistent(wav);
        EXPECT_EQ(wav.format.channels, c.channels);
        EXPECT_EQ(wav.format.sampleRate, std::uint32_t(c.rate));
        EXPECT_EQ(wav.format.bitsPerSample, c.bitsPerSample);
        const double expected = (stopped - started) / 1000.0;
        EXPECT_NEAR(wav.seconds(), expected, expected * 0.05);
        EXPECT_NEAR(zeroCrossingFrequency(wav.left, c.rate), 1000, 20);
        // PipeWire's null sink now and then drops one 256-frame block of its own (5.3 ms at
        // 48 kHz), which a reference taken at another moment need not show; a piece the
        // recorder lost would be a fragment or more.
        const double allowedGap =
            SoundServer::kind() == SoundServer::Kind::PipeWire ? 0.006 : 0.005;
        const Wav ref = readWav(reference);
        if (ref.ok && longestSilence(ref.left, 8000) < allowedGap)
            EXPECT_LT(longestSilence(wav.left, c.rate), allowedGap) << "a gap inside the tone";
        else
            std::printf("the source itself had a gap; not held against the recorder\n");
        EXPECT_NEAR(soxSeconds(target(name)), wav.seconds(), 0.01);
    }
    stopPlaying(player);
}

TEST_F(Recording, BusyWindowLosesNoSound) {
    auto w = window();
    QElapsedTimer clock;
    clock.start();
    w->Click(w->BitBtnStart);
    const qint64 started = clock.elapsed();
    QThread::msleep(2500); // a handler that keeps the window busy
    PumpEvents(300);
    const qint64 stopped = clock.elapsed();
    w->Click(w->BitBtnStop);
    const Wav wav = readWav(target());
    expectConsistent(wav);
    const double expected = (stopped - started) / 1000.0;
    EXPECT_NEAR(wav.seconds(), expected, expected * 0.05);
}

TEST_F(Recording, BlinkStopInsideStopAndRecordWhileRecording) {
    auto w = window();
    w->Click(w->BitBtnStart);
    ASSERT_TRUE(w->BitBtnStop->isEnabled());
    const QColor red(255, 0, 0);
    // The caption blinks; the button's palette, which keys the style's image cache, stays.
    const qint64 paletteKey = w->BitBtnStart->palette().cacheKey();
    const auto redPixels = [&] {
        const QImage image = w->BitBtnStart->grab().toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                count += c.red() > 200 && c.green() < 80 && c.blue() < 80;
            }
        return count;
    };
    EXPECT_EQ(w->BitBtnStart->palette().color(QPalette::ButtonText), red);
    EXPECT_GT(redPixels(), 0);
    for (bool shown : {false, true, false}) {
        w->TimerBlinkTimer(w->TimerBlink);
        EXPECT_EQ(redPixels() > 0, shown);
        EXPECT_EQ(w->BitBtnStart->palette().cacheKey(), paletteKey);
    }

    // RECORD again, aimed at another file, does nothing at all.
    w->EditNomFichier->setText(QStringLiteral("other"));
    w->Click(w->BitBtnStart);
    EXPECT_FALSE(env.files->fileExists(target(QStringLiteral("other"))));
    EXPECT_TRUE(env.dialogs.calls.empty());
    PumpEvents(500);

    // A STOP that arrives while STOP runs (here: when it changes the caption's colour).
    struct Nested : QObject {
        TFormQuorvax* w;
        int nested = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::PaletteChange && w->StopInProgress && nested++ == 0)
                w->Dispatch([this] { w->Click(w->BitBtnStop); });
            return false;
        }
    } nested;
    nested.w = w.get();
    w->BitBtnStart->installEventFilter(&nested);
    w->Click(w->BitBtnStop);
    w->BitBtnStart->removeEventFilter(&nested);
    EXPECT_EQ(nested.nested, 1) << "the nested STOP did not run";
    EXPECT_TRUE(env.dialogs.calls.empty()) << "the nested STOP reached the device";
    EXPECT_FALSE(w->StopInProgress);
    EXPECT_EQ(buttons(*w), AfterStop);
    const Wav wav = readWav(target());
    expectConsistent(wav);
    EXPECT_GT(wav.seconds(), 0.3);
}

TEST_F(Recording, RecordChecksBeforeAnythingIsWritten) {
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
        env.dialogs.confirmAnswers = c.answers;
        QFile::remove(target());
        if (!c.existing.isEmpty())
            env.files->writeFile(target(), c.existing);
        if (c.readOnly)
            env.files->setReadOnly(target(), true);
        auto w = window(c.name);
        w->EditChemin->setText(c.folder);
        w->CheckBoxFileExists->setChecked(c.ticked);
        w->show();
        w->activateWindow();
        PumpUntil([&] { return w->isActiveWindow(); }, 1000);
        env.dialogs.calls.clear(); // what the first activation reported
        w->Click(w->BitBtnStart);

        EXPECT_EQ(env.dialogs.kinds(), c.dialogs);
        EXPECT_EQ(w->StatusBarW->message(), c.message);
        EXPECT_EQ(w->BitBtnStop->isEnabled(), c.records);
        if (!c.records && !c.existing.isEmpty()) {
            EXPECT_EQ(env.files->readFile(target()), c.existing) << "the file was touched";
        }
        if (!c.records && c.existing.isEmpty()) {
            EXPECT_EQ(QDir(env.folder()).entryList({"*.wav"}, QDir::Files), QStringList());
        }
        if (c.answers == std::deque<bool>{false}) {
            EXPECT_EQ(QApplication::focusWidget(), w->EditNomFichier);
        }
        if (c.records) {
            PumpEvents(300);
            w->Click(w->BitBtnStop);
            expectConsistent(readWav(target()));
        }
        if (env.files->fileExists(target()))
            env.files->setReadOnly(target(), false);
    }
}

TEST_F(Recording, FifoAsTargetIsRefusedAndTheWindowGoesOn) {
    ASSERT_EQ(::mkfifo(QFile::encodeName(target()).constData(), 0600), 0);
    auto w = window();
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(w->WMCopyData(nullptr), 0);
    const platform::CopyDataRecord record =
        platform::MakeCopyDataRecord(QStringLiteral("Quorvax record"));
    EXPECT_EQ(w->WMCopyData(&record), 1);
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(w->StatusBarW->message(), QStringLiteral("Error : File is in use !"));
    EXPECT_FALSE(w->BitBtnStop->isEnabled());
    const platform::CopyDataRecord stop =
        platform::MakeCopyDataRecord(QStringLiteral("Quorvax stop"));
    EXPECT_EQ(w->WMCopyData(&stop), 2) << "the window no longer answers";
    EXPECT_FALSE(QFileInfo(target()).isFile()) << "the FIFO was replaced";
}

TEST_F(Recording, QuitAndWindowDestructionKeepTheTake) {
    {
        auto w = window(QStringLiteral("quit"));
        w->Click(w->BitBtnStart);
        PumpEvents(1000);
        w->ClickMenu(w->MenuQuitter);
        EXPECT_EQ(env.terminations, 1);
        EXPECT_FALSE(w->BitBtnStop->isEnabled()) << "Quit did not stop the take";
        EXPECT_FALSE(env.files->fileExists(w->IniFileName)) << "Quit wrote settings";
        const Wav wav = readWav(target(QStringLiteral("quit")));
        expectConsistent(wav);
        EXPECT_GT(wav.seconds(), 0.7);
    }
    {
        auto w = window(QStringLiteral("destroyed"));
        w->Click(w->BitBtnStart);
        PumpEvents(1000);
    }
    const Wav wav = readWav(target(QStringLiteral("destroyed")));
    expectConsistent(wav);
    EXPECT_GT(wav.seconds(), 0.7);
}

TEST_F(Recording, InterruptedTakeIsRepairedAtStart) {
    const QString journal = env.path(QStringLiteral("phonoquillatix.rec"));
    const QString file = target(QStringLiteral("crashed"));
    env.files->writeFile(file, WavHeaderBytes(2, 16, 44100) + QByteArray(40003, '\x11'));
    env.files->writeFile(journal, file.toUtf8() + '\n');
    {
        auto w = env.makeWindow();
        EXPECT_EQ(w->StatusBarW->message(),
                  QStringLiteral("Recovered an interrupted recording: ") + file);
        EXPECT_FALSE(env.files->fileExists(journal));
    }
    const Wav wav = readWav(file);
    expectConsistent(wav);
    EXPECT_EQ(wav.dataSize, 40000u);
    EXPECT_EQ(wav.left.front(), qFromLittleEndian<qint16>("\x11\x11") / 32768.0);

    // A journal naming a complete or missing file is only cleared.
    for (const QString& named : {file, env.path(QStringLiteral("gone.wav"))}) {
        env.files->writeFile(journal, named.toUtf8());
        auto w = env.makeWindow();
        EXPECT_EQ(w->StatusBarW->message(), QString());
        EXPECT_FALSE(env.files->fileExists(journal));
    }
    EXPECT_EQ(env.files->readFile(file).size(), 40044);
}

TEST_F(Recording, RecordersSharingAFolderRepairOnlyTakesThatEnded) {
    auto live = window(QStringLiteral("live"));
    live->Click(live->BitBtnStart);
    ASSERT_TRUE(live->BitBtnStop->isEnabled());
    const QString liveJournal = ownJournal();
    ASSERT_TRUE(env.files->fileExists(liveJournal));

    // Another recorder, in a process of its own, with a take the header lags behind.
    const QString torn = target(QStringLiteral("torn"));
    const QByteArray tornBytes = WavHeaderBytes(1, 16, 8000) + QByteArray(8001, '\x22');
    env.files->writeFile(torn, tornBytes);
    const QString otherJournal = env.path(QStringLiteral("phonoquillatix.424242.rec"));
    env.files->writeFile(otherJournal, torn.toUtf8() + '\n');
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
        EXPECT_EQ(starting->StatusBarW->message(), c.message);
        EXPECT_TRUE(env.files->fileExists(liveJournal)) << "a live take's note was taken";
        EXPECT_EQ(env.files->fileExists(otherJournal), c.otherJournalKept);
        EXPECT_EQ(env.files->readFile(torn).size(),
                  c.otherJournalKept ? tornBytes.size() : 44 + 8000);
    }
    EXPECT_TRUE(live->BitBtnStop->isEnabled());
    PumpEvents(800);
    live->Click(live->BitBtnStop);
    EXPECT_FALSE(env.files->fileExists(liveJournal));
    const Wav wav = readWav(target(QStringLiteral("live")));
    expectConsistent(wav);
    EXPECT_GT(wav.seconds(), 0.5);
    expectConsistent(readWav(torn));
}

TEST_F(Recording, RemovedTargetIsReportedAtOnceAndItsSoundKept) {
    const QString removed = QStringLiteral(
        "Error : The recording file was removed; the sound is kept and written again under its "
        "name once its folder exists.");
    struct Case {
        const char* what;
        std::function<void(const QString&folder, const QString&file)> remove, restore;
        QString message;
        bool keptUnderItsName;
    } cases[] = {
        {"folder removed, then made again",
         [](const QString& folder, const QString&) { QDir(folder).removeRecursively(); },
         [](const QString& folder, const QString&) { QDir().mkdir(folder); }, removed, true},
        {"file removed", [](const QString&, const QString& file) { QFile::remove(file); },
         [](const QString&, const QString&) {}, removed, true},
        {"file moved",
         [](const QString&, const QString& file) { QFile::rename(file, file + ".moved"); },
         [](const QString&, const QString&) {},
         QStringLiteral("Error : The recording file was moved or replaced; the sound goes on into "
                        "the moved file."),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = env.path(QStringLiteral("sub"));
        const QString file = folder + QStringLiteral("/take.wav");
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkdir(folder));
        auto w = window();
        w->EditChemin->setText(folder);
        QElapsedTimer take;
        take.start();
        w->Click(w->BitBtnStart);
        ASSERT_TRUE(w->BitBtnStop->isEnabled());
        PumpEvents(700);
        c.remove(folder, file);
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(PumpUntil([&] { return !w->StatusBarW->message().isEmpty(); }, 3000));
        EXPECT_LT(clock.elapsed(), 1000);
        EXPECT_EQ(w->StatusBarW->message(), c.message);
        c.restore(folder, file);
        if (c.keptUnderItsName) {
            EXPECT_TRUE(PumpUntil([&] { return QFileInfo(file).isFile(); }, 2000));
        }
        PumpEvents(500);
        const double seconds = take.elapsed() / 1000.0;
        w->Click(w->BitBtnStop);
        const Wav wav = readWav(c.keptUnderItsName ? file : file + ".moved");
        expectConsistent(wav);
        EXPECT_NEAR(wav.seconds(), seconds, 0.3) << "sound was lost";
        if (!c.keptUnderItsName) {
            EXPECT_FALSE(QFileInfo::exists(file)) << "nothing is made in its place";
        }
    }
}

TEST_F(Recording, SizeLimitStopsAndSavesTheTake) {
    // The device ends by itself at its limit...
    const QString file = target(QStringLiteral("limit"));
    QProcess p;
    p.setProcessEnvironment(server_->environment());
    p.start(helper(), {file, "2", "44100", "16", "20", "100002"});
    ASSERT_TRUE(p.waitForFinished(15000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_TRUE(out.contains(QStringLiteral("limit\nsaved 100000"))) << out.toStdString();
    const Wav wav = readWav(file);
    expectConsistent(wav);
    EXPECT_EQ(wav.dataSize, 100000u);

    // ...and the window saves it as STOP would, and says why.
    auto w = window();
    w->Click(w->BitBtnStart);
    PumpEvents(500);
    emit w->MediaPlayer1->sizeLimitReached();
    ASSERT_TRUE(PumpUntil([&] { return !w->BitBtnStop->isEnabled(); }, 2000));
    EXPECT_EQ(buttons(*w), AfterStop);
    EXPECT_EQ(w->StatusBarW->message(),
              QStringLiteral("Recording stopped: the WAV file size limit was reached"));
    expectConsistent(readWav(target()));
}

TEST_F(Recording, KilledRecorderLeavesAValidFile) {
    const QString file = target(QStringLiteral("killed"));
    auto player = playTone();
    QProcess p;
    p.setProcessEnvironment(server_->environment());
    p.start(helper(), {file, "2", "44100", "16", "0"});
    ASSERT_TRUE(p.waitForReadyRead(10000));
    QElapsedTimer clock;
    clock.start();
    QThread::msleep(3000);
    ::kill(pid_t(p.processId()), SIGKILL);
    const double recorded = clock.elapsed() / 1000.0;
    p.waitForFinished(5000);
    EXPECT_GE(pythonWaveSeconds(file), recorded - 1.0);
    EXPECT_GE(soxSeconds(file), recorded - 1.0);
    const Wav wav = readWav(file);
    ASSERT_TRUE(wav.ok);
    EXPECT_NEAR(zeroCrossingFrequency(wav.left, 44100), 1000, 20);
    stopPlaying(player);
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
    w->EditChemin->setText(mountPoint.path());
    w->Click(w->BitBtnStart);
    ASSERT_TRUE(w->BitBtnStop->isEnabled());
    ASSERT_TRUE(PumpUntil([&] { return !w->StatusBarW->message().isEmpty(); }, 5000));
    EXPECT_EQ(w->StatusBarW->message(), QStringLiteral("Error : No space left on device"));
    EXPECT_TRUE(w->BitBtnStop->isEnabled()) << "STOP still tidies up";
    w->Click(w->BitBtnStop);
    EXPECT_EQ(buttons(*w), AfterStop);
    const QString file = mountPoint.filePath(QStringLiteral("take.wav"));
    const Wav wav = readWav(file);
    expectConsistent(wav);
    EXPECT_GT(wav.seconds(), 1.0);
    EXPECT_NEAR(pythonWaveSeconds(file), wav.seconds(), 0.001);
}

TEST_F(Recording, VanishedSourceOrServerIsReported) {
    SoundServer own; // this test takes its server away
    ASSERT_TRUE(own.running());
    auto w = window();
    w->Click(w->BitBtnStart);
    PumpEvents(1500);
    const QString module = own.pactl({"list", "short", "modules"})
                               .split('\n')
                               .filter(QStringLiteral("module-remap-source"))
                               .value(0)
                               .section('\t', 0, 0);
    ASSERT_FALSE(module.isEmpty());
    own.pactl({"unload-module", module});
    ASSERT_TRUE(PumpUntil([&] { return !w->StatusBarW->message().isEmpty(); }, 3000));
    EXPECT_EQ(w->StatusBarW->message(),
              QStringLiteral("Error : The recording source was removed."));
    w->Click(w->BitBtnStop);
    EXPECT_EQ(buttons(*w), AfterStop);
    const Wav wav = readWav(target());
    expectConsistent(wav);
    EXPECT_GT(wav.seconds(), 0.5);

    // Back to a usable source, then the whole server goes.
    own.pactl({"load-module", "module-remap-source", "master=vsink.monitor", "source_name=vmic"});
    own.pactl({"set-default-source", "vmic"});
    auto w2 = window(QStringLiteral("second"));
    w2->Click(w2->BitBtnStart);
    ASSERT_TRUE(w2->BitBtnStop->isEnabled());
    PumpEvents(1500);
    own.stop();
    ASSERT_TRUE(PumpUntil([&] { return !w2->StatusBarW->message().isEmpty(); }, 3000));
    EXPECT_EQ(w2->StatusBarW->message(), QStringLiteral("Error : The sound server has gone away."));
    w2->Click(w2->BitBtnStop);
    const Wav second = readWav(target(QStringLiteral("second")));
    expectConsistent(second);
    EXPECT_GT(second.seconds(), 0.5);

    // With no server the open fails with the cause, and the buttons stay as they were.
    w2->EditNomFichier->setText(QStringLiteral("third"));
    const auto before = buttons(*w2);
    w2->Dispatch([&] { w2->Click(w2->BitBtnStart); });
    EXPECT_EQ(buttons(*w2), before);
    EXPECT_EQ(env.dialogs.texts("applicationError"),
              QStringList{QStringLiteral("The sound server is not running.")});
    EXPECT_EQ(env.files->readFile(target(QStringLiteral("third"))), WavHeaderBytes(2, 16, 44100));
}

// The device alone on a file holding only a header of the given format.
struct DeviceTake {
    DeviceTake(const QString& file, std::uint16_t channels, std::uint16_t bits) {
        QFile f(file);
        if (f.open(QIODevice::WriteOnly))
            f.write(WavHeaderBytes(channels, bits, 44100));
        f.close();
        device.setFileName(file);
    }
    platform::PulseRecordingDevice device;
};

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
        t->device.stop();
        t->device.save();
        t->device.close();
    }
    player->waitForFinished(5000);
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

// Everything captured from RECORD to STOP is in the file, wherever STOP falls in the server's
// fragments.
TEST_F(Recording, StopKeepsEverythingUpToTheMoment) {
    const QString file = env.path(QStringLiteral("lengths.wav"));
    std::vector<double> missing;
    for (int i = 0; i < 10; ++i) {
        DeviceTake take(file, 2, 16);
        take.device.open();
        QElapsedTimer clock;
        clock.start();
        take.device.startRecording();
        // Moments spread over more than one fragment, none a multiple of it.
        const qint64 length = 700 + 23 * i;
        PumpUntil([&] { return clock.elapsed() >= length; }, 5000);
        const double expected = double(clock.elapsed()) / 1000.0;
        take.device.stop();
        take.device.save();
        take.device.close();
        const Wav wav = readWav(file);
        expectConsistent(wav);
        missing.push_back(expected - wav.seconds());
        EXPECT_NEAR(wav.seconds(), expected, 0.015) << "stop after " << length << " ms";
    }
    std::printf("lost at STOP (s):");
    for (double m : missing)
        std::printf(" %.4f", m);
    std::printf("\n");
}

// A source that stops delivering while the take runs: the window says so within 3 s, the file
// keeps what was recorded, and the take goes on when sound comes back.
TEST_F(Recording, StalledSourceIsReportedAndTheTakeGoesOn) {
    SoundServer own; // this test breaks its server's capture
    ASSERT_TRUE(own.running());
    auto w = window();
    w->Click(w->StartButton);
    ASSERT_TRUE(w->AudioIn1->Active) << w->AudioIn1->ErrorMessage.toStdString();
    auto player = own.play(tone_->filePath(QStringLiteral("tone.wav")));
    w->Click(w->BitBtnStart);
    ASSERT_TRUE(w->BitBtnStop->isEnabled());
    QElapsedTimer take;
    take.start();
    ASSERT_TRUE(PumpUntil([&] { return w->ProgressBarWave->value() >= 40; }, 3000));
    PumpEvents(500);
    const double beforeStall = take.elapsed() / 1000.0;
    own.stallCapture();
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(PumpUntil([&] { return !w->StatusBarW->message().isEmpty(); }, 3500));
    EXPECT_LE(clock.elapsed(), 3000);
    EXPECT_EQ(w->StatusBarW->message(),
              QStringLiteral("Error : no sound has arrived from the recording source for 2 "
                             "seconds"));
    EXPECT_TRUE(w->BitBtnStop->isEnabled()) << "the take goes on";
    // The meter falls to nothing rather than freeze at its last level.
    EXPECT_TRUE(PumpUntil([&] { return w->ProgressBarWave->value() == 0; }, 1000));
    const Wav during = readWav(target());
    expectConsistent(during);
    std::printf("%.3f s recorded of %.3f s before the stall\n", during.seconds(), beforeStall);
    EXPECT_GT(during.seconds(), 0.25);
    if (own.resumeCapture()) {
        ASSERT_TRUE(
            PumpUntil([&] { return readWav(target()).seconds() > during.seconds() + 0.5; }, 5000))
            << "sound that comes back is recorded";
    }
    w->Click(w->BitBtnStop);
    EXPECT_EQ(buttons(*w), AfterStop);
    stopPlaying(player);
    const Wav wav = readWav(target());
    expectConsistent(wav);
    EXPECT_GE(wav.seconds(), during.seconds());
}

TEST(RecordingDevice, OpenRefusesWhatIsNotARecordableWav) {
    QTemporaryDir dir;
    auto files = platform::makeFiles();
    struct Case {
        QByteArray contents;
        QString error;
    } cases[] = {
        {"not a wav file at all, but long enough to hold a header......",
         "The file is not a valid WAV file."},
        {"RIFF", "The file is not a valid WAV file."},
        {WavHeaderBytes(2, 24, 44100),
         "The WAV file's format cannot be recorded: only PCM, 1 or 2 channels, 8 or 16 bits."},
    };
    for (const Case& c : cases) {
        const QString file = dir.filePath(QStringLiteral("x.wav"));
        files->writeFile(file, c.contents);
        platform::PulseRecordingDevice device;
        device.setFileName(file);
        try {
            device.open();
            ADD_FAILURE() << "opened " << c.contents.toHex().toStdString();
        } catch (const platform::DeviceError& e) {
            EXPECT_EQ(e.text(), c.error);
        }
        EXPECT_FALSE(device.isOpen());
    }
}

} // namespace
