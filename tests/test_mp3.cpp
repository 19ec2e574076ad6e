// Handing the last file to the MP3 encoder: the clipboard command, ending a running copy
// (real processes, found through /proc) and starting the new one.
#include "support/TestWindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using KillResult = platform::Processes::KillResult;

const QString Encoder = QStringLiteral("ZUNTARI.exe");
// The user that other-user processes run as.
constexpr uid_t Nobody = 65534;

// A process started by the test and always collected, so that nothing outlives a test and an
// ended copy never lingers as a zombie.
class Child {
  public:
    explicit Child(const QStringList& argv) {
        std::vector<QByteArray> bytes;
        for (const QString& a : argv)
            bytes.push_back(QFile::encodeName(a));
        std::vector<char*> args;
        for (QByteArray& b : bytes)
            args.push_back(b.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t quiet;
        ::posix_spawn_file_actions_init(&quiet);
        ::posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (::posix_spawn(&pid_, args[0], &quiet, nullptr, args.data(), environ) != 0)
            pid_ = -1;
        ::posix_spawn_file_actions_destroy(&quiet);
    }
    ~Child() {
        if (pid_ > 0 && !collected_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // Whether it ended within `ms`.
    bool ended(int ms) {
        for (int waited = 0; !collected_; waited += 5) {
            if (::waitpid(pid_, &status_, WNOHANG) == pid_)
                collected_ = true;
            else if (waited >= ms)
                break;
            else
                ::usleep(5000);
        }
        return collected_;
    }
    bool killed(int ms = 3000) {
        return ended(ms) && WIFSIGNALED(status_) && WTERMSIG(status_) == SIGKILL;
    }
    // Still running a while after whatever might have ended it: the kill is sent before the
    // hand-off returns, and a killed process is collectable within milliseconds.
    bool survives() { return !ended(100); }

  private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool collected_ = false;
};

// The kernel's command name of a process; empty once it is gone.
QString commandOf(pid_t pid) {
    QFile f(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QFile::decodeName(f.readAll().trimmed());
}

// The command line of a process, its arguments joined by NULs; empty while the kernel is
// still setting up a new program (its command name may already be the new one by then).
QByteArray commandLineOf(pid_t pid) {
    QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Started as `name`, with its command line in place: a script's whole name is read from there.
bool waitForCommand(pid_t pid, const QString& name) {
    for (int i = 0; i < 600; ++i) {
        if (commandOf(pid) == name.left(15) && commandLineOf(pid).contains(QFile::encodeName(name)))
            return true;
        ::usleep(5000);
    }
    return false;
}

void writeExecutable(const QString& path, const QByteArray& text, int mode = 0755) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(text);
    f.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// Copies of a long-running program under chosen names, readable by every user.
class Programs {
  public:
    Programs() { ::chmod(QFile::encodeName(dir_.path()).constData(), 0755); }
    // A copy of `sleep` under `name`.
    QString sleeper(const QString& name) {
        const QString path = dir_.filePath(name);
        if (!QFile::exists(path)) {
            QFile::copy(QStringLiteral("/bin/sleep"), path);
            ::chmod(QFile::encodeName(path).constData(), 0755);
        }
        return path;
    }
    // A script under `name`: the kernel names the process after the script, while its
    // executable is the interpreter.
    QString script(const QString& name) {
        const QString path = dir_.filePath(name);
        writeExecutable(path, "#!/usr/bin/tail -f\n");
        return path;
    }
    std::unique_ptr<Child> start(const QString& path, uid_t asUser = ::getuid()) {
        QStringList argv{path, QStringLiteral("60")};
        if (path.endsWith(QLatin1String(".sh")))
            argv = QStringList{path};
        if (asUser != ::getuid())
            argv = QStringList{QStringLiteral("/usr/bin/setpriv"),
                               QStringLiteral("--reuid=%1").arg(asUser),
                               QStringLiteral("--regid=%1").arg(asUser),
                               QStringLiteral("--clear-groups")} +
                   argv;
        auto child = std::make_unique<Child>(argv);
        EXPECT_GT(child->pid(), 0);
        EXPECT_TRUE(waitForCommand(child->pid(), QFileInfo(path).fileName()))
            << "did not start: " << path.toStdString();
        return child;
    }

  private:
    QTemporaryDir dir_;
};

// The window with a folder of its own made current for the test, as if the user had started
// the program from there.
class HandOff : public ::testing::Test {
  protected:
    void SetUp() override {
        oldFolder_ = env.files->currentFolder();
        ASSERT_NO_THROW(env.files->setCurrentFolder(work.path()));
        window = env.makeWindow();
        ui(window).targetLabel->setText(LastFile);
        env.clipboard->setText(QStringLiteral("untouched"));
    }
    void TearDown() override { env.files->setCurrentFolder(oldFolder_); }

    void putEncoder(const QString& name = Encoder) {
        // Records every start: its folder and how many arguments it got.
        writeExecutable(work.filePath(name),
                        "#!/bin/sh\necho \"$PWD $#\" >> \"$(dirname \"$0\")/encoder-runs\"\n");
    }
    QString encoderRuns() const {
        QFile f(work.filePath(QStringLiteral("encoder-runs")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QStringList launches() const {
        QStringList out;
        for (const ShellCall& c : env.shell.calls)
            out << c.kind + QLatin1Char(' ') + c.target + QLatin1Char(' ') + c.args.join(',');
        return out;
    }
    void expectHandedOff() {
        EXPECT_EQ(env.clipboard->text(), QStringLiteral("VELTRANO:") + LastFile);
        EXPECT_EQ(launches(), QStringList{QStringLiteral("start ZUNTARI.exe ")});
    }

    // Never looked for: the caption is passed on as it is, blanks and all.
    const QString LastFile = QStringLiteral("/no such folder/Mä Record.wav");
    TestEnvironment env{TestEnvironment::Sound::Scripted, TestEnvironment::System::Real};
    QTemporaryDir work;
    Programs programs;
    std::unique_ptr<MainWindow> window;

  private:
    QString oldFolder_;
};

TEST_F(HandOff, WithoutAnEncoderInTheCurrentFolderNothingChanges) {
    auto running = programs.start(programs.sleeper(Encoder));
    struct Case {
        const char* what;
        std::function<void()> prepare;
    } cases[] = {
        {"nothing there", [] {}},
        {"only in the program's folder",
         [&] { writeExecutable(QDir(env.folder()).filePath(Encoder), "#!/bin/sh\n"); }},
        {"a folder of that name", [&] { QDir(work.path()).mkdir(Encoder); }},
        {"a link to nothing",
         [&] {
             QDir(work.path()).rmdir(Encoder);
             QFile::link(work.filePath(QStringLiteral("gone")), work.filePath(Encoder));
         }},
    };
    for (const Case& c : cases) {
        c.prepare();
        window->Click(ui(window).mp3Button);
        EXPECT_EQ(env.clipboard->text(), QStringLiteral("untouched")) << c.what;
        EXPECT_TRUE(env.shell.calls.empty()) << c.what;
        EXPECT_EQ(ui(window).statusLine->message(),
                  QStringLiteral("No MP3 encoder ZUNTARI.exe in ") + work.path())
            << c.what;
    }
    EXPECT_TRUE(running->survives());
}

// An installed program's folder is not the user's: the user's own folder is looked in after it.
TEST_F(HandOff, AnInstalledProgramAlsoLooksInTheUsersFolder) {
    QTemporaryDir userData;
    // The unit start-up of an installed program finds the user's own folder.
    UnitStart unit = env.unit();
    unit.UserDataFolder = userData.path();
    window.reset();
    window = env.makeWindow(unit);
    ui(window).targetLabel->setText(LastFile);
    const QString own = userData.filePath(Encoder);
    struct Case {
        const char* what;
        std::function<void()> prepare;
        QString started; // empty: nothing started
    } cases[] = {
        {"in neither", [] {}, {}},
        {"only in the user's folder", [&] { writeExecutable(own, "#!/bin/sh\n"); }, own},
        {"in both: the program folder's first", [&] { putEncoder(); }, Encoder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        env.shell.calls.clear();
        ui(window).statusLine->setMessage(QString());
        c.prepare();
        window->Click(ui(window).mp3Button);
        if (c.started.isEmpty()) {
            EXPECT_TRUE(env.shell.calls.empty());
            EXPECT_EQ(ui(window).statusLine->message(),
                      QStringLiteral("No MP3 encoder ZUNTARI.exe in %1 or %2")
                          .arg(work.path(), userData.path()));
        } else {
            EXPECT_EQ(launches(),
                      QStringList{QStringLiteral("start ") + c.started + QLatin1Char(' ')});
            EXPECT_EQ(env.clipboard->text(), QStringLiteral("VELTRANO:") + LastFile);
            EXPECT_EQ(ui(window).statusLine->message(), QString());
        }
    }
}

TEST_F(HandOff, EmptyLastFileDoesNothing) {
    putEncoder();
    auto running = programs.start(programs.sleeper(Encoder));
    ui(window).targetLabel->clear();
    window->Click(ui(window).mp3Button);
    EXPECT_EQ(env.clipboard->text(), QStringLiteral("untouched"));
    EXPECT_TRUE(env.shell.calls.empty());
    EXPECT_TRUE(running->survives());
}

TEST_F(HandOff, EndsTheRunningCopyInAnyLetterCaseAndStartsANewOne) {
    for (const QString& running : {Encoder, QStringLiteral("zuntari.exe")}) {
        env.shell.calls.clear();
        putEncoder();
        auto old = programs.start(programs.sleeper(running));
        window->Click(ui(window).mp3Button);
        EXPECT_TRUE(old->killed()) << running.toStdString();
        expectHandedOff();
    }
}

TEST_F(HandOff, EncoderReachedThroughALink) {
    putEncoder(QStringLiteral("real-encoder"));
    ASSERT_TRUE(QFile::link(work.filePath(QStringLiteral("real-encoder")), work.filePath(Encoder)));
    window->Click(ui(window).mp3Button);
    expectHandedOff();
}

TEST_F(HandOff, OnlyTheFirstOfTwoRunningCopiesEnds) {
    putEncoder();
    auto a = programs.start(programs.sleeper(Encoder));
    auto b = programs.start(programs.sleeper(QStringLiteral("zuntari.EXE")));
    pid_t first = 0;
    for (const platform::ProcessEntry& p : env.processes->list())
        if (p.pid == a->pid() || p.pid == b->pid()) {
            first = static_cast<pid_t>(p.pid);
            break;
        }
    ASSERT_NE(first, 0);
    window->Click(ui(window).mp3Button);
    Child& ended = first == a->pid() ? *a : *b;
    Child& kept = first == a->pid() ? *b : *a;
    EXPECT_TRUE(ended.killed());
    EXPECT_TRUE(kept.survives());
    expectHandedOff();
}

TEST_F(HandOff, RealLaunchStartsTheEncoderFromTheCurrentFolder) {
    auto shell = platform::makeShell();
    platform::Platform real = env.view();
    real.shell = shell.get();
    auto w = std::make_unique<MainWindow>(env.unit(), real);
    ui(w).targetLabel->setText(LastFile);
    putEncoder();
    auto old = programs.start(programs.sleeper(Encoder));

    w->Click(ui(w).mp3Button);
    EXPECT_TRUE(old->killed());
    EXPECT_TRUE(PumpUntil([&] { return !encoderRuns().isEmpty(); }, 5000));
    EXPECT_EQ(encoderRuns(), QDir(work.path()).canonicalPath() + QStringLiteral(" 0\n"));
    EXPECT_EQ(env.clipboard->text(), QStringLiteral("VELTRANO:") + LastFile);

    // An encoder that cannot start is not reported; the command stays on the clipboard.
    const auto dialogsBefore = env.dialogs.calls.size();
    writeExecutable(work.filePath(Encoder), "#!/bin/sh\n", 0644);
    env.clipboard->setText(QString());
    w->Click(ui(w).mp3Button);
    PumpEvents(200); // a fixed time: no report of the failed start may follow
    EXPECT_EQ(env.dialogs.calls.size(), dialogsBefore);
    EXPECT_EQ(env.clipboard->text(), QStringLiteral("VELTRANO:") + LastFile);
}

// The programs the recorder starts (the encoder, Volume, Device, help) get none of its descriptors
// but the standard three, not even one that a library opened without close-on-exec: each lists what
// it was started with.
TEST(ChildPrograms, NoneHoldsADescriptorOfTheRecorder) {
    QTemporaryDir bin;
    const QString lister = QStringLiteral("#!/bin/sh\nexec ls -l /proc/self/fd > \"$0.fds$#\"\n");
    for (const QString& name :
         {QStringLiteral("ZUNTARI.exe"), QStringLiteral("pavucontrol"), QStringLiteral("xdg-open")})
        writeExecutable(bin.filePath(name), lister.toUtf8(), 0755);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()) + ":" + path);
    struct RestorePath {
        QByteArray path;
        ~RestorePath() { qputenv("PATH", path); }
    } restore{path};
    // The listings are named by the number of arguments each was given.
    // A descriptor of this process without close-on-exec, as a careless library leaves one.
    const int leaked = ::open(QFile::encodeName(bin.filePath(QStringLiteral("leaked"))).constData(),
                              O_RDWR | O_CREAT, 0600);
    ASSERT_GE(leaked, 0);
    auto shell = platform::makeShell();
    const struct {
        const char* what;
        std::function<void()> start;
        QString listing;
    } cases[] = {
        {"the encoder",
         [&] { shell->startProgram(bin.filePath(QStringLiteral("ZUNTARI.exe")), {}, false); },
         bin.filePath(QStringLiteral("ZUNTARI.exe.fds0"))},
        {"Volume", [&] { shell->openSoundSettings(platform::SoundSettings::Volume); },
         bin.filePath(QStringLiteral("pavucontrol.fds0"))},
        {"Device", [&] { shell->openSoundSettings(platform::SoundSettings::Inputs); },
         bin.filePath(QStringLiteral("pavucontrol.fds1"))},
        {"help",
         [&] {
             writeExecutable(bin.filePath(QStringLiteral("help.htm")), "<p>help</p>", 0644);
             shell->openDocument(bin.filePath(QStringLiteral("help.htm")));
         },
         bin.filePath(QStringLiteral("xdg-open.fds1"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.start();
        QStringList fds;
        ASSERT_TRUE(PumpUntil(
            [&] {
                QFile f(c.listing);
                if (!f.open(QIODevice::ReadOnly))
                    return false;
                const QString text = QString::fromLocal8Bit(f.readAll());
                if (!text.contains(QStringLiteral(" 2 -> ")))
                    return false;
                fds.clear();
                for (const QString& line : text.split(QLatin1Char('\n'))) {
                    const qsizetype arrow = line.indexOf(QStringLiteral(" -> "));
                    // The listing's own folder is the lister's.
                    if (arrow < 0 || line.mid(arrow).contains(QStringLiteral("/proc/")))
                        continue;
                    fds << line.left(arrow).section(QLatin1Char(' '), -1);
                }
                return true;
            },
            5000));
        EXPECT_EQ(fds, (QStringList{"0", "1", "2"}));
    }
    ::close(leaked);
}

// --- Ending a process by name --------------------------------------------------------------

TEST(KillProcess, MatchesTheWholeNameFoldingOnlyAToZ) {
    TestEnvironment env{TestEnvironment::Sound::Scripted, TestEnvironment::System::Real};
    auto w = env.makeWindow();
    Programs programs;
    const QString longName =
        QStringLiteral("ZUNTARI-encoder-2.exe"); // longer than the kernel keeps
    const QString programFolderName =
        QDir(QCoreApplication::applicationDirPath()).absolutePath().toUpper() + "/ZUNTARI.EXE";
    struct Case {
        QString file;
        bool script;
        QString asked;
        bool ended;
    } cases[] = {
        {Encoder, false, QStringLiteral("zuntari.EXE"), true},
        {QStringLiteral("zuntari.exe"), false, Encoder, true},
        {QStringLiteral("züntari.exe"), false, QStringLiteral("ZüNTARI.EXE"), true},
        {QStringLiteral("züntari.exe"), false, QStringLiteral("ZÜNTARI.EXE"), false},
        {Encoder, false, QStringLiteral("ZUNTARI.ex"), false},
        {Encoder, false, programFolderName, false},
        {longName, false, longName.toLower(), true},
        {longName, false, longName.left(15), false},
        {QStringLiteral("ZUNTARI-encoder-script.sh"), true,
         QStringLiteral("zuntari-encoder-script.sh"), true},
    };
    for (const Case& c : cases) {
        const std::string what = (c.file + " asked as " + c.asked).toStdString();
        auto child = programs.start(c.script ? programs.script(c.file) : programs.sleeper(c.file));
        EXPECT_EQ(w->KillProcess(c.asked), c.ended) << what;
        EXPECT_EQ(c.ended ? child->killed() : child->survives(), true) << what;
    }
    EXPECT_FALSE(w->KillProcess(QStringLiteral("no-such-program-here")));
}

TEST(Processes, ListedNamesAreWholeFileNames) {
    Programs programs;
    auto longOne = programs.start(programs.sleeper(QStringLiteral("a-rather-long-program-name")));
    auto script = programs.start(programs.script(QStringLiteral("a-rather-long-script-name.sh")));
    auto processes = platform::makeProcesses();
    QMap<qint64, QString> names;
    for (const platform::ProcessEntry& p : processes->list())
        names[p.pid] = p.exeName;
    EXPECT_EQ(names.value(longOne->pid()), QStringLiteral("a-rather-long-program-name"));
    EXPECT_EQ(names.value(script->pid()), QStringLiteral("a-rather-long-script-name.sh"));
    EXPECT_EQ(names.value(::getpid()),
              QFileInfo(QCoreApplication::applicationFilePath()).fileName());
}

TEST(Processes, AnEndedOrReplacedProcessIsNeverHit) {
    Programs programs;
    auto processes = platform::makeProcesses();
    auto child = programs.start(programs.sleeper(QStringLiteral("pqx-target")));
    platform::ProcessEntry entry;
    for (const platform::ProcessEntry& p : processes->list())
        if (p.pid == child->pid())
            entry = p;
    ASSERT_EQ(entry.pid, child->pid());

    // The same id with another start time stands for a process that took over the id.
    platform::ProcessEntry other = entry;
    other.startTime += 1;
    EXPECT_EQ(processes->terminate(other), KillResult::Failed);
    EXPECT_TRUE(child->survives());

    EXPECT_EQ(processes->terminate(entry), KillResult::Killed);
    EXPECT_TRUE(child->killed());
    EXPECT_EQ(processes->terminate(entry), KillResult::Failed) << "already gone";
}

// --- Processes of other users --------------------------------------------------------------

// The other user's side of the test below: this executable run again as that user, told which
// of our processes to try.
TEST(OtherUser, ChildSide) {
    const QByteArray target = qgetenv("PQX_OTHER_USER_TARGET");
    if (target.isEmpty())
        GTEST_SKIP() << "only run by OtherUser.SystemRefusal as another user";
    TestEnvironment env{TestEnvironment::Sound::Scripted, TestEnvironment::System::Real};
    auto w = env.makeWindow();
    bool listed = false;
    for (const platform::ProcessEntry& p : env.processes->list())
        if (p.pid == target.toLongLong()) {
            listed = true;
            EXPECT_EQ(p.exeName, Encoder);
            EXPECT_EQ(env.processes->terminate(p), KillResult::AccessRefused);
        }
    EXPECT_TRUE(listed);
    EXPECT_FALSE(w->KillProcess(Encoder));
}

TEST(OtherUser, SystemRefusal) {
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to run a process as another user";
    Programs programs;
    auto ours = programs.start(programs.sleeper(Encoder));
    QProcess other;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PQX_OTHER_USER_TARGET"), QString::number(ours->pid()));
    environment.insert(QStringLiteral("HOME"), QStringLiteral("/tmp"));
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    other.setProcessEnvironment(environment);
    other.setProcessChannelMode(QProcess::MergedChannels);
    other.start(QStringLiteral("/usr/bin/setpriv"),
                {QStringLiteral("--reuid=%1").arg(Nobody), QStringLiteral("--regid=%1").arg(Nobody),
                 QStringLiteral("--clear-groups"),
                 CopyForAnyUser(QCoreApplication::applicationFilePath()),
                 QStringLiteral("--gtest_filter=OtherUser.ChildSide")});
    ASSERT_TRUE(other.waitForFinished(60000));
    const QString output = QString::fromLocal8Bit(other.readAll());
    EXPECT_EQ(other.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QLatin1String("[       OK ] OtherUser.ChildSide")))
        << output.toStdString();
    EXPECT_TRUE(ours->survives());
}

// Root could end anyone's process, but the recorder never uses that: another user's encoder is
// refused, and the walk stops there.
TEST_F(HandOff, AnotherUsersEncoderIsLeftRunning) {
    if (::getuid() != 0) {
        // Without root no process of another user can be started; pid 1 belongs to one.
        struct stat st {};
        if (::stat("/proc/1", &st) != 0 || st.st_uid == ::getuid()) {
            GTEST_SKIP() << "no process of another user at hand";
        }
        for (const platform::ProcessEntry& p : env.processes->list()) {
            if (p.pid == 1) {
                EXPECT_EQ(env.processes->terminate(p), KillResult::AccessRefused);
            }
        }
        return;
    }
    putEncoder();
    auto foreign = programs.start(programs.sleeper(Encoder), Nobody);
    auto own = programs.start(programs.sleeper(QStringLiteral("zuntari.exe")));
    std::vector<qint64> order;
    for (const platform::ProcessEntry& p : env.processes->list())
        if (p.pid == foreign->pid() || p.pid == own->pid())
            order.push_back(p.pid);
    ASSERT_EQ(order, (std::vector<qint64>{foreign->pid(), own->pid()}))
        << "the other user's copy must come first in the list";

    EXPECT_FALSE(window->KillProcess(Encoder));
    window->Click(ui(window).mp3Button);
    EXPECT_TRUE(foreign->survives());
    EXPECT_TRUE(own->survives());
    expectHandedOff();
}

} // namespace
