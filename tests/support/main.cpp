// Test entry: an application object for the widgets, then every test of the executable.
#include "platform/Application.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    platform::InitializeApplication();
    return RUN_ALL_TESTS();
}
