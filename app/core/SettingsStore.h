#pragma once

#include "core/Settings.h"

#include <memory>
#include <mutex>

// Hands the settings to other threads as immutable snapshots: the GUI thread
// publishes a copy after each change, a reader takes the current copy once
// (the poll thread at the start of each pass) and keeps it for the whole
// piece of work, so nobody sees half-applied settings and no lock is held
// while answering.
//
// publish(): GUI thread. current(): any thread.
class SettingsStore
{
public:
    SettingsStore();

    void publish(const Settings &settings);
    std::shared_ptr<const Settings> current() const;

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const Settings> m_current;
};
