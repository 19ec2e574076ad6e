#pragma once
// What the recording tests share: reading a take back, what other programs make of it, and the
// main window's buttons around RECORD and STOP.
#include "TestWindow.h"
#include "core/TakeNote.h"
#include "core/WavHeader.h"
#include "platform/pulse/PulseRecordingDevice.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>

// --- Reading what was recorded ---------------------------------------------------------------

struct Wav {
    bool ok = false;
    core::WavFormat format;
    std::uint32_t riffSize = 0, dataSize = 0;
    qint64 fileSize = 0;
    std::vector<double> left;  // first channel, -1..1
    std::vector<double> right; // second channel of a stereo file
    double seconds() const {
        return format.sampleRate ? double(left.size()) / format.sampleRate : 0;
    }
};

inline Wav readWav(const QString& path) {
    Wav w;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return w;
    const QByteArray bytes = f.readAll();
    w.fileSize = bytes.size();
    if (bytes.size() < 44)
        return w;
    const auto* h = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto format = core::ParseWavHeader(h);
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
inline void expectConsistent(const Wav& w) {
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.dataSize % w.format.blockAlign(), 0u);
    EXPECT_EQ(qint64(w.dataSize) + 44, w.fileSize);
    EXPECT_EQ(w.riffSize, w.dataSize + 36);
}

// Longest run of near-silence, in seconds.
inline double longestSilence(const std::vector<double>& x, int rate) {
    size_t run = 0, longest = 0;
    for (double v : x) {
        run = std::abs(v) < 0.02 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return double(longest) / rate;
}

// The lengths of the silent runs in `x` of at least `shortest` seconds, in seconds.
inline std::vector<double> silentRuns(const std::vector<double>& x, int rate, double shortest) {
    std::vector<double> runs;
    size_t run = 0;
    for (size_t i = 0; i <= x.size(); ++i) {
        if (i < x.size() && std::abs(x[i]) < 0.02) {
            ++run;
            continue;
        }
        if (double(run) / rate >= shortest)
            runs.push_back(double(run) / rate);
        run = 0;
    }
    return runs;
}

// Seconds of sound a take being written holds on the disk so far, whatever its header says yet.
inline double secondsOnDisk(const QString& path, int bytesPerSecond = 44100 * 4) {
    return double(std::max<qint64>(QFileInfo(path).size() - 44, 0)) / bytesPerSecond;
}

// What other programs make of the file.
inline QString run(const QString& program, const QStringList& args, int* exitCode = nullptr) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(30000);
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

inline double pythonWaveSeconds(const QString& path) {
    int code = 0;
    const QString out = run(QStringLiteral("python3"),
                            {QStringLiteral("-c"),
                             QStringLiteral("import sys,wave; w=wave.open(sys.argv[1]); "
                                            "print(w.getnframes()/w.getframerate())"),
                             path},
                            &code);
    return code == 0 ? out.toDouble() : -1;
}

inline double soxSeconds(const QString& path) {
    int code = 0;
    const QString out =
        run(QStringLiteral("sox"), {QStringLiteral("--i"), QStringLiteral("-D"), path}, &code);
    return code == 0 ? out.toDouble() : -1;
}

// The recorder in a process of its own.
inline QString recorderProgram() {
    return QString::fromLocal8Bit(qgetenv("PQX_BUILD_DIR")) + QStringLiteral("/tests/pqx_record");
}

// --- The window around a take ----------------------------------------------------------------

// A window of `env` whose target is `name` in the environment's folder.
inline std::unique_ptr<MainWindow> takeWindow(TestEnvironment& env,
                                              const QString& name = QStringLiteral("take")) {
    auto w = env.makeWindow();
    ui(w).folderEdit->setText(env.folder());
    ui(w).nameEdit->setText(name);
    return w;
}
inline QString takePath(const TestEnvironment& env, const QString& name = QStringLiteral("take")) {
    return env.path(name + QStringLiteral(".wav"));
}
// The note a window of this process keeps while it records.
inline QString ownJournal(const TestEnvironment& env) {
    return env.path(
        QStringLiteral("phonoquillatix.%1.rec").arg(QCoreApplication::applicationPid()));
}

// The note a recorder keeps for a take of `file` in the format of `header`, as it writes it.
inline QByteArray takeNoteFor(const QString& file, const QByteArray& header) {
    struct stat st {};
    core::TakeNote note;
    note.file = file;
    if (::stat(QFile::encodeName(file).constData(), &st) == 0) {
        note.device = st.st_dev;
        note.inode = st.st_ino;
    }
    const auto format =
        core::ParseWavHeader(reinterpret_cast<const unsigned char*>(header.constData()));
    if (format) {
        note.channels = format->channels;
        note.sampleRate = format->sampleRate;
        note.bitsPerSample = format->bitsPerSample;
    }
    return core::FormatTakeNote(note);
}

inline void selectFormat(MainWindow& w, int stereo, int frequency, int bits) {
    Choose(ui(w).channelsBox, stereo);
    Choose(ui(w).rateBox, frequency);
    Choose(ui(w).bitsBox, bits);
}

// Enabled states of START, STOP, DELETE, REPLAY, STOP replay, MP3.
inline std::vector<bool> buttons(const MainWindow& w) {
    return {ui(w).recordButton->isEnabled(),     ui(w).stopButton->isEnabled(),
            ui(w).deleteButton->isEnabled(),     ui(w).replayButton->isEnabled(),
            ui(w).stopReplayButton->isEnabled(), ui(w).mp3Button->isEnabled()};
}
inline const std::vector<bool> Idle = {true, false, false, false, false, true};
inline const std::vector<bool> Running = {true, true, false, false, false, false};
inline const std::vector<bool> AfterStop = {true, false, true, true, false, true};

// STOP as the window gives it: the take ends at this moment, and its file is complete once
// finished() has come. False when it did not come.
inline bool FinishAndWait(platform::RecordingDevice& device, int timeoutMs = 15000) {
    bool done = false;
    const QMetaObject::Connection c =
        QObject::connect(&device, &platform::RecordingDevice::finished, [&] { done = true; });
    device.finish();
    const bool came = PumpUntil([&] { return done; }, timeoutMs);
    QObject::disconnect(c);
    return came;
}

// The device alone on a file holding only a header of the given format.
struct DeviceTake {
    // `limit`: bytes of sound per file of the take's series.
    DeviceTake(const QString& file, std::uint16_t channels, std::uint16_t bits,
               std::uint32_t rate = 44100, std::uint64_t limit = UINT64_MAX)
        : device(limit) {
        QFile f(file);
        if (f.open(QIODevice::WriteOnly))
            f.write(core::WavHeaderBytes(channels, bits, rate));
        f.close();
        device.setFileName(file);
    }
    // Opens the device and waits until the server's side is ready too.
    bool open() {
        bool ready = false;
        QObject::connect(&device, &platform::RecordingDevice::opened, [&] { ready = true; });
        device.open();
        return PumpUntil([&] { return ready; }, 5000);
    }
    platform::PulseRecordingDevice device;
};
