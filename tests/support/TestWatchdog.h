#pragma once
// Every test binary's main() calls watchEveryTest() after InitGoogleTest: a test that fails must end
// in seconds with its message on the console, never sit in a hang until CTest kills it.
//  - standard output is line-buffered, so what a test printed survives a kill;
//  - each test (with its fixture's set-up and tear-down) gets a deadline, VARNEL_TEST_SECONDS
//    (default 50, under CTest's 60); past it the watchdog prints the test's name and the threads
//    still alive (the engine names its threads), and ends the process.
namespace testsupport {

void watchEveryTest();

} // namespace testsupport
