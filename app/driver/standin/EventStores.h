#pragma once
// What the terminals report until the application takes it: barcodes, control codes and
// configuration records, each in arrival order across all terminals. Every method may be called
// from any thread; one mutex guards all stores (entries are small and taken one at a time).
#include "FrameReader.h"
#include "Protocol.h"

#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace ks710 {

struct BarcodeEvent
{
    int terminal = 0;
    int reader = 0;
    std::string code;
    int connection = 0; // the scanning terminal's connection number
};

struct ControlEvent
{
    int terminal = 0; // who caused it, so a departed terminal's entries can go
    int parameter = 0;
    int code = 0;
};

class EventStores
{
public:
    void clear();
    // Drops every unread entry of a terminal that disconnected: its number may soon name another.
    void dropTerminal(int terminal);

    // Each push returns false when the store was full and the entry dropped.
    bool pushBarcode(BarcodeEvent event);
    std::optional<BarcodeEvent> popBarcode();

    bool pushControl(const ControlEvent &event);
    // Both or neither: a 390 is never seen without the 391 behind it.
    bool pushControlPair(const ControlEvent &first, const ControlEvent &second);
    std::optional<ControlEvent> popControl();

    // kind: 1..4 (RecordKind); the record's first word already names the terminal.
    bool pushRecord(std::uint8_t kind, int terminal, Bytes record);
    std::optional<Bytes> popRecord(std::uint8_t kind);

private:
    struct RecordEntry
    {
        int terminal = 0;
        Bytes bytes;
    };
    static constexpr std::size_t kRecordKinds = 4;

    std::mutex m_mutex;
    std::deque<BarcodeEvent> m_barcodes;
    std::deque<ControlEvent> m_controls;
    std::deque<RecordEntry> m_records[kRecordKinds];
};

} // namespace ks710
