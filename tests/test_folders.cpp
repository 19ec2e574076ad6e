// Where the settings, the journal and the first recordings go: the program's folder when the
// user may write it, the user's own folders for a system-wide install.
#include "support/TestWindow.h"

#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(UserFolders, TheRuleForEachKindOfInstall) {
    QTemporaryDir home;
    const QString h = home.path();
    ASSERT_TRUE(QDir(h).mkpath(QStringLiteral("Musik")));
    struct Case {
        const char* what;
        UserFolders user;
        QString folder, ini, temp;
    } cases[] = {
        {"writable program folder: everything stays there",
         {true, h, h + "/cfg", h + "/Musik"},
         "/opt/pqx",
         "/opt/pqx/phonoquillatix.ini",
         "/opt/pqx/phonoquillatix.~in"},
        {"system install with XDG_CONFIG_HOME and a music folder",
         {false, h, h + "/cfg", h + "/Musik"},
         h + "/Musik",
         h + "/cfg/phonoquillatix/phonoquillatix.ini",
         h + "/cfg/phonoquillatix/phonoquillatix.~in"},
        {"system install, XDG_CONFIG_HOME unset, the music folder missing",
         {false, h, "", h + "/Music"},
         h,
         h + "/.config/phonoquillatix/phonoquillatix.ini",
         h + "/.config/phonoquillatix/phonoquillatix.~in"},
        {"a relative XDG_CONFIG_HOME is ignored, an empty music folder too",
         {false, h, "cfg", ""},
         h,
         h + "/.config/phonoquillatix/phonoquillatix.ini",
         h + "/.config/phonoquillatix/phonoquillatix.~in"},
    };
    auto files = platform::makeFiles();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const UnitStart u = UnitStartup(QStringLiteral("/opt/pqx/phonoquillatix"), *files, c.user);
        EXPECT_EQ(u.DefaultFolder, c.folder);
        EXPECT_EQ(u.IniFileName, c.ini);
        EXPECT_EQ(u.IniTempFileName, c.temp);
        EXPECT_FALSE(u.IniFileFound);
    }
}

TEST(UserFolders, ASystemInstallReadsAndWritesTheUsersSettings) {
    TestEnvironment env;
    QTemporaryDir home;
    const QString config = home.filePath(QStringLiteral("cfg/phonoquillatix"));
    ASSERT_TRUE(QDir().mkpath(config));
    const UserFolders user{false, home.path(), home.filePath(QStringLiteral("cfg")), QString()};
    const QString exe = env.path(QStringLiteral("phonoquillatix"));
    env.files->writeFile(config + QStringLiteral("/phonoquillatix.ini"),
                         "LASTFILE=" + home.filePath(QStringLiteral("take.wav")).toUtf8() + "\r\n");
    {
        const UnitStart unit = UnitStartup(exe, *env.files, user);
        ASSERT_TRUE(unit.IniFileFound);
        TFormQuorvax w(unit, env.view());
        w.TerminateApplication = [] {};
        EXPECT_EQ(w.EditChemin->text(), home.path());
        EXPECT_EQ(w.EditNomFichier->text(), QStringLiteral("take"));
        w.close();
    }
    const QByteArray written = env.files->readFile(config + QStringLiteral("/phonoquillatix.ini"));
    EXPECT_TRUE(written.contains("LASTFILE=" + home.filePath(QStringLiteral("take.wav")).toUtf8()))
        << written.toStdString();
    EXPECT_EQ(QDir(env.folder()).entryList(QDir::Files), QStringList())
        << "nothing is written into the program's folder";
}

} // namespace
