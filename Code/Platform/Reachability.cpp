/*
 * Keeps the last status read and tells listeners when a new reading differs. A reading comes from
 * the installed backend or, without one, from the machine's interfaces; a repeating timer can
 * drive refresh(). One mutex guards backend, listeners and last status, and it is released before
 * a backend or listener runs, so either may call back in.
 */
#include "Reachability.h"
#include "Clock.h"
#include "MainThread.h"

#include <QCoreApplication>
#include <QNetworkInterface>
#include <QTimer>

Reachability &Reachability::shared()
{
    static Reachability reachability;
    return reachability;
}

Reachability::Status Reachability::interfaceStatus()
{
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        const auto flags = iface.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning)
            || (flags & QNetworkInterface::IsLoopBack))
            continue;
        if (!iface.addressEntries().isEmpty())
            return ReachableViaWiFi;
    }
    return NotReachable;
}

Reachability::Status Reachability::status()
{
    Backend backend;
    {
        std::lock_guard lock(m_mutex);
        backend = m_backend;
    }
    return backend ? backend() : interfaceStatus();
}

int Reachability::subscribe(Listener listener)
{
    std::lock_guard lock(m_mutex);
    const int token = m_nextToken++;
    m_listeners.emplace(token, std::move(listener));
    return token;
}

void Reachability::unsubscribe(int token)
{
    bool nobodyListens = false;
    {
        std::lock_guard lock(m_mutex);
        // Erasing an unknown token gives 0, so a repeated unsubscribe does not stop the timer.
        nobodyListens = m_listeners.erase(token) > 0 && m_listeners.empty();
    }
    // Nobody hears the status any more: no need to keep reading it.
    if (nobodyListens)
        startWatching(0);
}

void Reachability::setBackend(Backend backend)
{
    std::lock_guard lock(m_mutex);
    m_backend = std::move(backend);
}

void Reachability::refresh()
{
    const Status now = status();
    std::map<int, Listener> listeners;
    {
        std::lock_guard lock(m_mutex);
        // Until m_known is set the reading counts as a change, so a first NotReachable is told
        // although m_last starts with that value.
        if (m_known && now == m_last)
            return;
        m_known = true;
        m_last = now;
        // Listeners run from this copy, so one removed during the round may still be called once
        // more.
        listeners = m_listeners;
    }
    for (const auto &[token, listener] : listeners)
        listener(now);
}

void Reachability::startWatching(int intervalMs)
{
    // m_timer has no lock; it is touched on the main thread alone.
    runOnMain([this, intervalMs] {
        if (!m_timer) {
            m_timer = new QTimer(QCoreApplication::instance());
            QObject::connect(m_timer, &QTimer::timeout, m_timer, [this] { refresh(); });
        }
        if (intervalMs <= 0) {
            m_timer->stop();
            return;
        }
        m_timer->start(Clock::intervalMs(intervalMs));
    });
}
