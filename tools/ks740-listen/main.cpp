// ks740-listen: starts the KS740 link library and prints every event it polls, one line each.
// Handy for wiring a terminal, and the demo until the operator application runs.
#include "ks740.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

namespace {

std::atomic<bool> g_stop{false};

// This only sets the atomic flag; the main loop sees it after its current wait returns and then
// shuts down.
void onSignal(int) { g_stop = true; }

void stamp(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Prints one line prefixed with the local date and time, and flushes so piped output shows each
// line at once.
void stamp(const char *format, ...)
{
    char when[32];
    const std::time_t now = std::time(nullptr);
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
    std::printf("%s ", when);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::printf("\n");
    std::fflush(stdout);
}

// Only 740 and 760 have names; any other value prints as unknown model.
const char *modelName(int model) { return model == 740 ? "KV740" : model == 760 ? "KV760-M" : "unknown model"; }

// Compares the connected-terminal table with the last one and prints who came and went.
void reportConnections(std::map<int, std::string> &known)
{
    static KVTermTable table;
    kv_gettermconectados(&table);
    std::map<int, std::string> now;
    for (int row = 0; row < table.count; ++row) {
        char line[128];
        std::snprintf(line, sizeof line, "%s (%s, %s)", kv_inet_ntoa(table.ips[row]), modelName(table.models[row]),
                      table.names[row][0] ? table.names[row] : "no name yet");
        // The map is keyed by terminal id, so the loops below find arrivals (in now, not in known)
        // and departures (in known, not in now). A terminal whose address, model or name changes
        // under the same id prints nothing.
        now[table.ids[row]] = line;
    }
    for (const auto &[id, text] : now)
        if (known.find(id) == known.end())
            stamp("terminal %d connected: %s", id, text.c_str());
    for (const auto &[id, text] : known)
        if (now.find(id) == now.end())
            stamp("terminal %d disconnected: %s", id, text.c_str());
    // The current table becomes the baseline for the next comparison.
    known = std::move(now);
}

} // namespace

int main(int argc, char **argv)
{
    // Only the first argument is checked, and only for help; anything else starts the listener.
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("Usage: ks740-listen\n"
                    "Listens for KS740 terminals on TCP port 16510 (or KS740_PORT) and prints every\n"
                    "barcode, card, key press, reply and connection, one line each. Ctrl+C stops it.\n");
        return 0;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    if (!StartServerKV740()) {
        const char *port = std::getenv("KS740_PORT");
        // The port shown comes from KS740_PORT when it is set and non-empty, otherwise 16510.
        std::fprintf(stderr, "ks740-listen: cannot listen on TCP port %s\n", port && *port ? port : "16510");
        return 1;
    }
    stamp("listening for KS740 terminals on TCP port %s",
          std::getenv("KS740_PORT") ? std::getenv("KS740_PORT") : "16510");

    std::map<int, std::string> known;
    int id = 0, source = 0, length = 0, flags = 0, value = 0, position = 0;
    unsigned char buffer[257];
    char text[129];
    unsigned char key = 0, code = 0;
    // The table call also drops terminals still in their handshake, so it runs on the host
    // application's rhythm, not on every event.
    constexpr auto kTableInterval = std::chrono::seconds(3);
    // Starting at now makes the first pass report connections at once.
    auto nextTable = std::chrono::steady_clock::now();
    while (!g_stop) {
        kv_waitevent(200);
        // This is checked after each wait, so the table runs at most once per interval but can be
        // late by up to one wait.
        if (std::chrono::steady_clock::now() >= nextTable) {
            reportConnections(known);
            nextTable = std::chrono::steady_clock::now() + kTableInterval;
        }
        // Each inner loop drains every queued event of its kind before the next wait.
        while (GetSerial(&id, &source, buffer, &length)) {
            // Terminates the barcode for printing; the reader is shown counted from 1.
            buffer[length] = '\0';
            stamp("terminal %d barcode (reader %d): %s", id, source + 1, reinterpret_cast<char *>(buffer));
        }
        while (GetLEC(&id, text, &flags))
            stamp("terminal %d card: %s (flags %d)", id, text, flags);
        while (Get_KBD_char(&id, &key))
            stamp("terminal %d key: %d", id, key);
        while (kv_TemResposta(&id, &code, &value, &position))
            stamp("terminal %d reply %d: %d", id, code, value);
    }
    stamp("stopping");
    // Reached only after SIGINT or SIGTERM sets the flag.
    kv_finishserver();
    return 0;
}
