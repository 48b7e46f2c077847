#pragma once
// Readiness of many sockets at once. Cost per wait grows with the ready sockets, not with the
// registered ones, so 250 mostly idle terminals cost little. Used by the I/O thread only.
#include <cstdint>
#include <vector>

namespace kvsim {

class IoPoller
{
public:
    struct Ready
    {
        void *owner = nullptr;
        bool readable = false; // also set on hang-up and error, so the reader sees the close
        bool writable = false;
    };

    IoPoller();
    ~IoPoller();
    IoPoller(const IoPoller &) = delete;
    IoPoller &operator=(const IoPoller &) = delete;

    bool isValid() const { return m_fd != -1; }
    bool add(int socket, void *owner, bool wantWrite);
    bool modify(int socket, void *owner, bool wantWrite);
    void remove(int socket);
    // Waits up to timeoutMs; fills ready (cleared first).
    void wait(int timeoutMs, std::vector<Ready> &ready);

private:
    int m_fd = -1;
};

} // namespace kvsim
