// The entry points: thin wrappers that check their arguments, call the server and never let an
// exception cross the C interface.
#include "ks710mgr.h"
#include "ks710mgr_test.h"

#include "Connection.h"
#include "DriverServer.h"
#include "MonoBitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

using namespace ks710;

namespace {

// Ties each C struct to its protocol size, so the whole-struct copies in receiveRecord and
// sendRecord move exactly one record.
static_assert(sizeof(KS710Param) == kParamSize && sizeof(KS710Config) == kConfigSize
              && sizeof(KS710WlanConfig) == kWlanSize && sizeof(KS710UpdConfig) == kUpdConfigSize);
static_assert(KS710_BARCODE_BUFFER == kBarcodeBuffer && KS710_TEXT_MAX == kTextMax);

// Runs body and passes on its result. Any exception is reported and turned into the failure value,
// and noexcept ensures nothing escapes past the C boundary.
template <typename Result, typename Body>
Result guarded(Result failure, Body body) noexcept
{
    try {
        return body();
    } catch (const std::exception &e) {
        DriverServer::report(std::string("internal error: ") + e.what());
    } catch (...) {
        DriverServer::report("internal error");
    }
    return failure;
}

// Writes a length byte followed by the text, stopping at the first NUL or at kTextMax bytes.
// Example: "ABC" becomes 3, 'A', 'B', 'C'.
void putText(Bytes &out, const char *text)
{
    const std::size_t length = strnlen(text, kTextMax);
    out.push_back(static_cast<std::uint8_t>(length));
    out.insert(out.end(), text, text + length);
}

// Clamps to 0..65535 and writes the low byte first. Example: 300 becomes 0x2C, 0x01; -5 becomes 0,
// 0.
void putU16(Bytes &out, int value)
{
    const int v = std::clamp(value, 0, 0xFFFF);
    out.push_back(static_cast<std::uint8_t>(v & 0xff));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

unsigned char sendTo(int terminal, std::uint8_t type, const Bytes &payload)
{
    // find honours the calling thread's binding, so a refused or free number gives 0 here just as
    // a failed send does.
    auto connection = DriverServer::instance().find(terminal);
    return connection && connection->send(type, payload) ? 1 : 0;
}

// Pops the oldest record of this kind into the caller's struct; when none is waiting, the struct
// is zero-filled and 0 returned.
template <typename Record>
unsigned char receiveRecord(RecordKind kind, Record *record)
{
    if (record == nullptr)
        return 0;
    return guarded<unsigned char>(0, [&]() -> unsigned char {
        auto bytes = DriverServer::instance().stores().popRecord(static_cast<std::uint8_t>(kind));
        if (!bytes) {
            std::memset(static_cast<void *>(record), 0, sizeof(Record));
            return 0;
        }
        std::memcpy(static_cast<void *>(record), bytes->data(), sizeof(Record));
        return 1;
    });
}

// Payload is the kind byte followed by the struct's raw bytes, sent to the terminal named in the
// record itself.
template <typename Record>
unsigned char sendRecord(RecordKind kind, const Record *record)
{
    if (record == nullptr)
        return 0;
    return guarded<unsigned char>(0, [&]() -> unsigned char {
        Bytes payload{static_cast<std::uint8_t>(kind)};
        const auto *bytes = reinterpret_cast<const std::uint8_t *>(record);
        payload.insert(payload.end(), bytes, bytes + sizeof(Record));
        return sendTo(record->terminal, msg::SetRecord, payload);
    });
}

// Only asks; the terminal's answer arrives later through its reader thread and is collected with
// the matching bReceive call.
unsigned char askRecord(int terminal, RecordKind kind)
{
    return guarded<unsigned char>(
        0, [&] { return sendTo(terminal, msg::AskRecord, Bytes{static_cast<std::uint8_t>(kind)}); });
}

} // namespace

extern "C" {

KS710MGR_API int ks710mgr_connection(int terminal)
{
    // 0 when the number is free; not limited by the thread's binding.
    return guarded(0, [terminal] { return DriverServer::instance().connectionOf(terminal); });
}

// The connection of the terminal whose barcode this thread popped last.
KS710MGR_API int ks710mgr_eventconnection(void) { return DriverServer::polledConnection(); }

KS710MGR_API int ks710mgr_bindconnection(int connection)
{
    // A negative connection is treated as 0, which unbinds.
    return DriverServer::bindThread(connection < 0 ? 0 : connection);
}

KS710MGR_API void vInitialize(void)
{
    // Empties the stores only; the server and its connections keep running.
    guarded(0, [] {
        DriverServer::instance().stores().clear();
        return 0;
    });
}

KS710MGR_API int kv_startserver(void)
{
    return guarded(0, [] {
        long port = kDefaultPort;
        if (const char *text = std::getenv("KS710MGR_PORT"); text != nullptr && *text != '\0') {
            char *end = nullptr;
            // The whole text must be a base-10 number: "80x" leaves end on 'x' and is rejected.
            // "0" passes and lets the listener take whatever port it is given.
            port = std::strtol(text, &end, 10);
            if (*end != '\0' || port < 0 || port > 65535) {
                DriverServer::report(std::string("KS710MGR_PORT \"") + text + "\" is not a port number 0..65535");
                return 0;
            }
        }
        std::string error;
        // Also returns 1 when the server was already listening.
        if (!DriverServer::instance().start(static_cast<std::uint16_t>(port), &error)) {
            DriverServer::report(error);
            return 0;
        }
        return 1;
    });
}

KS710MGR_API int GetTermConectados(int kind, KS710TermTable *table)
{
    // Only kind 1 is answered; anything else, or a null table, gives -1 without touching the
    // table.
    if (kind != 1 || table == nullptr)
        return -1;
    return guarded(-1, [table] {
        const auto rows = DriverServer::instance().rows();
        // Zeroing first leaves unused rows empty and keeps every copied name NUL-terminated, since
        // strncpy copies at most kTableNameSize - 1 bytes.
        std::memset(static_cast<void *>(table), 0, sizeof *table);
        int count = 0;
        for (const TerminalRow &row : rows) {
            // At most kTableRows terminals are listed; any beyond that are left out of both the
            // rows and the count.
            if (count == kTableRows)
                break;
            std::strncpy(table->names[count], row.name.c_str(), kTableNameSize - 1);
            table->ids[count] = row.number;
            table->ips[count] = row.ip;
            table->models[count] = row.model;
            ++count;
        }
        table->count = count;
        return count;
    });
}

KS710MGR_API unsigned char bEnviaVivo(int terminal)
{
    // Sends a Live frame with an empty payload.
    return guarded<unsigned char>(0, [terminal] { return sendTo(terminal, msg::Live, {}); });
}

KS710MGR_API int iTypeTerm(int terminal)
{
    return guarded(0, [terminal] {
        auto connection = DriverServer::instance().find(terminal);
        // Also reached when the thread's binding refuses the number.
        if (!connection)
            return KS710_TYPE_NONE;
        return isGraphicModel(connection->model()) ? KS710_TYPE_GRAPHIC : KS710_TYPE_TEXT;
    });
}

KS710MGR_API unsigned char bReceiveBarcode(int *terminal, int *code, unsigned char *buffer, int *length)
{
    if (terminal == nullptr || code == nullptr || buffer == nullptr || length == nullptr)
        return 0;
    return guarded<unsigned char>(0, [&]() -> unsigned char {
        // Pops the oldest barcode across all terminals and records its connection as this thread's
        // polled connection.
        auto event = DriverServer::instance().stores().popBarcode();
        if (!event)
            return 0;
        *terminal = event->terminal;
        DriverServer::setPolledConnection(event->connection);
        *code = event->reader;
        // Byte 0 is the reader, the code starts at byte 1: callers skip the first byte.
        buffer[0] = static_cast<unsigned char>(event->reader);
        // Example: reader 2 and code "12345" fill the buffer with 2, '1'..'5', 0 and set *length
        // to 5.
        std::memcpy(buffer + 1, event->code.data(), event->code.size());
        buffer[1 + event->code.size()] = 0;
        *length = static_cast<int>(event->code.size());
        return 1;
    });
}

KS710MGR_API unsigned char GetResponseCtr(int *parameter, int *code)
{
    if (parameter == nullptr || code == nullptr)
        return 0;
    return guarded<unsigned char>(0, [&]() -> unsigned char {
        // The terminal that caused the event is not handed back, only its parameter and code.
        auto event = DriverServer::instance().stores().popControl();
        if (!event)
            return 0;
        *parameter = event->parameter;
        *code = event->code;
        return 1;
    });
}

KS710MGR_API unsigned char bSendProdPrice(int terminal, const char *description, const char *price)
{
    if (description == nullptr || price == nullptr)
        return 0;
    return guarded<unsigned char>(0, [&] {
        // Two length-prefixed texts back to back: description, then price.
        Bytes payload;
        putText(payload, description);
        putText(payload, price);
        return sendTo(terminal, msg::Product, payload);
    });
}

KS710MGR_API unsigned char bSendDisplayMsg(int terminal, const char *line1, const char *line2, int seconds, int centred)
{
    if (line1 == nullptr || line2 == nullptr)
        return 0;
    return guarded<unsigned char>(0, [&] {
        // Layout: seconds as two bytes low first, a centred flag byte of 0 or 1, then both lines
        // length-prefixed. Example: 10 seconds, centred 5 starts 0x0A, 0x00, 1.
        Bytes payload;
        putU16(payload, seconds);
        payload.push_back(centred ? 1 : 0);
        putText(payload, line1);
        putText(payload, line2);
        return sendTo(terminal, msg::Message, payload);
    });
}

KS710MGR_API unsigned char bSendImageFromFile(int terminal, const char *path, int width, int height, int slot,
                                              int repeat, int seconds, int hasPicture)
{
    return guarded<unsigned char>(0, [&]() -> unsigned char {
        DriverServer &server = DriverServer::instance();
        auto connection = server.find(terminal);
        if (!connection)
            return 0;
        const std::string target = connection->describe();
        // The checks run in order: terminal found, graphic model, slot range, then size and path.
        // The first to fail is the only one reported.
        if (!isGraphicModel(connection->model())) {
            DriverServer::report(target + ": picture not sent: model " + std::to_string(connection->model())
                                 + " has a text display");
            return 0;
        }
        if (slot < 0 || slot > 255) {
            DriverServer::report(target + ": picture not sent: slot " + std::to_string(slot) + " is not 0..255");
            return 0;
        }
        Bytes payload(4, 0); // the sequence, filled in by the connection
        payload.push_back(static_cast<std::uint8_t>(slot));
        // Repeat and seconds each go in as two bytes low first, clamped to 0..65535.
        putU16(payload, repeat);
        putU16(payload, seconds);
        // With a picture, the payload continues with a flag byte of 1, width, height and the
        // bitmap's bits. Without one, it ends in three zero bytes, and path may then be null.
        if (hasPicture) {
            if (path == nullptr || width < 1 || width > static_cast<int>(kScreenWidth) || height < 1
                || height > static_cast<int>(kScreenHeight)) {
                DriverServer::report(target + ": picture not sent: size " + std::to_string(width) + " x "
                                     + std::to_string(height) + " is not within 128 x 64 or the path is null");
                return 0;
            }
            GreyPicture picture;
            std::string why;
            if (!picture.load(path, &why)) {
                DriverServer::report(target + ": picture not sent: " + why);
                return 0;
            }
            const MonoBitmap bitmap = MonoBitmap::fromPicture(picture, width, height);
            payload.push_back(1);
            payload.push_back(static_cast<std::uint8_t>(width));
            payload.push_back(static_cast<std::uint8_t>(height));
            payload.insert(payload.end(), bitmap.bits().begin(), bitmap.bits().end());
        } else {
            payload.insert(payload.end(), {0, 0, 0});
        }
        std::string why;
        // Blocks up to the server's image wait for the terminal to confirm; why tells what went
        // wrong.
        if (!connection->sendImage(std::move(payload), server.imageWaitMs(), &why)) {
            // With a null path the report names the entry by its slot alone.
            DriverServer::report(target + ": picture " + (path ? "\"" + std::string(path) + "\"" : "entry")
                                 + " in slot " + std::to_string(slot) + ": " + why);
            return 0;
        }
        return 1;
    });
}

KS710MGR_API unsigned char bSendRestartSoft(int terminal)
{
    // Restart, Update and CheckLive frames all carry an empty payload.
    return guarded<unsigned char>(0, [terminal] { return sendTo(terminal, msg::Restart, {}); });
}

KS710MGR_API unsigned char bUpdateSoftware(int terminal)
{
    return guarded<unsigned char>(0, [terminal] { return sendTo(terminal, msg::Update, {}); });
}

KS710MGR_API unsigned char bSendCheckLive(int terminal)
{
    return guarded<unsigned char>(0, [terminal] { return sendTo(terminal, msg::CheckLive, {}); });
}

// Each asks for one record kind; the reply is read with the matching bReceive function below.
KS710MGR_API unsigned char bPedeUpdConfig(int terminal) { return askRecord(terminal, RecordKind::UpdConfig); }
KS710MGR_API unsigned char bPedeParam(int terminal) { return askRecord(terminal, RecordKind::Param); }
KS710MGR_API unsigned char bPedeConfig(int terminal) { return askRecord(terminal, RecordKind::Config); }
KS710MGR_API unsigned char bPedeWlanConfig(int terminal) { return askRecord(terminal, RecordKind::Wlan); }

KS710MGR_API unsigned char bReceiveUpdConfig(KS710UpdConfig *record)
{
    // Returns 0, with the struct zeroed, when no record of that kind is waiting.
    return receiveRecord(RecordKind::UpdConfig, record);
}
KS710MGR_API unsigned char bReceiveParam(KS710Param *record) { return receiveRecord(RecordKind::Param, record); }
KS710MGR_API unsigned char bReceiveConfig(KS710Config *record) { return receiveRecord(RecordKind::Config, record); }
KS710MGR_API unsigned char bReceiveWlanConfig(KS710WlanConfig *record)
{
    return receiveRecord(RecordKind::Wlan, record);
}

// The target terminal is taken from the record's own terminal field.
KS710MGR_API unsigned char bMandaParam(const KS710Param *record) { return sendRecord(RecordKind::Param, record); }
KS710MGR_API unsigned char bMandaConfig(const KS710Config *record) { return sendRecord(RecordKind::Config, record); }
KS710MGR_API unsigned char bMandaWlanConfig(const KS710WlanConfig *record)
{
    return sendRecord(RecordKind::Wlan, record);
}

// 0 while the server is not listening, since stop() resets the port.
KS710MGR_API int ks710mgr_test_port(void) { return DriverServer::instance().port(); }

KS710MGR_API void ks710mgr_test_stopserver(void)
{
    guarded(0, [] {
        // Runs stop() inside guarded, so no exception it throws crosses the C interface.
        DriverServer::instance().stop();
        return 0;
    });
}

KS710MGR_API void ks710mgr_test_setimagewait(int milliseconds)
{
    // Negative waits are raised to 0.
    DriverServer::instance().setImageWaitMs(std::max(milliseconds, 0));
}

KS710MGR_API void ks710mgr_test_setsendstall(int milliseconds)
{
    // Raised to at least 1 millisecond.
    DriverServer::instance().setSendStallMs(std::max(milliseconds, 1));
}

} // extern "C"
