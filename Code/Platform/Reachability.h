#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>

class QTimer;

// Network reachability. Every subscriber hears every change of status.
// The status comes from a backend: by default an interface check (a network
// interface other than loopback that is up and has an address); tests set
// their own backend and call refresh().
class Reachability
{
public:
    enum Status { NotReachable = 0, ReachableViaWWAN = 1, ReachableViaWiFi = 2 };
    using Backend = std::function<Status()>;
    using Listener = std::function<void(Status)>;

    static Reachability &shared();

    Status status();
    bool isReachable() { return status() != NotReachable; }

    int subscribe(Listener listener);
    void unsubscribe(int token);

    void setBackend(Backend backend);   // an empty backend restores the interface check
    // Reads the backend now and tells every subscriber when the status changed.
    void refresh();
    // Re-reads the backend every intervalMs on the main thread (Clock-scaled); 0 stops.
    void startWatching(int intervalMs = 5000);

    static Status interfaceStatus();

private:
    Reachability() = default;

    std::mutex m_mutex;
    Backend m_backend;
    std::map<int, Listener> m_listeners;
    int m_nextToken = 1;
    bool m_known = false;
    Status m_last = NotReachable;
    QTimer *m_timer = nullptr;
};
