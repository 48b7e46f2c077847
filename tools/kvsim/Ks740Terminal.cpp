/*
 * Simulates a terminal on the KS740 protocol. m_parser cuts incoming bytes into frames and hands
 * each to onFrame, which lets apply change the screen, the file store or, through
 * applyStateCommand, the TerminalState under m_stateMutex, while collecting replies. onFrame then
 * moves the advert timer, logs the packet and sends the replies unless the terminal is silenced.
 * Scans, cards and keys go through sendInput, which holds them until the host accepts the
 * identification. Adverts play from apps/images.cfg: screen commands push m_advertAt back by the
 * display time, and onProtocolTimer shows one entry per step.
 */
#include "Ks740Terminal.h"

#include "FrameCodec.h"
#include "Ks740Protocol.h"

#include <QImage>

#include <algorithm>

namespace kvsim {

using namespace ks740;

namespace {

constexpr std::size_t kPendingInputsMax = 64; // scans typed before the handshake ends

// Most replies are a single result or value word; these helpers build the 4- and 2-byte payloads
// with putU32 and putU16.
Bytes u32Payload(std::uint32_t value)
{
    Bytes p(4);
    putU32(p, 0, value);
    return p;
}

Bytes u16Payload(std::uint16_t value)
{
    Bytes p(2);
    putU16(p, 0, value);
    return p;
}

constexpr std::uint32_t kResultOk = 1;

// Lines of a terminal list file ("<", entries, ">"), CR LF or LF ended; the entries only.
std::vector<std::string> listEntries(const Bytes &data)
{
    // LF ends a line, a CR just before it is dropped, and NUL bytes are skipped anywhere. A last
    // line without LF counts only if it is non-empty.
    std::vector<std::string> lines;
    std::string line;
    auto push = [&] {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        line.clear();
    };
    for (std::uint8_t c : data) {
        if (c == '\n')
            push();
        else if (c != 0)
            line.push_back(static_cast<char>(c));
    }
    if (!line.empty())
        push();
    std::vector<std::string> entries;
    // The first line is skipped unread, and the first line starting with '>' ends the list. Empty
    // lines in between are kept as entries, so "<\r\nA\r\n\r\nB\r\n>\r\nC" gives A, an empty entry
    // and B.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (!lines[i].empty() && lines[i][0] == '>')
            break;
        entries.push_back(lines[i]);
    }
    return entries;
}

// Returns the text after the last slash or backslash: "C:\\img\\logo.png" and "img/logo.png" both
// give "logo.png". A name with neither is returned whole.
std::string baseName(const std::string &path)
{
    const auto cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

constexpr int kShortestAdvertSeconds = 1; // a pause of 0 or not a number would spin the loop

struct AdvertEntry
{
    std::string file;
    int pauseSeconds = kShortestAdvertSeconds;
};

// An advert list entry is "|file|pause|loop|".
std::vector<AdvertEntry> advertEntries(const Bytes &list)
{
    // Fields are the texts before each bar: "|ad.png|5|1|" gives "", "ad.png", "5" and "1", and
    // nothing after the last bar counts. Lines with fewer than three fields or an empty file field
    // are skipped.
    std::vector<AdvertEntry> entries;
    for (const std::string &line : listEntries(list)) {
        std::vector<std::string> fields;
        std::size_t from = 0;
        for (std::size_t bar = line.find('|'); bar != std::string::npos; bar = line.find('|', from)) {
            fields.push_back(line.substr(from, bar - from));
            from = bar + 1;
        }
        if (fields.size() < 3 || fields[1].empty())
            continue;
        AdvertEntry entry{fields[1]};
        // A pause below 1 becomes 1, and one that std::stoi cannot read keeps the default of 1. So
        // "|ad.png|0|1|" and "|ad.png|x|1|" both pause 1 second.
        try {
            entry.pauseSeconds = std::max(kShortestAdvertSeconds, std::stoi(fields[2]));
        } catch (const std::exception &) {
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// These commands change what the screen shows; onFrame postpones the adverts by the display time
// after each one.
bool drawsOnScreen(std::uint16_t command)
{
    return command == cmdFillScreen || command == cmdText || command == cmdFullImage || command == cmdImageBlock
           || command == cmdLoadPreImage || command == cmdShowLocalMedia;
}

} // namespace

// The parser callbacks send whole frames to onFrame and the reasons for dropped data to the
// terminal's log.
Ks740Terminal::Ks740Terminal(TerminalConfig config, EventLog &log, TrafficObserver *observer,
                             std::size_t maxPayloadBytes)
    : Terminal(std::move(config), log, observer),
      m_parser(
          maxPayloadBytes, [this](Frame &&frame) { onFrame(std::move(frame)); },
          [this](const std::string &why) { this->log(why); })
{
    // Switched on, a terminal is idle: a list it already holds plays after the display time.
    holdScreenForDisplayTime();
}

// Four bytes: capability, model code high byte, model code low byte, then identExtra. Model 740
// puts 0x02 and 0xE4 in the middle.
Bytes Ks740Terminal::identificationWord() const
{
    const int model = config().model.code;
    return Bytes{static_cast<std::uint8_t>(config().capability), static_cast<std::uint8_t>(model >> 8),
                 static_cast<std::uint8_t>(model & 0xff), config().identExtra};
}

// Resetting the parser drops any half packet from an earlier connection, which would otherwise
// take the start of the new stream as its rest.
void Ks740Terminal::onConnected()
{
    // The host speaks first (command 19); nothing to send yet.
    m_parser.reset();
}

// The same reset on loss, so isMidPacket reads false while disconnected.
void Ks740Terminal::onDisconnected() { m_parser.reset(); }

void Ks740Terminal::onBytes(const std::uint8_t *data, std::size_t count) { m_parser.feed(data, count); }

void Ks740Terminal::sendFrame(std::uint16_t command, const Bytes &payload)
{
    // Only frames the output queue took are recorded, with their payload kept for the log.
    if (queueBytes(FrameCodec::encode(command, payload)))
        recordPacket(Direction::Out, command, static_cast<std::uint32_t>(payload.size()), payload);
}

void Ks740Terminal::sendInput(std::uint16_t command, Bytes payload)
{
    // Before the host accepts the identification, inputs are held in order, up to
    // kPendingInputsMax; later ones are dropped with a log line. onDisconnected does not clear the
    // held inputs.
    if (isIdentified()) {
        sendFrame(command, payload);
        return;
    }
    if (m_pendingInputs.size() >= kPendingInputsMax) {
        log("not identified yet and " + std::to_string(kPendingInputsMax) + " inputs waiting: command "
            + std::to_string(command) + " dropped");
        return;
    }
    m_pendingInputs.push_back(Frame{command, static_cast<std::uint32_t>(payload.size()), std::move(payload)});
}

void Ks740Terminal::scan(const std::string &code, int reader)
{
    // The payload is the 16-bit code length, then the code's bytes, so "123" gives 5 bytes. Reader
    // 2 uses command 89; any other reader uses command 83.
    Bytes p(2 + code.size());
    putU16(p, 0, static_cast<std::uint16_t>(code.size()));
    std::copy(code.begin(), code.end(), p.begin() + 2);
    sendInput(reader == 2 ? cmdScanSecondReader : cmdScan, std::move(p));
}

void Ks740Terminal::card(const std::string &first, const std::string &second, std::uint32_t flags)
{
    // Card and key inputs are refused while the host has them disabled; scans have no such switch.
    if (!state().cardReaderEnabled) {
        log("card reader disabled by the host: card not sent");
        return;
    }
    // A fixed 388-byte record: the first string in a 128-byte field, the second in a 256-byte
    // field, then the 32-bit flags.
    Bytes p(kCardPayloadBytes, 0);
    putText(p, 0, kCardFirstBytes, first);
    putText(p, kCardFirstBytes, kCardSecondBytes, second);
    putU32(p, kCardFirstBytes + kCardSecondBytes, flags);
    sendInput(cmdCard, std::move(p));
}

void Ks740Terminal::key(std::uint8_t code)
{
    if (!state().keypadEnabled) {
        log("keypad disabled by the host: key " + std::to_string(code) + " not sent");
        return;
    }
    sendInput(cmdKey, Bytes{code});
}

void Ks740Terminal::onFrame(Frame &&frame)
{
    std::vector<Frame> replies;
    // Replies are collected rather than sent from apply. That way the screen timer and the packet
    // log are updated before anything goes out, and silence can suppress all replies of the frame
    // at once.
    const bool known = apply(frame, replies);
    // Screen commands postpone the adverts by the display time. Go and reload restart them at once
    // from the first entry, and stop parks the timer at the far future.
    if (drawsOnScreen(frame.command))
        holdScreenForDisplayTime();
    else if (frame.command == cmdGoAdverts || frame.command == cmdReloadAdverts)
        restartAdverts(Clock::now());
    else if (frame.command == cmdStopAdverts)
        m_advertAt = Clock::time_point::max();
    // Recorded after the screen changed, so a test that saw the packet sees its effect.
    recordPacket(Direction::In, frame.command, frame.length, frame.payload);
    if (!known)
        log("unknown command " + std::to_string(frame.command) + " (" + std::to_string(frame.length)
            + " bytes) ignored");
    // Silence drops every reply to this frame but keeps its effects. cmdIdentAccepted has no
    // reply, so identification still goes ahead.
    if (isSilenced() && !replies.empty()) {
        log("silent: reply to command " + std::to_string(frame.command) + " not sent");
        return;
    }
    for (const Frame &reply : replies)
        sendFrame(reply.command, reply.payload);

    // Runs once per connection: a repeated acceptance, or one arriving after the connection
    // dropped, changes nothing. The optional announce goes first, then the held inputs in their
    // original order.
    if (frame.command == cmdIdentAccepted && !isIdentified() && isConnected()) {
        setIdentified(true);
        log("identified as model " + std::to_string(config().model.code) + ", capability "
            + std::to_string(config().capability));
        if (config().announceAfterIdent)
            sendFrame(cmdAnnounce, {});
        while (!m_pendingInputs.empty()) {
            sendFrame(m_pendingInputs.front().command, m_pendingInputs.front().payload);
            m_pendingInputs.pop_front();
        }
    }
}

// Returns false only for commands this model does not know, which onFrame logs as unknown. The
// first switch handles handshake, screen, file and media commands; the second passes every state
// command to applyStateCommand.
bool Ks740Terminal::apply(const Frame &f, std::vector<Frame> &replies)
{
    const Bytes &p = f.payload;
    auto reply = [&](std::uint16_t command, Bytes payload) {
        replies.push_back(Frame{command, static_cast<std::uint32_t>(payload.size()), std::move(payload)});
    };
    switch (f.command) {
    case cmdIdentRequest: reply(cmdIdentification, identificationWord()); return true;
    case cmdIdentAccepted: return true; // handled after the reply loop
    case cmdKeepAlive:
        // The host drops a terminal after two silent periods; answering resets its count.
        reply(cmdKeepAlive, {});
        return true;
    case cmdReqMacName: {
        // The MAC goes in the first 6 bytes and the name in a 32-byte field after it.
        Bytes out(kMacBytes + kNameBytes, 0);
        std::copy(config().mac.begin(), config().mac.end(), out.begin());
        putText(out, kMacBytes, kNameBytes, config().name);
        reply(cmdMacName, std::move(out));
        return true;
    }
    case cmdFillScreen:
        if (config().drawsScreen)
            screen().fill(getU16(p, 0));
        return true;
    case cmdText:
        // A short text record is only logged; it is still decoded and drawn, and the host always
        // gets result 1 on command 36.
        if (p.size() < kTextRecordBytes)
            log("text record of " + std::to_string(p.size()) + " bytes, expected " + std::to_string(kTextRecordBytes));
        if (config().drawsScreen)
            screen().drawText(TextRecord::decode(p));
        reply(cmdText + 1, u32Payload(kResultOk));
        return true;
    case cmdFullImage: {
        // A 768-byte palette comes first, then one byte per pixel, so a 320 x 240 screen expects
        // 768 + 76800 = 77568 bytes. A mismatch is only logged: the first bytes, up to 768, become
        // the palette and the rest the pixels. No reply is sent.
        const std::size_t pixelBytes = static_cast<std::size_t>(screen().width()) * screen().height();
        if (p.size() != kPaletteBytes + pixelBytes)
            log("image of " + std::to_string(p.size()) + " bytes, expected "
                + std::to_string(kPaletteBytes + pixelBytes) + " for a " + std::to_string(screen().width()) + "x"
                + std::to_string(screen().height()) + " screen");
        const std::size_t paletteEnd = std::min(p.size(), kPaletteBytes);
        if (config().drawsScreen)
            screen().showImage(Bytes(p.begin(), p.begin() + paletteEnd), Bytes(p.begin() + paletteEnd, p.end()));
        return true;
    }
    case cmdPalette:
        if (p.size() != kPaletteBytes)
            log("palette of " + std::to_string(p.size()) + " bytes, expected " + std::to_string(kPaletteBytes));
        // The palette is set whatever its size, and also when the screen is not drawn.
        screen().setPalette(p);
        return true;
    case cmdImageBlock: {
        // The header is x, y, width and rows, 16 bits each, followed by one byte per pixel, so a
        // 10 x 4 block carries 40 bytes. A wrong count is logged and the block is drawn anyway.
        if (p.size() < kBlockHeaderBytes) {
            log("image block of " + std::to_string(p.size()) + " bytes has no block header");
            return true;
        }
        const int width = getU16(p, 4);
        const int rows = getU16(p, 6);
        if (p.size() != kBlockHeaderBytes + static_cast<std::size_t>(width) * rows)
            log("image block " + std::to_string(width) + "x" + std::to_string(rows) + " carries "
                + std::to_string(p.size() - kBlockHeaderBytes) + " pixel bytes");
        if (config().drawsScreen)
            screen().drawBlock(getU16(p, 0), getU16(p, 2), width, rows, Bytes(p.begin() + kBlockHeaderBytes, p.end()));
        return true;
    }
    // The 32-bit value is an index into the pre-image list file; see showPreImage.
    case cmdLoadPreImage: showPreImage(getU32(p, 0)); return true;
    case cmdSendFile: {
        // The first 128 bytes name the file and the rest is its content. The reply on command 100
        // is 1 when the file is stored and 0 when the name is missing.
        const std::string name = getText(p, 0, kFileNameBytes);
        if (p.size() < kFileNameBytes || name.empty()) {
            log("file packet of " + std::to_string(p.size()) + " bytes without a file name ignored");
            reply(cmdSendFile + 1, u16Payload(0));
            return true;
        }
        files().put(name, Bytes(p.begin() + kFileNameBytes, p.end()));
        reply(cmdSendFile + 1, u16Payload(1));
        return true;
    }
    case cmdReqFile: {
        // The reply echoes the 128-byte name field as received, zero-padded, then a 32-bit 1 or 0
        // for held, then the data. A held 10-byte file gives 128 + 4 + 10 = 142 bytes.
        Bytes name(kFileNameBytes, 0);
        std::copy_n(p.begin(), std::min(p.size(), kFileNameBytes), name.begin());
        const auto data = files().get(getText(p, 0, kFileNameBytes));
        Bytes out = name;
        out.resize(kFileReplyHeadBytes, 0);
        putU32(out, kFileNameBytes, data ? 1 : 0);
        if (data)
            out.insert(out.end(), data->begin(), data->end());
        else
            log("file \"" + getText(p, 0, kFileNameBytes) + "\" requested but not held");
        reply(cmdFileReply, std::move(out));
        return true;
    }
    case cmdShowLocalMedia:
    case cmdDeleteLocalMedia:
    case cmdCleanInternalMem:
    case cmdCleanExternalMem:
    case cmdSetSensor:
    case cmdReqSensor:
    case cmdSetAudio:
    case cmdReqAudio:
    case cmdSetVolume:
    case cmdReqVolume:
    case cmdSetBrightness:
    case cmdReqBrightness:
        // Media-model commands: a KV740 does not know them.
        if (config().model.code == 740)
            return false;
        // For model 740 these commands return false above, so no reply goes out and onFrame logs
        // them as unknown. Other models answer 1 or 0; show and delete report whether the file was
        // held.
        if (f.command == cmdShowLocalMedia) {
            reply(f.command + 1, u32Payload(showMedia(getText(p, 0, p.size())) ? 1 : 0));
            return true;
        }
        if (f.command == cmdDeleteLocalMedia) {
            reply(f.command + 1, u32Payload(files().remove(getText(p, 0, p.size())) ? 1 : 0));
            return true;
        }
        if (f.command == cmdCleanInternalMem || f.command == cmdCleanExternalMem) {
            // Removes every file under the memory's prefix and always reports success.
            files().removeUnder(f.command == cmdCleanInternalMem ? "INT_MEM" : "EXT_MEM");
            reply(f.command + 1, u32Payload(kResultOk));
            return true;
        }
        applyStateCommand(f, replies);
        return true;
    default: break;
    }
    // The state commands below are known to every model.
    switch (f.command) {
    case cmdSetNetConfig:
    case cmdReqNetConfig:
    case cmdAlwaysLive:
    case cmdSetDisplayTime:
    case cmdReqDisplayTime:
    case cmdGoAdverts:
    case cmdStopAdverts:
    case cmdEnableKeypad:
    case cmdEnableCardReader:
    case cmdSerialSetup0:
    case cmdSerialSetup1:
    case cmdSerialWrite0:
    case cmdSerialWrite1:
    case cmdDeleteAdverts:
    case cmdDeletePreImages:
    case cmdUpdateSoft:
    case cmdReloadAdverts:
    case cmdReloadPreImages:
    case cmdRestart:
    case cmdReqSc:
    case cmdSetImageUpdate:
    case cmdReqImageUpdate:
    case cmdUpdateImages:
    case cmdSetWifi:
    case cmdReqWifi:
    case cmdSerialReqStatus:
    case cmdSerialSetStatus: applyStateCommand(f, replies); return true;
    default: return false;
    }
}

void Ks740Terminal::applyStateCommand(const Frame &f, std::vector<Frame> &replies)
{
    const Bytes &p = f.payload;
    auto reply = [&](std::uint16_t command, Bytes payload) {
        replies.push_back(Frame{command, static_cast<std::uint32_t>(payload.size()), std::move(payload)});
    };
    // Copies the payload into a record of exactly size bytes, cutting or zero-padding it: a
    // 50-byte net config becomes 222 bytes ending in 172 zeros.
    auto fixed = [&](std::size_t size) {
        Bytes out(p.begin(), p.begin() + std::min(p.size(), size));
        out.resize(size, 0);
        return out;
    };
    // The lock is held for the whole switch, including while replies copy the stored records.
    std::lock_guard lock(m_stateMutex);
    TerminalState &s = m_state;
    switch (f.command) {
    case cmdSetNetConfig:
        s.netConfig = fixed(kNetConfigBytes);
        reply(f.command + 1, u32Payload(kResultOk));
        break;
    // Replies with the stored record as it is, without a size check.
    case cmdReqNetConfig: reply(cmdNetConfigReply, s.netConfig); break;
    case cmdAlwaysLive: s.alwaysLive = true; break;
    // The display time is only stored here; it takes effect the next time a screen command calls
    // holdScreenForDisplayTime.
    case cmdSetDisplayTime: s.displayTimeSeconds = getU16(p, 0); break;
    case cmdReqDisplayTime: reply(f.command + 1, u16Payload(s.displayTimeSeconds)); break;
    case cmdGoAdverts: s.advertsRunning = true; break;
    case cmdStopAdverts:
        s.advertsRunning = false;
        reply(f.command + 1, u32Payload(kResultOk));
        break;
    case cmdEnableKeypad: s.keypadEnabled = getU32(p, 0) != 0; break;
    case cmdEnableCardReader: s.cardReaderEnabled = getU32(p, 0) != 0; break;
    case cmdSerialSetup0:
    // Setup bytes are kept verbatim. Writes are only logged, with the length announced in their
    // first 16 bits.
    case cmdSerialSetup1: s.serialSetup[f.command == cmdSerialSetup0 ? 0 : 1] = p; break;
    case cmdSerialWrite0:
    case cmdSerialWrite1:
        m_log.log(number(), "serial " + std::to_string(f.command == cmdSerialWrite0 ? 0 : 1) + " write of "
                                + std::to_string(getU16(p, 0)) + " bytes");
        break;
    case cmdDeleteAdverts: files().remove("apps/images.cfg"); break;
    case cmdDeletePreImages:
        files().removeUnder("preimg/");
        files().remove("apps/preimg.cfg");
        break;
    case cmdUpdateSoft: reply(f.command + 1, u32Payload(kResultOk)); break;
    case cmdReloadAdverts:
        ++s.advertReloads;
        // A reload is counted and also sets the adverts running; onFrame restarts the advert timer
        // for both go and reload.
        s.advertsRunning = true;
        reply(f.command + 1, u32Payload(kResultOk));
        break;
    case cmdReloadPreImages: break;
    case cmdRestart:
        ++s.restarts;
        reply(f.command + 1, u32Payload(kResultOk));
        break;
    case cmdReqSc: reply(f.command + 1, s.scValue); break;
    case cmdSetImageUpdate: s.imageUpdate = fixed(kImageUpdateBytes); break;
    case cmdReqImageUpdate: reply(f.command + 1, s.imageUpdate); break;
    case cmdUpdateImages: reply(f.command + 1, u32Payload(kResultOk)); break;
    case cmdSetWifi:
        s.wifiConfig = fixed(kWifiConfigBytes);
        reply(f.command + 1, u32Payload(kResultOk));
        break;
    case cmdReqWifi: reply(f.command + 1, s.wifiConfig); break;
    case cmdSerialReqStatus: {
        // An empty payload asks for port 0, and any non-zero port reads the second state. For
        // example, port 1 with state 3 gives 0x0301.
        const std::uint8_t port = p.empty() ? 0 : p[0];
        // Low byte the port, high byte its state.
        reply(f.command + 1, u16Payload(static_cast<std::uint16_t>(port | (s.serialState[port ? 1 : 0] << 8))));
        break;
    }
    case cmdSerialSetStatus:
        // Needs both the port and the state byte; a shorter payload is ignored, and no reply is
        // sent either way.
        if (p.size() >= 2)
            s.serialState[p[0] ? 1 : 0] = p[1];
        break;
    case cmdSetSensor:
        s.sensor = getU32(p, 0);
        reply(f.command + 1, u32Payload(kResultOk));
        break;
    case cmdReqSensor: reply(f.command + 1, u32Payload(s.sensor)); break;
    case cmdSetAudio:
        s.audio = getU32(p, 0);
        reply(f.command + 1, u32Payload(kResultOk));
        break;
    case cmdReqAudio: reply(f.command + 1, u32Payload(s.audio)); break;
    case cmdSetVolume:
        s.volume = getU32(p, 0);
        reply(f.command + 1, u32Payload(kResultOk));
        break;
    case cmdReqVolume: reply(f.command + 1, u32Payload(s.volume)); break;
    case cmdSetBrightness:
        s.brightness = getU32(p, 0);
        reply(f.command + 1, u32Payload(kResultOk));
        break;
    case cmdReqBrightness: reply(f.command + 1, u32Payload(s.brightness)); break;
    default: break;
    }
}

void Ks740Terminal::showPreImage(std::uint32_t number)
{
    // A KV740 numbers its pre-images by their order in its list file, from 0.
    const auto list = files().get("apps/preimg.cfg");
    if (!list) {
        log("pre-image " + std::to_string(number) + " requested but no pre-image list is held");
        return;
    }
    const auto entries = listEntries(*list);
    // The index counts list entries from 0: with entries A and B, index 1 shows B and index 2 is
    // logged as out of range.
    if (number >= entries.size()) {
        log("pre-image " + std::to_string(number) + " requested but the list holds " + std::to_string(entries.size()));
        return;
    }
    const std::string &name = entries[number];
    // The copy under preimg/ with the entry's base name is tried before the listed path. The first
    // one held decides, and an undecodable file is logged without trying the other.
    for (const std::string &candidate : {"preimg/" + baseName(name), name}) {
        if (const auto data = files().get(candidate)) {
            const QImage picture = QImage::fromData(data->data(), static_cast<int>(data->size()));
            if (picture.isNull())
                log("pre-image \"" + name + "\" is not a picture this terminal can show");
            else
                screen().showPicture(picture);
            return;
        }
    }
    log("pre-image " + std::to_string(number) + " \"" + name + "\" is listed but not held");
}

bool Ks740Terminal::showMedia(const std::string &name)
{
    // Returns true whenever the file is held, whether or not it decodes as a picture; only a
    // missing file gives false.
    const auto data = files().get(name);
    if (!data) {
        log("local media \"" + name + "\" is not held");
        return false;
    }
    const QImage picture = QImage::fromData(data->data(), static_cast<int>(data->size()));
    if (picture.isNull())
        log("local media \"" + name + "\" played (not a picture: screen unchanged)");
    else
        screen().showPicture(picture);
    return true;
}

// Example: a display time of 10 s pushes the next advert to 10 s after this screen command,
// starting again from the first entry.
void Ks740Terminal::holdScreenForDisplayTime()
{
    restartAdverts(Clock::now() + std::chrono::seconds(state().displayTimeSeconds));
}

void Ks740Terminal::restartAdverts(Clock::time_point at)
{
    // The index is reset too, so every restart begins at the first entry of the list.
    m_advertAt = at;
    m_advertIndex = 0;
}

void Ks740Terminal::onProtocolTimer(Clock::time_point now)
{
    // The list file is read at every step, so a change to it, or its deletion, takes effect at the
    // next advert.
    const auto list = files().get("apps/images.cfg");
    const std::vector<AdvertEntry> entries = list ? advertEntries(*list) : std::vector<AdvertEntry>{};
    if (!state().advertsRunning || entries.empty()) {
        m_advertAt = Clock::time_point::max(); // until the host starts or reloads the adverts
        return;
    }
    // The list may have shrunk since the last step; the index then wraps to the first entry.
    if (m_advertIndex >= entries.size())
        m_advertIndex = 0;
    const AdvertEntry &entry = entries[m_advertIndex];
    // The next step is scheduled before the file is looked up, so a missing or undecodable entry
    // still waits its pause and the list moves on. With A at 5 s and B at 3 s: A shows, B follows
    // 5 s later, then A again 3 s after that.
    m_advertAt = now + std::chrono::seconds(entry.pauseSeconds);
    const std::size_t index = m_advertIndex++;
    // As with pre-images, images/ plus the base name is tried first, then the listed path.
    for (const std::string &candidate : {"images/" + baseName(entry.file), entry.file}) {
        const auto data = files().get(candidate);
        if (!data)
            continue;
        const QImage picture = QImage::fromData(data->data(), static_cast<int>(data->size()));
        if (picture.isNull()) {
            log("advert \"" + entry.file + "\" is not a picture this terminal can show");
            return;
        }
        if (config().drawsScreen)
            screen().showPicture(picture);
        // Only an advert that actually decoded is logged as an event, with its index in the list,
        // even when drawing is off.
        AdvertEvent event;
        event.t = m_log.secondsSinceStart();
        event.terminal = number();
        event.index = static_cast<int>(index);
        event.file = entry.file;
        event.pauseSeconds = entry.pauseSeconds;
        m_log.recordAdvert(std::move(event));
        return;
    }
    log("advert \"" + entry.file + "\" is listed but not held");
}

} // namespace kvsim
