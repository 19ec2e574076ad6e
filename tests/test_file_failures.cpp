// What the window does when the file system refuses a step: the failures are injected into the
// test's files, so these paths run as any user, on any disk.
#include "support/TestWindow.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QUrl>
#include <gtest/gtest.h>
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
        if (c.settings == std::string("old"))
            EXPECT_EQ(now, OldSettings);
        else if (c.settings == std::string("new"))
            EXPECT_TRUE(now.contains("OVERWRITE=Y")) << now.toStdString();
        else
            EXPECT_FALSE(ini.exists());
        EXPECT_EQ(QFile::exists(env.path(Temp)), c.tempLeft);
        if (c.tempLeft)
            EXPECT_TRUE(env.files->readFile(env.path(Temp)).contains("OVERWRITE=Y"));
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

} // namespace
