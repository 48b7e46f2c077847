/*
 * Adapts the DriverLink calls to a ks710mgr library that is opened at run time through
 * Ks710Driver. load chooses the path, and the constructor looks up the optional connection entry
 * points. Most methods forward to the library's function table. The send methods first report the
 * command to AnswerPathEvents and, once a send succeeds, tell ScreenMirror what the terminal now
 * shows, keyed by the terminal's connection. The receive methods copy the library's fixed records
 * into a fresh TerminalConfiguration tagged with its source. The Manda methods go the other way,
 * copying caller bytes of an exact size into a record.
 */
#include "core/Ks710DriverLink.h"

#include "core/AnswerPathEvents.h"
#include "core/ScreenMirror.h"

#include "Ks710Driver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace {
// Room the library's barcode buffer needs: the reader byte, a full code and its NUL.
constexpr int kBarcodeBufferSize = 512;
} // namespace

std::unique_ptr<Ks710DriverLink> Ks710DriverLink::load(QString *error)
{
    // The variable wins even when it names a missing file; the load then fails and returns the
    // library's reason.
    QString path = qEnvironmentVariable("KS710MGR_LIBRARY");
    if (path.isEmpty()) {
        const QString beside = QString::fromStdString(Ks710Driver::defaultLibraryPath());
        // An installed varnel keeps it in its private library folder, lib/varnel next to bin.
        const QString installed = QFileInfo(beside).dir().filePath(QStringLiteral("../lib/varnel/libks710mgr.so"));
        // The build-time fallback is not checked for existence; if it is missing, that shows up as
        // the load failure reason.
        path = QFile::exists(beside)      ? beside
               : QFile::exists(installed) ? installed
                                          : QStringLiteral(VARNEL_KS710MGR_BUILT);
    }
    std::string reason;
    // encodeName gives the path in its file-system byte form, so folders with non-ASCII names
    // still open.
    std::unique_ptr<Ks710Driver> driver = Ks710Driver::load(QFile::encodeName(path).toStdString(), &reason);
    if (!driver) {
        *error = QString::fromStdString(reason);
        return nullptr;
    }
    // new is used rather than make_unique because the constructor is private.
    return std::unique_ptr<Ks710DriverLink>(new Ks710DriverLink(std::move(driver)));
}

Ks710DriverLink::Ks710DriverLink(std::unique_ptr<Ks710Driver> driver) : m_driver(std::move(driver))
{
    // All three or none: a binding without the lookups could never be checked.
    auto *connectionOf = reinterpret_cast<KS710_ks710mgr_connection *>(m_driver->symbol("ks710mgr_connection"));
    auto *eventConnection = reinterpret_cast<KS710_ks710mgr_eventconnection *>(
        m_driver->symbol("ks710mgr_eventconnection"));
    auto *bindConnection = reinterpret_cast<KS710_ks710mgr_bindconnection *>(
        m_driver->symbol("ks710mgr_bindconnection"));
    // If any one of the three is missing, all three stay null, and connectionOf, eventConnection
    // and bindConnection each return 0.
    if (connectionOf && eventConnection && bindConnection) {
        m_connectionOf = connectionOf;
        m_eventConnection = eventConnection;
        m_bindConnection = bindConnection;
    }
}

// Returns 0 when the library has no lookup, as do the next two.
int Ks710DriverLink::connectionOf(int terminal) { return m_connectionOf ? m_connectionOf(terminal) : 0; }

int Ks710DriverLink::eventConnection() { return m_eventConnection ? m_eventConnection() : 0; }

int Ks710DriverLink::bindConnection(int connection) { return m_bindConnection ? m_bindConnection(connection) : 0; }

Ks710DriverLink::~Ks710DriverLink() = default;

void *Ks710DriverLink::symbol(const char *name) const { return m_driver->symbol(name); }

void Ks710DriverLink::vInitialize() { (*m_driver)->vInitialize(); }

int Ks710DriverLink::kv_startserver() { return (*m_driver)->kv_startserver(); }

// The first argument is always passed as 1, and the table is reinterpreted as the library's
// layout, so KVTermTable and KS710TermTable must have the same layout.
void Ks710DriverLink::GetTermConectados(KVTermTable *table)
{
    (*m_driver)->GetTermConectados(1, reinterpret_cast<KS710TermTable *>(table));
}

void Ks710DriverLink::bEnviaVivo(int terminal) { (*m_driver)->bEnviaVivo(terminal); }

bool Ks710DriverLink::bReceiveBarcode(Barcode *barcode)
{
    // Zeroed so that a code shorter than the buffer still ends in a NUL within it.
    unsigned char buffer[kBarcodeBufferSize] = {};
    int code = 0;
    if (!(*m_driver)->bReceiveBarcode(&barcode->terminal, &code, buffer, &barcode->length))
        return false;
    // The first byte names the reader; the code is the text after it, up to its NUL.
    const char *text = reinterpret_cast<const char *>(buffer + 1);
    // Example: buffer bytes 0x01 'A' 'B' 0 give the code "AB". The length is bounded at 511
    // because the text starts one byte into the buffer, so a code with no NUL still stops at the
    // buffer's end. barcode->length keeps what the library reported.
    barcode->code = QByteArray(text, static_cast<int>(strnlen(text, sizeof buffer - 1)));
    // Read after the receive succeeds; this is 0 when the library lacks the connection lookups.
    barcode->connection = eventConnection();
    return true;
}

bool Ks710DriverLink::GetResponseCtr(int *parameter, int *code)
{
    return (*m_driver)->GetResponseCtr(parameter, code) != 0;
}

int Ks710DriverLink::iTypeTerm(int terminal) { return (*m_driver)->iTypeTerm(terminal); }

bool Ks710DriverLink::bSendProdPrice(int terminal, const QByteArray &description, const QByteArray &price)
{
    // The command is reported before the send, whether the send then succeeds or not.
    AnswerPathEvents::commandSent(AnswerPathEvents::Library::Driver, terminal);
    const bool sent = (*m_driver)->bSendProdPrice(terminal, description.constData(), price.constData()) != 0;
    // Only a text the library accepted reaches the mirror, so a refused send leaves the mirrored
    // screen unchanged.
    if (sent)
        ScreenMirror::instance().textLines(terminal, connectionOf(terminal), description, price);
    return sent;
}

bool Ks710DriverLink::bSendDisplayMsg(int terminal, const QByteArray &line1, const QByteArray &line2, int seconds)
{
    AnswerPathEvents::commandSent(AnswerPathEvents::Library::Driver, terminal);
    // The fifth argument of the library call is always 1.
    const bool sent = (*m_driver)->bSendDisplayMsg(terminal, line1.constData(), line2.constData(), seconds, 1) != 0;
    if (sent)
        ScreenMirror::instance().textLines(terminal, connectionOf(terminal), line1, line2);
    return sent;
}

bool Ks710DriverLink::bSendImageFromFile(int terminal, const QByteArray &path, int width, int height, int slot,
                                         int repeat, int seconds, int hasPicture)
{
    AnswerPathEvents::commandSent(AnswerPathEvents::Library::Driver, terminal);
    // The scope marks a transfer to this terminal in m_transfers for as long as the send runs.
    const TerminalTransfers::Scope transfer(m_transfers, terminal);
    const bool sent = (*m_driver)->bSendImageFromFile(terminal, path.constData(), width, height, slot, repeat, seconds,
                                                      hasPicture)
                      != 0;
    // The mirror learns of the picture only for the screen slot and only when a picture is
    // flagged; sends to other slots leave it unchanged.
    if (sent && slot == kScreenSlot && hasPicture != 0)
        ScreenMirror::instance().pictureFile(ScreenMirror::Library::Driver, terminal, connectionOf(terminal),
                                             QFile::decodeName(path));
    return sent;
}

namespace {
// Reads Latin-1 up to the first NUL or the array size, so a field that fills its array without a
// NUL still ends inside it.
template <std::size_t N>
QString fieldText(const char (&field)[N])
{
    return QString::fromLatin1(field, static_cast<int>(strnlen(field, N)));
}
} // namespace

bool Ks710DriverLink::bReceiveUpdConfig(TerminalConfiguration *configuration)
{
    KS710UpdConfig record{};
    // A record whose terminal is 0 counts as nothing received, the same as a false result.
    if (!(*m_driver)->bReceiveUpdConfig(&record) || record.terminal == 0)
        return false;
    *configuration = TerminalConfiguration{};
    configuration->source = TerminalConfiguration::Source::DriverExtra;
    configuration->terminal = record.terminal;
    configuration->gateway = fieldText(record.gateway);
    configuration->name = fieldText(record.name);
    configuration->ftpLogin = fieldText(record.ftpLogin);
    configuration->ftpPassword = fieldText(record.ftpPassword);
    return true;
}

bool Ks710DriverLink::bReceiveParam(TerminalConfiguration *configuration)
{
    KS710Param record{};
    if (!(*m_driver)->bReceiveParam(&record) || record.terminal == 0)
        return false;
    *configuration = TerminalConfiguration{};
    configuration->source = TerminalConfiguration::Source::DriverParam;
    configuration->terminal = record.terminal;
    configuration->isDhcp = record.dhcp != 0;
    return true;
}

bool Ks710DriverLink::bReceiveConfig(TerminalConfiguration *configuration)
{
    KS710Config record{};
    if (!(*m_driver)->bReceiveConfig(&record) || record.terminal == 0)
        return false;
    *configuration = TerminalConfiguration{};
    configuration->source = TerminalConfiguration::Source::DriverAddress;
    configuration->terminal = record.terminal;
    configuration->serverIp = fieldText(record.serverIp);
    configuration->terminalIp = fieldText(record.terminalIp);
    configuration->mask = fieldText(record.mask);
    configuration->displayTexts[0] = fieldText(record.text1);
    configuration->displayTexts[1] = fieldText(record.text2);
    configuration->displayTexts[2] = fieldText(record.text3);
    configuration->displayTexts[3] = fieldText(record.text4);
    configuration->advertSeconds = record.advertSeconds;
    return true;
}

bool Ks710DriverLink::bReceiveWlanConfig(TerminalConfiguration *configuration)
{
    KS710WlanConfig record{};
    // Unlike the other three receives, this one accepts a record whose terminal is 0.
    if (!(*m_driver)->bReceiveWlanConfig(&record))
        return false;
    *configuration = TerminalConfiguration{};
    configuration->source = TerminalConfiguration::Source::DriverWlan;
    configuration->terminal = record.terminal;
    configuration->hasWifi = true;
    configuration->networkInterface = record.interfaceIndex;
    configuration->ssid = fieldText(record.ssid);
    configuration->channel = record.channel;
    configuration->security = record.encryption;
    configuration->key = fieldText(record.key);
    return true;
}

void Ks710DriverLink::bPedeUpdConfig(int terminal) { (*m_driver)->bPedeUpdConfig(terminal); }
void Ks710DriverLink::bPedeParam(int terminal) { (*m_driver)->bPedeParam(terminal); }
void Ks710DriverLink::bPedeConfig(int terminal) { (*m_driver)->bPedeConfig(terminal); }
void Ks710DriverLink::bPedeWlanConfig(int terminal) { (*m_driver)->bPedeWlanConfig(terminal); }

namespace {
// Copies the bytes into the library's record; false when the size is not the record's.
template <typename Record>
bool recordFrom(const QByteArray &bytes, int size, Record *record)
{
    // The size must equal the given count and fit inside the record, so memcpy never writes past
    // it. Any bytes of the record beyond the count stay zero.
    static_assert(sizeof(Record) >= 6);
    if (bytes.size() != size || static_cast<std::size_t>(size) > sizeof(Record))
        return false;
    *record = Record{};
    std::memcpy(record, bytes.constData(), static_cast<std::size_t>(size));
    return true;
}
} // namespace

bool Ks710DriverLink::bMandaWlanConfig(const QByteArray &bytes)
{
    KS710WlanConfig record;
    // Each Manda call passes the exact byte count its record takes. Example: bMandaParam with 5 or
    // 7 bytes returns false without calling the library.
    return recordFrom(bytes, 52, &record) && (*m_driver)->bMandaWlanConfig(&record) != 0;
}

bool Ks710DriverLink::bMandaConfig(const QByteArray &bytes)
{
    KS710Config record;
    return recordFrom(bytes, 159, &record) && (*m_driver)->bMandaConfig(&record) != 0;
}

bool Ks710DriverLink::bMandaParam(const QByteArray &bytes)
{
    KS710Param record;
    return recordFrom(bytes, 6, &record) && (*m_driver)->bMandaParam(&record) != 0;
}

// These three report true for any nonzero result from the library.
bool Ks710DriverLink::bUpdateSoftware(int terminal) { return (*m_driver)->bUpdateSoftware(terminal) != 0; }
bool Ks710DriverLink::bSendRestartSoft(int terminal) { return (*m_driver)->bSendRestartSoft(terminal) != 0; }
bool Ks710DriverLink::bSendCheckLive(int terminal) { return (*m_driver)->bSendCheckLive(terminal) != 0; }
