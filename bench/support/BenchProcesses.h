#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

// What the benchmarks that run varnel and kvsim as processes share.
namespace bench {

// Starts arguments[0] (a path) with arguments; its output is dropped, and its errors too unless
// BENCH_VERBOSE is set.
pid_t spawn(const std::vector<std::string> &arguments);

// Polls until every port accepts a connection on loopback; false when `limit` passes first.
bool waitForPorts(std::initializer_list<std::uint16_t> ports, std::chrono::milliseconds limit);

// A fresh copy of the demo data in the temporary folder, named `name`-PID, with its SQLite database
// built from BD/varnel.sql.
std::filesystem::path copyDemo(const std::filesystem::path &demo, const std::string &name);

} // namespace bench
