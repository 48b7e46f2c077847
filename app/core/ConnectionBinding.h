#pragma once

#include <functional>

// Sends made for one connection of a terminal reach that connection or nobody. A terminal id (or
// ks710mgr number) is handed to the next terminal once its holder leaves, so a step queued for the
// leaver must not go by id alone: the library checks the binding as each call takes the terminal.
// Link: Ks740Link or DriverLink (both have connectionOf / bindConnection).
//
// True when the connection was there for the whole send; false when it had gone before (send never
// ran) or went during it (the library refused the calls after that). connection 0 (a library
// without connection numbers) runs send unbound and counts as there.
template <typename Link>
bool sendOnConnection(Link &link, int terminal, int connection, const std::function<void()> &send)
{
    if (connection == 0) {
        send();
        return true;
    }
    if (link.connectionOf(terminal) != connection)
        return false;
    // Unbound however send ends, so the thread's next call is free again.
    struct Unbind
    {
        Link &link;
        int *refused;
        ~Unbind() { *refused = link.bindConnection(0); }
    };
    int refused = 0;
    {
        link.bindConnection(connection);
        const Unbind unbind{link, &refused};
        send();
    }
    return refused == 0;
}
