#pragma once
// One terminal's connection. Its reader thread ("ks710-t<number>") owns the receive side: it takes
// the hello, stores what the terminal reports and ends the connection on a broken stream. Any thread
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

namespace ks710 {

class DriverServer;

class Connection : public std::enable_shared_from_this<Connection>
{
public:
    Connection(DriverServer &server, int socket, std::uint32_t ipNetworkOrder);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Listener thread: starts the reader thread.
    void start();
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

    std::mutex m_sendMutex;

    std::mutex m_imageMutex;
    std::condition_variable m_imageDone;
    std::uint32_t m_nextSequence = 1;
    std::set<std::uint32_t> m_pendingImages;
    std::set<std::uint32_t> m_confirmedImages;
};

} // namespace ks710
