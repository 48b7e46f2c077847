/*
 * Opens the driver library with dlopen and fills the driver's entry-point table one symbol at a
 * time through resolve. load returns null with *error set at the first failure, and the destructor
 * closes the handle.
 */
#include "Ks710Driver.h"

#include <dlfcn.h>

#include <filesystem>

namespace {

template <typename Pointer>
bool resolve(void *handle, const char *name, Pointer &target, const std::string &path, std::string *error)
{
    // Clears any pending dlerror message before this lookup.
    dlerror();
    void *found = dlsym(handle, name);
    if (found == nullptr) {
        *error = "ks710mgr library \"" + path + "\" has no entry point " + name;
        return false;
    }
    // A void pointer cannot be turned into a function pointer with static_cast, so
    // reinterpret_cast is used here.
    target = reinterpret_cast<Pointer>(found);
    return true;
}

} // namespace

std::unique_ptr<Ks710Driver> Ks710Driver::load(const std::string &libraryPath, std::string *error)
{
    dlerror();
    // RTLD_NOW resolves the library's own undefined symbols now, so a broken library fails here
    // rather than at its first call. RTLD_LOCAL keeps its exports out of the process-wide symbol
    // namespace.
    void *handle = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *why = dlerror();
        *error = "ks710mgr library \"" + libraryPath + "\" cannot be loaded: " + (why ? why : "unknown reason");
        return nullptr;
    }
    // The driver owns the handle from here on, so each early return below frees it through the
    // destructor's dlclose.
    std::unique_ptr<Ks710Driver> driver(new Ks710Driver(handle, libraryPath));
    Ks710EntryPoints &c = driver->m_calls;
// Each use looks up the symbol spelled exactly like the table member, so a member and its export
// must share one name. The first one missing ends load.
#define KS710_RESOLVE(name)                                                                                            \
    if (!resolve(handle, #name, c.name, libraryPath, error))                                                           \
        return nullptr;
    KS710_RESOLVE(vInitialize)
    KS710_RESOLVE(kv_startserver)
    KS710_RESOLVE(GetTermConectados)
    KS710_RESOLVE(bEnviaVivo)
    KS710_RESOLVE(iTypeTerm)
    KS710_RESOLVE(bReceiveBarcode)
    KS710_RESOLVE(GetResponseCtr)
    KS710_RESOLVE(bSendProdPrice)
    KS710_RESOLVE(bSendDisplayMsg)
    KS710_RESOLVE(bSendImageFromFile)
    KS710_RESOLVE(bSendRestartSoft)
    KS710_RESOLVE(bUpdateSoftware)
    KS710_RESOLVE(bSendCheckLive)
    KS710_RESOLVE(bPedeUpdConfig)
    KS710_RESOLVE(bPedeParam)
    KS710_RESOLVE(bPedeConfig)
    KS710_RESOLVE(bPedeWlanConfig)
    KS710_RESOLVE(bReceiveUpdConfig)
    KS710_RESOLVE(bReceiveParam)
    KS710_RESOLVE(bReceiveConfig)
    KS710_RESOLVE(bReceiveWlanConfig)
    KS710_RESOLVE(bMandaParam)
    KS710_RESOLVE(bMandaConfig)
    KS710_RESOLVE(bMandaWlanConfig)
#undef KS710_RESOLVE
    return driver;
}

std::string Ks710Driver::defaultLibraryPath()
{
    std::error_code error;
    // /proc/self/exe is the Linux link to the running executable. A failure, such as no /proc,
    // sets error instead of throwing.
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return kLibraryName; // the loader's search path, as a last resort
    return (executable.parent_path() / kLibraryName).string();
}

Ks710Driver::~Ks710Driver()
{
    // Unloading runs the library's own shutdown, which joins its threads.
    if (m_handle != nullptr)
        dlclose(m_handle);
}

// Looks up any name, including names outside the table; the result is null when the library has no
// such symbol.
void *Ks710Driver::symbol(const char *name) const { return dlsym(m_handle, name); }
