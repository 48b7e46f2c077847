// Starting the server: the port it takes and the case the application reports as
// "Fail starting server.".
#include "DriverFixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

class Start : public DriverFixture
{
protected:
    void SetUp() override
    {
        DriverFixture::SetUp();
        m_stop();
    }
};

TEST_F(Start, ATakenPortGives0AndAFreeOneServes)
{
    // Someone else holds a port.
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t size = sizeof address;
    ::getsockname(holder, reinterpret_cast<sockaddr *>(&address), &size);
    const std::string taken = std::to_string(ntohs(address.sin_port));

    ::setenv("KS710MGR_PORT", taken.c_str(), 1);
    EXPECT_EQ(d()->kv_startserver(), 0);
    EXPECT_EQ(port(), 0);
    ::close(holder);

    EXPECT_NE(d()->kv_startserver(), 0);
    EXPECT_EQ(std::to_string(port()), taken);
    EXPECT_NE(d()->kv_startserver(), 0) << "a second start while serving is not a failure";
}

TEST_F(Start, APortVariableThatIsNotAPortGives0)
{
    for (const char *text : {"abc", "70000", "-1", "16511x"}) {
        ::setenv("KS710MGR_PORT", text, 1);
        EXPECT_EQ(d()->kv_startserver(), 0) << text;
    }
}

TEST_F(Start, VInitializeEmptiesTheStores)
{
    ::setenv("KS710MGR_PORT", "0", 1);
    ASSERT_NE(d()->kv_startserver(), 0);
    auto terminal = helloTerminal(750);
    terminal->sendFrame(TestTerminal::kAdvertRequest, {});
    terminal->scan("1");
    terminal->sendFrame(TestTerminal::kAck, {TestTerminal::kCheckLive, 0});
    int parameter = 0, code = 0;
    ASSERT_TRUE(waitUntil([&] { return d()->GetResponseCtr(&parameter, &code) != 0; }));
    ASSERT_TRUE(waitUntil([&] { return d()->GetResponseCtr(&parameter, &code) != 0 && code == 374; }));
    d()->vInitialize();
    int length = 0;
    unsigned char buffer[KS710_BARCODE_BUFFER];
    EXPECT_EQ(d()->bReceiveBarcode(&parameter, &code, buffer, &length), 0);
    EXPECT_TRUE(isListed(terminal->number())) << "vInitialize dropped a connection";
}

// Runs out of descriptors: lowers the process's limit to what is open now and fills every free
// slot below it, so no descriptor can be made until end().
class DescriptorShortage
{
public:
    DescriptorShortage()
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        int highest = 0;
        for (int fd = 0; fd < 4096; ++fd)
            if (::fcntl(fd, F_GETFD) != -1)
                highest = fd;
        rlimit lowered = m_saved;
        lowered.rlim_cur = static_cast<rlim_t>(highest + 1);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            m_fillers.push_back(fd);
    }
    ~DescriptorShortage() { end(); }
    void end()
    {
        for (const int fd : m_fillers)
            ::close(fd);
        m_fillers.clear();
        ::setrlimit(RLIMIT_NOFILE, &m_saved);
    }

private:
    rlimit m_saved{};
    std::vector<int> m_fillers;
};

TEST_F(DriverFixture, TheListenerOutlivesADescriptorShortage)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers open descriptors of their own at any moment (to check memory, to start
    // threads): a shortage makes them report faults that are not there.
    GTEST_SKIP() << "needs a process whose descriptors are all its own";
#endif
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0); // made before the shortage
    ASSERT_GE(socket, 0);
    DescriptorShortage shortage;
    TestTerminal terminal(port(), socket);
    ASSERT_TRUE(terminal.isConnected());
    // The listener meets the shortage now; had it ended there, no terminal would ever be served again.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    shortage.end();
    EXPECT_GT(terminal.hello(750, "AFTER-SHORTAGE"), 0) << "accepted once descriptors are free again";
    auto next = helloTerminal(730);
    EXPECT_GT(next->number(), 0);
}

} // namespace
