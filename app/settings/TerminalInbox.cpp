/*
 * Routes terminal events to the jobs waiting on them. The inbox holds subscriptions weakly; post
 * copies each event into the queue of every live subscription for the same library and terminal,
 * and next pops that queue in arrival order. An event posted before a subscription exists never
 * reaches it.
 */
#include "settings/TerminalInbox.h"

std::optional<TerminalEvent> TerminalInbox::Subscription::next(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    // Returns at once when events are already queued.
    if (!m_arrived.wait_until(lock, deadline, [this] { return !m_events.empty(); }))
        return std::nullopt;
    TerminalEvent event = std::move(m_events.front());
    m_events.pop_front();
    return event;
}

std::shared_ptr<TerminalInbox::Subscription> TerminalInbox::subscribe(bool isDriver, int terminal)
{
    std::shared_ptr<Subscription> subscription(new Subscription(isDriver, terminal));
    const std::lock_guard lock(m_mutex);
    // Expired entries are pruned only here.
    std::erase_if(m_subscriptions, [](const std::weak_ptr<Subscription> &s) { return s.expired(); });
    m_subscriptions.push_back(subscription);
    return subscription;
}

void TerminalInbox::post(const TerminalEvent &event)
{
    std::vector<std::shared_ptr<Subscription>> targets;
    {
        const std::lock_guard lock(m_mutex);
        for (const std::weak_ptr<Subscription> &weak : m_subscriptions)
            if (const auto subscription = weak.lock())
                if (subscription->m_isDriver == event.isDriver && subscription->m_terminal == event.terminal)
                    targets.push_back(subscription);
    }
    // Queued and notified outside the inbox lock.
    for (const auto &subscription : targets) {
        {
            const std::lock_guard lock(subscription->m_mutex);
            subscription->m_events.push_back(event);
        }
        subscription->m_arrived.notify_all();
    }
}
