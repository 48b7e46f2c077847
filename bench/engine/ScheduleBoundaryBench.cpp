// A schedule boundary that sends an advert list to TERMINALS KV740 terminals (kvsim, the real
// libks740): time from the boundary's tick until the last terminal has reloaded its list, against
// the same sends started by hand at once (one AdvertActions::sendAdverts per terminal), in rounds
// that take turns at going first. Goal: the boundary within 1.2 x the hand sends.
//   schedule_boundary_bench [TERMINALS, default 254] [ROUNDS, default 3]
#include "core/Ks740Library.h"
#include "engine/AdvertActions.h"
#include "engine/AdvertSchedule.h"
#include "engine/Engine.h"
#include "engine/TerminalGroups.h"
#include "engine/TerminalList.h"

#include "FreeTcpPort.h"
#include "PumpUntil.h"
#include "Simulator.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTimeZone>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;
// The command number that reloads() looks for on packets coming into the simulator.
constexpr std::uint16_t kReloadAdverts = 117;

// Counts over the simulator's whole event log, not from a given point, so callers work with
// differences: the measuring loop takes the current count and adds one per terminal. Each call
// walks every recorded event.
std::size_t reloads(kvsim::Simulator &sim)
{
    std::size_t count = 0;
    for (const kvsim::PacketEvent &event : sim.events().events())
        count += event.dir == kvsim::Direction::In && event.command == kReloadAdverts;
    return count;
}

// Takes its argument by value, so sorting leaves the caller's vector in order. It needs at least
// one value, and with an even count it picks the upper middle: {3, 9} gives 9.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // std::atoi gives 0 for an argument that is not a number.
    const int terminals = argc > 1 ? std::atoi(argv[1]) : 254;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;

    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("BD"));
    QDir(dir.path()).mkpath(QStringLiteral("Images"));
    // Images/ gets four 64x48 red pictures. a.png and b.png are the files the schedule entries and
    // the by-hand sends below name.
    for (const char *name : {"a.png", "b.png", "updadv.bmp", "loading.bmp"}) {
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(Qt::red);
        picture.save(QDir(dir.path()).filePath(QStringLiteral("Images/") + QLatin1String(name)));
    }
    // The engine's KS740 side and the simulator share this port. The variable is set before
    // Ks740Library and the engine are created, and options.port below takes the same number.
    const std::uint16_t port = testsupport::freeTcpPort();
    qputenv("KS740_PORT", QByteArray::number(port));
    Ks740Library ks740;
    Engine engine(Engine::Options{dir.path(), 4}, ks740, nullptr);
    QString error;
    if (!engine.start(&error)) {
        std::fprintf(stderr, "engine: %s\n", qPrintable(error));
        return 1;
    }
    kvsim::SimulatorOptions options;
    options.port = port;
    options.terminals = terminals;
    options.drawScreens = false;
    kvsim::Simulator sim(options);
    std::string simError;
    if (!sim.start(&simError) || !sim.waitAllIdentified(std::chrono::seconds(60))) {
        std::fprintf(stderr, "kvsim: %s\n", simError.c_str());
        return 1;
    }
    // Polls for up to 60 s until the engine lists every simulated terminal. The by-hand sends
    // iterate over those rows, so a short list would send to fewer terminals than target counts
    // on.
    if (!testsupport::pumpUntil(
            [&] {
                engine.refreshTerminalList();
                return static_cast<int>(engine.terminalList().rows().size()) == terminals;
            },
            60000))
        return 1;

    TerminalGroup all;
    all.name = QStringLiteral("all");
    all.names = QStringList{QStringLiteral("*")};
    AdvertSchedule &schedule = engine.advertSchedule();
    // `now` is captured by reference, so assigning it later moves the schedule's clock. The
    // schedule and the clock are both in UTC, so an entry's hour is the same as the hour of `now`.
    QDateTime now(QDate(2026, 12, 14), QTime(0, 0), QTimeZone::utc());
    schedule.setTimeZone(QTimeZone::utc());
    schedule.setClock([&now] { return now; });
    if (!engine.terminalGroups().put(all, &error))
        return 1;
    // One entry an hour, each with the other picture, so every hour is a boundary for all.
    for (int hour = 1; hour < 1 + 2 * rounds; ++hour) {
        ScheduleEntry entry;
        entry.group = all.name;
        entry.days = 0x7f;
        entry.from = QTime(hour, 0);
        entry.to = QTime(hour + 1, 0);
        entry.rows = QList<AdvertRow>{
            AdvertRow{hour % 2 ? QStringLiteral("a.png") : QStringLiteral("b.png"), {}, {}, {}}};
        // A return of 0 from add() is taken as failure.
        if (schedule.add(entry, &error) == 0)
            return 1;
    }

    // Pumps events for up to 300000 ms (five minutes) until the reload count reaches target.
    const auto waitAll = [&](std::size_t target) {
        return testsupport::pumpUntil([&] { return reloads(sim) >= target; }, 300000);
    };
    std::vector<double> boundary, byHand;
    int hour = 1;
    for (int round = 0; round < rounds; ++round) {
        // Each round runs one boundary and one by-hand send. Round 0 starts with the boundary,
        // round 1 with the hand sends, and so on alternately.
        for (const bool boundaryFirst : {round % 2 == 0, round % 2 != 0}) {
            // The target is taken before the clock starts: the reloads already seen plus one per
            // terminal.
            const std::size_t target = reloads(sim) + static_cast<std::size_t>(terminals);
            const Clock::time_point start = Clock::now();
            if (boundaryFirst) {
                // Setting the clock to the next whole hour and then calling tick() makes the
                // schedule cross a boundary.
                now = QDateTime(QDate(2026, 12, 14), QTime(hour++, 0), QTimeZone::utc());
                schedule.tick();
            } else {
                // The hand sends always use a.png, with one sendAdverts call per listed terminal.
                const QList<AdvertRow> rows{AdvertRow{QStringLiteral("a.png"), {}, {}, {}}};
                for (const TerminalList::Row &row : engine.terminalList().rows())
                    engine.adverts().sendAdverts(terminalOfRow(row), rows);
            }
            if (!waitAll(target)) {
                std::fprintf(stderr, "not every terminal reloaded its list\n");
                return 1;
            }
            // Each order adds exactly one figure per round, so boundary[i] and byHand[i] belong to
            // the same round in the print loop.
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            (boundaryFirst ? boundary : byHand).push_back(ms);
        }
    }
    for (std::size_t i = 0; i < boundary.size(); ++i)
        std::printf("round %zu: boundary %.0f ms, by hand %.0f ms\n", i + 1, boundary[i], byHand[i]);
    // Prints the ratio against the 1.2 goal, but the exit status stays 0 whatever the figure.
    std::printf("%d terminals, median of %d: boundary %.0f ms, by hand %.0f ms, ratio %.2f (goal <= 1.2)\n", terminals,
                rounds, median(boundary), median(byHand), median(boundary) / median(byHand));
    engine.stop();
    return 0;
}
