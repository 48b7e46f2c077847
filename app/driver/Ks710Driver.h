#pragma once
// Loads libks710mgr.so and resolves every entry point the application calls into a table of function
// pointers. The library is opened with RTLD_LOCAL: its kv_startserver has the same name as an export
// of the KS740 library, which the application links too, so neither may bind the other's symbol.
// Any thread may call through the table (the library is thread-safe); loading and destruction belong
// to the owner's thread, after every caller has stopped.
#include "ks710mgr.h"

#include <memory>
#include <string>

struct Ks710EntryPoints
{
    KS710_vInitialize *vInitialize = nullptr;
    KS710_kv_startserver *kv_startserver = nullptr;
    KS710_GetTermConectados *GetTermConectados = nullptr;
    KS710_bEnviaVivo *bEnviaVivo = nullptr;
    KS710_iTypeTerm *iTypeTerm = nullptr;
    KS710_bReceiveBarcode *bReceiveBarcode = nullptr;
    KS710_GetResponseCtr *GetResponseCtr = nullptr;
    KS710_bSendProdPrice *bSendProdPrice = nullptr;
    KS710_bSendDisplayMsg *bSendDisplayMsg = nullptr;
    KS710_bSendImageFromFile *bSendImageFromFile = nullptr;
    KS710_bSendRestartSoft *bSendRestartSoft = nullptr;
    KS710_bUpdateSoftware *bUpdateSoftware = nullptr;
    KS710_bSendCheckLive *bSendCheckLive = nullptr;
    KS710_bPedeUpdConfig *bPedeUpdConfig = nullptr;
    KS710_bPedeParam *bPedeParam = nullptr;
    KS710_bPedeConfig *bPedeConfig = nullptr;
    KS710_bPedeWlanConfig *bPedeWlanConfig = nullptr;
    KS710_bReceiveUpdConfig *bReceiveUpdConfig = nullptr;
    KS710_bReceiveParam *bReceiveParam = nullptr;
    KS710_bReceiveConfig *bReceiveConfig = nullptr;
    KS710_bReceiveWlanConfig *bReceiveWlanConfig = nullptr;
    KS710_bMandaParam *bMandaParam = nullptr;
    KS710_bMandaConfig *bMandaConfig = nullptr;
    KS710_bMandaWlanConfig *bMandaWlanConfig = nullptr;
};

class Ks710Driver
{
public:
    static constexpr const char *kLibraryName = "libks710mgr.so";

    // Where the application finds the library: next to its own executable (the build puts it there).
    static std::string defaultLibraryPath();

    // Null with error set ("ks710mgr library \"PATH\": ...", naming the missing entry point) when the
    // library cannot be opened or lacks an entry point.
    static std::unique_ptr<Ks710Driver> load(const std::string &libraryPath, std::string *error);
    ~Ks710Driver();
    Ks710Driver(const Ks710Driver &) = delete;
    Ks710Driver &operator=(const Ks710Driver &) = delete;

    const Ks710EntryPoints &calls() const { return m_calls; }
    const Ks710EntryPoints *operator->() const { return &m_calls; }
    const std::string &path() const { return m_path; }
    // A symbol of the library beyond the contract (tests use the stand-in's own), or null.
    void *symbol(const char *name) const;

private:
    Ks710Driver(void *handle, std::string path) : m_handle(handle), m_path(std::move(path)) {}

    void *m_handle = nullptr;
    std::string m_path;
    Ks710EntryPoints m_calls;
};
