// Where the settings, the journal and the first recordings go: the program's folder when it
// runs from its own folder, the user's own folders when it is installed.
#include "support/TestWindow.h"

#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Checks how UnitStartup turns a program path and a set of user folders into the default recording
// folder, the settings file, its temporary twin and the user data folder. The first test runs a
// table of cases through it and compares paths only. The second feeds the result to a real window,
// which must load its fields from the user's settings and, once closed, leave the program's folder
// as it was.
TEST(UserFolders, TheRuleForEachKindOfInstall) {
    QTemporaryDir home, unpacked, installed;
    const QString h = home.path();
    // Only "Musik" is created, so the case that names "Music" points at a missing folder and must
    // fall back to the home folder.
    ASSERT_TRUE(QDir(h).mkpath(QStringLiteral("Musik")));
    auto files = platform::makeFiles();
    // The marker file is all that sets the two program folders apart; its content is empty because
    // its presence decides.
    files->writeFile(installed.filePath(InstallMarkerName), "");
    const QString u = unpacked.path(), i = installed.path();
    struct Case {
        const char* what;
        QString program;
        UserFolders user;
        QString folder, ini, temp, userData;
    } cases[] = {
        {"unpacked program folder: everything stays there, whoever may write it",
         u,
         {h, h + "/cfg", h + "/Musik"},
         u,
         u + "/phonoquillatix.ini",
         u + "/phonoquillatix.~in",
         ""},
        {"installed, with XDG_CONFIG_HOME and a music folder",
         i,
         {h, h + "/cfg", h + "/Musik"},
         h + "/Musik",
         h + "/cfg/phonoquillatix/phonoquillatix.ini",
         h + "/cfg/phonoquillatix/phonoquillatix.~in",
         h + "/cfg/phonoquillatix"},
        {"installed, XDG_CONFIG_HOME unset, the music folder missing",
         i,
         {h, "", h + "/Music"},
         h,
         h + "/.config/phonoquillatix/phonoquillatix.ini",
         h + "/.config/phonoquillatix/phonoquillatix.~in",
         h + "/.config/phonoquillatix"},
        {"installed: a relative XDG_CONFIG_HOME is ignored, an empty music folder too",
         i,
         {h, "cfg", ""},
         h,
         h + "/.config/phonoquillatix/phonoquillatix.ini",
         h + "/.config/phonoquillatix/phonoquillatix.~in",
         h + "/.config/phonoquillatix"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No program file exists at this path: the folder part of the name is enough for the rule.
        const UnitStart unit =
            UnitStartup(c.program + QStringLiteral("/phonoquillatix"), *files, c.user);
        EXPECT_EQ(unit.DefaultFolder, c.folder);
        EXPECT_EQ(unit.IniFileName, c.ini);
        EXPECT_EQ(unit.IniTempFileName, c.temp);
        EXPECT_EQ(unit.UserDataFolder, c.userData);
        // No case writes a settings file, so the paths are worked out even when there is nothing
        // to read.
        EXPECT_FALSE(unit.IniFileFound);
    }
}

TEST(UserFolders, ASystemInstallReadsAndWritesTheUsersSettings) {
    TestEnvironment env;
    QTemporaryDir home;
    const QString config = home.filePath(QStringLiteral("cfg/phonoquillatix"));
    ASSERT_TRUE(QDir().mkpath(config));
    const UserFolders user{home.path(), home.filePath(QStringLiteral("cfg")), QString()};
    const QString exe = env.path(QStringLiteral("phonoquillatix"));
    // Without the marker beside exe, the settings would be looked for in the program's folder and
    // the file written below would not be found.
    env.files->writeFile(env.path(InstallMarkerName), "");
    env.files->writeFile(config + QStringLiteral("/phonoquillatix.ini"),
                         "LASTFILE=" + home.filePath(QStringLiteral("take.wav")).toUtf8() + "\r\n");
    {
        const UnitStart unit = UnitStartup(exe, *env.files, user);
        ASSERT_TRUE(unit.IniFileFound);
        MainWindow w(unit, env.view());
        w.setTerminateApplication([] {});
        // LASTFILE is split for the fields: the folder goes into one, and "take.wav" without its
        // extension into the other.
        EXPECT_EQ(ui(w).folderEdit->text(), home.path());
        EXPECT_EQ(ui(w).nameEdit->text(), QStringLiteral("take"));
        w.close();
    }
    const QByteArray written = env.files->readFile(config + QStringLiteral("/phonoquillatix.ini"));
    EXPECT_TRUE(written.contains("LASTFILE=" + home.filePath(QStringLiteral("take.wav")).toUtf8()))
        << written.toStdString();
    EXPECT_EQ(QDir(env.folder()).entryList(QDir::Files), QStringList{InstallMarkerName})
        << "nothing is written into the program's folder";
}

} // namespace
