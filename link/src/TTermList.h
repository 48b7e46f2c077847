#pragma once
// The registry of connected terminals: registration order for the connected-terminal tables,
// and an index by TerminalId (1..254, the lowest free id is given to each new terminal).
//
// Lookups hand out shared references, so a terminal that disconnects while an export is using it
// stays alive until that export returns. Threads: Add from the listener, removal from connection
// threads and the table purge, lookups from every host thread.
#include "Protocol.h"
#include "TTerminal.h"

#include <array>
#include <memory>
#include <mutex>
#include <vector>

namespace ks740 {

class TTermList
{
public:
    using Ref = std::shared_ptr<TTerminal>;

    // The lowest free id. When every id is taken, the oldest terminal that has sent nothing since
    // its identification is disconnected and its id given; -1 when there is none (the caller keeps
    // the terminal).
    // Also gives the terminal its connection number.
    int add(const Ref &terminal);
    // While the calling thread is bound to a connection (bindThread), an id held by any other
    // connection names no terminal: the check and the hand-over of an id to a newcomer take the same
    // lock, so a send made for a departed terminal never reaches the one that took its id.
    Ref getById(int id) const;
    // The connection number of whoever holds the id now, 0 when it is free; binding does not apply.
    int connectionOf(int id) const;

    // Binds the calling thread's lookups to one connection (0: unbound). Returns how many lookups
    // the previous binding refused.
    static int bindThread(int connection);
    // The connection of the terminal whose event the calling thread's last poll took (0: none).
    static int polledConnection();
    static void setPolledConnection(int connection);
    int idOf(const TTerminal *terminal) const;
    // Removes this very terminal (not whatever now holds its id or socket number).
    bool remove(const TTerminal *terminal);
    bool removeById(int id);
    // Empties the registry and returns what it held.
    std::vector<Ref> clear();
    int count() const;

    // Visits every registered terminal once, in id order from `first` (wrapping past the highest
    // id to the lowest), skipping free ids, while the registry is locked; stops when visit returns
    // true. Returns the id it stopped at, 0 when no visit did.
    template <typename Visit>
    int scanFrom(int first, Visit visit) const
    {
        if (first < kMinTerminalId || first > kMaxTerminalId)
            first = kMinTerminalId;
        const std::lock_guard lock(m_mutex);
        for (int step = 0, id = first; step < kMaxTerminalId;
             ++step, id = id == kMaxTerminalId ? kMinTerminalId : id + 1) {
            const Ref &terminal = m_byId[static_cast<std::size_t>(id)];
            if (terminal && visit(id, *terminal))
                return id;
        }
        return 0;
    }

    struct Entry
    {
        int id;
        Ref terminal;
    };
    // The connected-terminal table walk: removes every terminal that has not identified itself
    // (closing its connection) and returns the others in registration order.
    std::vector<Entry> purgeAndList();

private:
    void unlinkAt(std::size_t index);

    mutable std::mutex m_mutex;
    std::vector<Entry> m_order; // registration order
    std::array<Ref, kMaxTerminalId + 1> m_byId;
    int m_lastConnection = 0;
};

} // namespace ks740
