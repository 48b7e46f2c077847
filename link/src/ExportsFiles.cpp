// File and list exports: sending files, background sends, file requests and the local list files.
#include "ks740.h"

#include "CommandSender.h"
#include "ExportGuard.h"
#include "FileTransfer.h"
#include "Library.h"
#include "MediaLists.h"
#include "Protocol.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

using namespace ks740;

namespace {

// Payload of the reload packet sent after a list file is delivered. It is copied byte for byte
// into a 4-byte buffer, so its in-memory byte order is what goes on the wire.
constexpr std::uint32_t kReloadAdvertising = 0;

// kv_sendfile on a terminal already looked up. descriptor: the caller's writable buffer, or null
// when the name is the library's own.
int sendFile(TTerminal &terminal, int terminalId, const char *localPath, Descriptor &descriptor)
{
    // The whole local file is read into memory before anything is sent. A null path or a failed
    // read returns 0 without touching the terminal. Otherwise the name-rule sender's result is
    // passed through, and that sender may rewrite descriptor.
    std::vector<std::uint8_t> data;
    if (!localPath || !FileTransfer::readWholeFile(localPath, &data))
        return 0;
    return FileTransfer::sendWithNameRules(terminal, terminalId, descriptor, data.data(), data.size());
}

// Writes a rewritten descriptor back into the caller's 128-byte buffer.
void giveBack(char *callerDescriptor, const Descriptor &descriptor)
{
    // Copies only when the first descriptor.size() bytes differ from the caller's buffer. The text
    // up to its NUL is copied, plus the terminator, so an unchanged name leaves the caller's
    // buffer untouched.
    if (callerDescriptor && std::strncmp(callerDescriptor, descriptor.data(), descriptor.size()) != 0)
        std::memcpy(callerDescriptor, descriptor.data(), strnlen(descriptor.data(), descriptor.size()) + 1);
}

// Returns 0 for an unknown terminal, which is the withTerminal default. A sensor list sent to any
// model other than KV760M also returns 0, and nothing is sent.
int sendListFile(int terminalId, const char *localPath, bool sensorList)
{
    return withTerminal(terminalId, 0, [&](TTerminal &terminal) {
        if (sensorList && terminal.modelNumber() != kModelKV760M)
            return 0;
        // The sensor list always goes to its own remote name. Otherwise a KV740 gets the advert
        // list name and every other model gets the playlist name.
        const char *remote = sensorList           ? files::SensorListRemote
                             : terminal.isKV740() ? files::AdvertListRemote740
                                                  : files::PlaylistRemote;
        Descriptor descriptor = FileTransfer::descriptorOf(remote);
        const int result = sendFile(terminal, terminalId, localPath, descriptor);
        // The reload command goes out only after a positive send result. A failed or refused
        // transfer therefore never makes the terminal reload.
        if (result > 0) {
            std::uint8_t value[4] = {};
            std::memcpy(value, &kReloadAdvertising, sizeof value);
            terminal.sendPacket(out::ReloadAdvertising, value, sizeof value);
        }
        return result;
    });
}

// Requests a playlist and waits for the connection thread to write it. The local copy is removed
// before the request goes out, so an answer that beats us to the file is never deleted.
int fetchList(int terminalId, char *lines, int maximum, int *count, const char *remote, const char *local)
{
    // Both output pointers are required; lines is only read through MediaLists::readList.
    if (!lines || !count)
        return 0;
    return withTerminal(terminalId, 0, [&](TTerminal &terminal) {
        // KV740 terminals are never asked for a list. They return 0 and leave count as it was.
        if (terminal.isKV740())
            return 0;
        *count = 0;
        Library &library = Library::instance();
        const auto path = library.tempPath(local);
        std::error_code ignored;
        // The error is dropped because a missing file is the normal case here.
        std::filesystem::remove(path, ignored);
        // A request that fails or is refused returns 0 before any waiting. count has already been
        // zeroed at this point.
        if (FileTransfer::request(terminal, FileTransfer::descriptorOf(remote)) <= 0)
            return 0;
        // The wait limit is read once per call. A change to listWaitMs therefore affects only
        // later fetches.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(library.listWaitMs.load());
        for (;;) {
            // The file is read before the deadline is checked, so at least one read always
            // happens. Any result that tests true ends the wait with 1.
            if (const auto stored = MediaLists::readList(path, lines, maximum)) {
                *count = *stored;
                return 1;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return 0;
            // The loop polls the file every kListPollMs until it can be read or the deadline
            // passes.
            std::this_thread::sleep_for(std::chrono::milliseconds(kListPollMs));
        }
    });
}

} // namespace

extern "C" {

KS740_API int kv_sendfile(int terminalId, const char *localPath, char *descriptor)
{
    // The descriptor buffer is both the remote name and the place a rewritten name is returned, so
    // it is required. A null localPath is rejected later by sendFile with 0.
    if (!descriptor)
        return 0;
    return guarded(0, [&] {
        return withTerminal(terminalId, 0, [&](TTerminal &terminal) {
            Descriptor name = FileTransfer::descriptorOf(descriptor);
            const int result = sendFile(terminal, terminalId, localPath, name);
            // If the name rules changed the name, the caller's buffer receives the new one. This
            // happens even when the send returned 0 or less.
            giveBack(descriptor, name);
            return result;
        });
    });
}

KS740_API int EnviaArquivo(int terminalId, const char *localPath, char *descriptor)
{
    return kv_sendfile(terminalId, localPath, descriptor);
}

KS740_API int kv_sendfileptr(int terminalId, char *descriptor, const unsigned char *data, int size)
{
    // A negative size is rejected. A null data pointer is accepted only with size 0, which sends
    // an empty file.
    if (!descriptor || size < 0 || (!data && size > 0))
        return 0;
    return guarded(0, [&] {
        return withTerminal(terminalId, 0, [&](TTerminal &terminal) {
            Descriptor name = FileTransfer::descriptorOf(descriptor);
            // The bytes go straight from the caller's memory, with no file read and no copy made
            // here.
            const int result = FileTransfer::sendWithNameRules(terminal, terminalId, name, data,
                                                               static_cast<std::size_t>(size));
            giveBack(descriptor, name);
            return result;
        });
    });
}

KS740_API int kv_sendfileStatus(int terminalId, const char *localPath, const char *descriptor, int *progress)
{
    // Every failure of this call is reported as -1, unlike the synchronous sends, which use 0.
    if (!localPath || !descriptor)
        return -1;
    return guarded(-1, [&] {
        const TTermList::Ref terminal = Library::instance().registry.getById(terminalId);
        // exchange sets the running flag and returns its old value in one step. Of two callers
        // racing on the same terminal, only one starts a job; the other gets -1.
        if (!terminal || terminal->backgroundSendRunning.exchange(true))
            return -1;
        // A result of 2 is stored before the thread starts, so kv_sendfileResult reports 2 from
        // this point on.
        terminal->backgroundSendResult.store(2);
        // The job owns copies of its arguments and a reference to the terminal, so neither the
        // caller's buffers nor a disconnect can pull anything from under it.
        auto job = [terminal, path = std::string(localPath), name = FileTransfer::descriptorOf(descriptor), progress] {
            FileTransfer::sendInBackground(*terminal, path, name, progress);
            terminal->backgroundSendRunning.store(false);
        };
        char threadName[16];
        // The name is cut to 15 characters plus NUL. "ks740-send" uses 10 of them, so ids up to
        // five digits fit whole.
        std::snprintf(threadName, sizeof threadName, "ks740-send%d", terminalId);
        // If the thread cannot start, the running flag is cleared so a later call can try again,
        // and the result reads -1.
        if (!Library::instance().backgroundSends.start(std::move(job), threadName)) {
            terminal->backgroundSendResult.store(-1);
            terminal->backgroundSendRunning.store(false);
            return -1;
        }
        return 1;
    });
}

KS740_API int kv_sendfileResult(int terminalId)
{
    return guarded(-1, [&] {
        const TTermList::Ref terminal = Library::instance().registry.getById(terminalId);
        // This reads the stored value without waiting. An unknown terminal gives -1.
        return terminal ? terminal->backgroundSendResult.load() : -1;
    });
}

KS740_API int kv_sendmediaconf(int terminalId, const char *localPath)
{
    return guarded(0, [&] { return sendListFile(terminalId, localPath, false); });
}

KS740_API int kv_sendpresencesensorconf(int terminalId, const char *localPath)
{
    return guarded(0, [&] { return sendListFile(terminalId, localPath, true); });
}

KS740_API int kv_sendfontfile(int terminalId, const char *localPath)
{
    if (!localPath)
        return 0;
    return guarded(0, [&] {
        return withTerminal(terminalId, 0, [&](TTerminal &terminal) {
            // The remote name is the font folder followed by the local file's base name. A path
            // ending in "a.ttf" is sent as the font folder plus "a.ttf".
            const std::string remote = files::FontFolderRemote + FileTransfer::baseName(localPath);
            Descriptor descriptor = FileTransfer::descriptorOf(remote.c_str());
            return sendFile(terminal, terminalId, localPath, descriptor);
        });
    });
}

KS740_API int kv_reqfile(int terminalId, const char *descriptor)
{
    if (!descriptor)
        return 0;
    return guarded(0, [&] {
        return withTerminal(terminalId, 0, [&](TTerminal &terminal) {
            // The gate is checked before anything is sent. A refusal is returned exactly as
            // CommandSender gives it.
            if (const auto refused = CommandSender::refusal(terminal, Gate::Level32))
                return *refused;
            // A request that reached the socket counts as made; a broken connection shows on the
            // connection thread's next read.
            return FileTransfer::request(terminal, FileTransfer::descriptorOf(descriptor)) == -2 ? -2 : 1;
        });
    });
}

KS740_API int kv_getfile(int terminalId, char *name, int *size, unsigned char *data)
{
    if (!name || !size)
        return 0;
    return guarded(0, [&] {
        return withTerminal(terminalId, 0, [&](TTerminal &terminal) {
            // The lock keeps the connection thread from replacing the received-file slot while it
            // is copied and cleared.
            const std::lock_guard slot(terminal.receivedFileMutex);
            TTerminal::ReceivedFile &file = terminal.receivedFile;
            // A size of -1 marks the slot as empty. In that case the name becomes an empty string
            // and 0 is returned.
            if (file.size == -1) {
                name[0] = '\0';
                return 0;
            }
            // At most size-1 characters are copied, plus the terminator.
            std::memcpy(name, file.name.data(), strnlen(file.name.data(), file.name.size() - 1) + 1);
            *size = file.size;
            // The data is copied only when the caller passed a buffer and the slot holds bytes.
            // The name and size are reported either way.
            if (data && file.size > 0 && !file.data.empty())
                std::memcpy(data, file.data.data(), file.data.size());
            // The slot is emptied even when no data was copied, so each received file is handed
            // out once.
            file.data = {};
            file.size = -1;
            return 1;
        });
    });
}

KS740_API int kv_pedeallmedias(int terminalId)
{
    return guarded(-1, [&] {
        return withTerminal(terminalId, -1, [&](TTerminal &terminal) {
            if (terminal.isKV740())
                return 0;
            // Returns -1 for an unknown terminal and 0 for a KV740. It returns -2 when request
            // gave -2, and 1 otherwise.
            return FileTransfer::request(terminal, FileTransfer::descriptorOf(files::AllMediasRemote)) == -2 ? -2 : 1;
        });
    });
}

KS740_API int kv_getallmedias(int terminalId, char *entries, int maximum)
{
    if (!entries)
        return -1;
    return guarded(-1, [&] {
        return withTerminal(terminalId, -1, [&](TTerminal &terminal) {
            if (terminal.isKV740() || maximum <= 0)
                return 0;
            // This reads the all-medias file from the temporary folder and returns
            // MediaLists::readAllMedias's result unchanged.
            return MediaLists::readAllMedias(Library::instance().tempPath(files::AllMediasLocal), entries, maximum);
        });
    });
}

KS740_API int kv_savemedias(const char *entries, int count, const char *path)
{
    if (!path || (!entries && count > 0))
        return 0;
    // No terminal is involved. A negative count is saved as an empty list, and 1 means the list
    // was saved.
    return guarded(0, [&] { return MediaLists::saveList(path, entries, count < 0 ? 0 : count) ? 1 : 0; });
}

KS740_API int kv_GetAdvList(int terminalId, char *lines, int maximum, int *count)
{
    return guarded(
        0, [&] { return fetchList(terminalId, lines, maximum, count, files::PlaylistRemote, files::PlaylistLocal); });
}

KS740_API int kv_GetPresenceSensorList(int terminalId, char *lines, int maximum, int *count)
{
    return guarded(0, [&] {
        return fetchList(terminalId, lines, maximum, count, files::SensorListRemote, files::SensorListLocal);
    });
}

} // extern "C"
