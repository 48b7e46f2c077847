/*
 * Simulates a KV7xx terminal on its own framed protocol. Incoming bytes collect in m_pending until
 * whole frames (start byte, type and a 16-bit length, low byte first) can be cut off and passed to
 * onFrame. onFrame updates the screen and the shared Ks710State and answers through sendFrame.
 * Every frame in either direction goes through record, which writes the event log and tells the
 * observer. Scans made before the host's welcome wait in m_pendingScans and go out in order once
 * the welcome gives a host number. Ks710State changes only under m_ks710Mutex, so ks710State() can
 * copy it from another thread.
 */
#include "Ks710Terminal.h"

#include "Ks740Protocol.h"
#include "WireRecords.h"

#include <QImage>

#include <algorithm>

namespace kvsim {

namespace {

constexpr std::uint8_t kStartByte = 0xA7;
constexpr std::size_t kHeaderBytes = 4;
constexpr std::size_t kNameBytes = 32;
constexpr std::uint8_t kProtocolVersion = 1;
constexpr std::size_t kPendingScansMax = 64; // scans made before the welcome
constexpr std::size_t kAdvertsMax = 254;     // advert slots 1..254
constexpr std::size_t kImageHeaderBytes = 12;
constexpr int kLinePixels = 14; // text height on both kinds of display
constexpr std::uint16_t kBlack = ks740::kColourVgaBase + 0;
constexpr std::uint16_t kWhite = ks740::kColourVgaBase + 15;

// Reads one length-prefixed text starting at at: a length byte, then that many bytes, and moves at
// past it. For p = {3,'a','b','c',2,'x','y'} and at 0 it returns "abc" and leaves at at 4. A field
// that runs past the payload sets *ok to false, returns empty and leaves at unmoved. ok is never
// set back to true, so callers check it once after reading several fields.
std::string textField(const Bytes &p, std::size_t &at, bool *ok)
{
    if (at >= p.size() || at + 1 + p[at] > p.size()) {
        *ok = false;
        return {};
    }
    const std::size_t length = p[at];
    std::string text(p.begin() + static_cast<long>(at + 1), p.begin() + static_cast<long>(at + 1 + length));
    at += 1 + length;
    return text;
}

} // namespace

Ks710Terminal::Ks710Terminal(TerminalConfig config, EventLog &log, TrafficObserver *observer)
    : Terminal(std::move(config), log, observer)
{
    // A terminal fresh from the box: DHCP on, Ethernet, idle texts naming it.
    const int n = this->config().number;
    m_ks710.param[4] = 1;
    // Each text goes into a fixed field given by offset and width; here that is bytes 4 to 25 of
    // the config record.
    putText(m_ks710.config, 4, 22, "192.168.0.10");
    putText(m_ks710.config, 26, 22, "192.168.0." + std::to_string(100 + n % 100));
    putText(m_ks710.config, 48, 22, "255.255.255.0");
    putText(m_ks710.config, 70, 22, "KVSIM");
    putText(m_ks710.config, 92, 22, this->config().name);
    m_ks710.config[158] = 5;
    putText(m_ks710.updConfig, 4, 22, "192.168.0.1");
    putText(m_ks710.updConfig, 48, 34, this->config().name);
    putText(m_ks710.updConfig, 170, 22, "kvsim");
    putText(m_ks710.updConfig, 192, 22, "kvsim");
}

// Only model codes 750 and 770 count as graphic. Every other code is drawn as a two-line text
// display, and onPicture ignores pictures sent to it.
bool Ks710Terminal::isGraphic() const { return config().model.code == 750 || config().model.code == 770; }

Ks710State Ks710Terminal::ks710State() const
{
    // Returns a copy taken under the lock, so a caller on another thread never sees a record half
    // written by onFrame.
    std::lock_guard lock(m_ks710Mutex);
    return m_ks710;
}

void Ks710Terminal::onConnected()
{
    // Leftover bytes from an earlier connection would otherwise be read as the start of the host's
    // first frame.
    m_pending.clear();
    const TerminalConfig &c = config();
    // The hello payload is the 16-bit model code, the MAC bytes, the name in a zero-filled 32-byte
    // field and the protocol version byte. With a 6-byte MAC that is 2 + 6 + 32 + 1 = 41 bytes.
    Bytes p(2 + c.mac.size() + kNameBytes + 1, 0);
    putU16(p, 0, static_cast<std::uint16_t>(c.model.code));
    std::copy(c.mac.begin(), c.mac.end(), p.begin() + 2);
    for (std::size_t i = 0; i < kNameBytes && i < c.name.size(); ++i)
        p[2 + c.mac.size() + i] = static_cast<std::uint8_t>(c.name[i]);
    p.back() = kProtocolVersion;
    QJsonObject fields{{"model", c.model.code}, {"name", QString::fromStdString(c.name)}};
    sendFrame(kHello, p, fields);
}

void Ks710Terminal::onDisconnected()
{
    // With the host number back at 0, new scans are queued again until the next welcome. Scans
    // already queued are kept.
    m_pending.clear();
    m_hostNumber = 0;
}

void Ks710Terminal::onBytes(const std::uint8_t *data, std::size_t count)
{
    // Bytes are appended first, so a frame split over several reads is completed here. at walks
    // over whole frames, and only the consumed prefix is erased at the end.
    m_pending.insert(m_pending.end(), data, data + count);
    std::size_t at = 0;
    while (m_pending.size() - at >= kHeaderBytes) {
        const std::size_t length = m_pending[at + 2] | (m_pending[at + 3] << 8);
        // A wrong start byte or a length over kMaxPayload means the framing is lost and cannot be
        // found again. The buffer is dropped and the connection closed, passing on
        // config().autoReconnect.
        if (m_pending[at] != kStartByte || length > kMaxPayload) {
            const std::string why = "broken stream from the host: start byte " + std::to_string(m_pending[at])
                                    + ", announced length " + std::to_string(length);
            m_pending.clear();
            closeConnection(why, config().autoReconnect);
            return;
        }
        // The header is complete but the payload is not, so wait for more bytes. For example, a
        // header announcing 10 bytes with only 6 of them received leaves all 10 received bytes in
        // m_pending.
        if (m_pending.size() - at < kHeaderBytes + length)
            break;
        Frame frame;
        frame.type = m_pending[at + 1];
        frame.payload.assign(m_pending.begin() + static_cast<long>(at + kHeaderBytes),
                             m_pending.begin() + static_cast<long>(at + kHeaderBytes + length));
        at += kHeaderBytes + length;
        onFrame(frame);
        // Handling a frame can close the connection; parsing then stops instead of feeding the
        // remaining bytes to a closed terminal.
        if (socket() == -1)
            return;
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(at));
}

void Ks710Terminal::sendFrame(std::uint8_t type, const Bytes &payload, QJsonObject fields)
{
    // The header is the start byte, the type and the payload length low byte first, matching what
    // onBytes reads back.
    Bytes bytes(kHeaderBytes + payload.size());
    bytes[0] = kStartByte;
    bytes[1] = type;
    bytes[2] = static_cast<std::uint8_t>(payload.size());
    bytes[3] = static_cast<std::uint8_t>(payload.size() >> 8);
    std::copy(payload.begin(), payload.end(), bytes.begin() + kHeaderBytes);
    // Only frames accepted by the output queue are logged, so the log shows what was actually
    // queued.
    if (queueBytes(bytes))
        record(Direction::Out, Frame{type, payload}, std::move(fields));
}

// Every frame in both directions passes here. The event log gets the type, payload size and
// decoded fields, and the observer, when present, is told the direction and the time.
void Ks710Terminal::record(Direction dir, const Frame &frame, QJsonObject fields)
{
    PacketEvent event;
    event.t = m_log.secondsSinceStart();
    event.terminal = number();
    event.dir = dir;
    event.command = frame.type;
    event.length = static_cast<std::uint32_t>(frame.payload.size());
    event.fields = std::move(fields);
    m_log.record(std::move(event));
    if (m_observer) {
        if (dir == Direction::In)
            m_observer->onPacketIn(number(), frame.type, Clock::now());
        else
            m_observer->onPacketOut(number(), frame.type, Clock::now());
    }
}

void Ks710Terminal::scan(const std::string &code, int reader)
{
    Bytes p(1 + code.size());
    // The reader byte is 2 for the second reader and 1 for any other value.
    p[0] = static_cast<std::uint8_t>(reader == 2 ? 2 : 1);
    std::copy(code.begin(), code.end(), p.begin() + 1);
    // A non-zero host number means the welcome has arrived. Before it, payloads are queued up to
    // kPendingScansMax, and newer scans beyond that are dropped with a log line.
    if (hostNumber() != 0) {
        sendFrame(kScan, p, QJsonObject{{"code", wireText(code)}, {"reader", p[0]}});
        return;
    }
    if (m_pendingScans.size() >= kPendingScansMax) {
        log("not welcomed yet and " + std::to_string(kPendingScansMax) + " scans waiting: scan dropped");
        return;
    }
    m_pendingScans.push_back(std::move(p));
}

void Ks710Terminal::card(const std::string &, const std::string &, std::uint32_t)
{
    log("KV7xx terminals have no card reader: card not sent");
}

void Ks710Terminal::key(std::uint8_t code)
{
    log("KV7xx terminals have no keypad: key " + std::to_string(code) + " not sent");
}

void Ks710Terminal::showTexts(const std::string &first, const std::string &second, bool centred)
{
    if (!config().drawsScreen)
        return;
    // Graphic display: two lines in the 128 x 64 picture; text display: its two character lines.
    const int lineGap = isGraphic() ? 28 : screen().height() / 2;
    // On a graphic display the lines sit at y 8 and 36. On a text display they sit at 2 and at 2
    // plus half the screen height.
    const int top = isGraphic() ? 8 : 2;
    // The whole screen is cleared first, so the two lines replace whatever was shown, a picture
    // included.
    screen().fill(kWhite);
    int y = top;
    for (const std::string &line : {first, second}) {
        TextRecord text;
        text.x = centred ? ks740::kCentredX : 2;
        text.y = static_cast<std::uint16_t>(y);
        text.text = line;
        text.size = kLinePixels;
        text.fg = kBlack;
        text.bg = ks740::kColourTransparent;
        screen().drawText(text);
        y += lineGap;
    }
}

void Ks710Terminal::onFrame(const Frame &frame)
{
    const Bytes &p = frame.payload;
    switch (frame.type) {
    case kWelcome: {
        // A welcome that is not exactly 4 bytes long falls through to the ignored-frame log below.
        if (p.size() != 4)
            break;
        m_hostNumber = static_cast<int>(getU32(p, 0));
        record(Direction::In, frame, QJsonObject{{"terminal", hostNumber()}});
        setIdentified(true);
        log("welcomed as terminal " + std::to_string(hostNumber()));
        // Queued scans go out after the welcome is logged, in the order they were made, each
        // logged as an outgoing scan.
        while (!m_pendingScans.empty()) {
            const Bytes scanBytes = std::move(m_pendingScans.front());
            m_pendingScans.pop_front();
            const std::string code(scanBytes.begin() + 1, scanBytes.end());
            sendFrame(kScan, scanBytes, QJsonObject{{"code", wireText(code)}, {"reader", scanBytes[0]}});
        }
        // A graphic terminal without adverts asks for them, as it does after switching on.
        if (isGraphic() && ks710State().adverts.empty())
            sendFrame(kAdvertRequest, {});
        return;
    }
    case kLive: {
        record(Direction::In, frame, {});
        std::lock_guard lock(m_ks710Mutex);
        ++m_ks710.liveMessages;
        return;
    }
    case kProduct: {
        // The payload is two length-prefixed texts, description then price. If either runs past
        // the end, the frame is logged as ignored and nothing is drawn.
        bool ok = true;
        std::size_t at = 0;
        const std::string description = textField(p, at, &ok);
        const std::string price = textField(p, at, &ok);
        if (!ok)
            break;
        // Drawn before it is logged: whoever waits on the log then sees the new screen.
        showTexts(description, price, true);
        record(Direction::In, frame, QJsonObject{{"description", wireText(description)}, {"price", wireText(price)}});
        return;
    }
    case kMessage: {
        // The payload is the 16-bit display seconds, a centred flag byte, then the two
        // length-prefixed lines from offset 3. A payload under 3 bytes is ignored.
        bool ok = p.size() >= 3;
        std::size_t at = 3;
        const std::string line1 = textField(p, at, &ok);
        const std::string line2 = textField(p, at, &ok);
        if (!ok)
            break;
        const int seconds = getU16(p, 0);
        showTexts(line1, line2, p[2] != 0);
        {
            std::lock_guard lock(m_ks710Mutex);
            // Kept so the requested display time can be read through ks710State().
            m_ks710.lastDisplaySeconds = seconds;
        }
        record(Direction::In, frame,
               QJsonObject{
                   {"line1", wireText(line1)}, {"line2", wireText(line2)}, {"seconds", seconds}, {"centred", p[2]}});
        return;
    }
    // onPicture records the frame itself, so this case returns without reaching the ignored-frame
    // log.
    case kImage: onPicture(frame); return;
    case kRestart:
    case kUpdate:
    // Restart and update are counted; check-live is not. Each of the three is answered with an ack
    // carrying its own type and a zero byte.
    case kCheckLive: {
        record(Direction::In, frame, {});
        {
            std::lock_guard lock(m_ks710Mutex);
            if (frame.type == kRestart)
                ++m_ks710.restarts;
            if (frame.type == kUpdate)
                ++m_ks710.updates;
        }
        sendFrame(kAck, Bytes{frame.type, 0}, QJsonObject{{"type", frame.type}});
        return;
    }
    case kAskRecord: {
        if (p.size() != 1)
            break;
        Bytes reply;
        {
            std::lock_guard lock(m_ks710Mutex);
            // Kinds 1 to 4 name param, config, wlan and updConfig. Any other kind leaves the lock
            // and falls to the ignored-frame log.
            Bytes *stored = p[0] >= 1 && p[0] <= 4 ? &recordOf(p[0], m_ks710) : nullptr;
            if (stored == nullptr)
                break;
            // The first four bytes of the stored record are overwritten with the host number
            // before the record is copied into the reply.
            putU32(*stored, 0, static_cast<std::uint32_t>(hostNumber()));
            // The reply is the kind byte followed by the whole record, e.g. 1 + 159 = 160 bytes
            // for the config record.
            reply.push_back(p[0]);
            reply.insert(reply.end(), stored->begin(), stored->end());
        }
        record(Direction::In, frame, QJsonObject{{"kind", p[0]}});
        sendFrame(kRecord, reply, QJsonObject{{"kind", p[0]}});
        return;
    }
    case kSetRecord: {
        // Only kinds 1 to 3 can be set; updConfig can be read but not written by the host.
        if (p.empty() || p[0] < 1 || p[0] > 3)
            break;
        {
            std::lock_guard lock(m_ks710Mutex);
            Bytes &stored = recordOf(p[0], m_ks710);
            // The payload must be the kind byte plus exactly the record's size, e.g. 1 + 52 = 53
            // bytes for wlan. Any other size changes nothing and is logged as ignored.
            if (p.size() != 1 + stored.size())
                break;
            stored.assign(p.begin() + 1, p.end());
        }
        record(Direction::In, frame, QJsonObject{{"kind", p[0]}});
        // The ack carries the set-record type and the kind, where the maintenance acks carry a
        // zero.
        sendFrame(kAck, Bytes{kSetRecord, p[0]}, QJsonObject{{"type", kSetRecord}, {"detail", p[0]}});
        return;
    }
    default: break;
    }
    // Reached by every case that breaks out of the switch: unknown types and payloads of the wrong
    // shape.
    record(Direction::In, frame, QJsonObject{{"ignored", true}});
    log("frame of type " + std::to_string(frame.type) + " with " + std::to_string(p.size()) + " bytes ignored");
}

// Kind 4 and every other value map to updConfig. The callers check the range first: onFrame allows
// 1 to 4 for reading and 1 to 3 for writing.
Bytes &Ks710Terminal::recordOf(std::uint8_t kind, Ks710State &state)
{
    switch (kind) {
    case 1: return state.param;
    case 2: return state.config;
    case 3: return state.wlan;
    default: return state.updConfig;
    }
}

void Ks710Terminal::onPicture(const Frame &frame)
{
    const Bytes &p = frame.payload;
    // Text-only models and payloads shorter than the 12-byte header are logged as ignored and get
    // no confirmation.
    if (p.size() < kImageHeaderBytes || !isGraphic()) {
        record(Direction::In, frame, QJsonObject{{"ignored", true}});
        log("picture frame of " + std::to_string(p.size()) + " bytes ignored");
        return;
    }
    // Header layout: 32-bit sequence at 0, slot at 4, repeat at 5, display seconds at 7, picture
    // flag at 9, width at 10 and height at 11. Each dimension is one byte, so at most 255.
    const std::uint32_t sequence = getU32(p, 0);
    Ks710Advert picture;
    picture.slot = p[4];
    picture.repeat = getU16(p, 5);
    picture.seconds = getU16(p, 7);
    const bool hasPicture = p[9] != 0;
    picture.width = p[10];
    picture.height = p[11];
    // Rows are padded to whole bytes. Width 128 gives 16 bytes a row, so a 128 x 64 picture needs
    // 12 + 1024 = 1036 payload bytes; width 100 gives 13 bytes a row.
    const std::size_t rowBytes = (static_cast<std::size_t>(picture.width) + 7) / 8;
    // Without the picture flag the size is not checked, and whatever follows the header is kept as
    // pixels.
    if (hasPicture && p.size() != kImageHeaderBytes + rowBytes * picture.height) {
        record(Direction::In, frame, QJsonObject{{"ignored", true}});
        log("picture of " + std::to_string(picture.width) + " x " + std::to_string(picture.height) + " with "
            + std::to_string(p.size() - kImageHeaderBytes) + " pixel bytes ignored");
        return;
    }
    picture.pixels.assign(p.begin() + kImageHeaderBytes, p.end());
    const QJsonObject fields{{"sequence", static_cast<qint64>(sequence)},
                             {"slot", picture.slot},
                             {"repeat", picture.repeat},
                             {"seconds", picture.seconds},
                             {"picture", hasPicture},
                             {"width", picture.width},
                             {"height", picture.height}};

    // Slot 0 with a picture is shown at once, slot 255 without one clears the advert list, and
    // slots 1 to 254 with one are appended. Any other combination changes nothing but is still
    // logged and confirmed.
    if (picture.slot == 0 && hasPicture) {
        if (config().drawsScreen) {
            QImage image(picture.width, picture.height, QImage::Format_RGB32);
            for (int y = 0; y < picture.height; ++y)
                for (int x = 0; x < picture.width; ++x) {
                    // Bits are read most significant first: pixel x = 9 of row y is bit 0x40 of
                    // byte rowBytes * y + 1.
                    const bool black = (picture.pixels[rowBytes * y + x / 8] & (0x80 >> (x % 8))) != 0;
                    image.setPixel(x, y, black ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
                }
            screen().showPicture(image);
        }
        std::lock_guard lock(m_ks710Mutex);
        m_ks710.lastDisplaySeconds = picture.seconds;
        // Display seconds of 254 hold the updating-adverts screen; any other value on a shown
        // picture releases it.
        m_ks710.updatingAdverts = picture.seconds == 254;
    } else if (picture.slot == 255 && !hasPicture) {
        std::lock_guard lock(m_ks710Mutex);
        m_ks710.adverts.clear();
    } else if (picture.slot >= 1 && picture.slot <= 254 && hasPicture) {
        std::lock_guard lock(m_ks710Mutex);
        // An advert is appended even when its slot is already listed. Once kAdvertsMax adverts are
        // held, further ones are dropped without a log line.
        if (m_ks710.adverts.size() < kAdvertsMax)
            m_ks710.adverts.push_back(std::move(picture));
    }
    record(Direction::In, frame, fields);
    // The confirmation payload echoes the 32-bit sequence of the picture frame.
    Bytes done(4);
    putU32(done, 0, sequence);
    auto confirm = [this, done, sequence] {
        sendFrame(kImageDone, done, QJsonObject{{"sequence", static_cast<qint64>(sequence)}});
    };
    // With a configured delay, the confirmation goes out later through runLater, with the payload
    // copied into the closure; otherwise it is sent at once.
    if (config().pictureConfirmDelayMs > 0)
        runLater(std::chrono::milliseconds(config().pictureConfirmDelayMs), confirm);
    else
        confirm();
}

} // namespace kvsim
