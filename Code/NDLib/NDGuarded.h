#pragma once

#include <mutex>
#include <utility>

// A value (a process-wide stand-in, hook or deployment setting, or an
// object's setting) that any thread may replace whole; a read hands out a
// copy taken under the lock, so the caller uses it without holding the lock.
template<typename T>
class NDGuarded
{
public:
    NDGuarded() = default;
    explicit NDGuarded(T value) : m_value(std::move(value)) {}

    void set(T value)
    {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
    }
    T get() const
    {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

private:
    mutable std::mutex m_mutex;
    T m_value{};
};
