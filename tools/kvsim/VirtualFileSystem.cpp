/*
 * Stores a terminal's files in a map keyed by the normalised name, keeping the name as last given
 * for listing. Each method locks one mutex for the whole operation.
 */
#include "VirtualFileSystem.h"

#include <cctype>

namespace kvsim {

std::string VirtualFileSystem::normalise(const std::string &name)
{
    std::string out;
    out.reserve(name.size());
    for (char c : name)
        out.push_back(c == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    // After lowercasing, a drive prefix such as "c:" is dropped.
    if (out.size() >= 2 && out[1] == ':')
        out.erase(0, 2);
    // Leading slashes are stripped, so "/apps/x" and "apps/x" share a key.
    while (!out.empty() && out.front() == '/')
        out.erase(0, 1);
    return out;
}

void VirtualFileSystem::put(const std::string &name, Bytes data)
{
    std::lock_guard lock(m_mutex);
    // Replaces any file with the same key, and the listed name becomes this spelling.
    m_files[normalise(name)] = Entry{name, std::move(data)};
}

std::optional<Bytes> VirtualFileSystem::get(const std::string &name) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_files.find(normalise(name));
    if (it == m_files.end())
        return std::nullopt;
    return it->second.data;
}

bool VirtualFileSystem::remove(const std::string &name)
{
    std::lock_guard lock(m_mutex);
    return m_files.erase(normalise(name)) > 0;
}

int VirtualFileSystem::removeUnder(const std::string &prefix)
{
    std::lock_guard lock(m_mutex);
    const std::string key = normalise(prefix);
    int removed = 0;
    for (auto it = m_files.begin(); it != m_files.end();) {
        // This is a plain string prefix, so "apps" also matches "appsold/x".
        if (it->first.compare(0, key.size(), key) == 0) {
            it = m_files.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    return removed;
}

std::vector<std::string> VirtualFileSystem::names() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    // Names come in key order but keep their given spelling.
    for (const auto &[key, entry] : m_files)
        out.push_back(entry.name);
    return out;
}

} // namespace kvsim
