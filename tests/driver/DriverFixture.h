/*
 * Loads the library through loadedDriver once per process and, for each test, resolves three
 * test-only symbols, starts the server on port 0 with a 5000 image wait, and stops it in TearDown.
 * Helpers read the connected-terminal table and open TestTerminal peers that have completed a
 * hello.
 */
#pragma once
// Loads the stand-in through the application's loader (once per test process) and starts it on a free
// loopback port for each test; terminals are TestTerminal peers.
#include "Ks710Driver.h"
#include "TestTerminal.h"
#include "WaitUntil.h"
#include "ks710mgr_test.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

inline Ks710Driver &loadedDriver()
{
    // The function-local static runs this lambda once per process. A failed load aborts after
    // recording the loader's error, because every later test would dereference a null driver.
    static std::unique_ptr<Ks710Driver> driver = [] {
        std::string error;
        auto loaded = Ks710Driver::load(KS710MGR_LIBRARY, &error);
        if (!loaded) {
            ADD_FAILURE() << error;
            std::abort();
        }
        return loaded;
    }();
    return *driver;
}

using testsupport::waitUntil;

class DriverFixture : public ::testing::Test
{
protected:
    using PortFn = KS710_ks710mgr_test_port *;
    using StopFn = KS710_ks710mgr_test_stopserver *;
    using WaitFn = KS710_ks710mgr_test_setimagewait *;

    void SetUp() override
    {
        Ks710Driver &driver = loadedDriver();
        m_port = reinterpret_cast<PortFn>(driver.symbol("ks710mgr_test_port"));
        m_stop = reinterpret_cast<StopFn>(driver.symbol("ks710mgr_test_stopserver"));
        m_setImageWait = reinterpret_cast<WaitFn>(driver.symbol("ks710mgr_test_setimagewait"));
        // All three pointers are used below and in TearDown, so they are checked before anything
        // calls through them.
        ASSERT_TRUE(m_port && m_stop && m_setImageWait);
        ::setenv("KS710MGR_PORT", "0", 1);
        m_setImageWait(5000);
        // Initialization comes before the start, and the nonzero port read afterwards confirms the
        // server is listening.
        d()->vInitialize();
        ASSERT_NE(d()->kv_startserver(), 0);
        ASSERT_NE(m_port(), 0);
    }

    void TearDown() override { m_stop(); }

    const Ks710EntryPoints *d() const { return &loadedDriver().calls(); }
    int port() const { return m_port(); }

    // A terminal of that model whose hello was accepted.
    std::unique_ptr<TestTerminal> helloTerminal(int model, const std::string &name = "TEST-7XX")
    {
        auto terminal = std::make_unique<TestTerminal>(port());
        EXPECT_TRUE(terminal->isConnected());
        EXPECT_GT(terminal->hello(model, name), 0);
        return terminal;
    }

    KS710TermTable table() const
    {
        // Value-initialized, so if the call writes nothing the count stays zero and isListed
        // reports false.
        KS710TermTable t{};
        d()->GetTermConectados(1, &t);
        return t;
    }

    bool isListed(int number) const
    {
        const KS710TermTable t = table();
        // Only the first count entries of ids are meaningful.
        for (int i = 0; i < t.count; ++i)
            if (t.ids[i] == number)
                return true;
        return false;
    }

    PortFn m_port = nullptr;
    StopFn m_stop = nullptr;
    WaitFn m_setImageWait = nullptr;
};
