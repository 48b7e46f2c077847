#pragma once
// The headless engine end to end for a test: the real libks740 on a free loopback port, the stand-in
// ks710mgr on another when asked for, a temporary data folder, and kvsim terminals. A test fixture
// derives from it beside ::testing::Test and reads the members directly; stopAll() (also run by the
// destructor) takes everything down in the order shutdown needs.
#include "core/Ks710DriverLink.h"
#include "core/Ks740Library.h"
#include "engine/Engine.h"

#include "Simulator.h"

#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace testsupport {

// `count` kvsim terminals of `model` on `port`, drawing no screens, `beforeStart` applied to them
// first (names, delays); returned once every one is identified, else null with the reason.
std::unique_ptr<kvsim::Simulator> startKvsim(std::uint16_t port, int model, int count, std::string *error,
                                             const std::function<void(kvsim::Simulator &)> &beforeStart = {});
// The same with the caller's options (terminals that draw their screens, say).
std::unique_ptr<kvsim::Simulator> startKvsim(const kvsim::SimulatorOptions &options, std::string *error,
                                             const std::function<void(kvsim::Simulator &)> &beforeStart = {});

class EngineWithTerminals
{
public:
    EngineWithTerminals() = default;
    EngineWithTerminals(const EngineWithTerminals &) = delete;
    EngineWithTerminals &operator=(const EngineWithTerminals &) = delete;
    virtual ~EngineWithTerminals();

protected:
    // Free ports for both libraries (KS740_PORT, KS710MGR_PORT), the built stand-in ks710mgr loaded
    // when withDriver, and the engine created on the data folder, not yet started. False with the
    // reason.
    bool createEngine(int laneCount, bool withDriver, QString *error);
    // `count` kvsim terminals of `model` on the KS740 port (m_sim), once every one is identified.
    bool startSimulator(int count, int model, std::string *error);
    // The terminals first, then the engine, the driver and the KS740 server.
    void stopAll();

    QTemporaryDir m_dir;
    std::uint16_t m_port = 0;
    std::uint16_t m_driverPort = 0;
    Ks740Library m_ks740;
    std::unique_ptr<Ks710DriverLink> m_driver;
    std::unique_ptr<Engine> m_engine;
    std::unique_ptr<kvsim::Simulator> m_sim;
};

} // namespace testsupport
