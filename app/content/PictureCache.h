#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

// Pictures converted for a terminal's screen (palette and pixel bytes), so an answer does not
// decode, fit and reduce the same file again for every scan. An entry is keyed by the file (path,
// size, modification time) and the conversion's inputs (the screen size): a replaced file is
// converted anew on its next use. Memory is bounded: the least recently used entries go first.
//
// Any thread. The entries are spread over shards, each with its own lock held only for a lookup or
// an insert, so answer workers never wait on one lock for all pictures; a conversion runs outside
// every lock. Only an eviction looks at every shard (one at a time) for the oldest use.
class PictureCache
{
public:
    struct Picture
    {
        QByteArray palette; // 768 bytes
        QByteArray pixels;  // one index a pixel
        qint64 bytes() const { return palette.size() + pixels.size(); }
    };
    // Converts a file for a screen; false when the file cannot be read or decoded.
    using Convert = std::function<bool(const QString &path, QSize screen, Picture *picture)>;

    static constexpr qint64 kDefaultMaxBytes = 64LL * 1024 * 1024; // a shop's picture folder, both models

    explicit PictureCache(qint64 maxBytes = kDefaultMaxBytes);

    // The file converted for that screen: the cached bytes while the file is unchanged, else
    // converted now (and kept). Null when the file is missing or cannot be converted.
    std::shared_ptr<const Picture> get(const QString &path, QSize screen, const Convert &convert);
    // Drops every entry (SIGHUP: the pictures may have been replaced in bulk).
    void clear();
    // A new bound; entries beyond it go at once.
    void setMaxBytes(qint64 maxBytes);
    qint64 maxBytes() const { return m_maxBytes.load(std::memory_order_relaxed); }

    std::uint64_t hits() const { return m_hits.load(std::memory_order_relaxed); }
    // Conversions run: a second answer with the same picture adds none.
    std::uint64_t misses() const { return m_misses.load(std::memory_order_relaxed); }
    qint64 bytes() const { return m_bytes.load(std::memory_order_relaxed); }

private:
    struct Key
    {
        QString path;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        int width = 0;
        int height = 0;
        bool operator==(const Key &) const = default;
    };
    struct KeyHash
    {
        std::size_t operator()(const Key &key) const;
    };
    struct Shard
    {
        std::mutex mutex;
        std::list<Key> recency; // most recent first
        struct Entry
        {
            std::shared_ptr<const Picture> picture;
            std::list<Key>::iterator place;
            std::uint64_t lastUse = 0;
        };
        std::unordered_map<Key, Entry, KeyHash> entries;
    };
    static constexpr std::size_t kShards = 16;

    // By path: every version of a file is in one shard, so a new one replaces the old at once.
    Shard &shardOf(const QString &path);
    // Evicts the least recently used entries of all shards until the bound holds.
    void trim();
    // Removes the shard's least recently used entry; false when the shard is empty.
    bool evictOldest(Shard &shard);

    std::array<Shard, kShards> m_shards;
    std::atomic<qint64> m_maxBytes;
    std::atomic<qint64> m_bytes{0};
    std::atomic<std::uint64_t> m_hits{0};
    std::atomic<std::uint64_t> m_misses{0};
    std::atomic<std::uint64_t> m_clock{0}; // orders uses across shards
};
