// Test entry: a private runtime folder (so that no test meets a real recorder or another test),
// an application object for the widgets, then every test of the executable; the sound server
// its cases shared, if any, goes before the application object.
#include "SoundServer.h"
#include "platform/Application.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    // A home of the tests' own: the trash, settings and data of the caller are never touched.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
    QApplication app(argc, argv);
    platform::InitializeApplication();
    const int result = RUN_ALL_TESTS();
    SharedSoundServer::stopAll();
    return result;
}
