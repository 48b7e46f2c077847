#pragma once
// Runs kvsim's verbs, typed at the prompt or read from a script:
//   [TIME] scan T CODE [reader] | card T FIRST SECOND FLAGS | key T K | disconnect T | reconnect T
//   | silence T SECONDS | raw T HEXBYTES | shot T FILE.png | file T NAME LOCALFILE
//   | savefile T NAME LOCALFILE | wait SECONDS | quit
// A leading TIME (seconds from the start) runs the line then; a line without one runs right after
// the previous line. One thread runs a script; requestStop() may be called from any thread.
#include <chrono>
#include <condition_variable>
#include <istream>
#include <mutex>
#include <string>

namespace kvsim {

class Simulator;

class ScriptRunner
{
public:
    using Clock = std::chrono::steady_clock;
    enum class Outcome { Continue, Quit, Error };

    explicit ScriptRunner(Simulator &simulator, Clock::time_point start = Clock::now());

    // One line; error says what was wrong with it.
    Outcome runLine(const std::string &line, std::string *error);
    // Every line of the stream until quit, end of input or requestStop(); true when quit was asked.
    bool runStream(std::istream &in, const std::string &sourceName, bool prompt = false);
    void requestStop();
    bool isStopRequested() const;

private:
    // False when a stop was requested while sleeping.
    bool sleepUntil(Clock::time_point when);

    Simulator &m_simulator;
    const Clock::time_point m_start;
    mutable std::mutex m_mutex;
    std::condition_variable m_stopChanged;
    bool m_stop = false;
};

} // namespace kvsim
