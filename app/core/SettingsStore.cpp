/*
 * Keeps the current Settings as a shared immutable snapshot, swapped under a mutex.
 */
#include "core/SettingsStore.h"

SettingsStore::SettingsStore() : m_current(std::make_shared<const Settings>()) {}

void SettingsStore::publish(const Settings &settings)
{
    // The copy is made before locking, so the lock covers only the pointer swap.
    auto snapshot = std::make_shared<const Settings>(settings);
    const std::lock_guard lock(m_mutex);
    m_current = std::move(snapshot);
}

std::shared_ptr<const Settings> SettingsStore::current() const
{
    const std::lock_guard lock(m_mutex);
    return m_current;
}
