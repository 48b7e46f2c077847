/*
 * Keeps key presses as word pairs under one mutex. push appends the terminal id, then the key
 * code, and records the connection at the pair's index. pop takes the newest pair back in reverse
 * order.
 */
#include "KeyStack.h"

#include "EventSignal.h"

namespace ks740 {

void KeyStack::clear()
{
    const std::lock_guard lock(m_mutex);
    m_words.fill(0);
    m_count = 0;
}

bool KeyStack::push(int terminalId, std::uint8_t keyCode, int connection)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_count + 2 > kKeyStackWords)
            return false;
        // The pair index is m_count / 2 before the two increments. pop recomputes it after its two
        // decrements and so reads the same slot.
        m_connections[static_cast<std::size_t>(m_count / 2)] = connection;
        m_words[static_cast<std::size_t>(m_count++)] = static_cast<std::uint32_t>(terminalId);
        m_words[static_cast<std::size_t>(m_count++)] = keyCode;
    }
    if (m_events)
        m_events->raise();
    return true;
}

bool KeyStack::pop(int *terminalId, std::uint8_t *keyCode, int *connection)
{
    const std::lock_guard lock(m_mutex);
    if (m_count < 2)
        return false;
    *keyCode = static_cast<std::uint8_t>(m_words[static_cast<std::size_t>(--m_count)]);
    *terminalId = static_cast<int>(m_words[static_cast<std::size_t>(--m_count)]);
    if (connection)
        *connection = m_connections[static_cast<std::size_t>(m_count / 2)];
    return true;
}

} // namespace ks740
