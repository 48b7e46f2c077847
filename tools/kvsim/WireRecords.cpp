/*
 * Converts wire payloads for logging and drawing. It handles TextRecord decoding and encoding at
 * fixed offsets, IPv4 and Latin-1 text helpers, and describePacket, which turns a command payload
 * into JSON fields for the event log. describePacket fills fields only when a packet travels in
 * its command's expected direction: host commands when incoming, terminal replies when outgoing.
 * Other combinations, and commands it does not know with payloads other than 4 bytes, give an
 * empty object.
 */
#include "WireRecords.h"

#include "Ks740Protocol.h"

#include <QJsonArray>

namespace kvsim {

using namespace ks740;

// The layout is x at 0, y at 2, a 128-byte text at 4, a 32-byte font name at 132, then the size,
// foreground and background as 16-bit values at 164, 166 and 168.
TextRecord TextRecord::decode(const Bytes &p)
{
    TextRecord r;
    r.x = getU16(p, 0);
    r.y = getU16(p, 2);
    r.text = getText(p, 4, 128);
    r.font = getText(p, 132, 32);
    r.size = getU16(p, 164);
    r.fg = getU16(p, 166);
    r.bg = getU16(p, 168);
    return r;
}

Bytes TextRecord::encode() const
{
    // Starts from zeros, so unused text bytes stay zero, and writes the same offsets that decode
    // reads.
    Bytes p(kTextRecordBytes, 0);
    putU16(p, 0, x);
    putU16(p, 2, y);
    putText(p, 4, 128, text);
    putText(p, 132, 32, font);
    putU16(p, 164, size);
    putU16(p, 166, fg);
    putU16(p, 168, bg);
    return p;
}

std::string ipv4Text(const Bytes &p, std::size_t at)
{
    // Returns an empty string when fewer than 4 bytes remain; for a 10-byte payload, at 8 gives an
    // empty string.
    if (at + 4 > p.size())
        return {};
    return std::to_string(p[at]) + "." + std::to_string(p[at + 1]) + "." + std::to_string(p[at + 2]) + "."
           + std::to_string(p[at + 3]);
}

QString wireText(const std::string &bytes)
{
    // Latin-1 maps each byte to one character, so no byte sequence fails to convert.
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

static QString hexOf(const Bytes &p, std::size_t at, std::size_t n, char sep = 0)
{
    QString out;
    // Stops at n bytes or at the end of the payload; the bytes 0x02 0x4b with ':' give "02:4b".
    for (std::size_t i = 0; i < n && at + i < p.size(); ++i) {
        if (sep && i > 0)
            out += QChar(sep);
        out += QStringLiteral("%1").arg(p[at + i], 2, 16, QLatin1Char('0'));
    }
    return out;
}

QJsonObject describePacket(Direction dir, std::uint16_t command, const Bytes &p)
{
    QJsonObject f;
    const bool in = dir == Direction::In;
    auto u32 = [&](const char *key) {
        // The field is added only when the payload holds at least 4 bytes.
        if (p.size() >= 4)
            f[key] = static_cast<qint64>(getU32(p, 0));
    };
    switch (command) {
    case cmdText: {
        // Text records are described only when they come from the host.
        if (!in)
            break;
        const TextRecord r = TextRecord::decode(p);
        f["x"] = r.x;
        f["y"] = r.y;
        f["text"] = wireText(r.text);
        f["font"] = wireText(r.font);
        f["size"] = r.size;
        f["fg"] = r.fg;
        f["bg"] = r.bg;
        break;
    }
    case cmdFillScreen:
        if (in)
            f["colour"] = getU16(p, 0);
        break;
    case cmdSetDisplayTime:
        if (in)
            f["seconds"] = getU16(p, 0);
        break;
    case cmdImageBlock:
        if (in) {
            f["x"] = getU16(p, 0);
            f["y"] = getU16(p, 2);
            f["width"] = getU16(p, 4);
            f["rows"] = getU16(p, 6);
        }
        break;
    case cmdIdentification:
        if (!in && p.size() >= 4) {
            f["capability"] = p[0];
            // The model is bytes 1..2, high byte first: 0x02, 0xE4 gives 2*256 + 228 = 740.
            f["model"] = p[1] * 256 + p[2];
        }
        break;
    case cmdMacName:
        if (!in) {
            f["mac"] = hexOf(p, 0, kMacBytes, ':');
            f["name"] = wireText(getText(p, kMacBytes, kNameBytes));
        }
        break;
    case cmdScan:
    case cmdScanSecondReader:
        if (!in) {
            // The scan payload is a 16-bit length followed by the code bytes. Reading stops at the
            // end of the payload even if the length says more.
            const std::size_t n = getU16(p, 0);
            std::string code;
            for (std::size_t i = 0; i < n && 2 + i < p.size(); ++i)
                code.push_back(static_cast<char>(p[2 + i]));
            f["code"] = wireText(code);
        }
        break;
    case cmdCard:
        if (!in) {
            f["first"] = wireText(getText(p, 0, kCardFirstBytes));
            f["second"] = wireText(getText(p, kCardFirstBytes, kCardSecondBytes));
            f["flags"] = static_cast<qint64>(getU32(p, kCardFirstBytes + kCardSecondBytes));
        }
        break;
    case cmdKey:
        if (!in && !p.empty())
            f["key"] = p[0];
        break;
    case cmdReqFile:
        if (in)
            f["name"] = wireText(getText(p, 0, kFileNameBytes));
        break;
    case cmdSendFile:
        if (in) {
            f["name"] = wireText(getText(p, 0, kFileNameBytes));
            // The size is the number of bytes after the name field, or 0 when there are none.
            f["size"] = static_cast<qint64>(p.size() > kFileNameBytes ? p.size() - kFileNameBytes : 0);
        }
        break;
    case cmdFileReply:
        if (!in) {
            f["name"] = wireText(getText(p, 0, kFileNameBytes));
            f["available"] = static_cast<qint64>(getU32(p, kFileNameBytes));
            // The size counts what follows the name and availability header, or 0 when nothing
            // does.
            f["size"] = static_cast<qint64>(p.size() > kFileReplyHeadBytes ? p.size() - kFileReplyHeadBytes : 0);
        }
        break;
    case cmdSetNetConfig:
    case cmdNetConfigReply:
        // The set command is described when incoming and its reply when outgoing, and only when
        // the payload is full size.
        if ((command == cmdSetNetConfig) == in && p.size() >= kNetConfigBytes) {
            f["ip"] = QString::fromStdString(ipv4Text(p, 0));
            f["server"] = QString::fromStdString(ipv4Text(p, 4));
            f["mask"] = QString::fromStdString(ipv4Text(p, 8));
            f["gateway"] = QString::fromStdString(ipv4Text(p, 12));
            f["name"] = wireText(getText(p, 20, 32));
            f["port"] = getU16(p, 52);
            f["dhcp"] = static_cast<qint64>(getU32(p, 214));
        }
        break;
    case cmdSetWifi:
    case cmdWifiReply:
        if ((command == cmdSetWifi) == in && p.size() >= kWifiConfigBytes) {
            f["interface"] = static_cast<qint64>(getU32(p, 0));
            f["mode"] = static_cast<qint64>(getU32(p, 4));
            f["ssid"] = wireText(getText(p, 8, 20));
            f["channel"] = static_cast<qint64>(getU32(p, 28));
            f["security"] = static_cast<qint64>(getU32(p, 32));
        }
        break;
    case cmdLoadPreImage:
    case cmdEnableKeypad:
    case cmdEnableCardReader:
    case cmdReloadAdverts:
    case cmdReloadPreImages:
    case cmdSetSensor:
    case cmdSetAudio:
    case cmdSetVolume:
    case cmdSetBrightness:
        if (in)
            u32("value");
        break;
    case cmdShowLocalMedia:
    case cmdDeleteLocalMedia:
        // The whole payload is read as the media name.
        if (in)
            f["name"] = wireText(getText(p, 0, p.size()));
        break;
    case cmdSerialReqStatus:
        if (in && !p.empty())
            f["port"] = p[0];
        break;
    case cmdSerialSetStatus:
        if (in && p.size() >= 2) {
            f["port"] = p[0];
            f["state"] = p[1];
        }
        break;
    case cmdDisplayTimeReply:
    case cmdSerialStatusReply:
        if (!in)
            f["value"] = getU16(p, 0);
        break;
    default:
        // Replies carrying one 32-bit result or status value (24, 46, 114, 118, 122, 152, 167-189).
        if (!in && p.size() == 4)
            f["value"] = static_cast<qint64>(getU32(p, 0));
        break;
    }
    return f;
}

} // namespace kvsim
