#pragma once
// One terminal's connection. The server's doorway thread takes its hello; then its reader thread
// ("ks710-t<number>") owns the receive side: it stores what the terminal reports and ends the
// connection on a broken stream. Any thread
// may send; a mutex keeps two senders' frames from interleaving on the socket.
#include "FrameReader.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ks710 {

class DriverServer;

class Connection : public std::enable_shared_from_this<Connection>
{
public:
    Connection(DriverServer &server, int socket, std::uint32_t ipNetworkOrder);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // The doorway's thread, before start(): takes the bytes that arrived. 1 once the hello is
    // accepted (the terminal has its number), 0 while more must come, -1 when the connection failed.
    int readHello();
    // The doorway's thread: starts the reader thread once the hello is accepted.
    void start();
    // A connection that never got its reader thread (no hello in time, made room, server stopping)
    // ends here.
    void endUnheard();
    // Any thread: wakes the reader, which then ends the connection. The socket stays open until
    // the connection is destroyed.
    void close();
    // Any thread other than the reader: waits for the reader thread to end.
    void join();
    bool hasEnded() const { return m_ended.load(); }

    // Set once by the reader thread when the hello is accepted, read-only afterwards.
    int number() const { return m_number.load(); }
    // Names this very connection for the process's life (given with the number): a send bound to it
    // never reaches whoever takes the number next.
    int connectionNumber() const { return m_connectionNumber.load(); }
    void setConnectionNumber(int value) { m_connectionNumber = value; }
    int model() const { return m_model; }
    const std::string &name() const { return m_name; }
    std::uint32_t ip() const { return m_ip; }
    int socket() const { return m_socket; }
    std::string describe() const;

    // Any thread. False when the frame could not be written whole (the connection is then closed).
    bool send(std::uint8_t type, const Bytes &payload);
    // Any thread: sends an image frame (sequence in its first four bytes is filled in here) and waits
    // up to waitMs for the terminal to confirm it.
    bool sendImage(Bytes payload, int waitMs, std::string *why);

private:
    void readLoop();
    void handle(const Frame &frame);
    void handleHello(const Frame &frame);
    void handleAck(const Frame &frame);
    void handleRecord(const Frame &frame);
    void handleImageDone(const Frame &frame);
    void fail(const std::string &why);

    DriverServer &m_server;
    const int m_socket;
    const std::uint32_t m_ip;
    std::thread m_thread;
    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_closing{false};
    std::atomic<int> m_number{0};
    std::atomic<int> m_connectionNumber{0};
    int m_model = 0;
    std::string m_name;
    std::uint8_t m_mac[6] = {};
    FrameReader m_reader;
    std::vector<Frame> m_early; // frames that came with the hello, for the reader thread

    std::mutex m_sendMutex;

    std::mutex m_imageMutex;
    std::condition_variable m_imageDone;
    std::uint32_t m_nextSequence = 1;
    std::set<std::uint32_t> m_pendingImages;
    std::set<std::uint32_t> m_confirmedImages;
};

} // namespace ks710
