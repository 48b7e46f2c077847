/*
 * Declares the libks740 binding of the Ks740Link interface. The engine uses it only through
 * Ks740Link, which adds loadPreImage, screenSize and the transfer bookkeeping on top of these
 * overrides. It also replaces the base's room defaults, under which a terminal always had room and
 * a send was never parked, so sends can wait for socket space. Call results pass back in the
 * interface's terms: send results, 1/0/-1/-2 codes, or a filled out-parameter.
 */
#pragma once

#include "core/Ks740Link.h"

// Ks740Link bound to the real libks740 exports.
class Ks740Library final : public Ks740Link
{
public:
    // A terminal id can be handed to the next terminal to identify, but its connection number
    // never is, so compare connections to tell two terminals apart.
    int connectionOf(int terminalId) override;
    int eventConnection() override;
    // Binding is per calling thread; the return counts the calls that the previous binding
    // refused, and passing 0 ends the binding.
    int bindConnection(int connection) override;
    void InitKV740() override;
    int StartServerKV740() override;
    void setWorkDir(const QString &path) override;
    bool waitEvent(int timeoutMs) override;
    // These three override the base's answers of room always and no watch, so a send that finds no
    // room can be parked until nextRoom names its terminal.
    bool hasRoom(int terminalId, int bytes) override;
    bool watchRoom(int terminalId, int bytes) override;
    int nextRoom(int timeoutMs) override;
    bool GetSerial(Barcode *barcode) override;
    bool kv_TemResposta(ReplyEntry *reply) override;
    // slot comes from the ReplyEntry that kv_TemResposta filled.
    int kv_GetResposta(int terminalId, int slot) override;
    bool GetLEC(CardRead *card) override;
    bool Get_KBD_char(int *terminalId, std::uint8_t *key, int *connection) override;
    QString ipText(int terminalId) override;
    int modelOf(int terminalId) override;
    void kv_gettermconectados(KVTermTable *table) override;
    bool GetConfig(TerminalConfiguration *configuration) override;
    int HabilitaTeclado(int terminalId, int on) override;
    int ClearDisplay(int terminalId, int colour) override;
    // The text is laid out from its parts; kv_sendtext below instead takes a prebuilt 170-byte
    // record.
    int EnviaTexto(int terminalId, int x, int y, const QByteArray &text, const QByteArray &font, int textColour,
                   int backgroundColour) override;
    int kv_sendtext(int terminalId, const QByteArray &record) override;
    int SetaTempoExib(int terminalId, int seconds) override;
    // For a 320x240 KV740 screen that is 76800 pixel bytes after the 768 palette bytes.
    int kv_sendimage(int terminalId, const QByteArray &palette, const QByteArray &pixels) override;
    // screen is normally Ks740Link::screenSize of the model: 480x272 for a KV760-M, 320x240 for
    // anything else.
    bool convertPictureFile(const QString &path, QSize screen, QByteArray *palette, QByteArray *pixels) override;
    QImage reduceImage(const QImage &picture, QSize screen) override;
    // Numbers follow the library's own count; loadPreImage turns table number 0 into 1 for a
    // KV760-M before calling this.
    int kv_loadimage(int terminalId, int number) override;
    int kv_ShowLocalMedia(int terminalId, const QByteArray &name) override;
    int kv_pedeallmedias(int terminalId) override;
    QList<QByteArray> kv_getallmedias(int terminalId, int maximum) override;
    bool kv_GetAdvList(int terminalId, QList<QByteArray> *lines) override;
    bool kv_GetPresenceSensorList(int terminalId, QList<QByteArray> *lines) override;
    int kv_savemedias(const QList<QByteArray> &lines, const QString &path) override;
    int kv_sendmediaconf(int terminalId, const QString &localPath) override;
    int kv_sendpresencesensorconf(int terminalId, const QString &localPath) override;
    int kv_DeleteLocalMedia(int terminalId, const QByteArray &name) override;
    int kv_CleanInternalMem(int terminalId) override;
    int kv_CleanExternalMem(int terminalId) override;
    int kv_sendimgfromfile(int terminalId, const QString &path) override;
    int DeleteAdv(int terminalId) override;
    int StopAdv(int terminalId) override;
    int kv_goadv(int terminalId) override;
    int AtualizaAdv(int terminalId, int value) override;
    int kv_deletepreimg(int terminalId) override;
    int UpdateSoft(int terminalId) override;
    int kv_sendfile(int terminalId, const QString &localPath, const QByteArray &remote) override;
    int kv_sendfontfile(int terminalId, const QString &localPath) override;
    // Poll kv_sendfileResult while it answers 2; progress must stay alive until the library writes
    // -1.
    int kv_sendfileStatus(int terminalId, const QString &localPath, const QByteArray &remote, int *progress) override;
    int kv_sendfileResult(int terminalId) override;
    int kv_reqfile(int terminalId, const QByteArray &remote) override;
    bool kv_getfile(int terminalId, ReceivedFile *file) override;
    // Sends blocked on a peer return once this closes the connections.
    void kv_finishserver() override;
    unsigned kv_getident(int terminalId) override;
    int kv_sendconfigwifi(int terminalId, const QByteArray &record) override;
    int SendConfig(int terminalId, const QByteArray &terminalIp, const QByteArray &serverIp, const QByteArray &mask,
                   const QByteArray &gateway, const QByteArray &name, int port, int dhcp) override;
    void PedeTempoExib(int terminalId) override;
    int HabilitaLEC(int terminalId, int on) override;
    int kv_reqconfigwifi(int terminalId) override;
    int kv_requid(int terminalId) override;
    int PedeConfig(int terminalId) override;
    int kv_restart(int terminalId) override;
    int AbreSerialCOM(int terminalId, int portSelector, int value, int baudRate, int flags, int dataBits) override;
    int kv_updatesoft(int terminalId) override;
    int kv_setsensor(int terminalId, int value) override;
    int kv_pedesensorstatus(int terminalId) override;
    int kv_setaudio(int terminalId, int value) override;
    int kv_pedeaudiostatus(int terminalId) override;
    int kv_setvolume(int terminalId, int value) override;
    int kv_pedevolume(int terminalId) override;
    int kv_setbrightness(int terminalId, int value) override;
    int kv_pedebrightness(int terminalId) override;
    // Takes the Wi-Fi records that GetConfig could not pair with an address record.
    bool takeWifiConfiguration(int terminalId, TerminalConfiguration *configuration) override;
    int listenerPort() override;
};
