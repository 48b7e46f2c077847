#pragma once
// The library-wide state behind the C exports: the registry, the key stack, the event signal,
// the work folder and the running server. One instance per process.
#include "BackgroundSends.h"
#include "EventSignal.h"
#include "KeyStack.h"
#include "Protocol.h"
#include "Server.h"
#include "TTermList.h"
#include "net/RoomWatcher.h"

#include <atomic>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace ks740 {

class Library
{
public:
    static Library &instance();

    TTermList registry;
    EventSignal events;
    KeyStack keys{&events};

    // Intervals of the next server started; tests shorten them before kv_startserver.
    ServerTimings timings;
    // How long a playlist request waits for the terminal's file; tests shorten it.
    std::atomic<int> listWaitMs{kListWaitMs};
    // Where each scanning poll starts its next walk: just after the terminal it last served, so a
    // terminal with a steady stream of events never keeps the others waiting (round robin).
    struct ScanCursor
    {
        std::atomic<int> next{kMinTerminalId};
        // Runs registry.scanFrom from the cursor and moves the cursor past the id served.
        template <typename Visit>
        int scan(const TTermList &terminals, Visit visit)
        {
            const int id = terminals.scanFrom(next.load(std::memory_order_relaxed), visit);
            if (id > 0)
                next.store(id == kMaxTerminalId ? kMinTerminalId : id + 1, std::memory_order_relaxed);
            return id;
        }
        void reset() { next.store(kMinTerminalId, std::memory_order_relaxed); }
    };
    ScanCursor barcodeScan, cardScan, configScan, replyScan;

    // Terminals waiting for room in their send buffers (kv_watchroom / kv_nextroom).
    net::RoomWatcher roomWatcher;

    // Sender threads of kv_sendfileStatus; stopServer waits for them.
    BackgroundSends backgroundSends;

    std::string workDir() const;
    // Sets the work folder and makes its Temp subfolder (which may already exist).
    void setWorkDir(const std::string &path);
    void removeTempIfEmpty() const;
    // WorkDir/Temp/name: the folder of every local file the library reads and writes.
    std::filesystem::path tempPath(const std::string &name) const;

    // Starts the server on KS740_PORT (when set) or the protocol's port. False with a reason.
    bool startServer(std::string *error);
    void stopServer();
    // 0 when no server runs.
    std::uint16_t serverPort() const;

    // Last text of each id's address: the pointer kv_ipfromid hands out stays valid for the
    // life of the process, even after the terminal is gone.
    const char *ipTextSlot(int terminalId, const char *current);

private:
    Library() = default;

    mutable std::mutex m_mutex;
    std::string m_workDir;
    std::unique_ptr<Server> m_server;
    char m_ipTexts[kMaxTerminalId + 1][kIpTextSize] = {};
};

// Looks the terminal up and runs body on it; failure result when the id names no terminal.
template <typename Result, typename Body>
Result withTerminal(int terminalId, Result failure, Body body)
{
    const TTermList::Ref terminal = Library::instance().registry.getById(terminalId);
    if (!terminal)
        return failure;
    return body(*terminal);
}

} // namespace ks740
