/*
 * Holds the process-wide singleton, created on first use by instance(), along with its
 * mutex-guarded work folder, server and address-text slots. startServer builds a Server from the
 * shared registry, key stack, events and timings, keeps it only if it starts, and then rewinds the
 * scan cursors. stopServer takes the server out under the lock, stops it outside the lock, clears
 * the registry and room watcher, and waits for background sends.
 */
#include "Library.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace ks740 {

namespace {
constexpr const char *kPortVariable = "KS740_PORT";

std::uint16_t configuredPort()
{
    const char *text = std::getenv(kPortVariable);
    if (text == nullptr || *text == '\0')
        return kDefaultPort;
    char *end = nullptr;
    // The whole text must be decimal digits within 0..65535. For example, "8080" gives 8080, while
    // "80x" or "70000" falls back to kDefaultPort.
    const long port = std::strtol(text, &end, 10);
    if (*end != '\0' || port < 0 || port > 65535)
        return kDefaultPort;
    return static_cast<std::uint16_t>(port);
}
} // namespace

Library &Library::instance()
{
    static Library library;
    return library;
}

std::string Library::workDir() const
{
    const std::lock_guard lock(m_mutex);
    return m_workDir;
}

void Library::setWorkDir(const std::string &path)
{
    {
        const std::lock_guard lock(m_mutex);
        m_workDir = path;
    }
    std::error_code ignored;
    // Errors are ignored, so a Temp folder that already exists or cannot be made still leaves the
    // new path set.
    std::filesystem::create_directories(std::filesystem::path(path) / files::TempFolder, ignored);
}

void Library::removeTempIfEmpty() const
{
    std::error_code ignored;
    const std::filesystem::path temp = std::filesystem::path(workDir()) / files::TempFolder;
    if (std::filesystem::is_directory(temp, ignored) && std::filesystem::is_empty(temp, ignored))
        std::filesystem::remove(temp, ignored);
}

std::filesystem::path Library::tempPath(const std::string &name) const
{
    return std::filesystem::path(workDir()) / files::TempFolder / name;
}

bool Library::startServer(std::string *error)
{
    const std::lock_guard lock(m_mutex);
    if (m_server) {
        if (error)
            *error = "the server is already listening on port " + std::to_string(m_server->port());
        return false;
    }
    auto server = std::make_unique<Server>(registry, keys, events, timings, m_workDir);
    if (!server->start(configuredPort(), error))
        return false;
    m_server = std::move(server);
    for (ScanCursor *cursor : {&barcodeScan, &cardScan, &configScan, &replyScan})
        cursor->reset();
    return true;
}

void Library::stopServer()
{
    // The server is moved out under the lock and stopped after the lock is released, so other
    // calls on m_mutex do not wait for the stop.
    std::unique_ptr<Server> server;
    {
        const std::lock_guard lock(m_mutex);
        server = std::move(m_server);
    }
    if (server)
        server->stop();
    registry.clear();
    roomWatcher.clear();
    // Background senders hold their terminal; with every connection closed their sends fail fast.
    backgroundSends.waitAll();
}

std::uint16_t Library::serverPort() const
{
    const std::lock_guard lock(m_mutex);
    return m_server ? m_server->port() : 0;
}

const char *Library::ipTextSlot(int terminalId, const char *current)
{
    const std::lock_guard lock(m_mutex);
    char *slot = m_ipTexts[terminalId];
    // The slot is rewritten only when the text differs. At most kIpTextSize - 1 bytes are copied,
    // so the zero-initialised last byte still ends the string.
    if (std::strncmp(slot, current, kIpTextSize) != 0)
        std::strncpy(slot, current, kIpTextSize - 1);
    return slot;
}

} // namespace ks740
