// Commands from other programs: the frame and text rules, the command handler driven by records,
// and the whole road through the socket and the phonoquillatix-remote sender.
#include "platform/posix/RemoteProtocol.h"
#include "support/SoundServer.h"
#include "support/TestWindow.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// Windows here meet a scripted sound system that works, as on a desktop: no scan or meter
// dialogs get in the way of the dialogs the commands show. The recording tests at the end meet
// a real server, one for all of them.

using core::CopyDataRecord;
using core::MakeCopyDataRecord;

// The program gives a connection 10 s to complete a frame; the cases that wait it out give their
// transport a second instead. A coarse timer may fire up to 5 % early.
constexpr std::chrono::milliseconds QuickDeadline{1000};
constexpr qint64 QuickDeadlineMs = QuickDeadline.count();
constexpr qint64 QuickDeadlineEarliestMs = QuickDeadlineMs * 95 / 100;

QByteArray utf16(const QString& text) {
    return core::MakeCopyDataRecord(text, 0, false).lpData;
}

QByteArray header(std::uint64_t dwData, std::uint32_t cbData) {
    QByteArray h(12, '\0');
    qToLittleEndian<std::uint64_t>(dwData, h.data());
    qToLittleEndian<std::uint32_t>(cbData, h.data() + 8);
    return h;
}

struct SenderRun {
    int exitCode = -1;
    QString out, err;
};

// Runs a program that talks to the recorder of this process: the recorder answers from this
// thread's event loop, so the loop runs until the program has finished.
SenderRun RunProgram(const QString& program, const QStringList& args, const QString& runtimeDir,
                     int timeoutMs = 20000) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    p.setProcessEnvironment(env);
    p.start(program, args);
    SenderRun run;
    if (!p.waitForStarted(5000))
        return run;
    if (!PumpUntil([&] { return p.state() == QProcess::NotRunning; }, timeoutMs)) {
        p.kill();
        p.waitForFinished(2000);
        return run;
    }
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    run.err = QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
    return run;
}

SenderRun RunSender(const QStringList& args, const QString& runtimeDir, int timeoutMs = 20000) {
    return RunProgram(BuildDir() + QStringLiteral("/phonoquillatix-remote"), args, runtimeDir,
                      timeoutMs);
}

// A raw connection to the recorder, for frames no well-behaved sender writes.
struct RawClient {
    QLocalSocket socket;
    explicit RawClient(const QString& path) {
        socket.connectToServer(path);
        socket.waitForConnected(2000);
    }
    bool connected() const { return socket.state() == QLocalSocket::ConnectedState; }
    void send(const QByteArray& bytes) {
        socket.write(bytes);
        socket.flush();
    }
    // The next answers, once they have all come; empty when the recorder closed instead.
    std::vector<std::int32_t> answers(std::size_t count, int ms = 5000) {
        PumpUntil([&] { return socket.bytesAvailable() >= qint64(4 * count) || !connected(); }, ms);
        std::vector<std::int32_t> out;
        while (socket.bytesAvailable() >= 4 && out.size() < count) {
            const QByteArray a = socket.read(4);
            out.push_back(core::DecodeAnswer(a.constData()));
        }
        return out;
    }
    bool closedByRecorder(int ms) {
        return PumpUntil(
            [&] {
                socket.waitForReadyRead(0);
                return !connected();
            },
            ms);
    }
};

// --- Frames and texts ----------------------------------------------------------------------

TEST(RemoteFrame, ReadsOneFrameOfWhatHasArrived) {
    using core::FrameStatus;
    const QByteArray stop = utf16(QStringLiteral("Quorvax stop"));
    const QByteArray one = header(7, 24) + stop;
    struct Case {
        const char* name;
        QByteArray bytes;
        core::FrameStatus status;
        std::size_t size;
    } cases[] = {
        {"nothing", {}, core::FrameStatus::Incomplete, 0},
        {"header cut short", one.left(11), core::FrameStatus::Incomplete, 0},
        {"text cut short", one.left(30), core::FrameStatus::Incomplete, 0},
        {"exactly one frame", one, core::FrameStatus::Complete, 36},
        {"one frame and the start of the next", one + one.left(5), core::FrameStatus::Complete, 36},
        {"empty text", header(0, 0), core::FrameStatus::Complete, 12},
        {"largest text, all there", header(0, 65536) + QByteArray(65536, 'a'),
         core::FrameStatus::Complete, 65548},
        {"largest text, not yet there", header(0, 65536), core::FrameStatus::Incomplete, 0},
        {"one byte too long", header(0, 65537), core::FrameStatus::Refused, 0},
        {"4 GiB announced", header(0, 0xFFFFFFFFu), core::FrameStatus::Refused, 0},
    };
    for (const Case& c : cases) {
        const core::Frame f = core::ReadFrame(c.bytes.constData(), c.bytes.size());
        EXPECT_EQ(f.status, c.status) << c.name;
        EXPECT_EQ(f.size, c.size) << c.name;
    }
    const core::Frame f = core::ReadFrame(one.constData(), one.size());
    EXPECT_EQ(f.record.dwData, 7u);
    EXPECT_EQ(f.record.cbData, 24u);
    EXPECT_EQ(f.record.lpData, stop);
    EXPECT_EQ(core::EncodeFrame(f.record), one);
    EXPECT_EQ(core::DecodeAnswer(core::EncodeAnswer(-3).constData()), -3);
}

TEST(RemoteFrame, SocketPathAndItsPrivateFolder) {
    EXPECT_EQ(platform::RemoteSocketPathFor(QStringLiteral("/run/user/1000"), 1000),
              QStringLiteral("/run/user/1000/TFormQuorvax"));
    EXPECT_EQ(platform::RemoteSocketPathFor(QString(), 1000),
              QStringLiteral("/tmp/TFormQuorvax-1000/socket"));

    QTemporaryDir dir;
    auto mode = [](const QString& path) {
        struct stat st {};
        ::lstat(path.toLocal8Bit().constData(), &st);
        return st.st_mode & 07777;
    };
    const QString fresh = dir.filePath(QStringLiteral("fresh"));
    EXPECT_EQ(platform::EnsurePrivateFolder(fresh), QString());
    EXPECT_EQ(mode(fresh), 0700u);

    const QString open = dir.filePath(QStringLiteral("open"));
    ASSERT_EQ(::mkdir(open.toLocal8Bit().constData(), 0777), 0);
    ::chmod(open.toLocal8Bit().constData(), 0777);
    EXPECT_EQ(platform::EnsurePrivateFolder(open), QString());
    EXPECT_EQ(mode(open), 0700u) << "others could have reached the socket";

    const QString link = dir.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(fresh, link));
    EXPECT_NE(platform::EnsurePrivateFolder(link), QString());

    if (::geteuid() == 0) {
        const QString foreign = dir.filePath(QStringLiteral("foreign"));
        ASSERT_EQ(::mkdir(foreign.toLocal8Bit().constData(), 0700), 0);
        ASSERT_EQ(::chown(foreign.toLocal8Bit().constData(), 65534, 65534), 0);
        EXPECT_NE(platform::EnsurePrivateFolder(foreign), QString())
            << "a folder made by another user could hold their socket";
    }
}

// --- The command handler, driven by records ------------------------------------------------

TEST(RemoteCommand, TextsAndDwDataDecideTheResult) {
    TestEnvironment env(TestEnvironment::Sound::Scripted);
    auto w = env.makeWindow();
    const QString before = QStringLiteral("before");
    const QByteArray stop = utf16(QStringLiteral("Quorvax stop"));
    const QByteArray zero(2, '\0');
    struct Case {
        const char* name;
        std::uint64_t dwData;
        QByteArray data;
        std::uint32_t cbData;
        std::int32_t result;
        QString status; // null: left as it was
    } cases[] = {
        {"with the zero unit", 0, stop + zero, 26, 2, "Quorvax stop"},
        {"without the zero unit", 0, stop, 24, 2, "Quorvax stop"},
        {"odd size: the half unit is dropped", 0, stop + zero, 25, 2, "Quorvax stop"},
        {"text after the zero unit", 0, stop + zero + utf16("junk"), 34, 2, "Quorvax stop"},
        {"not read beyond cbData", 0, utf16("Quorvax stopped"), 24, 2, "Quorvax stop"},
        {"cut inside the command", 0, stop, 14, 0, "Quorvax"},
        {"lower case", 0, utf16("quorvax stop"), 24, 0, "quorvax stop"},
        {"trailing blank", 0, utf16("Quorvax stop "), 26, 0, "Quorvax stop "},
        {"two blanks", 0, utf16("Quorvax  stop"), 26, 0, "Quorvax  stop"},
        {"leading blank", 0, utf16(" Quorvax stop"), 26, 0, " Quorvax stop"},
        {"empty text", 0, zero, 2, 0, ""},
        {"no data", 0, {}, 0, 0, ""},
        {"other characters", 0, utf16(QStringLiteral("Quorvax \u00e9t\u00e9 \u266b")), 26, 0,
         QStringLiteral("Quorvax \u00e9t\u00e9 \u266b")},
        {"dwData 256: low byte 0", 256, stop, 24, 2, "Quorvax stop"},
        {"dwData 1", 1, stop, 24, 0, QString()},
        {"dwData 0x1FF", 0x1FF, stop, 24, 0, QString()},
        {"dwData high bits only", 0xFF00000000000000ull, stop, 24, 2, "Quorvax stop"},
    };
    for (const Case& c : cases) {
        ui(w).statusLine->setMessage(before);
        const core::CopyDataRecord r{c.dwData, c.cbData, c.data};
        EXPECT_EQ(w->remoteCommand(&r), c.result) << c.name;
        EXPECT_EQ(ui(w).statusLine->message(), c.status.isNull() ? before : c.status) << c.name;
    }
    ui(w).statusLine->setMessage(before);
    EXPECT_EQ(w->remoteCommand(nullptr), 0);
    EXPECT_EQ(ui(w).statusLine->message(), before);
    // Recognised or not, none of these did anything else.
    EXPECT_TRUE(env.dialogs.calls.empty()) << env.dialogs.kinds().join(',').toStdString();
    EXPECT_FALSE(ui(w).stopButton->isEnabled());
    EXPECT_FALSE(w->firstActivationDone());
    EXPECT_EQ(env.terminations, 0);
}

TEST(RemoteCommand, RecognisedButNotCarriedOutWhenItsButtonIsDisabled) {
    TestEnvironment env(TestEnvironment::Sound::Scripted);
    auto w = env.makeWindow();
    ui(w).recordButton->setEnabled(false); // as during a replay
    const QString caption = w->windowTitle();
    const core::CopyDataRecord record = core::MakeCopyDataRecord(QStringLiteral("Quorvax record"));
    EXPECT_EQ(w->ExecuteRemoteCommand(record), 1);
    EXPECT_EQ(ui(w).statusLine->message(), QStringLiteral("Quorvax record"));
    EXPECT_TRUE(env.dialogs.calls.empty());
    EXPECT_FALSE(w->firstActivationDone()) << "the first activation is made up only to record";
    EXPECT_EQ(w->windowTitle(), caption);
    EXPECT_FALSE(QFile::exists(ui(w).targetLabel->text()));

    EXPECT_EQ(w->ExecuteRemoteCommand(core::MakeCopyDataRecord(QStringLiteral("Quorvax stop"))), 2);
    EXPECT_TRUE(env.dialogs.calls.empty());
}

// "record" answers 1 for a take that runs (or already ran when it came); a RECORD that refused
// its target or was declined started nothing, and the answer says so.
TEST(RemoteCommand, ARecordThatStartsNothingAnswersZero) {
    struct Case {
        const char* what;
        std::function<std::shared_ptr<void>(TestEnvironment&, const QString& target)> plant;
        std::int32_t result;
    } cases[] = {
        {"a take starts", [](TestEnvironment&, const QString&) { return nullptr; }, 1},
        {"a FIFO at the target",
         [](TestEnvironment&, const QString& t) {
             EXPECT_EQ(::mkfifo(QFile::encodeName(t).constData(), 0600), 0);
             return nullptr;
         },
         0},
        {"a dangling link at the target",
         [](TestEnvironment& env, const QString& t) {
             EXPECT_TRUE(QFile::link(env.path(QStringLiteral("nowhere.wav")), t));
             return nullptr;
         },
         0},
        {"a file another recorder writes",
         [](TestEnvironment& env, const QString& t) -> std::shared_ptr<void> {
             env.files->writeFile(t, QByteArray(44, '\0'));
             const int fd = ::open(QFile::encodeName(t).constData(), O_RDWR | O_CLOEXEC);
             EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
             return std::shared_ptr<void>(nullptr, [fd](void*) { ::close(fd); });
         },
         0},
        {"the overwrite question answered No",
         [](TestEnvironment& env, const QString& t) {
             env.files->writeFile(t, QByteArray(44, '\0'));
             env.dialogs.confirmAnswers = {false};
             return nullptr;
         },
         0},
        {"a folder that does not exist", [](TestEnvironment&, const QString&) { return nullptr; },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestEnvironment env(TestEnvironment::Sound::Scripted);
        auto w = env.makeWindow();
        const bool noFolder = std::string(c.what) == "a folder that does not exist";
        ui(w).folderEdit->setText(noFolder ? env.path(QStringLiteral("missing")) : env.folder());
        const QString target = ui(w).targetLabel->text();
        const std::shared_ptr<void> held = c.plant(env, target);
        const core::CopyDataRecord record =
            core::MakeCopyDataRecord(QStringLiteral("Quorvax record"));
        EXPECT_EQ(w->ExecuteRemoteCommand(record), c.result);
        EXPECT_EQ(ui(w).stopButton->isEnabled(), c.result == 1);
        EXPECT_EQ(env.scripted->recorders.back()->opens, c.result);
        if (c.result == 1) {
            // A second record while the take runs starts none, and is no refusal.
            EXPECT_EQ(w->ExecuteRemoteCommand(record), 1);
            EXPECT_EQ(env.scripted->recorders.back()->opens, 1);
        }
    }
}

TEST(RemoteCommand, EscapingErrorAnswersZeroAfterTheFirstActivation) {
    // No sound server: the recording device cannot be opened.
    const QByteArray oldServer = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/pulse/native");
    {
        TestEnvironment env{TestEnvironment::Sound::Real};
        auto w = env.makeWindow();
        ASSERT_FALSE(w->firstActivationDone());
        // The device learns that it cannot open after the command has returned: the answer
        // waits for it.
        RawClient client(env.path(QStringLiteral("TFormQuorvax")));
        ASSERT_TRUE(client.connected());
        client.send(core::EncodeFrame(core::MakeCopyDataRecord(QStringLiteral("Quorvax record"))));
        EXPECT_EQ(client.answers(1), (std::vector<std::int32_t>{0}));
        EXPECT_EQ(w->windowTitle(),
                  QStringLiteral("Phonoquillatix V%1[DX]").arg(QLatin1String(core::ProgramVersion)))
            << "the first activation's work runs before the recording";
        EXPECT_TRUE(env.dialogs.texts("applicationError")
                        .contains(QStringLiteral("The sound server is not running.")))
            << env.dialogs.kinds().join(',').toStdString();
        EXPECT_EQ(ui(w).statusLine->message(), QStringLiteral("Quorvax record"));
        EXPECT_FALSE(ui(w).stopButton->isEnabled());
    }
    if (oldServer.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", oldServer);
}

TEST(RemoteCommand, CloseRunsTheCloseHandlerAndEndsTheProgram) {
    TestEnvironment env(TestEnvironment::Sound::Scripted);
    auto w = env.makeWindow();
    w->show();
    ASSERT_TRUE(PumpUntil([&] { return w->firstActivationDone(); }, 5000));
    EXPECT_EQ(w->ExecuteRemoteCommand(core::MakeCopyDataRecord(QStringLiteral("Quorvax close"))),
              3);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(env.terminations, 1);
}

// --- Through the socket and the sender -----------------------------------------------------

// The window does not wait for the device; the sender does: record is answered once the device
// is open, stop once the take is complete on the disk, and the connection's next command waits
// its turn. Other connections are answered meanwhile.
TEST(RemoteSocket, RecordAndStopAreAnsweredWhenTheirWorkIsDone) {
    TestEnvironment env(TestEnvironment::Sound::Scripted);
    auto w = env.makeWindow();
    ui(w).folderEdit->setText(env.folder());
    const QString path = env.path(QStringLiteral("TFormQuorvax"));
    const QByteArray record =
        core::EncodeFrame(core::MakeCopyDataRecord(QStringLiteral("Quorvax record")));
    const QByteArray stop =
        core::EncodeFrame(core::MakeCopyDataRecord(QStringLiteral("Quorvax stop")));
    const QByteArray other = core::EncodeFrame(core::MakeCopyDataRecord(QStringLiteral("hello")));
    RawClient client(path);
    ASSERT_TRUE(client.connected());
    client.send(record);
    EXPECT_EQ(client.answers(1), (std::vector<std::int32_t>{1}));
    ASSERT_TRUE(ui(w).stopButton->isEnabled());

    FakeSoundSystem::RecordingDevice& device = *env.scripted->recorders.back();
    device.holdFinish = true;
    client.send(stop + other);
    EXPECT_TRUE(PumpUntil([&] { return !ui(w).stopButton->isEnabled(); }, 2000))
        << "the window waited for the device";
    RawClient meanwhile(path);
    meanwhile.send(other);
    EXPECT_EQ(meanwhile.answers(1), (std::vector<std::int32_t>{0}));
    EXPECT_TRUE(client.answers(1, 300).empty()) << "stop answered before the take was complete";
    EXPECT_TRUE(w->TakeFinishing());

    emit device.finished();
    EXPECT_EQ(client.answers(2), (std::vector<std::int32_t>{2, 0}));
    EXPECT_FALSE(w->TakeFinishing());

    // An open the server refuses later answers 0, with the error box and the buttons as before.
    env.scripted->lateOpenError = QStringLiteral("The sound server is not running.");
    const std::vector<bool> before = {
        ui(w).recordButton->isEnabled(), ui(w).stopButton->isEnabled(),
        ui(w).deleteButton->isEnabled(), ui(w).replayButton->isEnabled(),
        ui(w).mp3Button->isEnabled()};
    client.send(record);
    EXPECT_EQ(client.answers(1), (std::vector<std::int32_t>{0}));
    EXPECT_EQ((std::vector<bool>{ui(w).recordButton->isEnabled(), ui(w).stopButton->isEnabled(),
                                 ui(w).deleteButton->isEnabled(), ui(w).replayButton->isEnabled(),
                                 ui(w).mp3Button->isEnabled()}),
              before);
    EXPECT_EQ(env.dialogs.texts("applicationError"),
              QStringList{QStringLiteral("The sound server is not running.")});
}

// RECORD in the moment a stopped take is still being completed: the window does not wait for
// it, and the new take begins once the file is complete. A remote record is answered then; a
// stop from another connection meanwhile calls the waiting RECORD off.
TEST(RemoteSocket, RecordWhileTheTakeBeforeIsCompletedBeginsOnceItIs) {
    TestEnvironment env(TestEnvironment::Sound::Scripted);
    auto w = env.makeWindow();
    ui(w).folderEdit->setText(env.folder());
    ui(w).askBeforeOverwrite->setChecked(false); // the same name again, without a question
    const QString path = env.path(QStringLiteral("TFormQuorvax"));
    const auto frame = [](const char* text) {
        return core::EncodeFrame(core::MakeCopyDataRecord(QString::fromLatin1(text)));
    };
    RawClient client(path), other(path);
    ASSERT_TRUE(client.connected() && other.connected());
    const struct {
        const char* what;
        bool remote, stopBetween;
    } cases[] = {{"RECORD clicked", false, false},
                 {"a remote record", true, false},
                 {"a remote record, then a stop", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        w->Click(ui(w).recordButton);
        ASSERT_TRUE(ui(w).stopButton->isEnabled());
        FakeSoundSystem::RecordingDevice& device = *env.scripted->recorders.back();
        const int opens = device.opens;
        device.holdFinish = true;
        w->Click(ui(w).stopButton);
        ASSERT_TRUE(w->TakeFinishing());

        if (c.remote) {
            client.send(frame("Quorvax record"));
            EXPECT_TRUE(client.answers(1, 300).empty()) << "answered before its take began";
        } else {
            w->Click(ui(w).recordButton);
        }
        EXPECT_FALSE(ui(w).stopButton->isEnabled());
        EXPECT_EQ(device.opens, opens) << "began before the take before was complete";
        if (c.stopBetween) {
            other.send(frame("Quorvax stop"));
            EXPECT_EQ(client.answers(1), (std::vector<std::int32_t>{1}));
        }

        device.holdFinish = false;
        emit device.finished();
        if (c.stopBetween) {
            EXPECT_EQ(other.answers(1), (std::vector<std::int32_t>{2}));
            EXPECT_FALSE(ui(w).stopButton->isEnabled());
            EXPECT_EQ(device.opens, opens);
            continue;
        }
        EXPECT_TRUE(ui(w).stopButton->isEnabled()) << "the RECORD asked for never began";
        EXPECT_EQ(device.opens, opens + 1);
        if (c.remote) {
            EXPECT_EQ(client.answers(1), (std::vector<std::int32_t>{1}));
        }
        w->Click(ui(w).stopButton);
        ASSERT_TRUE(PumpUntil([&] { return !w->TakeFinishing(); }, 2000));
    }
    EXPECT_TRUE(env.dialogs.texts("applicationError").isEmpty());
}

// Once "close" is answered 3, nothing starts: a "record" that was still waiting inside the
// overwrite question when stop and close came is answered 0 when the question is answered, and
// the file it would have emptied stays as it was, with no note left behind.
TEST(RemoteSocket, NothingStartsOnceCloseIsAnswered) {
    TestEnvironment env(TestEnvironment::Sound::Scripted);
    auto w = env.makeWindow();
    ui(w).folderEdit->setText(env.folder());
    const QString target = ui(w).targetLabel->text();
    const QByteArray earlier = core::WavHeaderBytes(2, 16, 44100) + QByteArray(400, '\x11');
    env.files->writeFile(target, earlier);
    SenderRun stop, close;
    env.dialogs.whileOpen = [&](const DialogCall& call) {
        if (call.kind != QLatin1String("confirm") || close.exitCode != -1)
            return;
        stop = RunSender({QStringLiteral("Quorvax stop")}, env.folder());
        close = RunSender({QStringLiteral("Quorvax close")}, env.folder());
    };
    env.dialogs.confirmAnswers = {true}; // Yes, clicked after the close
    const SenderRun record = RunSender({QStringLiteral("Quorvax record")}, env.folder());
    EXPECT_EQ(stop.out, QStringLiteral("2"));
    EXPECT_EQ(close.out, QStringLiteral("3"));
    EXPECT_EQ(record.exitCode, 0) << record.err.toStdString();
    EXPECT_EQ(record.out, QStringLiteral("0"));
    EXPECT_EQ(env.scripted->recorders.back()->opens, 0);
    EXPECT_FALSE(ui(w).stopButton->isEnabled());
    EXPECT_EQ(env.files->readFile(target), earlier);
    EXPECT_EQ(QDir(env.folder()).entryList({QStringLiteral("*.rec*")}, QDir::Files), QStringList());
}

// A "record" that waits for the take before to be completed is answered 0 when the program ends
// first, however it ends, and no take begins when that take is complete.
TEST(RemoteSocket, ARecordStillWaitingWhenTheProgramEndsIsAnsweredZero) {
    const struct {
        const char* what;
        std::function<void(MainWindow&, TestEnvironment&)> end;
    } cases[] = {
        {"the close box", [](MainWindow& w, TestEnvironment&) { w.close(); }},
        {"Quit", [](MainWindow& w, TestEnvironment&) { w.ClickMenu(ui(w).quitAction); }},
        {"a remote close",
         [](MainWindow&, TestEnvironment& env) {
             EXPECT_EQ(RunSender({QStringLiteral("Quorvax close")}, env.folder()).out,
                       QStringLiteral("3"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestEnvironment env(TestEnvironment::Sound::Scripted);
        auto w = env.makeWindow();
        ui(w).folderEdit->setText(env.folder());
        ui(w).askBeforeOverwrite->setChecked(false);
        w->Click(ui(w).recordButton);
        ASSERT_TRUE(ui(w).stopButton->isEnabled());
        FakeSoundSystem::RecordingDevice& device = *env.scripted->recorders.back();
        device.holdFinish = true;
        w->Click(ui(w).stopButton);
        RawClient client(env.path(QStringLiteral("TFormQuorvax")));
        ASSERT_TRUE(client.connected());
        client.send(core::EncodeFrame(core::MakeCopyDataRecord(QStringLiteral("Quorvax record"))));
        EXPECT_TRUE(client.answers(1, 200).empty()) << "answered before the take before ended";
        c.end(*w, env);
        EXPECT_EQ(client.answers(1), (std::vector<std::int32_t>{0}));
        emit device.finished();
        PumpEvents(50); // a fixed time: no take may begin after it
        EXPECT_EQ(device.opens, 1);
        EXPECT_FALSE(ui(w).stopButton->isEnabled());
    }
}

// The sender waits as long as the recorder does, or only as long as --timeout says: for the
// answer, and for the connection itself when the recorder takes no more in.
TEST(RemoteSocket, SenderGivesUpAfterItsTimeout) {
    for (const bool doorFull : {false, true}) {
        SCOPED_TRACE(doorFull ? "no connection taken in" : "no answer");
        QTemporaryDir runtime;
        // A recorder stuck in its work: it listens and never answers, nor accepts.
        const QByteArray path = runtime.filePath(QStringLiteral("TFormQuorvax")).toLocal8Bit();
        const int stuck = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
        ASSERT_EQ(::bind(stuck, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(stuck, 0), 0);
        // One connection waiting to be taken in fills a queue of none.
        const int waiting = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (doorFull) {
            ASSERT_EQ(
                ::connect(waiting, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        }
        const SenderRun run = RunSender(
            {QStringLiteral("--timeout"), QStringLiteral("0.3"), QStringLiteral("Quorvax stop")},
            runtime.path());
        ::close(waiting);
        ::close(stuck);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, QString());
        EXPECT_EQ(run.err, QStringLiteral("phonoquillatix-remote: no answer within 0.3 seconds"));
    }
}

TEST(RemoteSocket, SenderCarriesCommandsAndOptions) {
    TestEnvironment env(TestEnvironment::Sound::Scripted);
    auto w = env.makeWindow();
    const QString dir = env.folder();
    const QString socket = env.path(QStringLiteral("TFormQuorvax"));
    struct stat st {};
    ASSERT_EQ(::stat(socket.toLocal8Bit().constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    struct Case {
        QStringList args;
        int exitCode;
        QString out;
        QString status; // null: left as it was
    } cases[] = {
        {{"Quorvax stop"}, 0, "2", "Quorvax stop"},
        {{"--no-terminator", "Quorvax stop"}, 0, "2", "Quorvax stop"},
        {{"--dwdata", "256", "Quorvax stop"}, 0, "2", "Quorvax stop"},
        {{"--dwdata", "1", "Quorvax stop"}, 0, "0", QString()},
        {{"quorvax record"}, 0, "0", "quorvax record"},
        {{"Quorvax record "}, 0, "0", "Quorvax record "},
        {{"Quorvax  record"}, 0, "0", "Quorvax  record"},
        {{""}, 0, "0", ""},
        {{"--", "--dwdata"}, 0, "0", "--dwdata"},
        {{"--dwdata", "x", "Quorvax stop"}, 1, "", QString()},
        {{"--bogus", "Quorvax stop"}, 1, "", QString()},
        {{"--timeout", "30", "Quorvax stop"}, 0, "2", "Quorvax stop"},
        {{"--timeout", "0", "Quorvax stop"}, 1, "", QString()},
        {{"--timeout", "-1", "Quorvax stop"}, 1, "", QString()},
        {{"--timeout", "soon", "Quorvax stop"}, 1, "", QString()},
        {{"Quorvax stop", "--timeout"}, 1, "", QString()},
        {{}, 1, "", QString()},
        {{QString(40000, QLatin1Char('a'))}, 1, "", QString()},
    };
    for (const Case& c : cases) {
        const QString name = c.args.join(QLatin1Char('|')).left(40);
        ui(w).statusLine->setMessage(QStringLiteral("before"));
        const SenderRun run = RunSender(c.args, dir);
        EXPECT_EQ(run.exitCode, c.exitCode) << name.toStdString() << run.err.toStdString();
        EXPECT_EQ(run.out, c.out) << name.toStdString();
        if (c.exitCode != 0) {
            EXPECT_FALSE(run.err.isEmpty()) << name.toStdString();
            EXPECT_FALSE(run.err.contains(QLatin1Char('\n'))) << "one line";
        }
        EXPECT_EQ(ui(w).statusLine->message(),
                  c.status.isNull() ? QStringLiteral("before") : c.status)
            << name.toStdString();
    }
    EXPECT_TRUE(env.dialogs.calls.empty());

    // Close is answered, then the window takes no more commands and gives up the name.
    const SenderRun close = RunSender({QStringLiteral("Quorvax close")}, dir);
    EXPECT_EQ(close.exitCode, 0);
    EXPECT_EQ(close.out, QStringLiteral("3"));
    EXPECT_EQ(env.terminations, 1);
    EXPECT_FALSE(QFile::exists(socket));
    const SenderRun after = RunSender({QStringLiteral("Quorvax stop")}, dir);
    EXPECT_EQ(after.exitCode, 2) << after.err.toStdString();
    EXPECT_EQ(after.err, QStringLiteral("phonoquillatix-remote: no recorder is running"));
}

TEST(RemoteSocket, CommandArrivingInsideADialogIsCarriedOutAtOnce) {
    TestEnvironment env(TestEnvironment::Sound::Scripted);
    auto w = env.makeWindow();
    ui(w).folderEdit->setText(env.path(QStringLiteral("missing")));
    // While the folder warning of the first command is open, a second sender is answered.
    SenderRun nested;
    bool firstStillWaiting = false;
    QProcess first;
    env.dialogs.whileOpen = [&](const DialogCall& call) {
        if (call.kind != QLatin1String("message") || nested.exitCode != -1)
            return;
        nested = RunSender({QStringLiteral("Quorvax stop")}, env.folder());
        firstStillWaiting = first.state() == QProcess::Running;
    };
    QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
    penv.insert(QStringLiteral("XDG_RUNTIME_DIR"), env.folder());
    first.setProcessEnvironment(penv);
    first.start(BuildDir() + QStringLiteral("/phonoquillatix-remote"),
                {QStringLiteral("Quorvax record")});
    ASSERT_TRUE(PumpUntil([&] { return first.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(nested.exitCode, 0);
    EXPECT_EQ(nested.out, QStringLiteral("2"));
    EXPECT_TRUE(firstStillWaiting) << "the sender waits until the dialogs are dismissed";
    // The folder chooser was cancelled: no take began, and the answer says so.
    EXPECT_EQ(first.readAllStandardOutput().trimmed(), QByteArray("0"));
    EXPECT_EQ(env.dialogs.kinds(), (QStringList{"message", "folder"}));
    EXPECT_EQ(ui(w).statusLine->message(), QStringLiteral("Quorvax stop"));
}

TEST(RemoteSocket, FramesAreGatheredAndAnsweredInOrder) {
    TestEnvironment env(TestEnvironment::Sound::Scripted);
    auto w = env.makeWindow();
    const QString path = env.path(QStringLiteral("TFormQuorvax"));
    const QByteArray stop =
        core::EncodeFrame(core::MakeCopyDataRecord(QStringLiteral("Quorvax stop")));
    const QByteArray other = core::EncodeFrame(core::MakeCopyDataRecord(QStringLiteral("other")));

    RawClient together(path);
    ASSERT_TRUE(together.connected());
    together.send(stop + other + stop);
    EXPECT_EQ(together.answers(3), (std::vector<std::int32_t>{2, 0, 2}));

    RawClient dribble(path);
    for (char byte : other + stop) {
        dribble.send(QByteArray(1, byte));
        PumpEvents(2); // a fixed time: the bytes arrive apart, one read each
    }
    EXPECT_EQ(dribble.answers(2), (std::vector<std::int32_t>{0, 2}));
    EXPECT_TRUE(dribble.connected()) << "a connection stays open between requests";

    // A sender that shuts its side after writing still gets its answer.
    RawClient halfClosed(path);
    halfClosed.send(stop);
    ::shutdown(int(halfClosed.socket.socketDescriptor()), SHUT_WR);
    EXPECT_EQ(halfClosed.answers(1), (std::vector<std::int32_t>{2}));

    RawClient largest(path);
    largest.send(header(0, 65536) + QByteArray(65536, 'a'));
    EXPECT_EQ(largest.answers(1), (std::vector<std::int32_t>{0}));
    EXPECT_EQ(ui(w).statusLine->message().size(), 32768);
}

TEST(RemoteSocket, BadFramesNeitherHangNorCrash) {
    TestEnvironment env(TestEnvironment::Sound::Scripted);
    const QString path = env.path(QStringLiteral("TFormQuorvax"));
    env.remote = platform::makeRemoteTransport(path, false, QuickDeadline);
    auto w = env.makeWindow();
    ui(w).statusLine->setMessage(QStringLiteral("before"));

    RawClient huge(path);
    huge.send(header(0, 0xFFFFFFFFu));
    RawClient tooLong(path);
    tooLong.send(header(0, 65537) + QByteArray(100, 'a'));
    EXPECT_TRUE(huge.closedByRecorder(2000)) << "4 GiB announced";
    EXPECT_TRUE(tooLong.closedByRecorder(2000)) << "one byte over the limit";
    EXPECT_EQ(huge.socket.bytesAvailable(), 0) << "no answer";
    EXPECT_EQ(tooLong.socket.bytesAvailable(), 0);

    // A sender that stops half-way holds up nobody, and is dropped at the deadline.
    QElapsedTimer clock;
    clock.start();
    RawClient cut(path);
    cut.send(core::EncodeFrame(core::MakeCopyDataRecord(QStringLiteral("Quorvax stop"))).left(20));
    const SenderRun meanwhile = RunSender({QStringLiteral("Quorvax stop")}, env.folder());
    EXPECT_EQ(meanwhile.out, QStringLiteral("2"));
    EXPECT_LT(clock.elapsed(), QuickDeadlineEarliestMs) << "the sender waited for the cut one";
    EXPECT_TRUE(cut.connected());
    EXPECT_TRUE(cut.closedByRecorder(QuickDeadlineMs + 5000));
    EXPECT_GE(clock.elapsed(), QuickDeadlineEarliestMs);
    EXPECT_EQ(cut.socket.bytesAvailable(), 0);
    EXPECT_EQ(ui(w).statusLine->message(), QStringLiteral("Quorvax stop")) << "only the whole one";
}

TEST(RemoteSocket, OtherUsersAreRefusedUnread) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a client under another user id";
    TestEnvironment env(TestEnvironment::Sound::Scripted);
    auto w = env.makeWindow();
    const QString path = env.path(QStringLiteral("TFormQuorvax"));
    ui(w).statusLine->setMessage(QStringLiteral("before"));
    // Open the way through the file system, so that only the peer check stands in the way.
    ASSERT_EQ(::chmod(env.folder().toLocal8Bit().constData(), 0711), 0);
    ASSERT_EQ(::chmod(path.toLocal8Bit().constData(), 0666), 0);

    const QString client = QStringLiteral(R"(
import socket, struct, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
text = sys.argv[2].encode('utf-16-le') + b'\0\0'
try:
    s.sendall(struct.pack('<QI', 0, len(text)) + text)
    s.settimeout(10)
    answer = s.recv(4)
except OSError:
    answer = b''
print(len(answer))
)");
    auto run = [&](bool asNobody, const QString& text) {
        QStringList args = {QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"), client, path,
                            text};
        if (asNobody)
            args = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                               QStringLiteral("--clear-groups")} +
                   args;
        const QString program = asNobody ? QStringLiteral("setpriv") : args.takeFirst();
        return RunProgram(program, args, env.folder());
    };
    const SenderRun own = run(false, QStringLiteral("hello"));
    EXPECT_EQ(own.out, QStringLiteral("4")) << "the same client of our own user is answered";
    const SenderRun foreign = run(true, QStringLiteral("Quorvax close"));
    EXPECT_EQ(foreign.exitCode, 0) << foreign.err.toStdString();
    EXPECT_EQ(foreign.out, QStringLiteral("0")) << "closed without an answer";
    EXPECT_EQ(ui(w).statusLine->message(), QStringLiteral("hello"));
    EXPECT_EQ(env.terminations, 0);

    // The sender itself refuses a recorder of another user.
    const SenderRun sender =
        RunProgram(QStringLiteral("setpriv"),
                   {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                    QStringLiteral("--clear-groups"),
                    CopyForAnyUser(BuildDir() + QStringLiteral("/phonoquillatix-remote")),
                    QStringLiteral("Quorvax stop")},
                   env.folder());
    EXPECT_EQ(sender.exitCode, 1) << sender.err.toStdString();
    EXPECT_EQ(ui(w).statusLine->message(), QStringLiteral("hello"));
}

TEST(RemoteSocket, NewestRecorderTakesTheNameAndStaleOnesNeverBlock) {
    TestEnvironment env(TestEnvironment::Sound::Scripted);
    const QString path = env.path(QStringLiteral("TFormQuorvax"));

    // A recorder killed outright leaves its socket file behind.
    QProcess killed;
    QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
    penv.insert(QStringLiteral("XDG_RUNTIME_DIR"), env.folder());
    penv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    penv.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent"));
    killed.setProcessEnvironment(penv);
    killed.start(BuildDir() + QStringLiteral("/phonoquillatix"), {});
    ASSERT_TRUE(killed.waitForStarted(5000));
    ASSERT_TRUE(PumpUntil([&] { return QFileInfo(path).exists(); }, 15000));
    EXPECT_EQ(RunSender({QStringLiteral("hello")}, env.folder()).out, QStringLiteral("0"));
    ::kill(pid_t(killed.processId()), SIGKILL);
    killed.waitForFinished(5000);
    ASSERT_TRUE(QFileInfo(path).exists());
    EXPECT_EQ(RunSender({QStringLiteral("hello")}, env.folder()).exitCode, 2);

    auto older = env.makeWindow();
    ui(older).statusLine->setMessage(QString());
    EXPECT_EQ(RunSender({QStringLiteral("older")}, env.folder()).out, QStringLiteral("0"));
    EXPECT_EQ(ui(older).statusLine->message(), QStringLiteral("older"));

    auto newer = platform::makeRemoteTransport(path);
    std::vector<QString> seen;
    ASSERT_NO_THROW(newer->listen([&](const core::CopyDataRecord* r) {
        seen.push_back(core::CopyDataText(*r));
        return 7;
    }));
    EXPECT_EQ(RunSender({QStringLiteral("newer")}, env.folder()).out, QStringLiteral("7"));
    EXPECT_EQ(ui(older).statusLine->message(), QStringLiteral("older"));

    older.reset(); // leaves the name to the newer one
    EXPECT_TRUE(QFileInfo(path).exists());
    EXPECT_EQ(RunSender({QStringLiteral("still")}, env.folder()).out, QStringLiteral("7"));
    EXPECT_EQ(seen, (std::vector<QString>{"newer", "still"}));
    newer->close();
    EXPECT_FALSE(QFileInfo(path).exists()) << "its own name is removed at exit";
}

TEST(RemoteSocket, TheOtherRecorderIsReachedWhenTheNewestLeaves) {
    TestEnvironment env(TestEnvironment::Sound::Scripted);
    const QString path = env.path(QStringLiteral("TFormQuorvax"));
    auto older = env.makeWindow();
    struct Case {
        const char* how;
        bool killed;
    } cases[] = {{"closed", false}, {"killed", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        std::unique_ptr<platform::RemoteTransport> newer;
        QProcess program;
        if (c.killed) {
            QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
            penv.insert(QStringLiteral("XDG_RUNTIME_DIR"), env.folder());
            penv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            penv.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent"));
            program.setProcessEnvironment(penv);
            program.start(BuildDir() + QStringLiteral("/phonoquillatix"), {});
            ASSERT_TRUE(program.waitForStarted(5000));
            // Its socket holds the name once the older window no longer gets the commands.
            ASSERT_TRUE(PumpUntil(
                [&] {
                    ui(older).statusLine->setMessage(QString());
                    RunSender({QStringLiteral("probe")}, env.folder());
                    return ui(older).statusLine->message().isEmpty();
                },
                15000));
            ::kill(pid_t(program.processId()), SIGKILL);
            program.waitForFinished(5000);
            EXPECT_TRUE(QFileInfo(path).exists()) << "a killed recorder cannot remove its name";
        } else {
            newer = platform::makeRemoteTransport(path);
            ASSERT_NO_THROW(newer->listen([](const core::CopyDataRecord*) { return 7; }));
            EXPECT_EQ(RunSender({QStringLiteral("newer")}, env.folder()).out, QStringLiteral("7"));
            newer->close();
        }
        const QString text = QStringLiteral("after ") + c.how;
        const SenderRun after = RunSender({text}, env.folder());
        EXPECT_EQ(after.exitCode, 0) << after.err.toStdString();
        EXPECT_EQ(ui(older).statusLine->message(), text);
    }
    older.reset();
    EXPECT_EQ(RunSender({QStringLiteral("nobody")}, env.folder()).exitCode, 2);
    EXPECT_FALSE(QFileInfo(path).exists());
}

// The sockets this process holds open.
int OpenSockets() {
    int n = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd :
         fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[32] = {};
        const QByteArray link = QFile::encodeName(fds.filePath(fd));
        if (::readlink(link.constData(), target, sizeof target - 1) > 0 &&
            std::strncmp(target, "socket:", 7) == 0)
            ++n;
    }
    return n;
}

// Connections that never send anything cannot keep the door shut: at the cap the oldest idle
// one makes room for a new one at once, and each is closed like a half frame when its time is
// up.
TEST(RemoteSocket, SilentConnectionsAreDroppedAndCommandsGetThrough) {
    {
        TestEnvironment env(TestEnvironment::Sound::Scripted);
        const QString path = env.path(QStringLiteral("TFormQuorvax"));
        // No deadline comes during this part: only the cap lets a command in.
        env.remote = platform::makeRemoteTransport(path, false, std::chrono::hours(1));
        auto w = env.makeWindow();
        const int socketsBefore = OpenSockets();
        std::vector<std::unique_ptr<RawClient>> silent;
        for (int i = 0; i < 64; ++i) {
            silent.push_back(std::make_unique<RawClient>(path));
            ASSERT_TRUE(silent.back()->connected());
        }
        EXPECT_TRUE(PumpUntil([&] { return OpenSockets() >= socketsBefore + 2 * 64; }, 5000))
            << "the window did not take the silent connections in";
        const SenderRun run = RunSender({QStringLiteral("Quorvax stop")}, env.folder());
        EXPECT_EQ(run.out, QStringLiteral("2")) << run.err.toStdString();
        EXPECT_TRUE(silent[0]->closedByRecorder(5000)) << "the oldest idle one made room";
        for (std::size_t i = 1; i < silent.size(); ++i) {
            silent[i]->socket.waitForReadyRead(0);
            EXPECT_TRUE(silent[i]->connected()) << i;
        }
    }

    TestEnvironment env(TestEnvironment::Sound::Scripted);
    const QString path = env.path(QStringLiteral("TFormQuorvax"));
    env.remote = platform::makeRemoteTransport(path, false, QuickDeadline);
    auto w = env.makeWindow();
    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < 3; ++i) {
        silent.push_back(std::make_unique<RawClient>(path));
        ASSERT_TRUE(silent.back()->connected());
    }
    for (auto& c : silent)
        EXPECT_TRUE(c->closedByRecorder(QuickDeadlineMs + 5000));
    EXPECT_GE(clock.elapsed(), QuickDeadlineEarliestMs);

    // A connection that was answered has the same time again for its next frame.
    RawClient kept(path);
    clock.restart(); // before the answer, from which the time runs again
    kept.send(core::EncodeFrame(core::MakeCopyDataRecord(QStringLiteral("Quorvax stop"))));
    EXPECT_EQ(kept.answers(1), std::vector<std::int32_t>{2});
    EXPECT_TRUE(kept.closedByRecorder(QuickDeadlineMs + 5000));
    EXPECT_GE(clock.elapsed(), QuickDeadlineEarliestMs);
}

TEST(RemoteSocket, RefusedSharedFolderIsShownOnce) {
    TestEnvironment env(TestEnvironment::Sound::Scripted);
    const QString shared = env.path(QStringLiteral("shared"));
    const QString elsewhere = env.path(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkdir(elsewhere));
    struct Case {
        const char* what;
        std::function<bool()> plant; // false: cannot be planted here
        QString cause;
    } cases[] = {
        {"another user's folder",
         [&] {
             return ::geteuid() == 0 && QDir().mkdir(shared) &&
                    ::chown(QFile::encodeName(shared).constData(), 65534, 65534) == 0;
         },
         shared + QStringLiteral(" belongs to another user")},
        {"a symbolic link", [&] { return QFile::link(elsewhere, shared); },
         shared + QStringLiteral(" is not a folder")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(shared);
        QDir(shared).removeRecursively();
        if (!c.plant()) {
            std::printf("cannot plant %s here\n", c.what);
            continue;
        }
        env.remote = platform::makeRemoteTransport(shared + QStringLiteral("/socket"), true);
        auto w = env.makeWindow();
        EXPECT_EQ(ui(w).statusLine->message(),
                  QStringLiteral("Remote commands are off: cannot listen on ") + shared +
                      QStringLiteral("/socket: ") + c.cause);
        EXPECT_FALSE(QFileInfo::exists(shared + QStringLiteral("/socket")));
    }
    // A folder that can be made private is used, and nothing is said.
    QFile::remove(shared);
    QDir(shared).removeRecursively();
    env.remote = platform::makeRemoteTransport(shared + QStringLiteral("/socket"), true);
    auto w = env.makeWindow();
    EXPECT_EQ(ui(w).statusLine->message(), QString());
    EXPECT_TRUE(QFileInfo::exists(shared + QStringLiteral("/socket")));
}

// Only a socket is ever replaced at the command socket's name: anything else there is somebody's,
// survives the start and the end, and the user learns that remote commands are off.
TEST(RemoteSocket, OnlyASocketIsReplacedAtItsName) {
    TestEnvironment env(TestEnvironment::Sound::Scripted);
    const QString path = env.path(QStringLiteral("TFormQuorvax"));
    const QString victim = env.path(QStringLiteral("victim.txt"));
    const QByteArray bytes("somebody's file\n");
    struct Case {
        const char* what;
        std::function<void()> plant;
        const char* kind; // as the sender names it
    } cases[] = {
        {"a regular file", [&] { env.files->writeFile(path, bytes); }, "a regular file"},
        {"a symbolic link to a file",
         [&] {
             env.files->writeFile(victim, bytes);
             ASSERT_TRUE(QFile::link(victim, path));
         },
         "a symbolic link"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); },
         "a FIFO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(path);
        QFile::remove(victim);
        c.plant();
        const QFileInfo before(path);
        {
            auto w = env.makeWindow();
            EXPECT_EQ(ui(w).statusLine->message(),
                      QStringLiteral("Remote commands are off: cannot listen on ") + path +
                          QStringLiteral(": another kind of file has that name; it is left as "
                                         "it is"));
        }
        {
            // The sender says what is there rather than that no recorder runs.
            auto w = env.makeWindow();
            const SenderRun run = RunSender({QStringLiteral("Quorvax stop")}, env.folder());
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.err, QStringLiteral("phonoquillatix-remote: ") + path +
                                   QStringLiteral(" is ") + QLatin1String(c.kind) +
                                   QStringLiteral(", not a recorder's socket; no recorder can "
                                                  "listen there while it is"));
        }
        const QFileInfo after(path);
        EXPECT_TRUE(after.exists() || after.isSymLink()) << "removed";
        EXPECT_EQ(after.isSymLink(), before.isSymLink());
        EXPECT_EQ(after.isFile(), before.isFile());
        if (before.isFile()) {
            EXPECT_EQ(env.files->readFile(path), bytes);
        }
        EXPECT_EQ(
            QDir(env.folder())
                .entryList({QStringLiteral("TFormQuorvax?*")}, QDir::AllEntries | QDir::System),
            QStringList())
            << "a name of ours stayed";
    }
}

// --- Recording for real ----------------------------------------------------------------------

TEST(RemoteRecording, RecordStopAndCloseFromAnotherProgram) {
    SharedSoundServer server;
    ASSERT_TRUE(server->running());
    ASSERT_TRUE(server->warmUpCapture()) << "the takes below are measured by their size";
    TestEnvironment env{TestEnvironment::Sound::Real};
    auto w = env.makeWindow();
    w->show();
    ASSERT_TRUE(PumpUntil([&] { return w->firstActivationDone(); }, 5000));
    const QString dir = env.folder();
    const QString target = ui(w).targetLabel->text();
    auto send = [&](const QStringList& args) {
        const SenderRun run = RunSender(args, dir);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        return run.out;
    };

    for (const QStringList& record :
         {QStringList{"Quorvax record"}, QStringList{"--no-terminator", "Quorvax record"},
          QStringList{"--dwdata", "256", "Quorvax record"}}) {
        const std::string name = record.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(send(record), QStringLiteral("1")) << name;
        EXPECT_TRUE(ui(w).stopButton->isEnabled()) << name << ": recording";
        EXPECT_EQ(send({"Quorvax record"}), QStringLiteral("1")) << name;
        EXPECT_TRUE(PumpUntil([&] { return w->TakeDevice()->dataBytes() > 22050; }, 3000)) << name;
        EXPECT_EQ(send({"Quorvax stop"}), QStringLiteral("2")) << name;
        EXPECT_FALSE(ui(w).stopButton->isEnabled()) << name;
        EXPECT_GT(QFileInfo(target).size(), 44 + 22050) << name << ": the sound was saved";
    }
    EXPECT_EQ(env.dialogs.texts("confirm").size(), 2)
        << "one overwrite question per new recording, none for the second record command";
    EXPECT_TRUE(env.dialogs.texts("applicationError").isEmpty());

    // Close during a recording: saved, settings written, answered, then the end.
    EXPECT_EQ(send({"Quorvax record"}), QStringLiteral("1"));
    EXPECT_TRUE(PumpUntil([&] { return w->TakeDevice()->dataBytes() > 22050; }, 3000));
    EXPECT_EQ(send({"Quorvax close"}), QStringLiteral("3"));
    EXPECT_FALSE(ui(w).stopButton->isEnabled());
    EXPECT_GT(QFileInfo(target).size(), 44 + 22050);
    EXPECT_TRUE(QFileInfo::exists(w->settingsFileName()));
    EXPECT_EQ(env.terminations, 1);
}

TEST(RemoteRecording, RecordBeforeTheFirstActivationStartsExactlyOneRecording) {
    SharedSoundServer server;
    ASSERT_TRUE(server->running());
    TestEnvironment env{TestEnvironment::Sound::Real};
    auto w = env.makeWindow();
    w->ClickMenu(ui(w).recordAtLaunchAction); // the first activation records by itself
    EXPECT_EQ(w->ExecuteRemoteCommand(core::MakeCopyDataRecord(QStringLiteral("Quorvax record"))),
              1);
    EXPECT_TRUE(w->firstActivationDone());
    EXPECT_TRUE(ui(w).stopButton->isEnabled());
    EXPECT_TRUE(env.dialogs.calls.empty())
        << env.dialogs.kinds().join(',').toStdString() << ": "
        << env.dialogs.texts(QStringLiteral("message")).join('|').toStdString();
    EXPECT_TRUE(PumpUntil([&] { return w->TakeDevice()->dataBytes() > 0; }, 3000));
    EXPECT_EQ(w->ExecuteRemoteCommand(core::MakeCopyDataRecord(QStringLiteral("Quorvax stop"))), 2);
    EXPECT_FALSE(ui(w).stopButton->isEnabled());
}

// --- A sound server that stops answering ---------------------------------------------------

// Sends "Quorvax stop" again and again from its own thread, as another program would, and keeps
// the longest time an answer took.
class CommandPinger {
  public:
    // Sends `text` again and again, `pause` apart, each time once the answer `expected` came.
    explicit CommandPinger(const QString& path,
                           const QString& text = QStringLiteral("Quorvax stop"),
                           std::int32_t expected = 2,
                           std::chrono::milliseconds pause = std::chrono::milliseconds(0))
        : frame_(core::EncodeFrame(core::MakeCopyDataRecord(text))), expected_(expected),
          pause_(pause) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const QByteArray p = path.toLocal8Bit();
        std::memcpy(a.sun_path, p.constData(),
                    std::min<std::size_t>(p.size(), sizeof a.sun_path - 1));
        connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (connected_)
            thread_ = std::thread([this] { run(); });
    }
    ~CommandPinger() { finish(); }
    bool connected() const { return connected_; }
    void finish() {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    std::chrono::milliseconds longest() const {
        return std::chrono::milliseconds(longestMs_.load());
    }
    int answered() const { return answered_; }
    int wrong() const { return wrong_; }
    // The longest wait from now on, and the waits from now on in the order they came.
    void resetLongest() {
        longestMs_ = 0;
        std::lock_guard lock(waitsMutex_);
        waits_.clear();
    }
    // The median wait since resetLongest(), in microseconds.
    long long medianUs() {
        std::lock_guard lock(waitsMutex_);
        if (waits_.empty())
            return 0;
        std::vector<long long> sorted = waits_;
        std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2),
                         sorted.end());
        return sorted[sorted.size() / 2];
    }

  private:
    void run() {
        // A read that never ends would hang the test: a second and a half is far past the limit.
        timeval limit{1, 500000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        while (running_) {
            const auto sent = std::chrono::steady_clock::now();
            if (::write(fd_, frame_.constData(), std::size_t(frame_.size())) != frame_.size())
                break;
            char answer[4];
            std::size_t got = 0;
            while (got < sizeof answer) {
                const ssize_t n = ::read(fd_, answer + got, sizeof answer - got);
                if (n <= 0)
                    break;
                got += std::size_t(n);
            }
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - sent);
            longestMs_ = std::max<long long>(longestMs_, took.count());
            {
                std::lock_guard lock(waitsMutex_);
                waits_.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now() - sent)
                                     .count());
            }
            if (got < sizeof answer) {
                ++wrong_;
                break;
            }
            if (core::DecodeAnswer(answer) == expected_)
                ++answered_;
            else
                ++wrong_;
            if (pause_.count() > 0)
                std::this_thread::sleep_for(pause_);
            else
                std::this_thread::yield();
        }
    }

    QByteArray frame_;
    std::int32_t expected_;
    std::chrono::milliseconds pause_;
    std::mutex waitsMutex_;
    std::vector<long long> waits_;
    int fd_ = -1;
    bool connected_ = false;
    std::thread thread_;
    std::atomic<bool> running_{true};
    std::atomic<long long> longestMs_{0};
    std::atomic<int> answered_{0}, wrong_{0};
};

// Answers come only while this thread runs the event loop: the pinger is told to stop from a
// thread of its own while events are pumped here.
void finishWhilePumping(CommandPinger& pinger) {
    std::atomic<bool> done{false};
    std::thread finisher([&] {
        pinger.finish();
        done = true;
    });
    PumpUntil([&] { return done.load(); }, 5000);
    finisher.join();
}

// A window that waited on a silent server would hold its answers for the action's deadline
// (3 s): a second catches that, and no busy machine comes near it. How long the window really
// takes to answer is measured by bench/window_stall.sh, beside a floor.
constexpr long long AnswerLimitMs = 1000;

TEST(RemoteSocket, AFrozenSoundServerNeverDelaysTheAnswers) {
    SharedSoundServer server;
    ASSERT_TRUE(server->running());
    TestEnvironment env{TestEnvironment::Sound::Real};
    auto w = env.makeWindow();
    w->show();
    ASSERT_TRUE(PumpUntil([&] { return w->firstActivationDone(); }, 5000));
    ASSERT_EQ(ui(w).sourceBox->count(), 1);
    env.dialogs.calls.clear();

    // Every change of the window's active state scans the sources again; each scan empties the
    // list and fills it anew.
    int scans = 0;
    QObject::connect(ui(w).sourceBox->model(), &QAbstractItemModel::rowsRemoved, w.get(),
                     [&] { ++scans; });
    QWidget other;
    auto switchTo = [&](QWidget* to, const char* step) {
        to->show();
        to->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(to)) << step;
        // The watch has seen where the focus is.
        EXPECT_TRUE(PumpUntil([&] { return w->wasActive() == w->isActiveWindow(); }, 2000)) << step;
    };
    // The other window exists before the freeze: making it is no part of what is measured.
    switchTo(&other, "before the freeze, away");
    switchTo(w.get(), "before the freeze, back");

    FrozenProcess frozen(server->pid());
    ASSERT_GT(frozen.pid, 0);

    CommandPinger pinger(env.path(QStringLiteral("TFormQuorvax")));
    ASSERT_TRUE(pinger.connected());
    const int scansBefore = scans;
    for (int round = 0; round < 2; ++round) {
        switchTo(&other, "frozen, away");
        switchTo(w.get(), "frozen, back");
    }
    EXPECT_GE(scans - scansBefore, 2) << "the activation changes scanned nothing";
    EXPECT_EQ(ui(w).sourceBox->count(), 1) << "the scans forgot the known source";
    PumpUntil([&] { return pinger.answered() >= 20; }, 2000);
    finishWhilePumping(pinger);
    EXPECT_GE(pinger.answered(), 20);
    EXPECT_EQ(pinger.wrong(), 0);
    EXPECT_LT(pinger.longest().count(), AnswerLimitMs) << "a command waited on the sound server";
    EXPECT_TRUE(env.dialogs.calls.empty()) << env.dialogs.kinds().join(',').toStdString();
}

// REPLAY on a server that has stopped answering, whether the player must connect first or holds
// its connection already: the window answers every ping at once, and at the action's deadline
// the error box says what happened and the buttons are as they were. Once the server answers
// again its late answers find nobody to write to, and REPLAY plays.
TEST(RemoteSocket, AFrozenServerDuringReplayNeverDelaysTheAnswers) {
    SharedSoundServer server;
    ASSERT_TRUE(server->running());
    TestEnvironment env{TestEnvironment::Sound::Real};
    const QString file = env.path(QStringLiteral("replayed.wav"));
    ASSERT_TRUE(SoundServer::makeTone(file, 1000, 2.0));
    // Not shown: the first activation never opened the player, so it has no connection yet.
    auto w = env.makeWindow();
    ui(w).folderEdit->setText(env.folder());
    ui(w).nameEdit->setText(QStringLiteral("replayed"));
    ASSERT_TRUE(ui(w).replayButton->isEnabled());
    CommandPinger pinger(env.path(QStringLiteral("TFormQuorvax")), QStringLiteral("hello"), 0,
                         std::chrono::milliseconds(2));
    ASSERT_TRUE(pinger.connected());
    const QString timeout = QStringLiteral("The sound server does not answer (Timeout).");
    auto streamOnServer = [&] {
        return server->pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")})
            .contains(QStringLiteral("media.name = \"Replay\""));
    };
    auto replaying = [&] { return ui(w).stopReplayButton->isEnabled() && streamOnServer(); };
    auto replayStopped = [&] {
        return ui(w).replayButton->isEnabled() && !ui(w).stopReplayButton->isEnabled() &&
               ui(w).recordButton->isEnabled() && !ui(w).stopButton->isEnabled() &&
               ui(w).deleteButton->isEnabled();
    };

    for (const char* what : {"connecting", "connected"}) {
        SCOPED_TRACE(what);
        if (std::string(what) == "connected") {
            w->Dispatch([&] { w->Click(ui(w).replayButton); });
            ASSERT_TRUE(PumpUntil(replaying, 5000));
            w->Dispatch([&] { w->Click(ui(w).stopReplayButton); });
            ASSERT_TRUE(PumpUntil([&] { return !streamOnServer(); }, 5000));
        }
        env.dialogs.calls.clear();
        FrozenProcess frozen(server->pid());
        pinger.resetLongest();
        const int answeredBefore = pinger.answered();
        QElapsedTimer clock;
        clock.start();
        w->Dispatch([&] { w->Click(ui(w).replayButton); });
        EXPECT_LT(clock.elapsed(), AnswerLimitMs) << "the window waited for the server";
        EXPECT_TRUE(ui(w).stopReplayButton->isEnabled());
        ASSERT_TRUE(PumpUntil([&] { return !env.dialogs.calls.empty(); }, 8000));
        // One deadline for the action, not one per step.
        EXPECT_LT(clock.elapsed(), 4500);
        EXPECT_EQ(env.dialogs.calls, (std::vector<DialogCall>{{"applicationError", timeout}}));
        EXPECT_TRUE(replayStopped());
        EXPECT_GT(pinger.answered(), answeredBefore);
        EXPECT_LT(pinger.longest().count(), AnswerLimitMs) << "the window waited";
        std::printf("REPLAY on a frozen server, %s: error after %lld ms, worst answer %lld ms\n",
                    what, static_cast<long long>(clock.elapsed()),
                    static_cast<long long>(pinger.longest().count()));
    }

    // Answering again, the server finds the player's earlier requests cancelled; REPLAY plays.
    env.dialogs.calls.clear();
    w->Dispatch([&] { w->Click(ui(w).replayButton); });
    EXPECT_TRUE(PumpUntil(replaying, 5000));
    w->Dispatch([&] { w->Click(ui(w).stopReplayButton); });
    finishWhilePumping(pinger);
    EXPECT_EQ(pinger.wrong(), 0);
    EXPECT_TRUE(env.dialogs.calls.empty()) << env.dialogs.kinds().join(',').toStdString();
}

struct StallAction {
    QString what;
    std::function<void()> run;
    std::function<bool()> done; // the action's work is over, on every thread
    int withinMs = 5000;
};

// Runs each action while `pinger` asks every 2 ms, and holds the longest delay of an answer
// against the limit; `make bench` reads the lines printed ("stall ...") for its figures.
void MeasureStalls(MainWindow& w, CommandPinger& pinger, const char* server,
                   const std::vector<StallAction>& actions) {
    for (const StallAction& a : actions) {
        SCOPED_TRACE(a.what.toStdString());
        PumpEvents(100);
        pinger.resetLongest();
        const int answeredBefore = pinger.answered();
        w.Dispatch(a.run);
        EXPECT_TRUE(PumpUntil(a.done, a.withinMs));
        // What the action's notices bring afterwards counts too.
        PumpEvents(200);
        std::printf("stall %-8s %-22s median %.1f ms, worst %lld ms over %d answers\n", server,
                    qPrintable(a.what), double(pinger.medianUs()) / 1000.0,
                    static_cast<long long>(pinger.longest().count()),
                    pinger.answered() - answeredBefore);
        EXPECT_LT(pinger.longest().count(), AnswerLimitMs) << "the window waited";
        EXPECT_GT(pinger.answered(), answeredBefore);
    }
}

const char* ServerName() {
    return SoundServer::kind() == SoundServer::Kind::PipeWire ? "pipewire" : "pulse";
}

// A command sent every 2 ms on a connection of its own is answered from the GUI thread, so its
// answer's delay is the window's stall: no action waits on the sound server there.
// PQX_STALL_TAKE_SECONDS makes the take longer before STOP (for `make bench`).
TEST(RemoteSocket, NoActionMakesTheWindowWait) {
    SharedSoundServer server;
    ASSERT_TRUE(server->running());
    TestEnvironment env{TestEnvironment::Sound::Real};
    auto w = env.makeWindow();
    ui(w).folderEdit->setText(env.folder());
    ui(w).nameEdit->setText(QStringLiteral("ping"));
    const QString target = env.path(QStringLiteral("ping.wav"));
    CommandPinger pinger(env.path(QStringLiteral("TFormQuorvax")), QStringLiteral("hello"), 0,
                         std::chrono::milliseconds(2));
    ASSERT_TRUE(pinger.connected());
    const int takeSeconds = qEnvironmentVariableIntValue("PQX_STALL_TAKE_SECONDS");
    // 44.1 kHz stereo 16-bit: a quarter of a second, or the take asked for.
    const qint64 takeBytes = takeSeconds > 0 ? qint64(takeSeconds) * 176400 : 44100;

    MeasureStalls(
        *w, pinger, ServerName(),
        {
            {"first activation", [&] { w->show(); },
             [&] { return w->firstActivationDone() && w->LevelMeter().capturing(); }},
            {"RECORD", [&] { w->Click(ui(w).recordButton); },
             [&] { return QFileInfo(target).size() > 44 + takeBytes; }, 5000 + takeSeconds * 1000},
            {takeSeconds > 0 ? QStringLiteral("STOP after %1 s").arg(takeSeconds)
                             : QStringLiteral("STOP"),
             [&] { w->Click(ui(w).stopButton); }, [&] { return !w->TakeFinishing(); }},
            {"REPLAY", [&] { w->Click(ui(w).replayButton); },
             [&] { return ui(w).stopReplayButton->isEnabled(); }},
            {"STOP replay", [&] { w->Click(ui(w).stopReplayButton); },
             [&] { return !ui(w).stopReplayButton->isEnabled(); }},
        });
    finishWhilePumping(pinger);
    EXPECT_EQ(pinger.wrong(), 0);
    EXPECT_TRUE(env.dialogs.texts("applicationError").isEmpty())
        << env.dialogs.texts("applicationError").join(',').toStdString();
}

// The same with the server frozen (SIGSTOP) from before the first activation: the meter's and
// RECORD's opens fail at their deadline, said in their usual words, and the window answers
// throughout.
TEST(RemoteSocket, AFrozenServerMakesNoActionWait) {
    SharedSoundServer server;
    ASSERT_TRUE(server->running());
    TestEnvironment env{TestEnvironment::Sound::Real};
    auto w = env.makeWindow();
    ui(w).folderEdit->setText(env.folder());
    ui(w).nameEdit->setText(QStringLiteral("frozen"));
    CommandPinger pinger(env.path(QStringLiteral("TFormQuorvax")), QStringLiteral("hello"), 0,
                         std::chrono::milliseconds(2));
    ASSERT_TRUE(pinger.connected());
    FrozenProcess frozen(server->pid());
    ASSERT_GT(frozen.pid, 0);
    const auto said = [&](const char* kind) { return !env.dialogs.texts(kind).isEmpty(); };

    MeasureStalls(*w, pinger, ServerName(),
                  {
                      {"frozen: first activation", [&] { w->show(); },
                       [&] {
                           return w->firstActivationDone() && !w->LevelMeter().capturing() &&
                                  said("message");
                       }},
                      {"frozen: RECORD", [&] { w->Click(ui(w).recordButton); },
                       [&] { return ui(w).recordButton->isEnabled() && said("applicationError"); }},
                  });
    finishWhilePumping(pinger);
    EXPECT_EQ(pinger.wrong(), 0);
    EXPECT_TRUE(ui(w).recordButton->isEnabled());
    EXPECT_FALSE(ui(w).stopButton->isEnabled());
}

} // namespace
