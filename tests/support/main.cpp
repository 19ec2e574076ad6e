// Test entry: an isolated environment (so that no test meets a real recorder, sound server,
// bus or home of the caller), an application object for the widgets, then every test of the
// executable; the sound server its cases shared, if any, goes before the application object.
#include "Isolation.h"
#include "SoundServer.h"
#include "platform/Application.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    IsolatedEnvironment isolated;
    QApplication app(argc, argv);
    platform::InitializeApplication();
    const int result = RUN_ALL_TESTS();
    SharedSoundServer::stopAll();
    return result;
}
