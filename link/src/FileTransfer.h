#pragma once
// Files sent to a terminal (command 99: a 128-byte FileDescriptor, then the body in 1024-byte
// slices) and file requests (command 97), with the name rules of the media terminals.
// Threads: host threads and the background sender threads; each call holds the terminal's send
// guard and write lock for its whole packet.
#include "TTerminal.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ks740 {

using Descriptor = std::array<char, 128>;

class FileTransfer
{
public:
    // The caller's descriptor: its text up to the first NUL (at most 127 bytes), zero-padded.
    static Descriptor descriptorOf(const char *text);
    // The part of a path after its last "/" or "\".
    static std::string baseName(const std::string &path);

    // Reads a whole local file as raw bytes. False when it cannot be opened or read, or when it is
    // too large for one packet.
    static bool readWholeFile(const std::string &path, std::vector<std::uint8_t> *data);

    // Command 99 with the body streamed after the descriptor. progress (may be empty) receives the
    // body bytes sent after each system call. Result: size on success, -1 send error, -2 busy.
    static int sendBody(TTerminal &terminal, const Descriptor &descriptor, const std::uint8_t *data, std::size_t size,
                        const std::function<void(std::size_t)> &progress = {});

    // kv_sendfileptr: the media terminals' name rules, then sendBody. descriptor is rewritten in
    // place when a pre-image is redirected to internal memory.
    static int sendWithNameRules(TTerminal &terminal, int terminalId, Descriptor &descriptor, const std::uint8_t *data,
                                 std::size_t size);

    // Command 97 for the named file. The send result (-2 busy).
    static int request(TTerminal &terminal, const Descriptor &descriptor);

    // The body of a background send (kv_sendfileStatus): 0 at the start, then the share sent after
    // each slice, and -1 at the end whatever happened; the outcome (true when all was sent) is stored
    // in the terminal's backgroundSendResult before that -1.
    static bool sendInBackground(TTerminal &terminal, const std::string &path, const Descriptor &descriptor,
                                 int *progress);
};

} // namespace ks740
