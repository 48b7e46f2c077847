#pragma once

#include "core/Ks740Link.h"

// Ks740Link bound to the real libks740 exports.
class Ks740Library final : public Ks740Link
{
public:
    void InitKV740() override;
    int StartServerKV740() override;
    void setWorkDir(const QString &path) override;
    bool waitEvent(int timeoutMs) override;
    bool GetSerial(Barcode *barcode) override;
    bool kv_TemResposta(ReplyEntry *reply) override;
    int kv_GetResposta(int terminalId, int slot) override;
    bool GetLEC(CardRead *card) override;
    bool Get_KBD_char(int *terminalId, std::uint8_t *key) override;
    QString ipText(int terminalId) override;
    int modelOf(int terminalId) override;
    void kv_gettermconectados(KVTermTable *table) override;
    bool GetConfig(TerminalConfiguration *configuration) override;
    int HabilitaTeclado(int terminalId, int on) override;
    int ClearDisplay(int terminalId, int colour) override;
    int EnviaTexto(int terminalId, int x, int y, const QByteArray &text, const QByteArray &font, int textColour,
                   int backgroundColour) override;
    int kv_sendtext(int terminalId, const QByteArray &record) override;
    int SetaTempoExib(int terminalId, int seconds) override;
    int kv_sendimage(int terminalId, const QByteArray &palette, const QByteArray &pixels) override;
    QImage reduceImage(const QImage &picture, QSize screen) override;
    int kv_loadimage(int terminalId, int number) override;
    int kv_ShowLocalMedia(int terminalId, const QByteArray &name) override;
    int kv_sendimgfromfile(int terminalId, const QString &path) override;
};
