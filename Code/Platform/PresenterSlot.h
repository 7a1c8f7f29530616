#pragma once

#include <functional>
#include <mutex>

// What every presenter holds: the function that shows an alert, a chooser or
// a notification, which the application installs once and tests replace. It
// is installed and read under one lock, since a worker may ask while a test
// swaps it; the caller runs its copy outside the lock, so a presenter may
// itself ask again.
template <typename Signature>
class PresenterSlot
{
public:
    using Function = std::function<Signature>;

    void set(Function function)
    {
        std::lock_guard lock(m_mutex);
        m_function = std::move(function);
    }

    // Empty when none is installed.
    Function get() const
    {
        std::lock_guard lock(m_mutex);
        return m_function;
    }

private:
    mutable std::mutex m_mutex;
    Function m_function;
};
