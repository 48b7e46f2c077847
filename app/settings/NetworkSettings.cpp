/*
 * Validates a terminal's network page and turns it into the bytes the two libraries carry. check
 * runs the page through address parsing (parseAddress, then dotted to rewrite each address), the
 * stranding test, Windows-1252 text checks, checkKey and the number ranges. It stops at the first
 * refusal and fills a Wire only as it goes. The record builders then lay that Wire into
 * zero-filled, fixed-size records at set offsets. ValidaIP, ValidaSenha and readOtherTime serve
 * the window's boxes, and the security-code pair maps the combo index to the KS740 code and back.
 */
#include "settings/NetworkSettings.h"

#include "core/Windows1252.h"

#include <QtEndian>

namespace NetworkSettings {

namespace {

constexpr int kNameBytes = 31; // the name field holds 31 bytes and its NUL
constexpr int kSsidBytes = 20;
constexpr int kTextBytes = 21; // ks710mgr display texts: 22-byte fields with their NUL
constexpr int kKs740KeyBytes = 64;
constexpr int kDriverKeyBytes = 21; // 22-byte field; the driver library may want its NUL
// The driver's 22-byte field as a whole: the SSID is cut to one byte less, so the field keeps a
// zero at its end.
constexpr int kDriverFieldBytes = 22;

bool isHexDigit(QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// True for empty text, so every caller pairs it with a length test.
bool isAllHex(const QString &text)
{
    for (const QChar c : text)
        if (!isHexDigit(c))
            return false;
    return true;
}

// Only bytes 0x20 to 0x7e pass; empty text passes too.
bool isPrintableAscii(const QString &text)
{
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    return true;
}

// Writes a 32-bit little-endian integer at offset. The record must already hold offset+4 bytes,
// which each builder ensures by sizing the record first; putInt(record, 28, 5) writes 05 00 00 00
// into bytes 28-31.
void putInt(QByteArray &record, int offset, int value) { qToLittleEndian<qint32>(value, record.data() + offset); }

// Copies the bytes with no terminator and no bound. Callers cut the text with left() to fit its
// field, and the record's zero fill supplies the trailing zero whenever the text is shorter than
// the field.
void putText(QByteArray &record, int offset, const QByteArray &text)
{
    std::copy(text.begin(), text.end(), record.begin() + offset);
}

// isAccepted turns false because field is set; the wire stays empty.
Check refuse(const QString &field, const QString &error)
{
    Check result;
    result.field = field;
    result.error = error;
    return result;
}

// Addresses that, once a terminal has taken them, leave it off the network with no way back
// but a visit: the refused field and why, or an accepted check when they can work. The terminal's own
// address, mask and gateway count only without DHCP; the server's always does.
Check strandingAddresses(bool isDhcp, std::optional<quint32> ip, std::optional<quint32> server,
                         std::optional<quint32> mask, std::optional<quint32> gateway)
{
    const auto unreachable = [](quint32 address) {
        const quint32 first = address >> 24;
        return address == 0 || first == 127 || first >= 224; // unspecified, loopback, multicast and above
    };
    const auto text = [](quint32 address) { return QString::fromLatin1(dotted(address)); };
    // The server and the mask's shape are tested before the DHCP return, because a DHCP terminal
    // still has to reach the server.
    if (server && unreachable(*server))
        return refuse(QStringLiteral("serverIp"),
                      QStringLiteral("%1 is not an address a terminal can reach").arg(text(*server)));
    if (mask && !isContiguousMask(*mask))
        return refuse(QStringLiteral("mask"), QStringLiteral("%1 is not a contiguous mask").arg(text(*mask)));
    if (isDhcp)
        return Check{};
    if (ip && unreachable(*ip))
        return refuse(QStringLiteral("terminalIp"),
                      QStringLiteral("%1 is not an address a terminal can take").arg(text(*ip)));
    // An all-zero mask makes the whole address space one subnet, and an all-ones mask leaves no
    // other host on it; both are refused only for a fixed address.
    if (mask && (*mask == 0 || *mask == 0xffffffffu))
        return refuse(QStringLiteral("mask"),
                      QStringLiteral("%1 leaves the terminal no subnet to share").arg(text(*mask)));
    if (ip && mask && *mask < 0xfffffffeu) {
        const quint32 hostBits = ~*mask;
        if ((*ip & hostBits) == 0 || (*ip & hostBits) == hostBits)
            return refuse(QStringLiteral("terminalIp"),
                          QStringLiteral("%1 is the subnet's own or broadcast address").arg(text(*ip)));
    }
    if (ip && server && *ip == *server)
        return refuse(QStringLiteral("serverIp"),
                      QStringLiteral("%1 is the terminal's own address").arg(text(*server)));
    if (gateway && ip && *gateway == *ip)
        return refuse(QStringLiteral("gateway"),
                      QStringLiteral("%1 is the terminal's own address").arg(text(*gateway)));
    if (gateway && ip && mask && (*gateway & *mask) != (*ip & *mask))
        return refuse(QStringLiteral("gateway"),
                      QStringLiteral("%1 is outside the terminal's subnet").arg(text(*gateway)));
    return Check{};
}

} // namespace

// Each part must be one to three ASCII digits. That refuses signs, spaces, empty parts ("1..2.3")
// and any count of parts other than four, and three digits cannot overflow before the 255 test.
std::optional<quint32> parseAddress(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    quint32 address = 0;
    for (const QString &part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return std::nullopt;
        int value = 0;
        for (const QChar c : part) {
            if (c < u'0' || c > u'9')
                return std::nullopt;
            value = value * 10 + (c.unicode() - u'0');
        }
        if (value > 255)
            return std::nullopt;
        address = (address << 8) | static_cast<quint32>(value);
    }
    return address;
}

QByteArray dotted(quint32 address)
{
    return QByteArray::number(address >> 24) + '.' + QByteArray::number((address >> 16) & 255) + '.'
           + QByteArray::number((address >> 8) & 255) + '.' + QByteArray::number(address & 255);
}

bool isContiguousMask(quint32 mask)
{
    const quint32 hostBits = ~mask;
    return (hostBits & (hostBits + 1)) == 0;
}

// Rebuilds the box's text from its digits and dots and drops anything else. p is the place the
// next digit takes in the current octet (1 to 3, and 4 once full); c is a running count, and
// digits stop being read at 15, typed dots at 13. An octet that starts above 2, or a "2" followed
// by a digit above 5, is held to two digits. "25" followed by a digit above 5 ends the read. A
// typed dot counts only after at least one digit of its octet.
QString ValidaIP(const QString &text)
{
    QString out;
    int p = 1;
    int c = 0;
    auto octet = [&out] { return out.mid(out.lastIndexOf(QLatin1Char('.')) + 1); };
    for (int index = 0; index < text.size(); ++index) {
        const int i = index + 1;
        const QChar ch = text[index];
        if (ch >= u'0' && ch <= u'9') {
            if (c >= 15)
                continue;
            // A digit that finds the octet full opens a new one with a dot. For example, "1921681"
            // reads 1, 9, 2 (p reaches 4), then "1" adds a dot, and so on, giving "192.168.1".
            if (p == 4 && i < 15) {
                out += QLatin1Char('.');
                p = 1;
                c += ch > u'2' ? 2 : 1;
            }
            if (p == 3 && octet() == QLatin1String("25") && ch > u'5')
                break;
            if (p == 2 && octet() == QLatin1String("2") && ch > u'5') {
                p = 3;
                c += 1;
            }
            if (p == 1 && ch > u'2') {
                p = 2;
                c += 1;
            }
            out += ch;
            p += 1;
            c += 1;
        } else if (ch == u'.' && p > 1 && c < 13) {
            out += QLatin1Char('.');
            c += 1 + (p < 4 ? 1 : 0) + (p < 3 ? 1 : 0);
            p = 1;
        }
    }
    return out;
}

// Five or thirteen characters become two uppercase hex digits each, taken from the character's low
// byte: "ABCDE" becomes "4142434445", and 13 characters become 26 digits. Ten or twenty-six hex
// digits pass unchanged, in their own case. Any other length, or 10/26 characters with a non-hex
// one among them, gives empty text.
QString ValidaSenha(const QString &key)
{
    if (key.size() == 5 || key.size() == 13) {
        QString hex;
        for (const QChar c : key)
            hex += QStringLiteral("%1").arg(c.unicode() & 0xff, 2, 16, QLatin1Char('0')).toUpper();
        return hex;
    }
    if ((key.size() == 10 || key.size() == 26) && isAllHex(key))
        return key;
    return QString();
}

// Text the encoder cannot carry without loss is refused first. Then bytes below 0x20, 0x7f and the
// five positions Windows-1252 leaves undefined are refused. *bytes holds the encoding even when
// the text is refused, and empty text passes.
bool isPrintable1252(const QString &text, QByteArray *bytes)
{
    bool lossless = false;
    *bytes = Windows1252::encode(text, &lossless);
    if (!lossless)
        return false;
    for (const char byte : *bytes) {
        const auto b = static_cast<unsigned char>(byte);
        if (b < 0x20 || b == 0x7f || b == 0x81 || b == 0x8d || b == 0x8f || b == 0x90 || b == 0x9d)
            return false;
    }
    return true;
}

// Both WEP sizes share code 1; none, and any value outside the five indexes, give 0.
int ks740SecurityCode(int security)
{
    switch (security) {
    case SecurityWep64:
    case SecurityWep128: return 1;
    case SecurityWpa: return 2;
    case SecurityWpa2: return 3;
    default: return 0;
    }
}

// A 26-character key is the hex form a WEP 128 key is sent as, so code 1 with 26 reads as WEP 128,
// and any other length as WEP 64. Unknown codes read as no security.
int securityFromKs740(int code, int keyLength)
{
    switch (code) {
    case 1: return keyLength == 26 ? SecurityWep128 : SecurityWep64;
    case 2: return SecurityWpa;
    case 3: return SecurityWpa2;
    default: return SecurityNone;
    }
}

namespace {

// The key as sent, or a refusal. With Ethernet the key is only made to fit.
Check checkKey(Library library, const Page &page, QByteArray *sent)
{
    // The whole key field: 64 bytes in the KS740 record, and 21 for ks710mgr (its 22-byte field
    // less the zero).
    const int limit = library == Library::Ks740 ? kKs740KeyBytes : kDriverKeyBytes;
    const QString &key = page.key;
    // With no security an empty key goes out, whatever the page holds.
    if (page.security == SecurityNone) {
        sent->clear();
        return Check{};
    }
    // Not Wi-Fi (check has already refused interfaces other than 0 and 1): the key goes out as
    // typed if it is printable ASCII within the limit, with no shape per security.
    if (page.networkInterface != 1) {
        if (!isPrintableAscii(key) || key.size() > limit)
            return refuse(QStringLiteral("key"), QStringLiteral("at most %1 printable ASCII characters").arg(limit));
        *sent = key.toLatin1();
        return Check{};
    }
    QString wire;
    switch (page.security) {
    // WEP goes out in hex: 5 ASCII characters become 10 hex digits through ValidaSenha, and 10 hex
    // digits pass as they are.
    case SecurityWep64:
        if (!((key.size() == 5 && isPrintableAscii(key)) || (key.size() == 10 && isAllHex(key))))
            return refuse(QStringLiteral("key"), QStringLiteral("WEP 64: 5 ASCII characters or 10 hex digits"));
        wire = ValidaSenha(key);
        break;
    case SecurityWep128:
        if (!((key.size() == 13 && isPrintableAscii(key)) || (key.size() == 26 && isAllHex(key))))
            return refuse(QStringLiteral("key"), QStringLiteral("WEP 128: 13 ASCII characters or 26 hex digits"));
        wire = ValidaSenha(key);
        break;
    // A passphrase goes out as typed, and 64 hex digits pass as a raw key. Against ks710mgr's
    // 21-byte limit, anything over 21 characters is refused below.
    case SecurityWpa:
    case SecurityWpa2:
        if (!((key.size() >= 8 && key.size() <= 63 && isPrintableAscii(key)) || (key.size() == 64 && isAllHex(key))))
            return refuse(QStringLiteral("key"),
                          QStringLiteral("WPA: 8 to 63 printable ASCII characters or 64 hex digits"));
        wire = key;
        break;
    default: return refuse(QStringLiteral("security"), QStringLiteral("unknown encryption %1").arg(page.security));
    }
    // Never cut: a terminal given half a key leaves the network.
    if (wire.size() > limit)
        return refuse(QStringLiteral("key"),
                      QStringLiteral("the key as sent (%1 characters) does not fit the %2 the terminal takes")
                          .arg(wire.size())
                          .arg(limit));
    *sent = wire.toLatin1();
    return Check{};
}

} // namespace

// Runs the sections in order (addresses, texts, key, numbers) and returns the first refusal. An
// accepted result carries the Wire filled along the way, with serverPort set only for KS740.
Check check(Library library, const Page &page, int defaultPort)
{
    Check result;
    Wire &wire = result.wire;
    const bool isKs740 = library == Library::Ks740;

    // Addresses.
    std::optional<quint32> ip, server, mask, gateway;
    // One table drives all four addresses. mayBeEmpty is the DHCP flag for the terminal's own
    // address, mask and gateway, and never holds for the server. applies keeps the gateway for
    // KS740 only, so a ks710mgr page's gateway is ignored.
    struct AddressField
    {
        const char *field;
        const QString &text;
        QByteArray *out;
        bool mayBeEmpty;
        bool applies;
    };
    const AddressField addresses[] = {
        {"terminalIp", page.terminalIp, &wire.terminalIp, page.dhcp, true},
        {"serverIp", page.serverIp, &wire.serverIp, false, true},
        {"mask", page.mask, &wire.mask, page.dhcp, true},
        {"gateway", page.gateway, &wire.gateway, page.dhcp, isKs740},
    };
    for (const AddressField &address : addresses) {
        if (!address.applies)
            continue;
        const QString field = QString::fromLatin1(address.field);
        if (address.text.isEmpty()) {
            if (!address.mayBeEmpty)
                return refuse(field, page.dhcp || field == QLatin1String("serverIp")
                                         ? QStringLiteral("an address is needed")
                                         : QStringLiteral("an address is needed without DHCP"));
            *address.out = field == QLatin1String("gateway") ? QByteArray() : QByteArrayLiteral("0.0.0.0");
            continue;
        }
        const std::optional<quint32> value = parseAddress(address.text);
        if (!value)
            return refuse(field,
                          QStringLiteral("\"%1\" is not four numbers 0-255 joined by dots").arg(address.text.left(32)));
        *address.out = dotted(*value);
        // Only parsed addresses reach the stranding test; an empty one stays nullopt, and every
        // test that needs it is passed over.
        if (field == QLatin1String("terminalIp"))
            ip = value;
        else if (field == QLatin1String("serverIp"))
            server = value;
        else if (field == QLatin1String("mask"))
            mask = value;
        else
            gateway = value;
    }
    if (const Check addressCheck = strandingAddresses(page.dhcp, ip, server, mask, gateway); !addressCheck.isAccepted())
        return addressCheck;

    // Texts.
    if (isKs740) {
        // Only the KS740 address record carries the name, so a ks710mgr page's name is neither
        // checked nor sent.
        if (!isPrintable1252(page.name, &wire.name) || wire.name.size() > kNameBytes)
            return refuse(QStringLiteral("name"),
                          QStringLiteral("at most %1 printable Windows-1252 characters").arg(kNameBytes));
    }
    const bool isWifi = page.networkInterface == 1;
    // The interface is checked before the SSID because the SSID's rule depends on it: Wi-Fi needs
    // 1 to 20 bytes, and Ethernet also allows none.
    if (page.networkInterface != 0 && !isWifi)
        return refuse(QStringLiteral("interface"), QStringLiteral("ethernet or wifi"));
    if (!isPrintable1252(page.ssid, &wire.ssid) || wire.ssid.size() > kSsidBytes || (isWifi && wire.ssid.isEmpty()))
        return refuse(QStringLiteral("ssid"),
                      isWifi ? QStringLiteral("1 to %1 printable Windows-1252 characters").arg(kSsidBytes)
                             : QStringLiteral("at most %1 printable Windows-1252 characters").arg(kSsidBytes));
    if (!isKs740) {
        // The four display texts go only into the ks710mgr address record, each within 21 bytes.
        for (int i = 0; i < 4; ++i)
            if (!isPrintable1252(page.texts[i], &wire.texts[i]) || wire.texts[i].size() > kTextBytes)
                return refuse(
                    QStringLiteral("texts"),
                    QStringLiteral("text %1: at most %2 printable Windows-1252 characters").arg(i + 1).arg(kTextBytes));
    }

    // Key.
    if (page.security < SecurityNone || page.security > SecurityWpa2)
        return refuse(QStringLiteral("security"), QStringLiteral("unknown encryption %1").arg(page.security));
    // This is refused on the security field before checkKey runs. A WEP 128 key goes out as 26 hex
    // digits and the ks710mgr key field takes 21, so no WEP 128 key could pass.
    if (!isKs740 && isWifi && page.security == SecurityWep128)
        return refuse(QStringLiteral("security"),
                      QStringLiteral("WEP 128 keys (26 hex digits) do not fit a ks710mgr terminal"));
    const Check key = checkKey(library, page, &wire.key);
    if (!key.isAccepted())
        return key;

    // Numbers.
    if (isKs740) {
        // Mode, display time and port are KS740 fields; a ks710mgr page's values for them are not
        // checked.
        if (page.mode != 0 && page.mode != 1)
            return refuse(QStringLiteral("mode"), QStringLiteral("infrastructure or adhoc"));
        if (page.displayTime < 0 || page.displayTime > 65535)
            return refuse(QStringLiteral("displayTime"), QStringLiteral("0 to 65535 seconds"));
        // Port 0 takes defaultPort, which must then also lie in 1-65535.
        const int port = page.serverPort == 0 ? defaultPort : page.serverPort;
        if (port < 1 || port > 65535)
            return refuse(QStringLiteral("serverPort"), QStringLiteral("1 to 65535"));
        wire.serverPort = port;
    } else if (page.advertTime < 0 || page.advertTime > 255) {
        return refuse(QStringLiteral("advertTime"), QStringLiteral("0 to 255 seconds"));
    }
    // An ad hoc KS740 needs a channel from 1 to 14; every other case also accepts 0.
    const int lowestChannel = isKs740 && page.mode == 1 ? 1 : 0;
    if (page.channel < lowestChannel || page.channel > 14)
        return refuse(QStringLiteral("channel"), QStringLiteral("%1 to 14").arg(lowestChannel));
    return result;
}

// The 100 bytes: interface at 0, mode at 4, SSID in bytes 8-27, channel at 28, security code at 32
// and the key in bytes 36-99. Integers are little-endian and unused bytes zero; a 64-byte key
// fills the record to its last byte.
QByteArray ks740WifiRecord(const Page &page, const Wire &wire)
{
    QByteArray record(100, '\0');
    putInt(record, 0, page.networkInterface);
    putInt(record, 4, page.mode);
    putText(record, 8, wire.ssid.left(kSsidBytes));
    putInt(record, 28, page.channel);
    putInt(record, 32, ks740SecurityCode(page.security));
    putText(record, 36, wire.key.left(kKs740KeyBytes));
    return record;
}

// The 52 bytes: terminal number at 0 (32-bit), interface byte at 4, byte 5 zero, SSID in the
// 22-byte field at 6 (cut to 21 so its last byte stays zero), channel byte at 28, the
// cbCriptografia index as is at 29, and the key in the 22-byte field at 30.
QByteArray driverWlanRecord(int terminal, const Page &page, const Wire &wire)
{
    QByteArray record(52, '\0');
    putInt(record, 0, terminal);
    record[4] = static_cast<char>(page.networkInterface);
    putText(record, 6, wire.ssid.left(kDriverFieldBytes - 1));
    record[28] = static_cast<char>(page.channel);
    record[29] = static_cast<char>(page.security);
    putText(record, 30, wire.key.left(kDriverKeyBytes));
    return record;
}

// The 159 bytes: terminal number at 0, then 22-byte fields for the server address (4), terminal
// address (26), mask (48) and the four texts (70, 92, 114, 136), and the advert-time byte at 158.
// Dotted addresses take at most 15 bytes and texts 21, so every field keeps a zero.
QByteArray driverConfigRecord(int terminal, const Page &page, const Wire &wire)
{
    QByteArray record(159, '\0');
    putInt(record, 0, terminal);
    putText(record, 4, wire.serverIp);
    putText(record, 26, wire.terminalIp);
    putText(record, 48, wire.mask);
    for (int i = 0; i < 4; ++i)
        putText(record, 70 + 22 * i, wire.texts[i].left(kTextBytes));
    record[158] = static_cast<char>(page.advertTime);
    return record;
}

// The 6 bytes: terminal number at 0, the DHCP flag (1 or 0) at 4, and byte 5 zero.
QByteArray driverParamRecord(int terminal, const Page &page)
{
    QByteArray record(6, '\0');
    putInt(record, 0, terminal);
    record[4] = page.dhcp ? 1 : 0;
    return record;
}

// Empty text, a lowercase letter other than k, w or y, or any character of the rejected set gives
// an accepted 3 seconds and resets the box to "3". Otherwise the box keeps the text, which is
// accepted only as up to five ASCII digits worth 0-65535. For example, "120" gives 120, while
// "70000" and "12A" are refused with seconds 0.
OtherTime readOtherTime(const QString &text)
{
    static const QString rejected = QStringLiteral(" @`\"!#$%¨&*()_+-=§ç´[{ª~^]}º<>,.;:/?|\\");
    bool isRejected = text.isEmpty();
    for (const QChar c : text) {
        if ((c >= u'a' && c <= u'z' && c != u'k' && c != u'w' && c != u'y') || rejected.contains(c)) {
            isRejected = true;
            break;
        }
    }
    OtherTime result;
    if (isRejected) {
        result.isAccepted = true;
        result.seconds = 3;
        result.boxText = QStringLiteral("3");
        return result;
    }
    result.boxText = text;
    // The five-digit cap keeps toInt within int before the range test.
    bool isNumber = text.size() <= 5;
    for (const QChar c : text)
        isNumber = isNumber && c >= u'0' && c <= u'9';
    const int seconds = isNumber ? text.toInt() : -1;
    if (seconds >= 0 && seconds <= 65535) {
        result.isAccepted = true;
        result.seconds = seconds;
    }
    return result;
}

} // namespace NetworkSettings
