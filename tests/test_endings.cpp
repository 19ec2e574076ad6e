// However the recorder is told to end during a take (a signal from a logout, a service manager
// or a terminal; its display server dying), the take is finished as STOP finishes it: the
// header counts what the file holds at once, the note and the command socket's names are gone.
#include "support/SoundServer.h"
#include "support/Takes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>

namespace {

// A private X server without a window manager; killing it is the lost display connection.
struct Display {
    QProcess xvfb;
    QString name;
    Display() {
        xvfb.start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                    QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                    QStringLiteral("1024x768x24")});
        if (xvfb.waitForStarted(5000) && xvfb.waitForReadyRead(10000))
            name = QStringLiteral(":") + QString::fromLatin1(xvfb.readLine()).trimmed();
    }
    ~Display() {
        xvfb.kill();
        xvfb.waitForFinished(5000);
    }
};

TEST(Endings, EveryEndingDuringATakeFinishesIt) {
    SharedSoundServer server;
    ASSERT_TRUE(server->running());
    ASSERT_TRUE(server->warmUpCapture());
    struct Case {
        const char* what;
        int signal;              // 0: the display server is killed instead
        bool folderGone = false; // the take's folder is removed for good before the ending
    } cases[] = {
        {"SIGTERM", SIGTERM},
        {"SIGINT", SIGINT},
        {"SIGHUP", SIGHUP},
        {"the display server killed", 0},
        {"the display server killed, the take's folder gone", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The program keeps its settings, note and first take in its own folder: a copy of it.
        QTemporaryDir programFolder, runtime, home;
        const QString program = programFolder.filePath(QStringLiteral("phonoquillatix"));
        ASSERT_TRUE(QFile::copy(BuildDir() + QStringLiteral("/phonoquillatix"), program));
        QProcessEnvironment env = server->environment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + runtime.filePath(QStringLiteral("no-bus")));
        std::unique_ptr<Display> display;
        if (c.signal == 0) {
            display = std::make_unique<Display>();
            ASSERT_FALSE(display->name.isEmpty()) << "no private X server";
            env.insert(QStringLiteral("DISPLAY"), display->name);
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        } else {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        }
        // The take goes into a folder of its own; the program's folder is the first recording
        // folder, where its sound goes when that folder is gone at the end.
        const QString folder = programFolder.filePath(QStringLiteral("sub"));
        if (c.folderGone) {
            ASSERT_TRUE(QDir().mkdir(folder));
            QFile ini(programFolder.filePath(QStringLiteral("phonoquillatix.ini")));
            ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
            ini.write("LASTFILE=" + QFile::encodeName(folder) + "/MyRecord.wav\r\n");
        }
        QProcess recorder;
        recorder.setProcessEnvironment(env);
        recorder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        recorder.start(program, {});
        ASSERT_TRUE(recorder.waitForStarted(5000));
        const QString socket = runtime.filePath(QStringLiteral("TFormQuorvax"));
        ASSERT_TRUE(WaitWithoutEvents([&] { return QFileInfo::exists(socket); }, 15000));

        QProcess sender;
        sender.setProcessEnvironment(env);
        sender.start(BuildDir() + QStringLiteral("/phonoquillatix-remote"),
                     {QStringLiteral("Quorvax record")});
        ASSERT_TRUE(sender.waitForFinished(15000));
        EXPECT_EQ(sender.readAllStandardOutput().trimmed(), QByteArray("1"));
        const QString take =
            (c.folderGone ? folder : programFolder.path()) + QStringLiteral("/MyRecord.wav");
        const QString note = programFolder.filePath(
            QStringLiteral("phonoquillatix.%1.rec").arg(recorder.processId()));
        EXPECT_TRUE(QFileInfo::exists(note));
        // A second of sound on the disk, and the header far behind it is what an ending must mend.
        ASSERT_TRUE(WaitWithoutEvents([&] { return secondsOnDisk(take) > 1.0; }, 10000));

        if (c.folderGone) {
            ASSERT_TRUE(QDir(folder).removeRecursively());
        }
        if (c.signal != 0) {
            ASSERT_EQ(::kill(pid_t(recorder.processId()), c.signal), 0);
        } else {
            display->xvfb.kill();
        }
        ASSERT_TRUE(recorder.waitForFinished(15000)) << "the recorder did not end";

        // At once, without a new start.
        const Wav wav =
            readWav(c.folderGone ? programFolder.filePath(QStringLiteral("MyRecord.wav")) : take);
        expectConsistent(wav);
        EXPECT_GT(wav.seconds(), 0.9);
        EXPECT_FALSE(QFileInfo::exists(note)) << "the note stayed";
        EXPECT_EQ(QDir(runtime.path())
                      .entryList({QStringLiteral("TFormQuorvax*")},
                                 QDir::AllEntries | QDir::System | QDir::Hidden),
                  QStringList())
            << "a socket name stayed";
    }
}

// exit() from inside a library while STOP is completing the take: the exiting thread asks the
// device's threads to finish and waits for them, but never joins one of them or touches the file
// itself, so the two never race (a sanitizer build reports it otherwise) and the file is valid
// whichever moment of the completion the exit falls in.
TEST(Endings, ExitWhileStopCompletesTheTake) {
    SharedSoundServer server;
    ASSERT_TRUE(server->running());
    ASSERT_TRUE(server->warmUpCapture());
    QTemporaryDir folder;
    // From at once (STOP still waits for the last sound) to the file's own completion.
    for (int exitMs : {0, 2, 10, 40, 100, 200, 300, 400}) {
        SCOPED_TRACE(exitMs);
        const QString file = folder.filePath(QStringLiteral("exit%1.wav").arg(exitMs));
        QProcess recorder;
        recorder.setProcessEnvironment(server->environment());
        recorder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        recorder.start(recorderProgram(),
                       {file, QStringLiteral("2"), QStringLiteral("44100"), QStringLiteral("16"),
                        QStringLiteral("1"), QStringLiteral("0"), QString::number(exitMs)});
        ASSERT_TRUE(recorder.waitForFinished(30000));
        const QByteArray out = recorder.readAllStandardOutput();
        EXPECT_EQ(recorder.exitStatus(), QProcess::NormalExit) << out.constData();
        EXPECT_EQ(recorder.exitCode(), 0) << out.constData();
        EXPECT_TRUE(out.contains("exiting")) << out.constData();
        const Wav wav = readWav(file);
        expectConsistent(wav);
        EXPECT_GT(wav.seconds(), 0.5);
    }
}

} // namespace
