// Poll exports: what the connection threads stored, the connected-terminal tables and address helpers.
#include "ks740.h"

#include "ExportGuard.h"
#include "Framing.h"
#include "Library.h"

#include <cstdio>
#include <cstring>

using namespace ks740;

// These asserts fix the byte layout callers depend on. ids, ips, models and count start 1024 bytes
// apart, from offset 8704.
static_assert(sizeof(KVTermTable) == kTableASize, "connected-terminal table A layout");
static_assert(offsetof(KVTermTable, ids) == 8704 && offsetof(KVTermTable, ips) == 9728
                  && offsetof(KVTermTable, models) == 10752 && offsetof(KVTermTable, count) == 11776,
              "connected-terminal table A offsets");
static_assert(sizeof(KVTermTableB) == kTableBSize, "connected-terminal table B layout");

namespace {

// Copies a text field of a record into a caller buffer of the same size, NUL-terminated.
void copyField(char *out, const std::uint8_t *field, std::size_t size)
{
    // The length is capped at size-1, so the NUL written after it still fits in an output buffer
    // of the same size.
    const std::size_t length = strnlen(reinterpret_cast<const char *>(field), size - 1);
    std::memcpy(out, field, length);
    out[length] = '\0';
}

void formatAddress(const std::uint8_t *field, char *out)
{
    std::uint32_t address;
    // memcpy reads the four bytes without any alignment needs.
    std::memcpy(&address, field, sizeof address); // already in network byte order
    net::formatIpv4(address, out);
}

int statusOf(TTerminal &terminal, const std::atomic<std::int32_t> &value)
{
    // A KV740 always reports 0. Other models report the latest value stored in the atomic.
    return terminal.isKV740() ? 0 : value.load();
}

template <typename Table>
void listTerminals(Table *table, bool withNames)
{
    // Zeroing first leaves every unused row and name as zeros.
    std::memset(table, 0, sizeof *table);
    // Terminals are listed in the order purgeAndList returns them. Names and models exist only in
    // table A.
    const auto listed = Library::instance().registry.purgeAndList();
    int row = 0;
    for (const TTermList::Entry &entry : listed) {
        if constexpr (std::is_same_v<Table, KVTermTable>) {
            if (withNames)
                entry.terminal->copyUid(nullptr, reinterpret_cast<std::uint8_t *>(table->names[row]));
            table->models[row] = entry.terminal->modelNumber();
        }
        table->ids[row] = entry.id;
        table->ips[row] = entry.terminal->address();
        ++row;
    }
    // count ends as the number of rows filled.
    table->count = row;
}

} // namespace

extern "C" {

KS740_API int kv_connection(int terminalId)
{
    // Returns 0 if an exception is thrown.
    return guarded(0, [&] { return Library::instance().registry.connectionOf(terminalId); });
}

KS740_API int kv_eventconnection(void) { return TTermList::polledConnection(); }

// A negative connection is bound as 0.
KS740_API int kv_bindconnection(int connection) { return TTermList::bindThread(connection < 0 ? 0 : connection); }

KS740_API unsigned char GetSerial(int *terminalId, int *source, unsigned char *buffer, int *length)
{
    // length is cleared before the null checks, so a caller that passed length sees 0 on any
    // failure.
    if (length)
        *length = 0;
    if (!terminalId || !source || !buffer || !length)
        return 0;
    return guarded<unsigned char>(0, [&]() -> unsigned char {
        BarcodeReading reading;
        Library &library = Library::instance();
        // Readings of length 0 are popped and dropped. The scan stops at the first terminal whose
        // queue holds a non-empty reading.
        const bool found = library.barcodeScan.scan(library.registry, [&](int id, TTerminal &terminal) {
            // A reading of length 0 counts as nothing: keep looking.
            while (terminal.popBarcode(&reading)) {
                if (reading.length > 0) {
                    *terminalId = id;
                    // Recording the connection lets kv_eventconnection report which connection
                    // produced this reading.
                    TTermList::setPolledConnection(terminal.connection());
                    return true;
                }
            }
            return false;
        }) > 0;
        if (!found)
            return 0;
        *source = reading.source;
        // reading.length bytes are copied into buffer unchecked, so the caller's buffer must hold
        // any reading.
        std::memcpy(buffer, reading.bytes.data(), static_cast<std::size_t>(reading.length));
        *length = reading.length;
        return 1;
    });
}

KS740_API unsigned char GetLEC(int *terminalId, char *text, int *flags)
{
    if (!terminalId || !text || !flags)
        return 0;
    return guarded<unsigned char>(0, [&]() -> unsigned char {
        CardReading card;
        int id = 0;
        Library &library = Library::instance();
        if (library.cardScan.scan(library.registry,
                                  [&](int candidate, TTerminal &terminal) {
                                      id = candidate;
                                      // The polled connection is set before the pop, whether or
                                      // not the pop yields a card.
                                      TTermList::setPolledConnection(terminal.connection());
                                      return terminal.popCard(&card);
                                  })
            == 0)
            return 0;
        *terminalId = id;
        // Only the second card string is copied into text.
        std::memcpy(text, card.second.data(), kCardStringSize);
        *flags = (card.first[0] != '\0' ? 1 : 0) + (card.second[0] != '\0' ? 2 : 0);
        return 1;
    });
}

KS740_API unsigned char Get_KBD_char(int *terminalId, unsigned char *keyCode)
{
    if (!terminalId || !keyCode)
        return 0;
    return guarded<unsigned char>(0, [&]() -> unsigned char {
        int connection = 0;
        // The key queue reports which connection produced the key, and that connection becomes the
        // polled one.
        if (!Library::instance().keys.pop(terminalId, keyCode, &connection))
            return 0;
        TTermList::setPolledConnection(connection);
        return 1;
    });
}

KS740_API int GetConfig(int *terminalId, char *terminalIp, char *serverIp, char *mask, char *gateway,
                        char *fifthAddress, char *name, unsigned short *port, char *text1, char *text2, char *text3,
                        unsigned char *dhcp, unsigned char *lastFlag)
{
    // Every output is required. One null pointer returns 0 before any record is popped.
    if (!terminalId || !terminalIp || !serverIp || !mask || !gateway || !fifthAddress || !name || !port || !text1
        || !text2 || !text3 || !dhcp || !lastFlag)
        return 0;
    return guarded(0, [&] {
        std::uint8_t record[kNetConfigSize];
        int id = 0;
        Library &library = Library::instance();
        if (library.configScan.scan(library.registry,
                                    [&](int candidate, TTerminal &terminal) {
                                        id = candidate;
                                        TTermList::setPolledConnection(terminal.connection());
                                        return terminal.popConfig(record);
                                    })
            == 0)
            return 0;
        *terminalId = id;
        // Each address field holds four bytes in network order and is written out as dotted text.
        formatAddress(record + kNetTerminalIp, terminalIp);
        formatAddress(record + kNetServerIp, serverIp);
        formatAddress(record + kNetMask, mask);
        formatAddress(record + kNetGateway, gateway);
        formatAddress(record + kNetFifth, fifthAddress);
        // Each text field is copied with at most its size minus one characters plus a NUL. The
        // output buffers must be at least that size.
        copyField(name, record + kNetName, kTerminalNameSize);
        *port = readU16(record + kNetPort);
        copyField(text1, record + kNetText1, kNetText1Size);
        copyField(text2, record + kNetText2, kNetText23Size);
        copyField(text3, record + kNetText3, kNetText23Size);
        *dhcp = record[kNetDhcp];
        *lastFlag = record[kNetLast];
        return 1;
    });
}

KS740_API unsigned char kv_TemResposta(int *terminalId, unsigned char *code, int *value, int *position)
{
    if (!terminalId || !code || !value || !position)
        return 0;
    return guarded<unsigned char>(0, [&]() -> unsigned char {
        Reply reply;
        int id = 0;
        Library &library = Library::instance();
        // The scan pops a reply from the terminals it visits. The id and connection it records
        // belong to the terminal visited last.
        if (library.replyScan.scan(library.registry,
                                   [&](int candidate, TTerminal &terminal) {
                                       id = candidate;
                                       TTermList::setPolledConnection(terminal.connection());
                                       return terminal.popReply(&reply);
                                   })
            == 0)
            return 0;
        *terminalId = id;
        *code = reply.code;
        *value = reply.value;
        *position = reply.position;
        return 1;
    });
}

KS740_API int kv_getserial(int terminalId, int *source, unsigned char *buffer)
{
    if (!source || !buffer)
        return 0;
    return guarded(0, [&] {
        return withTerminal(terminalId, 0, [&](TTerminal &terminal) {
            BarcodeReading reading;
            // Unlike GetSerial, this returns the reading's length, so a length-0 reading returns 0
            // just as an empty queue does.
            if (!terminal.popBarcode(&reading))
                return 0;
            *source = reading.source;
            std::memcpy(buffer, reading.bytes.data(), static_cast<std::size_t>(reading.length));
            return reading.length;
        });
    });
}

KS740_API int kv_getmag(int terminalId, char *first, char *second)
{
    if (!first || !second)
        return 0;
    return guarded(0, [&] {
        return withTerminal(terminalId, 0, [&](TTerminal &terminal) {
            CardReading card;
            if (!terminal.popCard(&card))
                return 0;
            // Both card strings are copied as kCardStringSize bytes each.
            std::memcpy(first, card.first.data(), kCardStringSize);
            std::memcpy(second, card.second.data(), kCardStringSize);
            return 1;
        });
    });
}

KS740_API int kv_getconfig(int terminalId, unsigned char *record)
{
    if (!record)
        return 0;
    return guarded(0, [&] {
        // This pops the stored network record, so each record is returned once.
        return withTerminal(terminalId, 0, [&](TTerminal &terminal) { return terminal.popConfig(record) ? 1 : 0; });
    });
}

KS740_API int kv_getconfigwifi(int terminalId, unsigned char *record)
{
    if (!record)
        return 0;
    return guarded(0, [&] {
        return withTerminal(terminalId, 0, [&](TTerminal &terminal) { return terminal.popWifi(record) ? 1 : 0; });
    });
}

KS740_API int kv_getimageupdateconfig(int terminalId, unsigned char *record)
{
    if (!record)
        return 0;
    return guarded(0, [&] {
        return withTerminal(terminalId, 0, [&](TTerminal &terminal) {
            // This always returns 1 for a known terminal, whatever update configuration is stored.
            terminal.copyImageUpdate(record);
            return 1;
        });
    });
}

KS740_API int kv_getuid(int terminalId, char *macText, char *name)
{
    if (!macText || !name)
        return 0;
    return guarded(0, [&] {
        return withTerminal(terminalId, 0, [&](TTerminal &terminal) {
            std::uint8_t mac[kMacSize];
            // The uid's name bytes go straight into the caller's name buffer.
            terminal.copyUid(mac, reinterpret_cast<std::uint8_t *>(name));
            // Six bytes give "XX:" five times plus "XX", which is 17 characters. With the NUL that
            // is 18 bytes, or 3 × kMacSize.
            char text[3 * kMacSize] = {};
            std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
                          mac[5]);
            // The MAC text is appended with strcat, so macText must hold a terminated string on
            // entry.
            std::strcat(macText, text);
            return 1;
        });
    });
}

KS740_API int kv_getsc(int terminalId, unsigned char *value)
{
    if (!value)
        return 0;
    return guarded(0, [&] {
        return withTerminal(terminalId, 0, [&](TTerminal &terminal) {
            terminal.copySc(value);
            return 1;
        });
    });
}

KS740_API unsigned int kv_getident(int terminalId)
{
    // An unknown terminal or an exception gives 0.
    return guarded(0u, [&] { return withTerminal(terminalId, 0u, [](TTerminal &t) { return t.ident(); }); });
}

KS740_API int kv_getType(int terminalId)
{
    return guarded(0, [&] { return withTerminal(terminalId, 0, [](TTerminal &t) { return t.modelNumber(); }); });
}

KS740_API int kv_getsensorstatus(int terminalId)
{
    // This returns -1 for an unknown terminal and 0 for a KV740. The three status calls below work
    // the same way.
    return guarded(
        -1, [&] { return withTerminal(terminalId, -1, [](TTerminal &t) { return statusOf(t, t.sensorStatus); }); });
}

KS740_API int kv_getaudiostatus(int terminalId)
{
    return guarded(
        -1, [&] { return withTerminal(terminalId, -1, [](TTerminal &t) { return statusOf(t, t.audioStatus); }); });
}

KS740_API int kv_getvolume(int terminalId)
{
    return guarded(-1,
                   [&] { return withTerminal(terminalId, -1, [](TTerminal &t) { return statusOf(t, t.volume); }); });
}

KS740_API int kv_getbrightness(int terminalId)
{
    return guarded(
        -1, [&] { return withTerminal(terminalId, -1, [](TTerminal &t) { return statusOf(t, t.brightness); }); });
}

KS740_API int kv_sergetstatus(int terminalId, int portSelector, unsigned short *status)
{
    if (!status)
        return 0;
    return guarded(0, [&] {
        return withTerminal(terminalId, 0, [&](TTerminal &terminal) {
            *status = terminal.serialStatus(portSelector);
            return 1;
        });
    });
}

KS740_API int kv_GetResposta(int terminalId, int position)
{
    return guarded(-1, [&] {
        return withTerminal(terminalId, -1, [&](TTerminal &terminal) {
            std::int32_t value = -1;
            // -1 is returned both when the peek fails and when the stored value is -1 itself.
            return terminal.peekReply(position, &value) ? static_cast<int>(value) : -1;
        });
    });
}

KS740_API const char *kv_ipfromid(int terminalId)
{
    return guarded<const char *>(nullptr, [&] {
        return withTerminal<const char *>(terminalId, nullptr, [&](TTerminal &terminal) {
            // The text is kept in a library-owned slot for this id, and the caller receives a
            // pointer to that slot.
            return Library::instance().ipTextSlot(terminalId, terminal.ipText());
        });
    });
}

KS740_API KVTermTable *kv_gettermconectados(KVTermTable *table)
{
    if (!table)
        return nullptr;
    // If an exception is thrown, the same table pointer is still returned.
    return guarded<KVTermTable *>(table, [&] {
        listTerminals(table, true);
        return table;
    });
}

KS740_API KVTermTableB *GetTabConectados(KVTermTableB *table)
{
    if (!table)
        return nullptr;
    return guarded<KVTermTableB *>(table, [&] {
        listTerminals(table, false);
        return table;
    });
}

KS740_API unsigned char kv_version(void) { return kLibraryVersion; }

KS740_API char *kv_gethostip(char *text)
{
    if (!text)
        return nullptr;
    // The text is cleared first, so a failed host lookup leaves an empty string and returns null.
    text[0] = '\0';
    return guarded<char *>(nullptr, [&]() -> char * {
        std::uint32_t address = 0;
        if (!net::hostIpv4(&address))
            return nullptr;
        net::formatIpv4(address, text);
        return text;
    });
}

KS740_API char *GetIPFromHost(char *text) { return kv_gethostip(text); }

KS740_API const char *kv_inet_ntoa(unsigned int address)
{
    // Each thread has its own buffer, and the next call on the same thread overwrites it.
    thread_local char text[kIpTextSize];
    net::formatIpv4(address, text);
    return text;
}

KS740_API unsigned int kv_inet_addr(const char *text)
{
    std::uint32_t address = 0;
    // A failed parse returns 0xFFFFFFFF.
    return net::parseIpv4(text, &address) ? address : 0xFFFFFFFFu;
}

KS740_API char *KVinet_ntoa(unsigned int address, char *text)
{
    // A null text returns null and nothing is formatted.
    if (text)
        net::formatIpv4(address, text);
    return text;
}

KS740_API unsigned int KVinet_addr(const char *text) { return kv_inet_addr(text); }

} // extern "C"
