/*
 * Caches converted pictures in sixteen shards chosen by path, each holding a hash map from Key to
 * Entry and a recency list whose front is the most recent use. get stats the file and looks the
 * key up under the shard's lock. On a miss it converts outside any lock, then inserts the result,
 * drops older versions of the same path and screen, and trims. A global counter stamps each use so
 * that trim can compare shards, and m_bytes tracks the palette and pixel bytes of all kept
 * entries.
 */
#include "content/PictureCache.h"

#include <QFile>
#include <QHash>

#include <filesystem>
#include <system_error>

PictureCache::PictureCache(qint64 maxBytes) : m_maxBytes(maxBytes) {}

std::size_t PictureCache::KeyHash::operator()(const Key &key) const
{
    // Every Key field enters the hash, so a new size, modification time or screen size is a
    // different key.
    return static_cast<std::size_t>(qHashMulti(0, key.path, key.size, key.modifiedNs, key.width, key.height));
}

PictureCache::Shard &PictureCache::shardOf(const QString &path) { return m_shards[qHash(path) % kShards]; }

std::shared_ptr<const PictureCache::Picture> PictureCache::get(const QString &path, QSize screen,
                                                               const Convert &convert)
{
    // Size and modification time from one stat: a file replaced under the same name is another key.
    std::error_code error;
    const std::filesystem::path file(QFile::encodeName(path).toStdString());
    const auto status = std::filesystem::status(file, error);
    if (error || !std::filesystem::is_regular_file(status))
        return nullptr;
    const auto size = std::filesystem::file_size(file, error);
    const auto modified = std::filesystem::last_write_time(file, error);
    if (error)
        return nullptr;
    const Key key{
        path, static_cast<qint64>(size),
        static_cast<qint64>(std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count()),
        screen.width(), screen.height()};
    Shard &shard = shardOf(path);
    {
        const std::lock_guard lock(shard.mutex);
        auto found = shard.entries.find(key);
        if (found != shard.entries.end()) {
            // splice moves the node to the front without invalidating the iterator stored in the
            // entry.
            shard.recency.splice(shard.recency.begin(), shard.recency, found->second.place);
            // fetch_add returns the old value, so stamps start at 1 and grow with each use across
            // all shards.
            found->second.lastUse = m_clock.fetch_add(1, std::memory_order_relaxed) + 1;
            m_hits.fetch_add(1, std::memory_order_relaxed);
            return found->second.picture;
        }
    }
    // Counted before converting, so a failed conversion also counts as a miss.
    m_misses.fetch_add(1, std::memory_order_relaxed);
    auto picture = std::make_shared<Picture>();
    if (!convert(path, screen, picture.get()))
        return nullptr;
    if (picture->bytes() > maxBytes())
        return picture; // larger than the whole cache: sent, not kept
    {
        const std::lock_guard lock(shard.mutex);
        // When two workers miss on the same key, the second to lock returns the entry already
        // stored, and its own conversion is discarded.
        auto [found, isNew] = shard.entries.try_emplace(key);
        if (!isNew)
            return found->second.picture; // another worker converted it meanwhile
        // An older version of the file for this screen is never asked for again.
        for (auto other = shard.recency.begin(); other != shard.recency.end();) {
            if (other->path == key.path && other->width == key.width && other->height == key.height
                && !(*other == key)) {
                m_bytes.fetch_sub(shard.entries.at(*other).picture->bytes(), std::memory_order_relaxed);
                shard.entries.erase(*other);
                other = shard.recency.erase(other);
            } else {
                ++other;
            }
        }
        shard.recency.push_front(key);
        found->second = Shard::Entry{picture, shard.recency.begin(),
                                     m_clock.fetch_add(1, std::memory_order_relaxed) + 1};
        m_bytes.fetch_add(picture->bytes(), std::memory_order_relaxed);
    }
    trim();
    return picture;
}

bool PictureCache::evictOldest(Shard &shard)
{
    const std::lock_guard lock(shard.mutex);
    if (shard.recency.empty())
        return false;
    auto found = shard.entries.find(shard.recency.back());
    m_bytes.fetch_sub(found->second.picture->bytes(), std::memory_order_relaxed);
    shard.entries.erase(found);
    shard.recency.pop_back();
    return true;
}

void PictureCache::trim()
{
    while (m_bytes.load(std::memory_order_relaxed) > maxBytes()) {
        // The shard whose oldest entry was used longest ago; one shard locked at a time.
        Shard *oldest = nullptr;
        std::uint64_t oldestUse = 0;
        for (Shard &shard : m_shards) {
            const std::lock_guard lock(shard.mutex);
            if (shard.recency.empty())
                continue;
            const std::uint64_t use = shard.entries.at(shard.recency.back()).lastUse;
            // The smallest stamp wins; stamps come from one fetch_add counter, so no two are
            // equal.
            if (!oldest || use < oldestUse) {
                oldest = &shard;
                oldestUse = use;
            }
        }
        // Stops when every shard is empty, or when the chosen shard was emptied before it could be
        // locked again.
        if (!oldest || !evictOldest(*oldest))
            return;
    }
}

void PictureCache::clear()
{
    for (Shard &shard : m_shards)
        while (evictOldest(shard)) {}
}

void PictureCache::setMaxBytes(qint64 maxBytes)
{
    // A negative bound is stored as 0, which makes trim evict every entry, and get then returns
    // any picture with bytes uncached.
    m_maxBytes.store(maxBytes < 0 ? 0 : maxBytes, std::memory_order_relaxed);
    trim();
}
