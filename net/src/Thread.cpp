#include "net/Thread.h"

#include <cstdio>
#include <pthread.h>

namespace net {

void nameThisThread(const char *name)
{
    // pthread_setname_np refuses a name longer than 15 characters instead of cutting it.
    char cut[16] = {};
    std::snprintf(cut, sizeof cut, "%s", name ? name : "");
    ::pthread_setname_np(::pthread_self(), cut);
}

void nameThisThread(const std::string &name) { nameThisThread(name.c_str()); }

} // namespace net
