#pragma once
// Thread names, so a debugger and top -H show who is who ("ks740-t12", "ks710-listen", "varnel-poll").
#include <string>

namespace net {

// Names the calling thread. The system keeps at most 15 characters; the rest is cut.
void nameThisThread(const char *name);
void nameThisThread(const std::string &name);

} // namespace net
