#pragma once

#include "core/DriverLink.h"

#include <QString>

#include <memory>

class Ks710Driver;

// DriverLink bound to libks710mgr.so, loaded at run time (its kv_startserver shares a name with the
// KS740 library's export, so it is opened privately).
class Ks710DriverLink final : public DriverLink
{
public:
    // Null with a reason when the library cannot be loaded. The path: KS710MGR_LIBRARY when set, else
    // the library beside the executable, else the one the build made.
    static std::unique_ptr<Ks710DriverLink> load(QString *error);
    ~Ks710DriverLink() override;

    int connectionOf(int terminal) override;
    int eventConnection() override;
    int bindConnection(int connection) override;
    void vInitialize() override;
    int kv_startserver() override;
    void GetTermConectados(KVTermTable *table) override;
    void bEnviaVivo(int terminal) override;
    bool bReceiveBarcode(Barcode *barcode) override;
    bool GetResponseCtr(int *parameter, int *code) override;
    bool bReceiveUpdConfig(TerminalConfiguration *configuration) override;
    bool bReceiveParam(TerminalConfiguration *configuration) override;
    bool bReceiveConfig(TerminalConfiguration *configuration) override;
    bool bReceiveWlanConfig(TerminalConfiguration *configuration) override;
    void bPedeUpdConfig(int terminal) override;
    void bPedeParam(int terminal) override;
    void bPedeConfig(int terminal) override;
    void bPedeWlanConfig(int terminal) override;
    bool bMandaWlanConfig(const QByteArray &record) override;
    bool bMandaConfig(const QByteArray &record) override;
    bool bMandaParam(const QByteArray &record) override;
    bool bUpdateSoftware(int terminal) override;
    bool bSendRestartSoft(int terminal) override;
    bool bSendCheckLive(int terminal) override;
    int iTypeTerm(int terminal) override;
    bool bSendProdPrice(int terminal, const QByteArray &description, const QByteArray &price) override;
    bool bSendDisplayMsg(int terminal, const QByteArray &line1, const QByteArray &line2, int seconds) override;
    bool bSendImageFromFile(int terminal, const QByteArray &path, int width, int height, int slot, int repeat,
                            int seconds, int hasPicture) override;

    // A symbol of the library beyond the contract (tests reach the stand-in's own), or null.
    void *symbol(const char *name) const;

private:
    explicit Ks710DriverLink(std::unique_ptr<Ks710Driver> driver);
    std::unique_ptr<Ks710Driver> m_driver;
    // The stand-in's connection entry points; null with a driver that lacks them.
    int (*m_connectionOf)(int) = nullptr;
    int (*m_eventConnection)() = nullptr;
    int (*m_bindConnection)(int) = nullptr;
};
