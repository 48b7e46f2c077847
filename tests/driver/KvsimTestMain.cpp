// kvsim draws its screens with QtGui's fonts, which need a QGuiApplication; no window is shown.
#include <QGuiApplication>

#include "TestWatchdog.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    testsupport::watchEveryTest();
    return RUN_ALL_TESTS();
}
