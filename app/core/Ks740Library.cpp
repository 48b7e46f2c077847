/*
 * Wraps the global exports of the KS740 C library as Ks740Library methods, turning Qt types into
 * the C buffers the exports take and back again. Sending methods report the command to
 * AnswerPathEvents first. After a positive result they tell ScreenMirror what the terminal now
 * shows, keyed by the terminal and its kv_connection. Longer transfers hold a
 * TerminalTransfers::Scope on m_transfers while they run. Receive methods fill caller structures
 * from fixed-size buffers, ending strings at the buffer bounds, and take the event's connection
 * from kv_eventconnection. Remote names and list entries go through helpers that refuse values too
 * long for the library's fixed slots.
 */
#include "core/Ks740Library.h"

#include "core/Windows1252.h"

#include "core/AnswerPathEvents.h"
#include "core/ScreenMirror.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <vector>

int Ks740Library::connectionOf(int terminalId) { return ::kv_connection(terminalId); }

int Ks740Library::eventConnection() { return ::kv_eventconnection(); }

int Ks740Library::bindConnection(int connection) { return ::kv_bindconnection(connection); }

void Ks740Library::InitKV740() { ::InitKV740(); }

int Ks740Library::StartServerKV740() { return ::StartServerKV740(); }

// encodeName gives the folder path in the file-system encoding the library opens it with.
void Ks740Library::setWorkDir(const QString &path) { ::kv_setWorkDir(QFile::encodeName(path).constData()); }

// Only a result of exactly 1 reads as an event; any other result reads as false.
bool Ks740Library::waitEvent(int timeoutMs) { return ::kv_waitevent(timeoutMs) == 1; }

// hasRoom treats any nonzero result as true, while watchRoom requires exactly 1.
bool Ks740Library::hasRoom(int terminalId, int bytes) { return ::kv_hasroom(terminalId, bytes) != 0; }

bool Ks740Library::watchRoom(int terminalId, int bytes) { return ::kv_watchroom(terminalId, bytes) == 1; }

int Ks740Library::nextRoom(int timeoutMs) { return ::kv_nextroom(timeoutMs); }

bool Ks740Library::GetSerial(Barcode *barcode)
{
    unsigned char buffer[256];
    int length = 0;
    if (!::GetSerial(&barcode->terminalId, &barcode->source, buffer, &length))
        return false;
    // The bytes are taken by the length the library reports, not up to a NUL, so a barcode may
    // hold NUL bytes.
    barcode->bytes = QByteArray(reinterpret_cast<const char *>(buffer), length);
    barcode->connection = ::kv_eventconnection();
    return true;
}

bool Ks740Library::kv_TemResposta(ReplyEntry *reply)
{
    unsigned char code = 0;
    if (!::kv_TemResposta(&reply->terminalId, &code, &reply->value, &reply->slot))
        return false;
    // The library returns the code as one byte, which is widened into the reply.
    reply->code = code;
    return true;
}

int Ks740Library::kv_GetResposta(int terminalId, int slot) { return ::kv_GetResposta(terminalId, slot); }

bool Ks740Library::GetLEC(CardRead *card)
{
    // 129 zeroed bytes read with a bound of 128, so the code is at most 128 bytes and ends at its
    // first NUL.
    char text[129] = {};
    if (!::GetLEC(&card->terminalId, text, &card->flags))
        return false;
    card->code = QByteArray(text, static_cast<int>(strnlen(text, 128)));
    card->connection = ::kv_eventconnection();
    return true;
}

bool Ks740Library::Get_KBD_char(int *terminalId, std::uint8_t *key, int *connection)
{
    if (::Get_KBD_char(terminalId, key) == 0)
        return false;
    *connection = ::kv_eventconnection();
    return true;
}

QString Ks740Library::ipText(int terminalId)
{
    const char *text = ::kv_ipfromid(terminalId);
    // A null result from the library becomes an empty string.
    return text ? QString::fromLatin1(text) : QString();
}

int Ks740Library::modelOf(int terminalId) { return ::kv_getType(terminalId); }

void Ks740Library::kv_gettermconectados(KVTermTable *table) { ::kv_gettermconectados(table); }

int Ks740Library::HabilitaTeclado(int terminalId, int on) { return ::HabilitaTeclado(terminalId, on); }

int Ks740Library::ClearDisplay(int terminalId, int colour)
{
    AnswerPathEvents::commandSent(AnswerPathEvents::Library::Ks740, terminalId);
    const int sent = ::ClearDisplay(terminalId, colour);
    // A positive result counts as sent; 0 or a negative result leaves the mirror unchanged. The
    // same rule holds for every mirrored send below.
    if (sent > 0)
        ScreenMirror::instance().fill(ScreenMirror::Library::Ks740, terminalId, ::kv_connection(terminalId), colour);
    return sent;
}

int Ks740Library::EnviaTexto(int terminalId, int x, int y, const QByteArray &text, const QByteArray &font,
                             int textColour, int backgroundColour)
{
    AnswerPathEvents::commandSent(AnswerPathEvents::Library::Ks740, terminalId);
    // The coordinates and colours are narrowed to unsigned short for the library, while the mirror
    // is given the ints as passed.
    const int sent = ::EnviaTexto(terminalId, static_cast<unsigned short>(x), static_cast<unsigned short>(y),
                                  text.constData(), font.constData(), static_cast<unsigned short>(textColour),
                                  static_cast<unsigned short>(backgroundColour));
    if (sent > 0)
        ScreenMirror::instance().oldText(terminalId, ::kv_connection(terminalId), x, y, text, font, textColour,
                                         backgroundColour);
    return sent;
}

int Ks740Library::kv_sendtext(int terminalId, const QByteArray &record)
{
    constexpr int kTextRecordSize = 170; // the library reads exactly this many bytes
    // A record of any other size returns 0 before the command is reported, so it reaches neither
    // the library nor the mirror.
    if (record.size() != kTextRecordSize)
        return 0;
    AnswerPathEvents::commandSent(AnswerPathEvents::Library::Ks740, terminalId);
    const int sent = ::kv_sendtext(terminalId, record.constData());
    if (sent > 0)
        ScreenMirror::instance().text(ScreenMirror::Library::Ks740, terminalId, ::kv_connection(terminalId), record);
    return sent;
}

int Ks740Library::SetaTempoExib(int terminalId, int seconds)
{
    AnswerPathEvents::commandSent(AnswerPathEvents::Library::Ks740, terminalId);
    // The display time is reported as a command but does not change the mirror.
    return ::SetaTempoExib(terminalId, seconds);
}

int Ks740Library::kv_sendimage(int terminalId, const QByteArray &palette, const QByteArray &pixels)
{
    constexpr int kPaletteBytes = 768;
    // The palette must be exactly this size and the pixels must not be empty; otherwise 0 is
    // returned before anything is reported.
    if (palette.size() != kPaletteBytes || pixels.isEmpty())
        return 0;
    AnswerPathEvents::commandSent(AnswerPathEvents::Library::Ks740, terminalId);
    const TerminalTransfers::Scope transfer(m_transfers, terminalId);
    const int sent = ::kv_sendimage(terminalId, reinterpret_cast<const unsigned char *>(palette.constData()),
                                    reinterpret_cast<const unsigned char *>(pixels.constData()));
    if (sent > 0)
        ScreenMirror::instance().image(ScreenMirror::Library::Ks740, terminalId, ::kv_connection(terminalId), palette,
                                       pixels);
    return sent;
}

bool Ks740Library::convertPictureFile(const QString &path, QSize screen, QByteArray *palette, QByteArray *pixels)
{
    constexpr int kPaletteBytes = 768;
    // An empty screen size returns false before any buffer is resized.
    if (screen.isEmpty())
        return false;
    palette->resize(kPaletteBytes);
    // One byte per screen pixel: for example, a 320 by 240 screen gives 76800 bytes.
    pixels->resize(screen.width() * screen.height());
    // Only a result of 1 counts. On failure the buffers keep their new sizes and hold whatever the
    // library wrote.
    return ::kv_convertimgfromfile(QFile::encodeName(path).constData(), screen.width(), screen.height(),
                                   reinterpret_cast<unsigned char *>(palette->data()),
                                   reinterpret_cast<unsigned char *>(pixels->data()))
           == 1;
}

QImage Ks740Library::reduceImage(const QImage &picture, QSize screen)
{
    constexpr int kColours = 256;
    if (picture.isNull() || screen.isEmpty())
        return QImage();
    // Converted to 24-bit RGB so that each row packs as width × 3 bytes. Rows are copied one at a
    // time because Qt pads scan lines to four bytes.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    QByteArray packed;
    packed.reserve(rgb.width() * rgb.height() * 3);
    for (int y = 0; y < rgb.height(); ++y)
        packed.append(reinterpret_cast<const char *>(rgb.constScanLine(y)), rgb.width() * 3);
    QByteArray palette(kColours * 3, '\0');
    QImage reduced(screen, QImage::Format_Indexed8);
    QByteArray pixels(screen.width() * screen.height(), '\0');
    // The library scales the packed picture to the screen size and fills the palette and one
    // palette index per pixel; any result other than 1 gives a null image.
    if (::kv_reduceimage(reinterpret_cast<const unsigned char *>(packed.constData()), rgb.width(), rgb.height(),
                         screen.width(), screen.height(), reinterpret_cast<unsigned char *>(palette.data()),
                         reinterpret_cast<unsigned char *>(pixels.data()))
        != 1)
        return QImage();
    // Each palette triple becomes one colour table entry: bytes 255, 0, 0 at index 0 make entry 0
    // pure red.
    QList<QRgb> table;
    for (int i = 0; i < kColours; ++i)
        table.append(qRgb(static_cast<uchar>(palette[i * 3]), static_cast<uchar>(palette[i * 3 + 1]),
                          static_cast<uchar>(palette[i * 3 + 2])));
    reduced.setColorTable(table);
    // Copied row by row because the indexed image's rows are padded: a width of 101 gives rows of
    // 104 bytes, while the library's rows are exactly 101.
    for (int y = 0; y < screen.height(); ++y)
        std::memcpy(reduced.scanLine(y), pixels.constData() + y * screen.width(), static_cast<size_t>(screen.width()));
    return reduced;
}

int Ks740Library::kv_loadimage(int terminalId, int number)
{
    AnswerPathEvents::commandSent(AnswerPathEvents::Library::Ks740, terminalId);
    const int sent = ::kv_loadimage(terminalId, number);
    // The mirror records only the number of the stored picture.
    if (sent > 0)
        ScreenMirror::instance().storedPicture(terminalId, ::kv_connection(terminalId), number);
    return sent;
}

int Ks740Library::kv_ShowLocalMedia(int terminalId, const QByteArray &name)
{
    AnswerPathEvents::commandSent(AnswerPathEvents::Library::Ks740, terminalId);
    const int sent = ::kv_ShowLocalMedia(terminalId, name.constData());
    if (sent > 0)
        ScreenMirror::instance().localMedia(terminalId, ::kv_connection(terminalId), name);
    return sent;
}

int Ks740Library::kv_sendimgfromfile(int terminalId, const QString &path)
{
    AnswerPathEvents::commandSent(AnswerPathEvents::Library::Ks740, terminalId);
    const TerminalTransfers::Scope transfer(m_transfers, terminalId);
    const int sent = ::kv_sendimgfromfile(terminalId, QFile::encodeName(path).constData());
    if (sent > 0)
        ScreenMirror::instance().pictureFile(ScreenMirror::Library::Ks740, terminalId, ::kv_connection(terminalId),
                                             path);
    return sent;
}

int Ks740Library::DeleteAdv(int terminalId) { return ::DeleteAdv(terminalId); }

// The mirror keeps what it has: the screen the loop stops on is the one before it (still marked
// when the loop had drawn over it).
int Ks740Library::StopAdv(int terminalId) { return ::StopAdv(terminalId); }

// Neither this nor AtualizaAdv reports to AnswerPathEvents; only a positive result marks the
// mirror as running the advert loop.
int Ks740Library::kv_goadv(int terminalId)
{
    const int sent = ::kv_goadv(terminalId);
    if (sent > 0)
        ScreenMirror::instance().advertLoop(ScreenMirror::Library::Ks740, terminalId, ::kv_connection(terminalId));
    return sent;
}

int Ks740Library::AtualizaAdv(int terminalId, int value)
{
    const int sent = ::AtualizaAdv(terminalId, value);
    if (sent > 0) // the terminal reloads its list and resumes its own loop
        ScreenMirror::instance().advertLoop(ScreenMirror::Library::Ks740, terminalId, ::kv_connection(terminalId));
    return sent;
}

int Ks740Library::kv_deletepreimg(int terminalId) { return ::kv_deletepreimg(terminalId); }

int Ks740Library::UpdateSoft(int terminalId) { return ::UpdateSoft(terminalId); }

namespace {
constexpr int kDescriptorBytes = 128; // a FileDescriptor: at most 127 bytes and the NUL

// The library may rewrite the name in place: it gets a writable descriptor buffer of its own.
bool toDescriptor(const QByteArray &remote, char (&descriptor)[kDescriptorBytes])
{
    std::memset(descriptor, 0, sizeof descriptor);
    // The buffer is zeroed first, so it is fully zero even when false is returned. A name of 128
    // bytes or more leaves no room for the NUL, and an embedded NUL would cut the name short.
    // Example: a 127-byte name fits, and a 128-byte name is refused.
    if (remote.size() >= kDescriptorBytes || remote.contains('\0'))
        return false;
    std::memcpy(descriptor, remote.constData(), static_cast<std::size_t>(remote.size()));
    return true;
}
} // namespace

int Ks740Library::kv_sendfile(int terminalId, const QString &localPath, const QByteArray &remote)
{
    char descriptor[kDescriptorBytes];
    if (!toDescriptor(remote, descriptor))
        return 0;
    // The scope starts only after the name is accepted, so a refused name marks no transfer.
    const TerminalTransfers::Scope transfer(m_transfers, terminalId);
    return ::kv_sendfile(terminalId, QFile::encodeName(localPath).constData(), descriptor);
}

int Ks740Library::kv_sendfontfile(int terminalId, const QString &localPath)
{
    const QString name = QFileInfo(localPath).fileName();
    // Here the scope starts before the name checks, so it also covers a name that is then refused.
    const TerminalTransfers::Scope transfer(m_transfers, terminalId);
    bool isAscii = true;
    // A single character at or above 0x80 sends the file through kv_sendfile instead. Example:
    // "font.ttf" goes straight through, while a name with an accented letter is sent as FONTS_DIR/
    // followed by its Windows-1252 bytes.
    for (const QChar c : name)
        isAscii = isAscii && c.unicode() < 0x80;
    if (isAscii)
        return ::kv_sendfontfile(terminalId, QFile::encodeName(localPath).constData());
    // The export takes the name from the path's bytes, which are UTF-8 here; a terminal reads
    // Windows-1252. The same packet with the name in its own code page:
    char descriptor[kDescriptorBytes];
    if (!toDescriptor("FONTS_DIR/" + Windows1252::encode(name), descriptor))
        return 0;
    return ::kv_sendfile(terminalId, QFile::encodeName(localPath).constData(), descriptor);
}

int Ks740Library::kv_sendfileStatus(int terminalId, const QString &localPath, const QByteArray &remote, int *progress)
{
    char descriptor[kDescriptorBytes];
    if (!toDescriptor(remote, descriptor))
        return 0;
    // No transfer scope is held here; progress is handed to the library for it to fill.
    return ::kv_sendfileStatus(terminalId, QFile::encodeName(localPath).constData(), descriptor, progress);
}

int Ks740Library::kv_sendfileResult(int terminalId) { return ::kv_sendfileResult(terminalId); }

int Ks740Library::kv_reqfile(int terminalId, const QByteArray &remote)
{
    char descriptor[kDescriptorBytes];
    if (!toDescriptor(remote, descriptor))
        return 0;
    return ::kv_reqfile(terminalId, descriptor);
}

bool Ks740Library::kv_getfile(int terminalId, ReceivedFile *file)
{
    // The name buffer the library writes (131 bytes) and the largest body it ever gives.
    char name[131] = {};
    // KV_MAX_RECEIVED_FILE bytes are allocated on every call, whatever the size of the file.
    QByteArray data(KV_MAX_RECEIVED_FILE, Qt::Uninitialized);
    int size = 0;
    if (::kv_getfile(terminalId, name, &size, reinterpret_cast<unsigned char *>(data.data())) != 1)
        return false;
    // The name ends at its first NUL, or at 130 bytes if there is none.
    file->name = QByteArray(name, static_cast<int>(strnlen(name, sizeof name - 1)));
    // The reported size is clamped to 0 through KV_MAX_RECEIVED_FILE, so a negative size gives an
    // empty body.
    file->data = data.left(qBound(0, size, static_cast<int>(KV_MAX_RECEIVED_FILE)));
    return true;
}

namespace {
constexpr int kListSlotBytes = 256; // one entry of the library's list tables
constexpr int kListSlots = 100;

QList<QByteArray> slotTexts(const std::vector<char> &table, int count)
{
    QList<QByteArray> texts;
    for (int i = 0; i < count; ++i) {
        const char *slot = table.data() + static_cast<std::size_t>(i) * kListSlotBytes;
        // Each slot's text ends at its first NUL or after 255 bytes, so a full slot never runs
        // into the next one.
        texts.append(QByteArray(slot, static_cast<qsizetype>(strnlen(slot, kListSlotBytes - 1))));
    }
    return texts;
}

bool readList(int (*read)(int, char *, int, int *), int terminalId, QList<QByteArray> *lines)
{
    // Every list is read into 100 slots of 256 bytes. A zero result returns false and leaves lines
    // as they were; a count outside 0 through 100 is clamped.
    std::vector<char> table(static_cast<std::size_t>(kListSlots) * kListSlotBytes, 0);
    int count = 0;
    if (read(terminalId, table.data(), kListSlots, &count) == 0)
        return false;
    *lines = slotTexts(table, qBound(0, count, kListSlots));
    return true;
}
} // namespace

int Ks740Library::kv_pedeallmedias(int terminalId)
{
    AnswerPathEvents::commandSent(AnswerPathEvents::Library::Ks740, terminalId);
    // The request is reported as a command; the list itself is read by kv_getallmedias.
    return ::kv_pedeallmedias(terminalId);
}

QList<QByteArray> Ks740Library::kv_getallmedias(int terminalId, int maximum)
{
    // maximum is clamped to 0 through 100, the table gets one more slot than asked for, and the
    // returned count is clamped to the same bound. Example: maximum 150 with a count of 120 yields
    // 100 entries.
    const int wanted = qBound(0, maximum, kListSlots);
    std::vector<char> table(static_cast<std::size_t>(wanted + 1) * kListSlotBytes, 0);
    const int count = ::kv_getallmedias(terminalId, table.data(), wanted);
    return slotTexts(table, qBound(0, count, wanted));
}

bool Ks740Library::kv_GetAdvList(int terminalId, QList<QByteArray> *lines)
{
    AnswerPathEvents::commandSent(AnswerPathEvents::Library::Ks740, terminalId);
    return readList(::kv_GetAdvList, terminalId, lines);
}

bool Ks740Library::kv_GetPresenceSensorList(int terminalId, QList<QByteArray> *lines)
{
    AnswerPathEvents::commandSent(AnswerPathEvents::Library::Ks740, terminalId);
    return readList(::kv_GetPresenceSensorList, terminalId, lines);
}

int Ks740Library::kv_savemedias(const QList<QByteArray> &lines, const QString &path)
{
    // The table always has at least one slot, so an empty list still passes the library a buffer.
    // Any line of 256 bytes or more, or with a NUL in it, returns 0 and nothing is saved.
    std::vector<char> table(static_cast<std::size_t>(qMax<qsizetype>(1, lines.size())) * kListSlotBytes, 0);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].size() >= kListSlotBytes || lines[i].contains('\0'))
            return 0;
        std::memcpy(table.data() + static_cast<std::size_t>(i) * kListSlotBytes, lines[i].constData(),
                    static_cast<std::size_t>(lines[i].size()));
    }
    return ::kv_savemedias(table.data(), static_cast<int>(lines.size()), QFile::encodeName(path).constData());
}

int Ks740Library::kv_sendmediaconf(int terminalId, const QString &localPath)
{
    AnswerPathEvents::commandSent(AnswerPathEvents::Library::Ks740, terminalId);
    const TerminalTransfers::Scope transfer(m_transfers, terminalId);
    const int sent = ::kv_sendmediaconf(terminalId, QFile::encodeName(localPath).constData());
    if (sent > 0) // the library reloads the playlists after it: the terminal plays on by itself
        ScreenMirror::instance().advertLoop(ScreenMirror::Library::Ks740, terminalId, ::kv_connection(terminalId));
    return sent;
}

int Ks740Library::kv_sendpresencesensorconf(int terminalId, const QString &localPath)
{
    AnswerPathEvents::commandSent(AnswerPathEvents::Library::Ks740, terminalId);
    const TerminalTransfers::Scope transfer(m_transfers, terminalId);
    const int sent = ::kv_sendpresencesensorconf(terminalId, QFile::encodeName(localPath).constData());
    if (sent > 0) // the library reloads the playlists after it: the terminal plays on by itself
        ScreenMirror::instance().advertLoop(ScreenMirror::Library::Ks740, terminalId, ::kv_connection(terminalId));
    return sent;
}

int Ks740Library::kv_DeleteLocalMedia(int terminalId, const QByteArray &name)
{
    AnswerPathEvents::commandSent(AnswerPathEvents::Library::Ks740, terminalId);
    // The three memory commands below are reported but leave the mirror as it is.
    return ::kv_DeleteLocalMedia(terminalId, name.constData());
}

int Ks740Library::kv_CleanInternalMem(int terminalId)
{
    AnswerPathEvents::commandSent(AnswerPathEvents::Library::Ks740, terminalId);
    return ::kv_CleanInternalMem(terminalId);
}

int Ks740Library::kv_CleanExternalMem(int terminalId)
{
    AnswerPathEvents::commandSent(AnswerPathEvents::Library::Ks740, terminalId);
    return ::kv_CleanExternalMem(terminalId);
}

void Ks740Library::kv_finishserver() { ::kv_finishserver(); }

unsigned Ks740Library::kv_getident(int terminalId) { return ::kv_getident(terminalId); }

namespace {
// WifiConfigRecord offsets.
constexpr int kWifiInterface = 0, kWifiMode = 4, kWifiSsid = 8, kWifiChannel = 28, kWifiSecurity = 32, kWifiKey = 36;
// The SSID and key are read up to these sizes, so a field that fills its size without a NUL still
// stops inside the record.
constexpr int kWifiSsidSize = 20, kWifiKeySize = 64, kWifiRecordSize = 100;
constexpr int kMacTextSize = 18;

int recordInt(const unsigned char *record, int offset)
{
    // Little-endian: bytes 0x10 0x27 0 0 give 10000. The top byte is widened to unsigned before
    // the shift so that values of 0x80 and up do not shift into the sign bit of an int.
    return static_cast<int>(record[offset] | (record[offset + 1] << 8) | (record[offset + 2] << 16)
                            | (static_cast<unsigned>(record[offset + 3]) << 24));
}

QString recordText(const unsigned char *record, int offset, int size)
{
    const char *text = reinterpret_cast<const char *>(record + offset);
    return Windows1252::decode(
        QByteArrayView(text, static_cast<qsizetype>(strnlen(text, static_cast<std::size_t>(size)))));
}

// Fills the Wi-Fi part when a record of that terminal is waiting.
bool unpackWifi(int terminalId, TerminalConfiguration *configuration)
{
    unsigned char wifi[kWifiRecordSize] = {};
    // A result of 0 or below means no Wi-Fi record is waiting for this terminal; the configuration
    // is then left as it was.
    if (::kv_getconfigwifi(terminalId, wifi) <= 0)
        return false;
    configuration->hasWifi = true;
    configuration->networkInterface = recordInt(wifi, kWifiInterface);
    configuration->wifiMode = recordInt(wifi, kWifiMode);
    configuration->ssid = recordText(wifi, kWifiSsid, kWifiSsidSize);
    configuration->channel = recordInt(wifi, kWifiChannel);
    configuration->security = recordInt(wifi, kWifiSecurity);
    configuration->key = recordText(wifi, kWifiKey, kWifiKeySize);
    return true;
}
} // namespace

bool Ks740Library::GetConfig(TerminalConfiguration *configuration)
{
    // Only name is zeroed, and it is decoded by at most 32 bytes; the address fields are read as
    // Latin-1 up to their NUL.
    char terminalIp[16], serverIp[16], mask[16], gateway[16], fifth[16], name[33] = {}, text1[100], text2[30],
                                                                         text3[30];
    unsigned short port = 0;
    unsigned char dhcp = 0, lastFlag = 0;
    int terminalId = 0;
    if (!::GetConfig(&terminalId, terminalIp, serverIp, mask, gateway, fifth, name, &port, text1, text2, text3, &dhcp,
                     &lastFlag))
        return false;
    *configuration = TerminalConfiguration{};
    configuration->terminal = terminalId;
    configuration->terminalIp = QString::fromLatin1(terminalIp);
    configuration->serverIp = QString::fromLatin1(serverIp);
    configuration->mask = QString::fromLatin1(mask);
    configuration->gateway = QString::fromLatin1(gateway);
    configuration->name = Windows1252::decode(QByteArrayView(name, static_cast<qsizetype>(strnlen(name, 32))));
    configuration->isDhcp = dhcp != 0;
    configuration->serverPort = port;
    // The MAC comes with the address record, whether a Wi-Fi record waits or not.
    char mac[kMacTextSize + 1] = {};
    // mac is zeroed and one byte longer than the MAC text, so it reads as empty if kv_getuid
    // writes nothing.
    char macName[33] = {};
    ::kv_getuid(terminalId, mac, macName);
    configuration->mac = QString::fromLatin1(mac);
    // The result is ignored: GetConfig succeeds with or without a Wi-Fi record, and hasWifi tells
    // which.
    unpackWifi(terminalId, configuration);
    return true;
}

bool Ks740Library::takeWifiConfiguration(int terminalId, TerminalConfiguration *configuration)
{
    *configuration = TerminalConfiguration{};
    configuration->terminal = terminalId;
    return unpackWifi(terminalId, configuration);
}

int Ks740Library::kv_sendconfigwifi(int terminalId, const QByteArray &record)
{
    // Any other size returns 0 without calling the library.
    if (record.size() != kWifiRecordSize)
        return 0;
    return ::kv_sendconfigwifi(terminalId, record.constData());
}

int Ks740Library::SendConfig(int terminalId, const QByteArray &terminalIp, const QByteArray &serverIp,
                             const QByteArray &mask, const QByteArray &gateway, const QByteArray &name, int port,
                             int dhcp)
{
    // Empty strings and zeros fill the library arguments this call does not take; port is narrowed
    // to unsigned short.
    return ::SendConfig(terminalId, terminalIp.constData(), serverIp.constData(), mask.constData(), gateway.constData(),
                        "", name.constData(), static_cast<unsigned short>(port), "", "", "", dhcp, 0);
}

void Ks740Library::PedeTempoExib(int terminalId) { ::PedeTempoExib(terminalId); }
int Ks740Library::HabilitaLEC(int terminalId, int on) { return ::HabilitaLEC(terminalId, on); }
int Ks740Library::kv_reqconfigwifi(int terminalId) { return ::kv_reqconfigwifi(terminalId); }
int Ks740Library::kv_requid(int terminalId) { return ::kv_requid(terminalId); }
int Ks740Library::PedeConfig(int terminalId) { return ::PedeConfig(terminalId); }
int Ks740Library::kv_restart(int terminalId) { return ::kv_restart(terminalId); }
int Ks740Library::AbreSerialCOM(int terminalId, int portSelector, int value, int baudRate, int flags, int dataBits)
{
    // Each argument is narrowed to the width the library takes, so out-of-range values wrap.
    return ::AbreSerialCOM(terminalId, static_cast<unsigned char>(portSelector), static_cast<unsigned char>(value),
                           static_cast<unsigned int>(baudRate), static_cast<unsigned char>(flags),
                           static_cast<unsigned char>(dataBits));
}
int Ks740Library::kv_updatesoft(int terminalId) { return ::kv_updatesoft(terminalId); }
int Ks740Library::kv_setsensor(int terminalId, int value) { return ::kv_setsensor(terminalId, value); }
int Ks740Library::kv_pedesensorstatus(int terminalId) { return ::kv_pedesensorstatus(terminalId); }
int Ks740Library::kv_setaudio(int terminalId, int value) { return ::kv_setaudio(terminalId, value); }
int Ks740Library::kv_pedeaudiostatus(int terminalId) { return ::kv_pedeaudiostatus(terminalId); }
int Ks740Library::kv_setvolume(int terminalId, int value) { return ::kv_setvolume(terminalId, value); }
int Ks740Library::kv_pedevolume(int terminalId) { return ::kv_pedevolume(terminalId); }
int Ks740Library::kv_setbrightness(int terminalId, int value) { return ::kv_setbrightness(terminalId, value); }
int Ks740Library::kv_pedebrightness(int terminalId) { return ::kv_pedebrightness(terminalId); }

int Ks740Library::listenerPort()
{
    // The library reads the same variable; an unset or unusable one means its default.
    bool ok = false;
    // KS740_PORT is used only when it parses as a whole number from 1 through 65535; "abc", "0"
    // and "70000" all give 16510.
    const int port = qEnvironmentVariable("KS740_PORT").toInt(&ok);
    return ok && port > 0 && port <= 65535 ? port : 16510;
}
