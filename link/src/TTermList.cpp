/*
 * Keeps the connected terminals in two views under one mutex: m_order in registration order and
 * m_byId indexed by id, and unlinkAt keeps the two in step. add hands out an id and a fresh
 * connection number, and lookups return shared references. Each removal path drops a terminal from
 * both views before it is disconnected or handed back. Thread-local state binds a thread's lookups
 * to one connection, so getById can refuse an id that has passed to another terminal.
 */
#include "TTermList.h"

#include <limits>

namespace ks740 {

namespace {
// Per-thread state: the connection getById is bound to (0 means unbound), how many lookups that
// binding refused, and the connection of the last polled event.
thread_local int t_boundConnection = 0;
thread_local int t_refusedLookups = 0;
thread_local int t_polledConnection = 0;
} // namespace

int TTermList::bindThread(int connection)
{
    // The old count is read before the reset, so the caller learns what the binding being replaced
    // refused.
    const int refused = t_refusedLookups;
    t_boundConnection = connection;
    t_refusedLookups = 0;
    return refused;
}

int TTermList::polledConnection() { return t_polledConnection; }

void TTermList::setPolledConnection(int connection) { t_polledConnection = connection; }

int TTermList::add(const Ref &terminal)
{
    // Held outside the locked block, so the disconnect and any last release of the evicted
    // terminal happen after unlocking.
    Ref evicted; // disconnected and released after the lock
    int given = -1;
    {
        const std::lock_guard lock(m_mutex);
        // A free id is sought only while fewer than kMaxNodes terminals are registered. Example:
        // with ids 1 and 2 taken and 3 free, the scan gives 3.
        if (static_cast<int>(m_order.size()) < kMaxNodes) {
            for (int id = kMinTerminalId; id <= kMaxTerminalId && given < 0; ++id) {
                if (!m_byId[static_cast<std::size_t>(id)])
                    given = id;
            }
        }
        // Walks from the front of m_order, so the oldest silent terminal loses its id, and the id
        // goes straight to the newcomer.
        if (given < 0) {
            for (std::size_t i = 0; i < m_order.size(); ++i) {
                if (!m_order[i].terminal->spokeSinceIdentified.load()) {
                    given = m_order[i].id;
                    evicted = m_order[i].terminal;
                    unlinkAt(i);
                    break;
                }
            }
        }
        if (given < 0)
            return -1;
        // Positive and never 0; wrapping after 2^31 connections is far beyond any send's lifetime.
        m_lastConnection = m_lastConnection == std::numeric_limits<int>::max() ? 1 : m_lastConnection + 1;
        // The number is set before the terminal appears in m_byId, under the lock getById takes,
        // so no bound lookup sees it without its number.
        terminal->setConnection(m_lastConnection);
        m_byId[static_cast<std::size_t>(given)] = terminal;
        m_order.push_back({given, terminal});
    }
    if (evicted)
        evicted->disconnect();
    return given;
}

TTermList::Ref TTermList::getById(int id) const
{
    if (id < kMinTerminalId || id > kMaxTerminalId)
        return nullptr;
    const std::lock_guard lock(m_mutex);
    const Ref &terminal = m_byId[static_cast<std::size_t>(id)];
    // A bound thread is refused both an empty slot and one held by another connection, and each
    // refusal is counted. An unbound thread gets the slot as it is, possibly null.
    if (t_boundConnection != 0 && (!terminal || terminal->connection() != t_boundConnection)) {
        ++t_refusedLookups;
        return nullptr;
    }
    return terminal;
}

int TTermList::connectionOf(int id) const
{
    if (id < kMinTerminalId || id > kMaxTerminalId)
        return 0;
    const std::lock_guard lock(m_mutex);
    const Ref &terminal = m_byId[static_cast<std::size_t>(id)];
    return terminal ? terminal->connection() : 0;
}

int TTermList::idOf(const TTerminal *terminal) const
{
    const std::lock_guard lock(m_mutex);
    for (const Entry &entry : m_order)
        if (entry.terminal.get() == terminal)
            return entry.id;
    return -1;
}

// The caller holds m_mutex and passes a valid index. Both views change together.
void TTermList::unlinkAt(std::size_t index)
{
    m_byId[static_cast<std::size_t>(m_order[index].id)].reset();
    m_order.erase(m_order.begin() + static_cast<long>(index));
}

bool TTermList::remove(const TTerminal *terminal)
{
    // Declared before the guard, so the guard unlocks first and the last reference, whose
    // destructor closes the socket, is dropped after unlocking.
    Ref keep; // the last reference may go only after the lock is released
    const std::lock_guard lock(m_mutex);
    for (std::size_t i = 0; i < m_order.size(); ++i) {
        if (m_order[i].terminal.get() == terminal) {
            keep = m_order[i].terminal;
            unlinkAt(i);
            keep->disconnect();
            return true;
        }
    }
    return false;
}

bool TTermList::removeById(int id)
{
    // Binding applies through getById. remove then matches the pointer, so it fails if the
    // terminal left in between.
    const Ref terminal = getById(id);
    return terminal && remove(terminal.get());
}

std::vector<TTermList::Ref> TTermList::clear()
{
    const std::lock_guard lock(m_mutex);
    // References are moved out without being disconnected, so their last release happens in the
    // caller, outside the lock.
    std::vector<Ref> all;
    all.reserve(m_order.size());
    for (Entry &entry : m_order)
        all.push_back(std::move(entry.terminal));
    m_order.clear();
    m_byId.fill(nullptr);
    return all;
}

int TTermList::count() const
{
    const std::lock_guard lock(m_mutex);
    return static_cast<int>(m_order.size());
}

std::vector<TTermList::Entry> TTermList::purgeAndList()
{
    std::vector<Ref> purged;
    std::vector<Entry> listed;
    {
        const std::lock_guard lock(m_mutex);
        // i advances only for kept entries, because unlinkAt shifts the next entry into position
        // i.
        for (std::size_t i = 0; i < m_order.size();) {
            if (m_order[i].terminal->modelNumber() == 0) {
                purged.push_back(m_order[i].terminal);
                unlinkAt(i);
            } else {
                listed.push_back(m_order[i]);
                ++i;
            }
        }
    }
    // Disconnects after unlocking. The purged references are released on return.
    for (const Ref &terminal : purged)
        terminal->disconnect();
    return listed;
}

} // namespace ks740
