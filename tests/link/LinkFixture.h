#pragma once
// Starts the real library on a free loopback port with short intervals, and plays terminals at it.
#include "TestPeer.h"
#include "WaitUntil.h"
#include "ks740.h"

#include "Library.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <thread>

// Short stand-ins for the protocol's 10 s waits, so tests take milliseconds.
constexpr int kTestSilenceMs = 300;
constexpr int kTestSendIdleMs = 300;
// What a running server holds beside its terminals: the listener, and the epoll and wake-up
// descriptors of the thread that takes identifications.
constexpr int kServerDescriptors = 3;

inline int openDescriptors()
{
    int count = 0;
    if (DIR *dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir))
            ++count;
        ::closedir(dir);
    }
    return count;
}

using testsupport::waitUntil;

class LinkFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ks740::Library::instance().timings = {kTestSilenceMs, kTestSendIdleMs, 0};
        ::setenv("KS740_PORT", "0", 1);
        ASSERT_EQ(kv_startserver(nullptr, 0, 0), 1);
        m_port = ks740::Library::instance().serverPort();
        ASSERT_NE(m_port, 0);
    }

    void TearDown() override
    {
        kv_finishserver();
        EXPECT_EQ(ks740::TTerminal::liveCount(), 0) << "a terminal outlived kv_finishserver";
    }

    // For tests whose terminals must stay connected longer than the short silence interval.
    void restartWithSilence(int silenceMs)
    {
        kv_finishserver();
        ks740::Library::instance().timings.silenceIntervalMs = silenceMs;
        ASSERT_EQ(kv_startserver(nullptr, 0, 0), 1);
        m_port = ks740::Library::instance().serverPort();
    }

    // Lowest id no terminal holds now: the id the next terminal to connect will get.
    static int nextFreeId()
    {
        for (int id = 1; id <= 254; ++id)
            if (kv_ipfromid(id) == nullptr)
                return id;
        return -1;
    }

    // Connects and identifies a terminal; returns the id it was given.
    int connectTerminal(testpeer::TestPeer &peer, int model = 740, int capability = 32)
    {
        const int id = nextFreeId();
        if (!peer.connectAndIdentify(m_port, model, capability))
            return -1;
        return kv_getType(id) == model ? id : -1;
    }

    std::uint16_t m_port = 0;
};
