// Text drawing on the virtual screen needs QtGui's fonts: a QGuiApplication on the offscreen platform.
#include <QGuiApplication>

#include "TestWatchdog.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    testsupport::watchEveryTest();
    return RUN_ALL_TESTS();
}
