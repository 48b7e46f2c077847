#pragma once

#include "core/TerminalConfiguration.h"
#include "core/TerminalTransfers.h"

#include <QByteArray>

// The connected-terminal table both libraries fill (declared by ks740.h and ks710mgr.h alike); only
// named here, because the two headers cannot meet in one file: each declares its own kv_startserver.
struct KVTermTable;

// The engine's narrow view of the ks710mgr driver library (KV710/720/730/750/770 terminals).
// Calls come from the poll thread, the GUI thread and upload threads; the library is thread-safe.
class DriverLink
{
public:
    virtual ~DriverLink() = default;

    // A picture transfer holds the terminal (the binding marks its own sends).
    bool isTransferring(int terminal) const { return m_transfers.isBusy(terminal); }

    // Connection numbers (ks710mgr_connection), where the library has them; 0 where it does not,
    // and then sends go by terminal number alone.
    virtual int connectionOf(int terminal) = 0;
    // The connection of the terminal whose barcode this thread received last.
    virtual int eventConnection() = 0;
    // Binds this thread's calls to one connection (0 unbinds); how many the previous binding refused.
    virtual int bindConnection(int connection) = 0;

    virtual void vInitialize() = 0;
    // Non-zero when serving.
    virtual int kv_startserver() = 0;
    // Same layout as the KS740 table: names, numbers, addresses, model codes, count.
    virtual void GetTermConectados(KVTermTable *table) = 0;
    virtual void bEnviaVivo(int terminal) = 0;

    struct Barcode
    {
        int terminal = 0;
        QByteArray code;    // the text after the buffer's first byte, up to its NUL
        int length = 0;     // the length the library reported
        int connection = 0; // the scanning terminal's connection number (0: the library has none)
    };
    virtual bool bReceiveBarcode(Barcode *barcode) = 0;
    virtual bool GetResponseCtr(int *parameter, int *code) = 0;

    // The configuration chain: each answer that is waiting, unpacked; false while none is.
    virtual bool bReceiveUpdConfig(TerminalConfiguration *configuration) = 0;
    virtual bool bReceiveParam(TerminalConfiguration *configuration) = 0;
    virtual bool bReceiveConfig(TerminalConfiguration *configuration) = 0;
    virtual bool bReceiveWlanConfig(TerminalConfiguration *configuration) = 0;
    virtual void bPedeUpdConfig(int terminal) = 0;
    virtual void bPedeParam(int terminal) = 0;
    virtual void bPedeConfig(int terminal) = 0;
    virtual void bPedeWlanConfig(int terminal) = 0;

    // Records as their exact bytes (Wi-Fi 52, address 159, parameter 6); true when handed over.
    virtual bool bMandaWlanConfig(const QByteArray &record) = 0;
    virtual bool bMandaConfig(const QByteArray &record) = 0;
    virtual bool bMandaParam(const QByteArray &record) = 0;
    // Maintenance, acknowledged through GetResponseCtr (370, 378, 374; parameter: the terminal).
    virtual bool bUpdateSoftware(int terminal) = 0;
    virtual bool bSendRestartSoft(int terminal) = 0;
    virtual bool bSendCheckLive(int terminal) = 0;

    virtual int iTypeTerm(int terminal) = 0;
    virtual bool bSendProdPrice(int terminal, const QByteArray &description, const QByteArray &price) = 0;
    virtual bool bSendDisplayMsg(int terminal, const QByteArray &line1, const QByteArray &line2, int seconds) = 0;
    // Sends a picture file as width x height one-bit pixels and returns once the terminal confirmed it.
    // slot kScreenSlot shows it now for `seconds`; 1-254 is a place in the advert list, shown `repeat`
    // times; hasPicture 0 sends no picture (path, width and height unused).
    virtual bool bSendImageFromFile(int terminal, const QByteArray &path, int width, int height, int slot, int repeat,
                                    int seconds, int hasPicture) = 0;
    static constexpr int kScreenSlot = 0;

protected:
    TerminalTransfers m_transfers;
};
