#include "FileReceiver.h"

#include "FileTransfer.h"
#include "Framing.h"
#include "Library.h"
#include "MediaLists.h"
#include "Protocol.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace ks740 {

namespace {

constexpr std::size_t kAvailabilityOffset = 128;

void report(const TTerminal &terminal, const char *name, const char *what, std::uint64_t value)
{
    std::fprintf(stderr, "ks740: terminal %s: file \"%s\" %s %llu\n", terminal.ipText(), name, what,
                 static_cast<unsigned long long>(value));
}

// The library's work folder at the time of writing (kv_setWorkDir may move it while terminals
// are connected); the dispatcher's folder when the library has none.
std::string currentWorkDir(const std::string &fallback)
{
    std::string dir = Library::instance().workDir();
    return dir.empty() ? fallback : dir;
}

} // namespace

bool receiveFile(TTerminal &terminal, PacketChannel &channel, std::uint32_t length, const std::string &workDir,
                 bool *isMediaList)
{
    *isMediaList = false;
    // Nothing is offered while a file comes in: the slot shows the file once it is complete or
    // has failed, never half of it.
    {
        const std::lock_guard slot(terminal.receivedFileMutex);
        terminal.receivedFile.data = {};
        terminal.receivedFile.size = -1;
    }
    char name[kReceivedFileNameSize] = {};
    auto publish = [&](int size, std::vector<std::uint8_t> body) {
        const std::lock_guard slot(terminal.receivedFileMutex);
        std::memcpy(terminal.receivedFile.name.data(), name, sizeof name);
        terminal.receivedFile.data = std::move(body);
        terminal.receivedFile.size = size;
    };

    // Senders stay off the socket while a file comes in.
    const auto guard = terminal.acquireSend(terminal.sendIdleWaitMs());
    if (!guard) {
        channel.discard(length); // keeps the stream framed; the file is lost
        return false;
    }

    std::uint8_t head[kFileReplyHeaderSize] = {};
    const std::size_t headLength = std::min<std::size_t>(length, sizeof head);
    const bool headComplete = channel.receive(head, headLength) == headLength && length >= kFileReplyHeaderSize;
    std::memcpy(name, head, std::min(kDescriptorSize, sizeof name - 1));
    if (!headComplete) {
        publish(0, {});
        return false;
    }
    const std::size_t size = length - kFileReplyHeaderSize;
    if (readU32(head + kAvailabilityOffset) == 0) {
        channel.discard(size); // nothing should follow; whatever does is not a file
        publish(0, {});
        return false;
    }
    // Lengths come from the wire: a body larger than any file a terminal holds is refused
    // before anything is allocated for it.
    if (size > kMaxReceivedFileSize) {
        report(terminal, name, "refused: announced", size);
        publish(0, {});
        channel.discard(size);
        return false;
    }
    std::vector<std::uint8_t> body;
    try {
        body.resize(size);
    } catch (const std::bad_alloc &) {
        report(terminal, name, "dropped: no memory for bytes", size);
        publish(0, {});
        channel.discard(size);
        return false;
    }
    std::size_t have = 0;
    while (have < size) {
        const std::size_t want = std::min(kFileReceiveSliceSize, size - have);
        const std::size_t got = channel.receive(body.data() + have, want);
        have += got;
        if (got < want)
            break;
    }
    if (have < size) {
        // A truncated body is not the file: nothing is left to collect.
        report(terminal, name, "truncated: bytes received", have);
        publish(0, {});
        return false;
    }

    const std::string fileName(name);
    if (fileName == files::AllMediasRemote || fileName == files::PlaylistRemote
        || fileName == files::SensorListRemote) {
        // Only these three names are written to disk, each under a fixed local name.
        const std::string local = fileName == files::AllMediasRemote ? files::AllMediasLocal
                                                                     : FileTransfer::baseName(fileName);
        const auto path = std::filesystem::path(currentWorkDir(workDir)) / files::TempFolder / local;
        if (!MediaLists::writeTextMode(path, body.data(), body.size())) {
            // The host would read an older list as the new one: reported as a failed file.
            report(terminal, name, "could not be written, bytes", body.size());
            publish(static_cast<int>(size), {});
            return false;
        }
        publish(-1, {});
        *isMediaList = fileName == files::AllMediasRemote;
        return true;
    }
    publish(static_cast<int>(size), std::move(body));
    return true;
}

} // namespace ks740
