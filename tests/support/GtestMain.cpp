// main() of the test binaries that need no Qt application.
#include "TestWatchdog.h"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    testsupport::watchEveryTest();
    return RUN_ALL_TESTS();
}
