#pragma once
// LinkFixture with a fresh work folder per test, and the checks the outbound tests share: what a
// terminal received up to a marker packet, so "sent nothing" is seen without waiting for a timeout.
#include "LinkFixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

constexpr int kTransferSilenceMs = 20000;
constexpr int kTransferListWaitMs = 2000; // a list that arrives at all arrives in milliseconds

// Command the tests send after each call (kv_reqconfigwifi): every packet before it is what the call sent.
constexpr std::uint16_t kMarkerCommand = 153;

class TransferFixture : public LinkFixture
{
protected:
    void SetUp() override
    {
        // A silence interval longer than any test: no keep-alive ever mixes with what a call sent.
        ks740::Library::instance().timings = {silenceMs(), kTestSendIdleMs, 0};
        ks740::Library::instance().listWaitMs = kTransferListWaitMs;
        ::setenv("KS740_PORT", "0", 1);
        ASSERT_EQ(kv_startserver(nullptr, 0, 0), 1);
        m_port = ks740::Library::instance().serverPort();
        char pattern[] = "/tmp/ks740-transfer-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_workDir = pattern;
        ASSERT_EQ(kv_setWorkDir(m_workDir.c_str()), 1);
    }

    void TearDown() override
    {
        LinkFixture::TearDown();
        std::error_code ignored;
        std::filesystem::remove_all(m_workDir, ignored);
    }

    virtual int silenceMs() const { return kTransferSilenceMs; }

    std::filesystem::path temp(const std::string &name) const
    {
        return std::filesystem::path(m_workDir) / "Temp" / name;
    }

    std::filesystem::path writeFile(const std::string &name, const std::vector<std::uint8_t> &bytes) const
    {
        const auto path = std::filesystem::path(m_workDir) / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    static std::vector<std::uint8_t> readFile(const std::filesystem::path &path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Sends the marker and returns every packet the terminal received before it.
    static std::vector<testpeer::Packet> packetsBeforeMarker(testpeer::TestPeer &peer, int terminalId)
    {
        EXPECT_GT(kv_reqconfigwifi(terminalId), 0);
        std::vector<testpeer::Packet> packets;
        for (;;) {
            auto packet = peer.receive(5000);
            if (!packet) {
                ADD_FAILURE() << "the marker packet never arrived";
                return packets;
            }
            if (packet->command == kMarkerCommand)
                return packets;
            packets.push_back(std::move(*packet));
        }
    }

    std::string m_workDir;
};

inline std::vector<std::uint8_t> bytesOf(const std::string &text) { return {text.begin(), text.end()}; }

inline std::vector<std::uint8_t> descriptor(const std::string &name)
{
    std::vector<std::uint8_t> bytes(128, 0);
    std::copy(name.begin(), name.end(), bytes.begin());
    return bytes;
}

// A command 98 answer: name, availability, body.
inline std::vector<std::uint8_t> fileAnswer(const std::string &name, const std::vector<std::uint8_t> &body,
                                            std::uint32_t available = 1)
{
    std::vector<std::uint8_t> payload = descriptor(name);
    const auto word = testpeer::le32(available);
    payload.insert(payload.end(), word.begin(), word.end());
    payload.insert(payload.end(), body.begin(), body.end());
    return payload;
}
