/*
 * Turns each line of a script or of the prompt into one call on the Simulator. Text from a '#' on
 * is dropped and the rest is split into words. An optional leading time is waited for, then the
 * verb's arguments are checked before anything is handed on. runStream feeds lines to runLine one
 * at a time, prints every failed line to stderr with its source and line number, and carries on.
 * All sleeping goes through sleepUntil, which waits on a condition variable under the same mutex
 * as the stop flag, so a requestStop from another thread cuts a timed line or a wait short and
 * turns it into Quit.
 */
#include "ScriptRunner.h"

#include "Simulator.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

namespace kvsim {

namespace {

// Splits on runs of whitespace, so leading, trailing and repeated blanks give no empty words, and
// an all-blank line gives an empty vector.
std::vector<std::string> splitWords(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// Base 0 lets stoll take decimal, 0x-prefixed hex and leading-zero octal: "0x1f" gives 31 and
// "010" gives 8. All of the text must be used, so "12abc" is refused rather than read as 12.
// Non-numeric or out-of-range text makes stoll throw, and that becomes false.
bool parseInt(const std::string &text, long long &out)
{
    if (text.empty())
        return false;
    std::size_t used = 0;
    try {
        out = std::stoll(text, &used, 0);
    } catch (...) {
        return false;
    }
    return used == text.size();
}

// The first character must be a digit or '.', so a verb, a signed value, "inf" or "nan" is never
// taken as a time. "1.5" gives 1.5, while "1.5s" fails because not all of it was used.
bool parseSeconds(const std::string &text, double &out)
{
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.'))
        return false;
    std::size_t used = 0;
    try {
        out = std::stod(text, &used);
    } catch (...) {
        return false;
    }
    return used == text.size() && out >= 0;
}

// Whitespace is dropped first, so "0a 1b" and "0a1b" both give the bytes 0x0a 0x1b. Empty or
// odd-length input is refused before out is touched. Each pair is checked with isxdigit, so stoi
// never sees a non-hex pair. On a bad pair, out keeps the bytes parsed before it.
bool parseHex(const std::string &text, Bytes &out, std::string *error)
{
    std::string digits;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)))
            digits.push_back(c);
    if (digits.empty() || digits.size() % 2 != 0) {
        *error = "raw bytes \"" + text + "\" are not an even number of hex digits";
        return false;
    }
    out.clear();
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const auto hi = std::isxdigit(static_cast<unsigned char>(digits[i]));
        const auto lo = std::isxdigit(static_cast<unsigned char>(digits[i + 1]));
        if (!hi || !lo) {
            *error = "raw bytes \"" + text + "\": \"" + digits.substr(i, 2) + "\" is not a hex byte";
            return false;
        }
        out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return true;
}

// "-" stands for an empty card string, since words are split on blanks.
std::string cardText(const std::string &word) { return word == "-" ? std::string() : word; }

} // namespace

// m_start is the zero point that a leading TIME counts from.
ScriptRunner::ScriptRunner(Simulator &simulator, Clock::time_point start) : m_simulator(simulator), m_start(start) {}

// Sets the flag under the mutex and wakes every sleepUntil, so a sleeping script thread returns at
// once instead of at its deadline.
void ScriptRunner::requestStop()
{
    std::lock_guard lock(m_mutex);
    m_stop = true;
    m_stopChanged.notify_all();
}

bool ScriptRunner::isStopRequested() const
{
    std::lock_guard lock(m_mutex);
    return m_stop;
}

// The predicate form returns when m_stop turns true or the deadline passes, and it ignores
// spurious wake-ups. A deadline already in the past returns at once. The result is read under the
// lock.
bool ScriptRunner::sleepUntil(Clock::time_point when)
{
    std::unique_lock lock(m_mutex);
    m_stopChanged.wait_until(lock, when, [&] { return m_stop; });
    return !m_stop;
}

ScriptRunner::Outcome ScriptRunner::runLine(const std::string &line, std::string *error)
{
    // find gives npos when there is no '#', and substr then keeps the whole line. A '#' can never
    // be part of a barcode, card string or file name.
    std::vector<std::string> w = splitWords(line.substr(0, line.find('#')));
    if (w.empty())
        return Outcome::Continue;
    double at = 0;
    // A first word that parses as seconds is a time from m_start: "2.5 scan 1 X" sleeps until
    // m_start plus 2500000 µs. A time already passed runs the line at once. A stop during the
    // sleep gives Quit.
    if (parseSeconds(w[0], at)) {
        w.erase(w.begin());
        if (w.empty()) {
            *error = "a time without a verb";
            return Outcome::Error;
        }
        if (!sleepUntil(m_start + std::chrono::microseconds(static_cast<long long>(at * 1e6))))
            return Outcome::Quit;
    }
    const std::string &verb = w[0];
    // The count includes the verb: "scan 1 X" is 3 words and passes the 3..4 range of scan.
    auto needs = [&](std::size_t low, std::size_t high, const char *usage) {
        if (w.size() >= low && w.size() <= high)
            return true;
        *error = std::string("usage: ") + usage;
        return false;
    };
    long long number = 0;
    // Used by every terminal verb, always after needs has ensured there is a w[1]. It fills
    // number, which the branches then cast to int, and its error names the valid range.
    auto terminalNumber = [&] {
        if (parseInt(w[1], number) && m_simulator.isValid(static_cast<int>(number)))
            return true;
        *error = "no terminal \"" + w[1] + "\" (terminals are 1.." + std::to_string(m_simulator.terminalCount()) + ")";
        return false;
    };
    if (verb == "quit")
        return Outcome::Quit;
    // wait counts from now, not from m_start, so it adds a pause after the previous line however
    // late that line ran.
    if (verb == "wait") {
        double seconds = 0;
        if (!needs(2, 2, "wait SECONDS"))
            return Outcome::Error;
        if (!parseSeconds(w[1], seconds)) {
            *error = "wait: \"" + w[1] + "\" is not a number of seconds";
            return Outcome::Error;
        }
        return sleepUntil(Clock::now() + std::chrono::microseconds(static_cast<long long>(seconds * 1e6)))
                   ? Outcome::Continue
                   : Outcome::Quit;
    }
    if (verb == "scan") {
        if (!needs(3, 4, "scan T CODE [reader]") || !terminalNumber())
            return Outcome::Error;
        // The reader defaults to 1. A fourth word must parse as 1 or 2.
        long long reader = 1;
        if (w.size() == 4 && (!parseInt(w[3], reader) || (reader != 1 && reader != 2))) {
            *error = "scan: reader \"" + w[3] + "\" is not 1 or 2";
            return Outcome::Error;
        }
        m_simulator.scan(static_cast<int>(number), w[2], static_cast<int>(reader));
        return Outcome::Continue;
    }
    if (verb == "card") {
        long long flags = 0;
        if (!needs(5, 5, "card T FIRST SECOND FLAGS") || !terminalNumber())
            return Outcome::Error;
        // Flags must fit in 32 unsigned bits, 0 to 4294967295; base 0 also allows hex such as
        // 0x80000000.
        if (!parseInt(w[4], flags) || flags < 0 || flags > 0xffffffffLL) {
            *error = "card: flags \"" + w[4] + "\" are not a 32-bit number";
            return Outcome::Error;
        }
        m_simulator.card(static_cast<int>(number), cardText(w[2]), cardText(w[3]), static_cast<std::uint32_t>(flags));
        return Outcome::Continue;
    }
    if (verb == "key") {
        if (!needs(3, 3, "key T K") || !terminalNumber())
            return Outcome::Error;
        long long code = 0;
        // A word that parses as a number is a key code, and otherwise one character stands for its
        // byte value: "7" is code 7, not '7' (55), while "A" gives 65.
        if (parseInt(w[2], code)) {
            if (code < 0 || code > 255) {
                *error = "key: code " + w[2] + " is not 0..255";
                return Outcome::Error;
            }
        } else if (w[2].size() == 1) {
            code = static_cast<unsigned char>(w[2][0]);
        } else {
            *error = "key: \"" + w[2] + "\" is neither a key code nor one character";
            return Outcome::Error;
        }
        m_simulator.key(static_cast<int>(number), static_cast<std::uint8_t>(code));
        return Outcome::Continue;
    }
    if (verb == "disconnect" || verb == "reconnect") {
        if (!needs(2, 2, verb == "disconnect" ? "disconnect T" : "reconnect T") || !terminalNumber())
            return Outcome::Error;
        if (verb == "disconnect")
            m_simulator.disconnect(static_cast<int>(number));
        else
            m_simulator.reconnect(static_cast<int>(number));
        return Outcome::Continue;
    }
    if (verb == "silence") {
        double seconds = 0;
        if (!needs(3, 3, "silence T SECONDS") || !terminalNumber())
            return Outcome::Error;
        if (!parseSeconds(w[2], seconds)) {
            *error = "silence: \"" + w[2] + "\" is not a number of seconds";
            return Outcome::Error;
        }
        m_simulator.silence(static_cast<int>(number), seconds);
        return Outcome::Continue;
    }
    if (verb == "raw") {
        // The upper bound is the word count itself, so any number of hex words is allowed. They
        // are joined, so "raw 1 02 0a 1b" and "raw 1 020a1b" send the same three bytes.
        if (!needs(3, w.size(), "raw T HEXBYTES") || !terminalNumber())
            return Outcome::Error;
        std::string hex;
        for (std::size_t i = 2; i < w.size(); ++i)
            hex += w[i];
        Bytes bytes;
        if (!parseHex(hex, bytes, error))
            return Outcome::Error;
        m_simulator.raw(static_cast<int>(number), bytes);
        return Outcome::Continue;
    }
    if (verb == "shot") {
        if (!needs(3, 3, "shot T FILE.png") || !terminalNumber())
            return Outcome::Error;
        // shot runs on this thread, and the Simulator's error text is passed up unchanged.
        return m_simulator.shot(static_cast<int>(number), w[2], error) ? Outcome::Continue : Outcome::Error;
    }
    if (verb == "file" || verb == "savefile") {
        const bool preset = verb == "file";
        if (!needs(4, 4, preset ? "file T NAME LOCALFILE" : "savefile T NAME LOCALFILE") || !terminalNumber())
            return Outcome::Error;
        // terminal() indexes the terminal objects, which exist only after start(), so both verbs
        // need this check before touching files().
        if (!m_simulator.isStarted()) {
            *error = verb + ": the terminals are not running";
            return Outcome::Error;
        }
        auto &files = m_simulator.terminal(static_cast<int>(number)).files();
        if (preset) {
            // The whole local file is read in binary and stored in the terminal's files under
            // NAME.
            std::ifstream in(w[3], std::ios::binary);
            if (!in) {
                *error = "file: cannot read \"" + w[3] + "\"";
                return Outcome::Error;
            }
            files.put(w[2], Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
            return Outcome::Continue;
        }
        const auto data = files.get(w[2]);
        // A name the terminal does not hold is an error, and no local file is created.
        if (!data) {
            *error = "savefile: terminal " + w[1] + " holds no file \"" + w[2] + "\"";
            return Outcome::Error;
        }
        std::ofstream out(w[3], std::ios::binary);
        out.write(reinterpret_cast<const char *>(data->data()), static_cast<std::streamsize>(data->size()));
        // The state is checked after the write, so a failed open (where the write does nothing)
        // and a failed write both land here.
        if (!out) {
            *error = "savefile: cannot write \"" + w[3] + "\"";
            return Outcome::Error;
        }
        return Outcome::Continue;
    }
    *error = "unknown verb \"" + verb + "\" (kvsim --help lists the verbs)";
    return Outcome::Error;
}

// Gives false at end of input or when a stop was seen before the next line. It gives true only on
// a Quit outcome, which also covers a stop during a timed line or a wait, since sleepUntil then
// yields Quit. An erroring line never ends the loop.
bool ScriptRunner::runStream(std::istream &in, const std::string &sourceName, bool prompt)
{
    int lineNumber = 0;
    std::string line;
    for (;;) {
        if (prompt) {
            std::fputs("kvsim> ", stdout);
            std::fflush(stdout);
        }
        // The stop check comes after getline, so a line read while stopping is dropped unrun.
        if (!std::getline(in, line) || isStopRequested())
            return false;
        // Blank and comment lines are counted too, so the number matches the line in the file,
        // starting from 1.
        ++lineNumber;
        std::string error;
        switch (runLine(line, &error)) {
        case Outcome::Quit: return true;
        case Outcome::Error:
            std::fprintf(stderr, "kvsim: %s line %d \"%s\": %s\n", sourceName.c_str(), lineNumber, line.c_str(),
                         error.c_str());
            break;
        case Outcome::Continue: break;
        }
    }
}

} // namespace kvsim
