// Takes measured against the clock on a real sound server: the format and the tone arrive
// without gaps, a busy window loses nothing, STOP keeps everything up to its moment, and mono is
// the average of the source's channels.
#include "platform/PulseRecordingDevice.h"
#include "support/Signal.h"
#include "support/SoundServer.h"
#include "support/TakeServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Both formats record the same moments of the tone, each in a window of its own program folder
// (a window keeps the note of its running take in its program folder).
TEST_F(Recording, ToneIsRecordedInTheChosenFormatWithoutGaps) {
    struct Case {
        int stereo, frequency, bits;
        int channels, rate, bitsPerSample;
    } cases[] = {{0, 0, 0, 1, 8000, 8}, {1, 3, 1, 2, 44100, 16}};
    TestEnvironment second;
    TestEnvironment* envs[] = {&env, &second};
    std::unique_ptr<TFormQuorvax> windows[2];
    const auto name = [&](int i) { return QStringLiteral("tone%1").arg(cases[i].rate); };
    for (int i = 0; i < 2; ++i) {
        windows[i] = takeWindow(*envs[i], name(i));
        selectFormat(*windows[i], cases[i].stereo, cases[i].frequency, cases[i].bits);
        EXPECT_EQ(buttons(*windows[i]), Idle);
    }
    auto player = playTone();

    // A reference take of the same source shows whether the source itself had a gap (a starved
    // player on a busy machine).
    const QString reference = env.path(QStringLiteral("reference.wav"));
    QProcess parecord;
    parecord.setProcessEnvironment(server_->environment());
    parecord.start(QStringLiteral("parecord"),
                   {QStringLiteral("--file-format=wav"), QStringLiteral("--channels=1"),
                    QStringLiteral("--rate=8000"), QStringLiteral("--format=u8"), reference});
    ASSERT_TRUE(parecord.waitForStarted(5000));
    PumpEvents(300);
    QElapsedTimer clock;
    clock.start();
    qint64 started[2], stopped[2];
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(cases[i].rate);
        TFormQuorvax& w = *windows[i];
        w.Click(w.BitBtnStart);
        started[i] = clock.elapsed();
        EXPECT_EQ(buttons(w), Running);
        EXPECT_EQ(w.BitBtnStart->text(), QStringLiteral("RECORDING..."));
        EXPECT_TRUE(w.BitBtnStart->font().italic() && w.BitBtnStart->font().bold());
        EXPECT_TRUE(w.TimerBlink->isActive());
        EXPECT_EQ(envs[i]->files->readFile(ownJournal(*envs[i])).trimmed(),
                  takePath(*envs[i], name(i)).toUtf8());
    }
    PumpEvents(3000);
    for (int i = 0; i < 2; ++i) {
        stopped[i] = clock.elapsed();
        windows[i]->Click(windows[i]->BitBtnStop);
    }
    PumpEvents(300);
    parecord.terminate();
    parecord.waitForFinished(5000);
    stopPlaying(player);

    // PipeWire's null sink now and then drops one 256-frame block of its own (5.3 ms at 48 kHz),
    // which a reference taken at another moment need not show; a piece the recorder lost would
    // be a fragment or more.
    const double allowedGap = SoundServer::kind() == SoundServer::Kind::PipeWire ? 0.006 : 0.005;
    const Wav ref = readWav(reference);
    const bool sourceWhole = ref.ok && longestSilence(ref.left, 8000) < allowedGap;
    if (!sourceWhole)
        std::printf("the source itself had a gap; not held against the recorder\n");
    for (int i = 0; i < 2; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.rate);
        TFormQuorvax& w = *windows[i];
        EXPECT_EQ(buttons(w), AfterStop);
        EXPECT_EQ(w.BitBtnStart->text(), QStringLiteral("RECORD"));
        EXPECT_TRUE(w.BitBtnStart->font().bold());
        EXPECT_FALSE(w.BitBtnStart->font().italic());
        EXPECT_EQ(w.BitBtnStart->palette().color(QPalette::ButtonText),
                  QApplication::palette().color(QPalette::WindowText));
        EXPECT_FALSE(w.TimerBlink->isActive());
        EXPECT_FALSE(envs[i]->files->fileExists(ownJournal(*envs[i])));
        EXPECT_TRUE(envs[i]->dialogs.calls.empty());

        const QString file = takePath(*envs[i], name(i));
        const Wav wav = readWav(file);
        expectConsistent(wav);
        EXPECT_EQ(wav.format.channels, c.channels);
        EXPECT_EQ(wav.format.sampleRate, std::uint32_t(c.rate));
        EXPECT_EQ(wav.format.bitsPerSample, c.bitsPerSample);
        const double expected = (stopped[i] - started[i]) / 1000.0;
        std::printf("%d Hz: %.3f s recorded of %.3f s\n", c.rate, wav.seconds(), expected);
        EXPECT_NEAR(wav.seconds(), expected, expected * 0.05);
        EXPECT_NEAR(zeroCrossingFrequency(wav.left, c.rate), 1000, 20);
        if (sourceWhole) {
            EXPECT_LT(longestSilence(wav.left, c.rate), allowedGap) << "a gap inside the tone";
        }
        EXPECT_NEAR(soxSeconds(file), wav.seconds(), 0.01);
    }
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
        const qint64 length = 260 + 23 * i;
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
} // namespace
