// What the window does when the file system refuses a step: the failures are injected into the
// test's files, so these paths run as any user, on any disk.
#include "support/TestWindow.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>
#include <optional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const QString Ini = QStringLiteral("phonoquillatix.ini");
const QString Temp = QStringLiteral("phonoquillatix.~in");
const QByteArray OldSettings = "SETTINGS=1,2,0,0,\r\nOVERWRITE=N\r\n";

// Closing the window writes the settings: the temporary file, then the rename over the old one.
TEST(FileFailures, SettingsWriterKeepsTheOldSettingsAndSaysOnlyWhatItMust) {
    struct Case {
        const char* name;
        std::string op;
        QString path;
        std::vector<DialogCall> dialogs;
        const char* settings; // what the settings file holds after: "old", "new" or "none"
        bool tempLeft;
    };
    const QString full = QStringLiteral("No space left on device");
    const std::vector<Case> cases = {
        // The temporary file cannot be written: the one failure the user is told of.
        {"temporary file not written",
         "writeFile",
         Temp,
         {{"error", "Can't create phonoquillatix.ini"}},
         "old",
         false},
        // The old file cannot be removed: it stays in force, the new one waits beside it.
        {"old file not removed", "remove", Ini, {}, "old", true},
        // The old file is gone by then: the new settings wait under the temporary name.
        {"rename refused", "renameNoReplace", Temp, {}, "none", true},
        // Only where the process stands: nothing depends on it.
        {"current folder refused", "setCurrentFolder", {}, {}, "new", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnvironment env;
        env.files->writeFile(env.path(Ini), OldSettings);
        env.files->failNext(c.op, full, c.path);
        {
            auto w = env.makeWindow();
            ui(w).askBeforeOverwrite->setChecked(true);
            w->close();
            EXPECT_EQ(env.terminations, 1) << "the window closes whatever the disk says";
        }
        EXPECT_EQ(env.dialogs.calls, c.dialogs);
        QFile ini(env.path(Ini));
        const QByteArray now = ini.open(QIODevice::ReadOnly) ? ini.readAll() : QByteArray();
        if (c.settings == std::string("old")) {
            EXPECT_EQ(now, OldSettings);
        } else if (c.settings == std::string("new")) {
            EXPECT_TRUE(now.contains("OVERWRITE=Y")) << now.toStdString();
        } else {
            EXPECT_FALSE(ini.exists());
        }
        EXPECT_EQ(QFile::exists(env.path(Temp)), c.tempLeft);
        if (c.tempLeft) {
            EXPECT_TRUE(env.files->readFile(env.path(Temp)).contains("OVERWRITE=Y"));
        }
    }
}

// DELETE puts the file into the user's trash, from where it can be restored, and the status bar
// says where it went; only where the file system has no trash at all is the file deleted. A trash
// that cannot take it, or a removal that fails, keeps the file, and the user is told why.
TEST(FileFailures, DeleteGoesToTheTrashOrDeletesOrWarns) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, QString>> failures;
        const char* outcome; // "trash", "deleted" or "kept"
        QString status;      // how the status bar begins
    };
    const QString file = QStringLiteral("MyRecord.wav");
    const std::vector<Case> cases = {
        {"trash", {}, "trash", QStringLiteral("Moved to the trash: ")},
        {"no trash there",
         {{"moveToTrash", {}}},
         "deleted",
         QStringLiteral("Deleted for good (its file system has no trash): ")},
        {"a trash that cannot take it",
         {{"moveToTrash", QStringLiteral("the trash is full")}},
         "kept",
         QStringLiteral("Not deleted: ")},
        {"no trash, then an I/O error",
         {{"moveToTrash", {}}, {"remove", QStringLiteral("Input/output error")}},
         "kept",
         QStringLiteral("Not deleted: ")},
        {"no trash, then a read-only file system",
         {{"moveToTrash", {}}, {"remove", QStringLiteral("Read-only file system")}},
         "kept",
         QStringLiteral("Not deleted: ")},
    };
    const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(trash).removeRecursively();
        TestEnvironment env;
        const QString file = env.path(QStringLiteral("MyRecord.wav"));
        const QByteArray take = QByteArray(44, '\0') + QByteArray("take");
        env.files->writeFile(file, take);
        auto w = env.makeWindow();
        ASSERT_TRUE(ui(w).deleteButton->isEnabled());
        for (const auto& [op, text] : c.failures)
            env.files->failNext(op, text, file);
        w->Dispatch([&] { w->Click(ui(w).deleteButton); });

        const std::string outcome = c.outcome;
        EXPECT_EQ(QFile::exists(file), outcome == "kept");
        EXPECT_EQ(env.dialogs.calls, outcome == "kept"
                                         ? std::vector<DialogCall>({{"warning", "File Error!"}})
                                         : std::vector<DialogCall>{});
        const QString status = ui(w).statusLine->message();
        EXPECT_TRUE(status.startsWith(c.status)) << status.toStdString();
        if (outcome == "kept" && !c.failures.back().second.isEmpty()) {
            EXPECT_TRUE(status.endsWith(c.failures.back().second))
                << "why: " << status.toStdString();
        }
        QFile trashed(trash + QStringLiteral("/files/MyRecord.wav"));
        EXPECT_EQ(trashed.exists(), outcome == "trash");
        if (outcome == "trash") {
            EXPECT_EQ(status, c.status + trashed.fileName());
            ASSERT_TRUE(trashed.open(QIODevice::ReadOnly));
            EXPECT_EQ(trashed.readAll(), take);
            QFile info(trash + QStringLiteral("/info/MyRecord.wav.trashinfo"));
            ASSERT_TRUE(info.open(QIODevice::ReadOnly));
            EXPECT_TRUE(
                info.readAll().contains("Path=" + QUrl::toPercentEncoding(file, "/").toStdString()))
                << "the trash knows where to restore it";
            EXPECT_FALSE(info.permissions() & (QFile::ReadOther | QFile::ReadGroup))
                << "the note is the user's alone";
            // A second file of the same name waits beside the first under a name of its own.
            env.files->writeFile(file, "again");
            ui(w).deleteButton->setEnabled(true);
            w->Dispatch([&] { w->Click(ui(w).deleteButton); });
            EXPECT_EQ(ui(w).statusLine->message(), c.status + trash + "/files/MyRecord (2).wav");
            EXPECT_EQ(env.files->readFile(trash + "/files/MyRecord (2).wav"), "again");
            EXPECT_TRUE(QFile::exists(trash + "/info/MyRecord (2).wav.trashinfo"));
        }
        EXPECT_FALSE(ui(w).deleteButton->isEnabled());
        EXPECT_FALSE(ui(w).replayButton->isEnabled());
    }
}

// The real trash, planted with what a hostile or careless hand may leave there: a trash that is
// there but cannot take the file never turns DELETE into a deletion, and nothing is written
// through a link in it. The home's trash, then (where this machine may mount one) a file system
// of its own with its trash at its top.
TEST(FileFailures, ABrokenTrashKeepsTheFileAndNothingGoesThroughALink) {
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    QTemporaryDir elsewhere;
    QTemporaryDir mountPoint;
    const bool mounted =
        ::geteuid() == 0 && ::mount("tmpfs", QFile::encodeName(mountPoint.path()).constData(),
                                    "tmpfs", 0, "size=1m,mode=0755") == 0;
    struct Unmount {
        QString path;
        bool on;
        ~Unmount() {
            if (on)
                ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
        }
    } unmount{mountPoint.path(), mounted};
    const QString top = mountPoint.path();
    const QString own = QStringLiteral("/.Trash-%1").arg(::getuid());
    struct Case {
        const char* what;
        bool onItsOwnFileSystem;
        std::function<void()> plant;
        QString trash; // where the file goes; empty: it stays, with this reason in the status bar
        QString why;
    } cases[] = {
        {"the home's trash", false, [] {}, data + "/Trash", {}},
        {"the home's trash/files a regular file",
         false,
         [&] {
             QDir().mkpath(data + "/Trash");
             QFile f(data + "/Trash/files");
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         },
         {},
         data + "/Trash/files is not a folder"},
        {"the home's trash/info a link to a folder elsewhere",
         false,
         [&] {
             QDir().mkpath(data + "/Trash/files");
             ASSERT_TRUE(QFile::link(elsewhere.path(), data + "/Trash/info"));
         },
         {},
         data + "/Trash/info is not a folder"},
        {"the home's trash a link to a folder elsewhere",
         false,
         [&] { ASSERT_TRUE(QFile::link(elsewhere.path(), data + "/Trash")); },
         {},
         data + "/Trash is not a folder"},
        {"a file system's own trash, made at its top", true, [] {}, top + own, {}},
        {"a regular file in the place of a file system's trash",
         true,
         [&] {
             QFile f(top + own);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         },
         {},
         top + own + " is not a folder"},
        {"a link in the place of a file system's trash",
         true,
         [&] { ASSERT_TRUE(QFile::link(elsewhere.path(), top + own)); },
         {},
         top + own + " is not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.onItsOwnFileSystem && !mounted) {
            std::printf("cannot mount a file system of its own here: %s skipped\n", c.what);
            continue;
        }
        QFile::remove(data + "/Trash");
        QDir(data + "/Trash").removeRecursively();
        QFile::remove(top + own);
        QDir(top + own).removeRecursively();
        QDir().mkpath(data);
        c.plant();
        TestEnvironment env;
        const QString folder = c.onItsOwnFileSystem ? top : env.folder();
        const QString file = folder + QStringLiteral("/MyRecord.wav");
        const QByteArray take = QByteArray(44, '\0') + QByteArray("take");
        env.files->writeFile(file, take);
        auto w = env.makeWindow();
        ui(w).folderEdit->setText(folder);
        ASSERT_TRUE(ui(w).deleteButton->isEnabled());
        w->Dispatch([&] { w->Click(ui(w).deleteButton); });
        if (c.trash.isEmpty()) {
            EXPECT_EQ(env.files->readFile(file), take) << "the file did not stay as it was";
            EXPECT_EQ(env.dialogs.calls, std::vector<DialogCall>({{"warning", "File Error!"}}));
            EXPECT_EQ(ui(w).statusLine->message(),
                      QStringLiteral("Not deleted: ") + file +
                          QStringLiteral(" could not go to the trash: ") + c.why);
        } else {
            EXPECT_FALSE(QFileInfo::exists(file));
            EXPECT_EQ(env.dialogs.calls, std::vector<DialogCall>{});
            EXPECT_EQ(ui(w).statusLine->message(),
                      QStringLiteral("Moved to the trash: ") + c.trash + "/files/MyRecord.wav");
            EXPECT_EQ(env.files->readFile(c.trash + "/files/MyRecord.wav"), take);
            EXPECT_TRUE(env.files->readFile(c.trash + "/info/MyRecord.wav.trashinfo")
                            .contains("\nPath=" + QUrl::toPercentEncoding(file, "/") + "\n"));
        }
        EXPECT_TRUE(QDir(elsewhere.path()).isEmpty()) << "something went through a link";
        QFile::remove(file);
    }
    QFile::remove(data + "/Trash");
    QDir(data + "/Trash").removeRecursively();
}

// The note of a take and the modes the program sets never go through a link, and a name that
// holds another kind of file is refused; the file elsewhere keeps its bytes and its mode.
TEST(FileFailures, NotesAndModesNeverGoThroughALink) {
    TestEnvironment env;
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath(QStringLiteral("victim"));
    const QString note = env.path(QStringLiteral("phonoquillatix.4242.rec"));
    const QByteArray bytes = "somebody's\n";
    struct Case {
        const char* what;
        std::function<void()> plant, act;
        bool refused;
    } cases[] = {
        {"a link at the note's name", [&] { ASSERT_TRUE(QFile::link(victim, note)); },
         [&] { env.files->createHeld(note, "note\n"); }, true},
        {"a folder at the note's name", [&] { ASSERT_TRUE(QDir().mkdir(note)); },
         [&] { env.files->createHeld(note, "note\n"); }, true},
        {"a link at the new note's name", [&] { ASSERT_TRUE(QFile::link(victim, note + ".new")); },
         [&] {
             const auto held = env.files->createHeld(note, "note\n");
             EXPECT_EQ(held->contents(), "note\n");
         },
         false},
        {"a link at a name whose mode is set", [&] { ASSERT_TRUE(QFile::link(victim, note)); },
         [&] { env.files->setReadOnly(note, false); }, true},
        {"a link at a name written", [&] { ASSERT_TRUE(QFile::link(victim, note)); },
         [&] { env.files->writeFile(note, "written\n"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& n : {note, note + ".new"}) {
            QFile::remove(n);
            QDir(n).removeRecursively();
        }
        QFile::remove(victim);
        env.files->writeFile(victim, bytes);
        ASSERT_EQ(::chmod(QFile::encodeName(victim).constData(), 0444), 0);
        c.plant();
        const QFileInfo before(note);
        if (c.refused) {
            EXPECT_THROW(c.act(), platform::IOError);
            EXPECT_EQ(QFileInfo(note).isSymLink(), before.isSymLink()) << "the name was changed";
            EXPECT_EQ(QFileInfo(note).isDir(), before.isDir()) << "the name was changed";
        } else {
            EXPECT_NO_THROW(c.act());
        }
        EXPECT_FALSE(QFileInfo(note + ".new").isFile()) << "a half-made note stayed";
        EXPECT_EQ(env.files->readFile(victim), bytes);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(victim).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0444u) << "the file elsewhere's mode";
    }
}

// At start the program takes up only the notes of its own, phonoquillatix.<pid>.rec and the
// .new of one cut short: a program folder may be the user's recording folder too, where files
// that only look alike are the user's.
TEST(FileFailures, StartUpRemovesOnlyItsOwnNotes) {
    TestEnvironment env;
    const QStringList users = {
        "phonoquillatix-mynotes.rec", "phonoquillatix backup.rec.new", "phonoquillatix.rec",
        "phonoquillatix.12a.rec",     "phonoquillatix.0.rec",          "phonoquillatix.42.rec.bak",
        "phonoquillatix..rec.new",    "phonoquillatix.-7.rec",         "xphonoquillatix.42.rec",
    };
    for (const QString& name : users)
        env.files->writeFile(env.path(name), name.toUtf8() + " is the user's\n");
    const QString cutShort = QStringLiteral("phonoquillatix.999991.rec.new");
    const QString junk = QStringLiteral("phonoquillatix.999992.rec");
    env.files->writeFile(env.path(cutShort), "half a note");
    env.files->writeFile(env.path(junk), "not a note");
    auto w = env.makeWindow();
    for (const QString& name : users) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(QFileInfo(env.path(name)).isFile());
        EXPECT_EQ(env.files->readFile(env.path(name)), name.toUtf8() + " is the user's\n");
    }
    EXPECT_FALSE(QFileInfo::exists(env.path(cutShort)));
    EXPECT_FALSE(QFileInfo::exists(env.path(junk)));
    EXPECT_EQ(ui(w).statusLine->message(),
              QStringLiteral("A recording note was dropped: ") + junk +
                  QStringLiteral(" does not say which file it was; no file was touched"));
}

// The take clock shows the recording time the disk still holds at the take's rate, and the
// status bar warns once under 5 minutes and once under 1; a disk without room for 10 seconds is
// said at RECORD, and the take still starts.
TEST(FileFailures, RoomLeftOnTheDiskIsShownAndWarnedOfInTime) {
    const std::uint64_t second = 44100 * 2 * 2; // the default format
    const QString five =
        QStringLiteral("Warning : less than 5 minutes of recording time left on the disk");
    const QString one =
        QStringLiteral("Warning : less than 1 minute of recording time left on the disk");
    const QString ten =
        QStringLiteral("Warning : the disk has room for less than 10 seconds of recording");
    struct Case {
        const char* name;
        std::optional<std::uint64_t> room;
        QString left, message;
    };
    const std::vector<Case> cases = {
        {"hours", 7300 * second, QStringLiteral("2 h 1 min left"), {}},
        {"six minutes", 360 * second + 5, QStringLiteral("6 min left"), {}},
        {"four minutes", 240 * second, QStringLiteral("4 min left"), five},
        {"half a minute", 30 * second, QStringLiteral("30 s left"), one},
        {"five seconds", 5 * second, QStringLiteral("5 s left"), ten},
        {"not known", std::nullopt, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnvironment env;
        env.files->room = c.room;
        auto w = env.makeWindow();
        w->Click(ui(w).recordButton);
        ASSERT_TRUE(ui(w).stopButton->isEnabled()) << "the take starts whatever the room";
        EXPECT_EQ(ui(w).statusLine->message(), c.message);
        const QString clock = ui(w).statusLine->clock();
        if (c.left.isEmpty()) {
            EXPECT_FALSE(clock.contains(QStringLiteral("left"))) << clock.toStdString();
        } else {
            EXPECT_TRUE(clock.endsWith(QStringLiteral("  ") + c.left)) << clock.toStdString();
        }
        w->Click(ui(w).stopButton);
    }

    // A disk that fills during the take: each warning once, when its threshold is passed.
    TestEnvironment env;
    env.files->room = 600 * second;
    auto w = env.makeWindow();
    w->Click(ui(w).recordButton);
    const auto after = [&](std::uint64_t seconds) {
        ui(w).statusLine->setMessage(QStringLiteral("-"));
        env.files->room = seconds * second;
        w->CheckRoomLeft(true);
        return ui(w).statusLine->message();
    };
    EXPECT_EQ(after(400), QStringLiteral("-"));
    EXPECT_EQ(after(299), five);
    EXPECT_EQ(after(200), QStringLiteral("-")) << "said once";
    EXPECT_EQ(after(59), one);
    EXPECT_EQ(after(10), QStringLiteral("-")) << "said once";
    w->Click(ui(w).stopButton);
    // The next take starts its warnings anew.
    ASSERT_TRUE(PumpUntil([&] { return !w->TakeFinishing(); }, 2000));
    env.files->room = 100 * second;
    w->Click(ui(w).recordButton);
    EXPECT_EQ(ui(w).statusLine->message(), five);
}

} // namespace
