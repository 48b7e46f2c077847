#pragma once

#include "core/TerminalConfiguration.h"
#include "core/TerminalTransfers.h"
#include "ks740.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include <cstdint>

// The models a KS740 terminal reports; the answers paint these two.
enum class Ks740Model { Other = 0, Kv740 = 740, Kv760M = 760 };

// The engine's narrow view of the KS740 link library: the polls and commands the engine uses.
// Production binds it to libks740 (Ks740Library); any thread may call it, as the library allows.
class Ks740Link
{
public:
    virtual ~Ks740Link() = default;

    static Ks740Model modelFromCode(int code)
    {
        return code == static_cast<int>(Ks740Model::Kv740) || code == static_cast<int>(Ks740Model::Kv760M)
                   ? static_cast<Ks740Model>(code)
                   : Ks740Model::Other;
    }
    // A file or image transfer holds the terminal's socket (the bindings mark their own sends).
    bool isTransferring(int terminalId) const { return m_transfers.isBusy(terminalId); }

    // Connection numbers (kv_connection): an id is reused by the next terminal to identify, a
    // connection number never is. 0 for a free id / no event polled yet.
    virtual int connectionOf(int terminalId) = 0;
    // The connection of the terminal whose event this thread polled last.
    virtual int eventConnection() = 0;
    // Binds this thread's calls to one connection (0 unbinds); how many the previous binding refused.
    virtual int bindConnection(int connection) = 0;

    // Room in a terminal's socket (kv_hasroom, kv_watchroom, kv_nextroom): a binding without them
    // always has room and never parks a send.
    virtual bool hasRoom(int terminalId, int bytes)
    {
        (void)terminalId, (void)bytes;
        return true;
    }
    virtual bool watchRoom(int terminalId, int bytes)
    {
        (void)terminalId, (void)bytes;
        return false;
    }
    // The next watched terminal with room, or 0 after timeoutMs.
    virtual int nextRoom(int timeoutMs)
    {
        (void)timeoutMs;
        return 0;
    }

    virtual void InitKV740() = 0;
    virtual int StartServerKV740() = 0;
    virtual void setWorkDir(const QString &path) = 0;
    // Blocks until an event arrives or the time passes; true for an event.
    virtual bool waitEvent(int timeoutMs) = 0;

    struct Barcode
    {
        int terminalId = 0;
        int source = 0;
        QByteArray bytes;
        int connection = 0; // the scanning terminal's connection number
    };
    virtual bool GetSerial(Barcode *barcode) = 0;

    struct ReplyEntry
    {
        int terminalId = 0;
        int code = 0;
        int value = 0;
        int slot = 0;
    };
    virtual bool kv_TemResposta(ReplyEntry *reply) = 0;
    virtual int kv_GetResposta(int terminalId, int slot) = 0;

    struct CardRead
    {
        int terminalId = 0;
        QByteArray code;
        int flags = 0;
        int connection = 0;
    };
    virtual bool GetLEC(CardRead *card) = 0;
    // connection: the pressing terminal's connection number.
    virtual bool Get_KBD_char(int *terminalId, std::uint8_t *key, int *connection) = 0;

    // The terminal's address text; empty when the id names no terminal.
    virtual QString ipText(int terminalId) = 0;
    virtual int modelOf(int terminalId) = 0;
    virtual void kv_gettermconectados(KVTermTable *table) = 0;

    // The newest network record of the first terminal that has one, with its Wi-Fi record and MAC
    // address when a Wi-Fi record is waiting too.
    virtual bool GetConfig(TerminalConfiguration *configuration) = 0;

    // Commands: the library's send result (bytes sent, 0, -1, -2).
    virtual int HabilitaTeclado(int terminalId, int on) = 0;
    virtual int ClearDisplay(int terminalId, int colour) = 0;
    virtual int EnviaTexto(int terminalId, int x, int y, const QByteArray &text, const QByteArray &font, int textColour,
                           int backgroundColour) = 0;
    // record: a whole 170-byte text record (TextRecord builds one).
    virtual int kv_sendtext(int terminalId, const QByteArray &record) = 0;
    // How long the next text or picture stays on the screen (16-bit seconds).
    virtual int SetaTempoExib(int terminalId, int seconds) = 0;
    // Shows stored pre-image `number` as the library counts it; answers use loadPreImage.
    virtual int kv_loadimage(int terminalId, int number) = 0;
    // Shows stored pre-image `number`, counted from 0 as the tables and a KV740 count them. A
    // KV760-M's library counts the names of its stored list from 1, so it gets the number after.
    int loadPreImage(int terminalId, int number)
    {
        const bool countsFromOne = modelFromCode(modelOf(terminalId)) == Ks740Model::Kv760M;
        return kv_loadimage(terminalId, countsFromOne ? number + 1 : number);
    }
    // Plays a media file stored in a KV760-M terminal; name is the wire text.
    virtual int kv_ShowLocalMedia(int terminalId, const QByteArray &name) = 0;
    // KV760-M stored media and playlists. Names are wire texts (Windows-1252).
    // Asks for the media inventory (reply 98 tells it arrived): 1 requested, -2 busy, 0 a KV740, -1 bad id.
    virtual int kv_pedeallmedias(int terminalId) = 0;
    // The inventory as the library last stored it: "storage\\name", at most `maximum`.
    virtual QList<QByteArray> kv_getallmedias(int terminalId, int maximum) = 0;
    // Requests the terminal's advert / presence-sensor playlist and waits up to 10 s for it: its entry
    // lines, or false when it was not requested or did not arrive.
    virtual bool kv_GetAdvList(int terminalId, QList<QByteArray> *lines) = 0;
    virtual bool kv_GetPresenceSensorList(int terminalId, QList<QByteArray> *lines) = 0;
    // Writes a playlist file from entry lines (each below 256 bytes): 1 written, 0 not.
    virtual int kv_savemedias(const QList<QByteArray> &lines, const QString &path) = 0;
    virtual int kv_sendmediaconf(int terminalId, const QString &localPath) = 0;
    virtual int kv_sendpresencesensorconf(int terminalId, const QString &localPath) = 0;
    virtual int kv_DeleteLocalMedia(int terminalId, const QByteArray &name) = 0;
    virtual int kv_CleanInternalMem(int terminalId) = 0;
    virtual int kv_CleanExternalMem(int terminalId) = 0;
    // Fits a picture file to the terminal's screen, reduces it to a palette and sends it;
    // 0 when the file cannot be read or decoded.
    virtual int kv_sendimgfromfile(int terminalId, const QString &path) = 0;

    // Advert lists and pre-images: each the library's send result.
    virtual int DeleteAdv(int terminalId) = 0;
    virtual int StopAdv(int terminalId) = 0;
    virtual int kv_goadv(int terminalId) = 0;
    virtual int AtualizaAdv(int terminalId, int value) = 0;
    virtual int kv_deletepreimg(int terminalId) = 0;
    virtual int UpdateSoft(int terminalId) = 0;
    // A local file stored on the terminal under remote (wire text, at most 127 bytes).
    virtual int kv_sendfile(int terminalId, const QString &localPath, const QByteArray &remote) = 0;
    // A font file stored on the terminal as "FONTS_DIR/" + its file name in Windows-1252.
    virtual int kv_sendfontfile(int terminalId, const QString &localPath) = 0;
    // The same on the library's background thread: 1 when started. progress is driven by the
    // library (0, percentages, -1 at the end) and must outlive the send.
    virtual int kv_sendfileStatus(int terminalId, const QString &localPath, const QByteArray &remote,
                                  int *progress) = 0;
    // 1 the last background send sent all, 0 it did not, 2 running, -1 none or bad id.
    virtual int kv_sendfileResult(int terminalId) = 0;
    // Asks the terminal for a file: 1 once requested.
    virtual int kv_reqfile(int terminalId, const QByteArray &remote) = 0;
    struct ReceivedFile
    {
        QByteArray name;
        QByteArray data; // empty when the terminal did not have the file
    };
    // The last file the terminal sent, if one is waiting.
    virtual bool kv_getfile(int terminalId, ReceivedFile *file) = 0;
    // Closes the listener and every terminal connection (a send blocked on a peer returns).
    virtual void kv_finishserver() = 0;
    // The terminal's identification word, 0 for a free id.
    virtual unsigned kv_getident(int terminalId) = 0;
    // A full-screen image already in the palette format: 768 palette bytes, one index per pixel.
    virtual int kv_sendimage(int terminalId, const QByteArray &palette, const QByteArray &pixels) = 0;
    // The screen a model paints on (the pictures' conversion input).
    static QSize screenSize(Ks740Model model)
    {
        return model == Ks740Model::Kv760M ? QSize(480, 272) : QSize(320, 240);
    }
    // kv_sendimgfromfile's conversion of a picture file for a screen of that size, as kv_sendimage
    // takes it; false when the file cannot be read or decoded.
    virtual bool convertPictureFile(const QString &path, QSize screen, QByteArray *palette, QByteArray *pixels) = 0;
    // kv_sendimgfromfile's conversion of a picture for a screen of that size, without a send:
    // an 8-bit image with its 256-colour palette; a null image when it cannot be made.
    virtual QImage reduceImage(const QImage &picture, QSize screen) = 0;
    // Terminal settings: network records, options and maintenance (send results as above).
    virtual int kv_sendconfigwifi(int terminalId, const QByteArray &record) = 0; // 100-byte record
    // Address texts in dotted decimal; the fifth address and the three texts go empty.
    virtual int SendConfig(int terminalId, const QByteArray &terminalIp, const QByteArray &serverIp,
                           const QByteArray &mask, const QByteArray &gateway, const QByteArray &name, int port,
                           int dhcp) = 0;
    virtual void PedeTempoExib(int terminalId) = 0;
    virtual int HabilitaLEC(int terminalId, int on) = 0;
    virtual int kv_reqconfigwifi(int terminalId) = 0;
    virtual int kv_requid(int terminalId) = 0;
    virtual int PedeConfig(int terminalId) = 0;
    virtual int kv_restart(int terminalId) = 0;
    // Opens a serial port of the terminal: selector 0 the first, any other the second.
    virtual int AbreSerialCOM(int terminalId, int portSelector, int value, int baudRate, int flags, int dataBits) = 0;
    virtual int kv_updatesoft(int terminalId) = 0;
    virtual int kv_setsensor(int terminalId, int value) = 0;
    virtual int kv_pedesensorstatus(int terminalId) = 0;
    virtual int kv_setaudio(int terminalId, int value) = 0;
    virtual int kv_pedeaudiostatus(int terminalId) = 0;
    virtual int kv_setvolume(int terminalId, int value) = 0;
    virtual int kv_pedevolume(int terminalId) = 0;
    virtual int kv_setbrightness(int terminalId, int value) = 0;
    virtual int kv_pedebrightness(int terminalId) = 0;
    // A Wi-Fi record of that terminal that came without its address record.
    virtual bool takeWifiConfiguration(int terminalId, TerminalConfiguration *configuration) = 0;
    // The port the library serves terminals on (what a terminal is pointed back at).
    virtual int listenerPort() = 0;

protected:
    TerminalTransfers m_transfers;
};
