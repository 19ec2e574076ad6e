// What the window does when the file system refuses a step: the failures are injected into the
// test's files, so these paths run as any user, on any disk.
#include "support/TestWindow.h"

#include <QCheckBox>
#include <QFile>
#include <QPushButton>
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

// DELETE: a file the system refuses to remove is kept and the user is told, whatever the cause.
TEST(FileFailures, DeleteThatFailsKeepsTheFileAndWarns) {
    for (const QString& cause :
         {QStringLiteral("Input/output error"), QStringLiteral("Read-only file system")}) {
        SCOPED_TRACE(cause.toStdString());
        TestEnvironment env;
        const QString file = env.path(QStringLiteral("MyRecord.wav"));
        env.files->writeFile(file, QByteArray(44, '\0'));
        auto w = env.makeWindow();
        ASSERT_TRUE(w->BitBtnDelete->isEnabled());
        env.files->failNext("remove", cause, file);
        w->Dispatch([&] { w->Click(w->BitBtnDelete); });
        EXPECT_EQ(env.dialogs.calls, std::vector<DialogCall>({{"warning", "File Error!"}}));
        EXPECT_TRUE(QFile::exists(file));
        EXPECT_FALSE(w->BitBtnDelete->isEnabled());
    }
}

} // namespace
