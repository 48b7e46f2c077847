// The application's loader against the stand-in and against libraries that are not it.
#include "DriverFixture.h"
#include "ks740.h"

#include <cstring>

namespace {

TEST(Ks710DriverLoader, ResolvesEveryEntryPoint)
{
    std::string error;
    auto driver = Ks710Driver::load(KS710MGR_LIBRARY, &error);
    ASSERT_TRUE(driver) << error;
    const Ks710EntryPoints &c = driver->calls();
    // The table holds only function pointers; none may have stayed null.
    const auto *slots = reinterpret_cast<void *const *>(&c);
    for (std::size_t i = 0; i < sizeof c / sizeof(void *); ++i)
        EXPECT_NE(slots[i], nullptr) << "entry point " << i;
    EXPECT_EQ(driver->symbol("ks710mgr_test_port") != nullptr, true);
    // Internals stay hidden: only the entry points leave the library.
    EXPECT_EQ(driver->symbol("_ZN5ks71012DriverServer8instanceEv"), nullptr);
}

TEST(Ks710DriverLoader, NamesTheLibraryThatCannotBeOpened)
{
    std::string error;
    EXPECT_FALSE(Ks710Driver::load("/nonexistent/libks710mgr.so", &error));
    EXPECT_NE(error.find("\"/nonexistent/libks710mgr.so\""), std::string::npos) << error;
}

TEST(Ks710DriverLoader, NamesTheMissingEntryPoint)
{
    // The KS740 library exports kv_startserver but none of the ks710mgr calls.
    std::string error;
    EXPECT_FALSE(Ks710Driver::load(KS740_LIBRARY, &error));
    EXPECT_NE(error.find(KS740_LIBRARY), std::string::npos) << error;
    EXPECT_NE(error.find("no entry point vInitialize"), std::string::npos) << error;
}

TEST(Ks710DriverLoader, BothLibrariesServeInOneProcess)
{
    // This test executable links libks740 directly, so ::kv_startserver is KS740's; the stand-in's
    // kv_startserver must still be its own through the loader.
    ::setenv("KS740_PORT", "0", 1);
    ::setenv("KS710MGR_PORT", "0", 1);
    Ks710Driver &driver = loadedDriver();
    auto port = reinterpret_cast<KS710_ks710mgr_test_port *>(driver.symbol("ks710mgr_test_port"));
    auto stop = reinterpret_cast<KS710_ks710mgr_test_stopserver *>(driver.symbol("ks710mgr_test_stopserver"));
    ASSERT_EQ(::kv_startserver(nullptr, 0, 0), 1);
    EXPECT_EQ(port(), 0) << "starting KS740 started the stand-in";
    driver->vInitialize();
    ASSERT_NE(driver->kv_startserver(), 0);
    EXPECT_NE(port(), 0);
    TestTerminal terminal(port());
    EXPECT_EQ(terminal.hello(750, "BOTH"), 1);
    stop();
    ::kv_finishserver();
}

} // namespace
