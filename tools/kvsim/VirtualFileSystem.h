#pragma once
// A terminal's files: what the host sent with command 99, what it may ask for with command 97,
// and lists preset by a test or a script. Names match without regard to case or slash direction.
// Any thread may call any method.
#include "ByteOrder.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kvsim {

class VirtualFileSystem
{
public:
    void put(const std::string &name, Bytes data);
    std::optional<Bytes> get(const std::string &name) const;
    bool remove(const std::string &name);
    // Removes every file whose name starts with prefix; returns how many.
    int removeUnder(const std::string &prefix);
    std::vector<std::string> names() const;

    // "C:\APPS\preimg.cfg" and "/apps/PREIMG.CFG" name the same file.
    static std::string normalise(const std::string &name);

private:
    struct Entry
    {
        std::string name;
        Bytes data;
    };
    mutable std::mutex m_mutex;
    std::map<std::string, Entry> m_files;
};

} // namespace kvsim
