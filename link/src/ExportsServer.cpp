// Start and stop exports.
#include "ks740.h"

#include "ExportGuard.h"
#include "Library.h"

#include <cstdio>
#include <filesystem>

using namespace ks740;

extern "C" {

KS740_API int InitKV740(void)
{
    return guarded(1, [] {
        std::error_code error;
        // The error_code overload reports failure instead of throwing. On failure the work folder
        // falls back to ".".
        const std::filesystem::path current = std::filesystem::current_path(error);
        Library::instance().setWorkDir(error ? std::string(".") : current.string());
        return 1;
    });
}

KS740_API int kv_setWorkDir(const char *path)
{
    // A null path is refused before guarded runs, with -1.
    if (path == nullptr)
        return -1;
    return guarded(-1, [path] {
        Library::instance().setWorkDir(path);
        return 1;
    });
}

KS740_API int kv_startserver(void *, unsigned int, unsigned int)
{
    return guarded(0, [] {
        // Each start resets the work folder to the current directory, replacing any folder set
        // earlier by kv_setWorkDir.
        InitKV740();
        Library &library = Library::instance();
        // Keys left from a previous run are dropped before the server starts.
        library.keys.clear();
        std::string error;
        if (!library.startServer(&error)) {
            // The host only sees 0. The reason given by startServer goes to stderr alone.
            std::fprintf(stderr, "ks740: %s\n", error.c_str());
            return 0;
        }
        return 1;
    });
}

KS740_API int StartServerKV740(void) { return kv_startserver(nullptr, 0, 0); }

KS740_API void kv_finishserver(void)
{
    guarded(0, [] {
        Library &library = Library::instance();
        // The server stops before removeTempIfEmpty runs. The guarded value is discarded because
        // the export returns void.
        library.stopServer();
        library.removeTempIfEmpty();
        return 0;
    });
}

KS740_API void CloseKV740(void) { kv_finishserver(); }

KS740_API int kv_waitevent(int timeout_ms)
{
    // Returns 1 when events.wait reports an event within timeout_ms, otherwise 0.
    return guarded(0, [timeout_ms] { return Library::instance().events.wait(timeout_ms) ? 1 : 0; });
}

} // extern "C"
