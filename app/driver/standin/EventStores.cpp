/*
 * Keeps terminal reports in first-in first-out queues behind one mutex: barcodes, control events,
 * and one queue of records for each kind 1 to 4. A push refuses rather than evicts once its queue
 * holds its limit. A pop hands back the oldest entry, or nothing when the queue is empty.
 * dropTerminal removes a terminal's unread entries from all the queues.
 */
#include "EventStores.h"

#include <algorithm>

namespace ks710 {

void EventStores::clear()
{
    std::lock_guard lock(m_mutex);
    m_barcodes.clear();
    m_controls.clear();
    for (auto &records : m_records)
        records.clear();
}

void EventStores::dropTerminal(int terminal)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_barcodes, [terminal](const BarcodeEvent &e) { return e.terminal == terminal; });
    std::erase_if(m_controls, [terminal](const ControlEvent &e) { return e.terminal == terminal; });
    for (auto &records : m_records)
        std::erase_if(records, [terminal](const RecordEntry &e) { return e.terminal == terminal; });
}

bool EventStores::pushBarcode(BarcodeEvent event)
{
    std::lock_guard lock(m_mutex);
    // Full means kBarcodeSlots entries; the newest arrival is the one dropped, never a queued one.
    if (m_barcodes.size() >= kBarcodeSlots)
        return false;
    m_barcodes.push_back(std::move(event));
    return true;
}

std::optional<BarcodeEvent> EventStores::popBarcode()
{
    std::lock_guard lock(m_mutex);
    if (m_barcodes.empty())
        return std::nullopt;
    BarcodeEvent event = std::move(m_barcodes.front());
    m_barcodes.pop_front();
    return event;
}

bool EventStores::pushControl(const ControlEvent &event)
{
    std::lock_guard lock(m_mutex);
    if (m_controls.size() >= kResponseSlots)
        return false;
    m_controls.push_back(event);
    return true;
}

bool EventStores::pushControlPair(const ControlEvent &first, const ControlEvent &second)
{
    std::lock_guard lock(m_mutex);
    // Room is checked for both before either is added: with one slot left, both are refused.
    if (m_controls.size() + 2 > kResponseSlots)
        return false;
    m_controls.push_back(first);
    m_controls.push_back(second);
    return true;
}

std::optional<ControlEvent> EventStores::popControl()
{
    std::lock_guard lock(m_mutex);
    if (m_controls.empty())
        return std::nullopt;
    const ControlEvent event = m_controls.front();
    m_controls.pop_front();
    return event;
}

bool EventStores::pushRecord(std::uint8_t kind, int terminal, Bytes record)
{
    // Kind is checked before locking; 0 or 5 is refused, while kind 1 lands in m_records[0].
    if (kind < 1 || kind > kRecordKinds)
        return false;
    std::lock_guard lock(m_mutex);
    auto &records = m_records[kind - 1];
    if (records.size() >= kRecordSlots)
        return false;
    records.push_back(RecordEntry{terminal, std::move(record)});
    return true;
}

std::optional<Bytes> EventStores::popRecord(std::uint8_t kind)
{
    if (kind < 1 || kind > kRecordKinds)
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    auto &records = m_records[kind - 1];
    if (records.empty())
        return std::nullopt;
    // Only the bytes are returned; the terminal tag serves dropTerminal alone.
    Bytes bytes = std::move(records.front().bytes);
    records.pop_front();
    return bytes;
}

} // namespace ks710
