/*
 * Sets up and tears down a live engine with kvsim terminals for tests. createEngine picks two free
 * loopback ports and exports them as KS740_PORT and KS710MGR_PORT before the driver is loaded and
 * the engine is built, so both are created after the values are in place. startSimulator and the
 * free startKvsim functions then bring up terminals on the KS740 port and wait until each one is
 * identified. stopAll undoes all of this in reverse: terminals, engine, driver, then the KS740
 * server.
 */
#include "EngineWithTerminals.h"

#include "FreeTcpPort.h"
#include "ks740.h"

#include <QDir>

#include <chrono>

namespace testsupport {

EngineWithTerminals::~EngineWithTerminals() { stopAll(); }

bool EngineWithTerminals::createEngine(int laneCount, bool withDriver, QString *error)
{
    // Fails when QTemporaryDir could not create its folder; error must point to a QString.
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary data folder: ") + m_dir.errorString();
        return false;
    }
    QDir(m_dir.path()).mkpath(QStringLiteral("BD"));
    m_port = freeTcpPort();
    qputenv("KS740_PORT", QByteArray::number(m_port));
    m_driverPort = freeTcpPort();
    qputenv("KS710MGR_PORT", QByteArray::number(m_driverPort));
    if (withDriver) {
        qputenv("KS710MGR_LIBRARY", KS710MGR_LIBRARY);
        m_driver = Ks710DriverLink::load(error);
        // When withDriver is false, m_driver stays null and the engine below receives a null
        // driver pointer.
        if (!m_driver)
            return false;
    }
    m_engine = std::make_unique<Engine>(Engine::Options{m_dir.path(), laneCount}, m_ks740, m_driver.get());
    return true;
}

std::unique_ptr<kvsim::Simulator> startKvsim(std::uint16_t port, int model, int count, std::string *error,
                                             const std::function<void(kvsim::Simulator &)> &beforeStart)
{
    kvsim::SimulatorOptions options;
    options.port = port;
    options.model = model;
    options.terminals = count;
    options.drawScreens = false;
    return startKvsim(options, error, beforeStart);
}

std::unique_ptr<kvsim::Simulator> startKvsim(const kvsim::SimulatorOptions &options, std::string *error,
                                             const std::function<void(kvsim::Simulator &)> &beforeStart)
{
    auto terminals = std::make_unique<kvsim::Simulator>(options);
    if (beforeStart)
        beforeStart(*terminals);
    if (!terminals->start(error))
        return nullptr;
    // On timeout the local unique_ptr is dropped, which destroys the started simulator before null
    // is returned.
    if (!terminals->waitAllIdentified(std::chrono::seconds(5))) {
        *error = "the kvsim terminals were not all identified within 5 s";
        return nullptr;
    }
    return terminals;
}

bool EngineWithTerminals::startSimulator(int count, int model, std::string *error)
{
    kvsim::SimulatorOptions options;
    options.port = m_port;
    options.terminals = count;
    options.model = model;
    m_sim = std::make_unique<kvsim::Simulator>(options);
    // On failure m_sim is left in place; stopAll or the destructor resets it.
    if (!m_sim->start(error))
        return false;
    if (!m_sim->waitAllIdentified(std::chrono::seconds(5))) {
        *error = "the kvsim terminals were not all identified within 5 s";
        return false;
    }
    return true;
}

void EngineWithTerminals::stopAll()
{
    // Terminals go first, so they disconnect while the engine is still running.
    m_sim.reset();
    if (m_engine)
        m_engine->stop();
    m_engine.reset();
    m_driver.reset();
    kv_finishserver();
}

} // namespace testsupport
