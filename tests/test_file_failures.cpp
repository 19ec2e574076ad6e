// What the window does when the file system refuses a step: the failures are injected into the
// test's files, so these paths run as any user, on any disk.
#include "support/TestWindow.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QUrl>
#include <gtest/gtest.h>
#include <optional>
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
            w->CheckBoxFileExists->setChecked(true);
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

// DELETE puts the file into the user's trash, from where it can be restored; where no trash can
// take it the file is deleted; when neither works it stays and the user is told.
TEST(FileFailures, DeleteGoesToTheTrashOrDeletesOrWarns) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, QString>> failures;
        const char* outcome; // "trash", "deleted" or "kept"
    };
    const std::vector<Case> cases = {
        {"trash", {}, "trash"},
        {"no trash there", {{"moveToTrash", {}}}, "deleted"},
        {"neither, I/O error",
         {{"moveToTrash", {}}, {"remove", QStringLiteral("Input/output error")}},
         "kept"},
        {"neither, read-only file system",
         {{"moveToTrash", {}}, {"remove", QStringLiteral("Read-only file system")}},
         "kept"},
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
        ASSERT_TRUE(w->BitBtnDelete->isEnabled());
        for (const auto& [op, text] : c.failures)
            env.files->failNext(op, text, file);
        w->Dispatch([&] { w->Click(w->BitBtnDelete); });

        const std::string outcome = c.outcome;
        EXPECT_EQ(QFile::exists(file), outcome == "kept");
        EXPECT_EQ(env.dialogs.calls, outcome == "kept"
                                         ? std::vector<DialogCall>({{"warning", "File Error!"}})
                                         : std::vector<DialogCall>{});
        QFile trashed(trash + QStringLiteral("/files/MyRecord.wav"));
        EXPECT_EQ(trashed.exists(), outcome == "trash");
        if (outcome == "trash") {
            ASSERT_TRUE(trashed.open(QIODevice::ReadOnly));
            EXPECT_EQ(trashed.readAll(), take);
            QFile info(trash + QStringLiteral("/info/MyRecord.wav.trashinfo"));
            ASSERT_TRUE(info.open(QIODevice::ReadOnly));
            EXPECT_TRUE(
                info.readAll().contains("Path=" + QUrl::toPercentEncoding(file, "/").toStdString()))
                << "the trash knows where to restore it";
        }
        EXPECT_FALSE(w->BitBtnDelete->isEnabled());
        EXPECT_FALSE(w->BitBtnReplay->isEnabled());
    }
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
        w->Click(w->BitBtnStart);
        ASSERT_TRUE(w->BitBtnStop->isEnabled()) << "the take starts whatever the room";
        EXPECT_EQ(w->StatusBarW->message(), c.message);
        const QString clock = w->StatusBarW->clock();
        if (c.left.isEmpty()) {
            EXPECT_FALSE(clock.contains(QStringLiteral("left"))) << clock.toStdString();
        } else {
            EXPECT_TRUE(clock.endsWith(QStringLiteral("  ") + c.left)) << clock.toStdString();
        }
        w->Click(w->BitBtnStop);
    }

    // A disk that fills during the take: each warning once, when its threshold is passed.
    TestEnvironment env;
    env.files->room = 600 * second;
    auto w = env.makeWindow();
    w->Click(w->BitBtnStart);
    const auto after = [&](std::uint64_t seconds) {
        w->StatusBarW->setMessage(QStringLiteral("-"));
        env.files->room = seconds * second;
        w->CheckRoomLeft(true);
        return w->StatusBarW->message();
    };
    EXPECT_EQ(after(400), QStringLiteral("-"));
    EXPECT_EQ(after(299), five);
    EXPECT_EQ(after(200), QStringLiteral("-")) << "said once";
    EXPECT_EQ(after(59), one);
    EXPECT_EQ(after(10), QStringLiteral("-")) << "said once";
    w->Click(w->BitBtnStop);
    // The next take starts its warnings anew.
    ASSERT_TRUE(PumpUntil([&] { return !w->TakeFinishing(); }, 2000));
    env.files->room = 100 * second;
    w->Click(w->BitBtnStart);
    EXPECT_EQ(w->StatusBarW->message(), five);
}

} // namespace
