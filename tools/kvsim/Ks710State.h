#pragma once
// What a KV7xx terminal keeps and reports: its configuration records, as the host's set-record frames
// change them, its advert list and what the host asked it to do.
#include "ByteOrder.h"

#include <cstdint>
#include <vector>

namespace kvsim {

struct Ks710Advert
{
    int slot = 0;
    int repeat = 0;
    int seconds = 0;
    int width = 0;
    int height = 0;
    Bytes pixels; // one bit per pixel, rows of whole bytes, 1 = black
};

struct Ks710State
{
    static constexpr std::size_t kParamBytes = 6;
    static constexpr std::size_t kConfigBytes = 159;
    static constexpr std::size_t kWlanBytes = 52;
    static constexpr std::size_t kUpdConfigBytes = 214;

    Bytes param = Bytes(kParamBytes, 0);
    Bytes config = Bytes(kConfigBytes, 0);
    Bytes wlan = Bytes(kWlanBytes, 0);
    Bytes updConfig = Bytes(kUpdConfigBytes, 0);
    std::vector<Ks710Advert> adverts;
    bool updatingAdverts = false; // the "updating adverts" screen is held
    int lastDisplaySeconds = 0;   // of the last message or picture shown
    std::uint32_t restarts = 0;
    std::uint32_t updates = 0;
    std::uint32_t liveMessages = 0;
};

} // namespace kvsim
