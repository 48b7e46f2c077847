/*
 * Gives each gtest test a deadline. A listener arms a shared Watch when a test starts and disarms
 * it when the test ends. A detached thread sleeps on the Watch's condition variable. Once an armed
 * deadline passes unchanged, that thread prints the test's name and this process's threads, then
 * exits with code 3.
 */
#include "TestWatchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace testsupport {
namespace {

int secondsAllowed()
{
    const char *text = std::getenv("VARNEL_TEST_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    // An unset, non-numeric, zero or negative value falls back to 50 seconds; "abc" parses as 0.
    return seconds > 0 ? seconds : 50;
}

// The name and state of every thread of this process, one per line.
std::string threadList()
{
    std::string list;
    DIR *tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return list;
    while (const dirent *task = ::readdir(tasks)) {
        if (task->d_name[0] == '.')
            continue;
        const std::string dir = std::string("/proc/self/task/") + task->d_name;
        std::string name, state;
        std::getline(std::ifstream(dir + "/comm"), name);
        std::ifstream status(dir + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("State:", 0) == 0)
                state = line.substr(6);
        list += "  " + std::string(task->d_name) + " " + name + " " + state + "\n";
    }
    ::closedir(tasks);
    return list;
}

// What the listener and the watching thread share. It is never freed: gtest deletes its listeners at
// exit while the detached thread may still be waiting on it.
struct Watch
{
    const int seconds = secondsAllowed();
    std::mutex mutex;
    std::condition_variable changed;
    std::string name;
    std::chrono::steady_clock::time_point deadline;
    bool isArmed = false;

    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return isArmed; });
            const auto armedUntil = deadline;
            // The predicate turns true when the test ends or a new test re-arms with a fresh
            // deadline, which restarts the loop. False means this deadline passed with the same
            // test still running.
            if (changed.wait_until(lock, armedUntil, [&] { return !isArmed || deadline != armedUntil; }))
                continue;
            // stdout is flushed first so the test's own output comes before the report. _exit then
            // ends the process without running exit handlers or static destructors.
            std::fflush(stdout);
            std::fprintf(stderr, "\n*** %s still running after %d s (VARNEL_TEST_SECONDS); its threads:\n%s",
                         name.c_str(), seconds, threadList().c_str());
            std::fflush(stderr);
            ::_exit(3);
        }
    }
};

class Watchdog : public ::testing::EmptyTestEventListener
{
public:
    // The thread gets the raw pointer, which stays valid because the Watch is never freed.
    Watchdog() : m_watch(new Watch) { std::thread([watch = m_watch] { watch->run(); }).detach(); }

    void OnTestStart(const ::testing::TestInfo &test) override
    {
        const std::lock_guard lock(m_watch->mutex);
        m_watch->name = std::string(test.test_suite_name()) + "." + test.name();
        // The deadline counts from the start of this test, so each test gets the full allowance.
        m_watch->deadline = std::chrono::steady_clock::now() + std::chrono::seconds(m_watch->seconds);
        m_watch->isArmed = true;
        m_watch->changed.notify_all();
    }

    void OnTestPartResult(const ::testing::TestPartResult &) override { std::fflush(stdout); }

    void OnTestEnd(const ::testing::TestInfo &) override
    {
        {
            const std::lock_guard lock(m_watch->mutex);
            m_watch->isArmed = false;
            m_watch->changed.notify_all();
        }
        std::fflush(stdout);
    }

private:
    Watch *m_watch;
};

} // namespace

void watchEveryTest()
{
    // Line buffering sends each completed line of test output to stdout at once.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog);
}

} // namespace testsupport
