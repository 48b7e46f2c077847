/*
 * Sends files to a terminal and asks a terminal for files. sendBody takes the terminal's send
 * guard and write lock and sends the header plus descriptor as one packet. It then streams the
 * body through SliceSender on the same socket while still holding the lock. sendWithNameRules
 * applies the media terminals' name rules before calling sendBody, and request sends command 97
 * through terminal.sendPacket. sendInBackground reads a local file whole, sends it and publishes a
 * percentage in a host-owned int with release stores.
 */
#include "FileTransfer.h"

#include "Framing.h"
#include "Library.h"
#include "MediaLists.h"
#include "Protocol.h"
#include "SliceSender.h"

#include <cstring>
#include <fstream>

namespace ks740 {

namespace {

bool contains(const Descriptor &descriptor, const char *text)
{
    // Only text up to the first NUL or the end of the 128-byte array counts. A descriptor without
    // a NUL is still read within its array.
    return std::string(descriptor.data(), strnlen(descriptor.data(), descriptor.size())).find(text)
           != std::string::npos;
}

// Hosts write the list's name in whatever letter case their table uses.
bool containsAnyCase(const Descriptor &descriptor, const char *lowerText)
{
    // Only ASCII capitals are lowered, so lowerText has to be lower case already to match.
    std::string name(descriptor.data(), strnlen(descriptor.data(), descriptor.size()));
    for (char &c : name)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return name.find(lowerText) != std::string::npos;
}

void storeProgress(int *progress, int value)
{
    if (progress)
        std::atomic_ref<int>(*progress).store(value,
                                              std::memory_order_release); // the host may reuse the int once it reads -1
}

} // namespace

Descriptor FileTransfer::descriptorOf(const char *text)
{
    Descriptor descriptor{};
    // At most 127 bytes are copied, so the last byte stays NUL. A null text leaves all bytes zero.
    if (text)
        std::memcpy(descriptor.data(), text, strnlen(text, descriptor.size() - 1));
    return descriptor;
}

std::string FileTransfer::baseName(const std::string &path)
{
    const std::size_t slash = path.find_last_of("/\\");
    // "a/b\\c.txt" gives "c.txt", and a path ending in a slash gives an empty string.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool FileTransfer::readWholeFile(const std::string &path, std::vector<std::uint8_t> *data)
{
    // Opening at the end lets tellg give the file size without a separate query.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    const std::streamoff size = in.tellg();
    // A file too large for one packet is refused before anything is allocated for it.
    if (size < 0 || static_cast<std::uint64_t>(size) > kMaxSentFileSize)
        return false;
    data->resize(static_cast<std::size_t>(size));
    in.seekg(0);
    // An empty file succeeds without a read.
    return size == 0 || in.read(reinterpret_cast<char *>(data->data()), size).good();
}

int FileTransfer::sendBody(TTerminal &terminal, const Descriptor &descriptor, const std::uint8_t *data,
                           std::size_t size, const std::function<void(std::size_t)> &progress)
{
    // When the send guard is not granted within sendIdleWaitMs, the result is -2 and no byte is
    // sent.
    const auto lock = terminal.acquireSend(terminal.sendIdleWaitMs());
    if (!lock)
        return -2;
    const auto write = terminal.lockWrite();
    // The header length counts the descriptor plus the body, but only the descriptor is in this
    // buffer. The body follows under the same write lock, so no other packet can come in between.
    const int first = sendPacket(terminal.socket(), descriptor.data(), descriptor.size(), out::File,
                                 static_cast<std::uint32_t>(kDescriptorSize + size), terminal.sendStallMs());
    // 0 (out of memory) is returned as it is, while a send error becomes whatever
    // terminal.sendFailed returns.
    if (first <= 0)
        return first < 0 ? terminal.sendFailed() : first;
    SliceSender body(terminal.socket(), kFileSliceSize, terminal.sendStallMs());
    if (progress)
        body.onProgress(progress);
    // A failure mid-body leaves a partly sent packet on the wire. The result again comes from
    // sendFailed.
    if (body.send(data, size) < 0)
        return terminal.sendFailed();
    return static_cast<int>(size);
}

int FileTransfer::sendWithNameRules(TTerminal &terminal, int terminalId, Descriptor &descriptor,
                                    const std::uint8_t *data, std::size_t size)
{
    // The name rules apply only to terminals that are not KV740.
    if (!terminal.isKV740()) {
        // A media terminal has no pre-image list of its own: the library keeps it for kv_loadimage.
        if (containsAnyCase(descriptor, files::PreImageListRemote)) {
            // The list is written to the library's temp folder under a per-terminal name and never
            // sent. The result is 1 or 0, not a byte count.
            const auto path = Library::instance().tempPath(MediaLists::preImageListName(terminalId));
            return MediaLists::writeBinary(path, data, size) ? 1 : 0;
        }
        // Pre-images live in the media terminal's internal memory.
        if (contains(descriptor, files::PreImageFolder) || contains(descriptor, files::PreImageFolderLower)) {
            // The rewritten name replaces the caller's descriptor, so the caller sees the
            // internal-memory path afterwards.
            const std::string name = files::InternalMemory + baseName(descriptor.data());
            descriptor = descriptorOf(name.c_str());
        }
        // Advertising pictures of the older terminals have no place on a media terminal.
        if (contains(descriptor, files::AdvertFolder) || contains(descriptor, files::AdvertFolderLower))
            return 0;
    }
    return sendBody(terminal, descriptor, data, size);
}

int FileTransfer::request(TTerminal &terminal, const Descriptor &descriptor)
{
    return terminal.sendPacket(out::FileRequest, descriptor.data(), descriptor.size());
}

bool FileTransfer::sendInBackground(TTerminal &terminal, const std::string &path, const Descriptor &descriptor,
                                    int *progress)
{
    storeProgress(progress, 0);
    bool isAllSent = false;
    std::vector<std::uint8_t> data;
    if (readWholeFile(path, &data)) {
        // A transfer cut short stops below 100 before the final -1: 100 only ever means all was sent.
        const std::size_t size = data.size();
        const int result = sendBody(terminal, descriptor, data.data(), size, [&](std::size_t sent) {
            // With a 1000-byte file and 250 bytes sent, this gives 100 - 750 * 100 / 1000 = 25.
            storeProgress(progress, static_cast<int>(100 - (size - sent) * 100 / size));
        });
        // An empty body sends no slice, so the callback never runs and 100 is stored here instead.
        if (size == 0 && result == 0)
            storeProgress(progress, 100);
        // The send counts as complete only when sendBody returned exactly the file size. -1, -2
        // and 0 all count as failure.
        isAllSent = result >= 0 && static_cast<std::size_t>(result) == size;
    }
    // The outcome is readable before the -1 that a poller waits for.
    terminal.backgroundSendResult.store(isAllSent ? 1 : 0);
    storeProgress(progress, -1);
    return isAllSent;
}

} // namespace ks740
