// Room in a terminal's send buffer, so a host parks a send for a slow reader instead of waiting in it.
#include "ExportGuard.h"
#include "Library.h"
#include "ks740.h"

#include <climits>

using namespace ks740;

// Returns the free room in the terminal's send buffer as net::sendRoom reports it. A long above
// INT_MAX is clamped so it cannot wrap when narrowed to int. -1 is the fallback given to both
// guarded and withTerminal.
KS740_API int kv_sendroom(int terminalId)
{
    return guarded(-1, [&] {
        return withTerminal(terminalId, -1, [](TTerminal &terminal) {
            const long room = net::sendRoom(terminal.socket());
            return room > INT_MAX ? INT_MAX : static_cast<int>(room);
        });
    });
}

// Returns 1 when net::hasRoomFor says the socket can take bytes now and 0 when it cannot. -1 is
// the same fallback as kv_sendroom.
KS740_API int kv_hasroom(int terminalId, int bytes)
{
    return guarded(-1, [&] {
        return withTerminal(terminalId, -1,
                            [&](TTerminal &terminal) { return net::hasRoomFor(terminal.socket(), bytes) ? 1 : 0; });
    });
}

KS740_API int kv_watchroom(int terminalId, int bytes)
{
    return guarded(0, [&] {
        const TTermList::Ref terminal = Library::instance().registry.getById(terminalId);
        // Unknown ids and negative byte counts are refused before the watcher sees anything.
        if (!terminal || bytes < 0)
            return 0;
        // The watcher receives the terminal's Ref together with its socket and stall time. The
        // result is 1 only when watch accepts the entry.
        return Library::instance().roomWatcher.watch(terminalId, terminal->socket(), bytes, terminal->sendStallMs(),
                                                     terminal)
                   ? 1
                   : 0;
    });
}

KS740_API int kv_nextroom(int timeout_ms)
{
    // Passes on whatever roomWatcher.next yields within timeout_ms, or 0 when it throws.
    return guarded(0, [&] { return Library::instance().roomWatcher.next(timeout_ms); });
}

KS740_API int kv_watchedroom(void)
{
    return guarded(0, [] { return Library::instance().roomWatcher.watchedCount(); });
}
