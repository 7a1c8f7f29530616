#pragma once

#include <mutex>
#include <shared_mutex>
#include <utility>

// Whether a download task may still make, open or write its temporary file.
// Removing a task closes its gate for good, so the removal of the file comes
// after the last write and nothing of the task makes the file again: every
// step that touches the file (the start that makes it, each block's open and
// each of its writes) runs inside pass(), and close() waits for the steps
// inside to end before it runs the removal.
//
// Threads: pass() from the task's start and its blocks' threads, at once;
// close() from whoever removes the task. A step inside pass() takes no other
// lock of the task's files (NDTaskFiles::lockTarget is taken before close(),
// never inside pass()), so the two cannot wait for each other.
class NDTaskFileGate
{
public:
    // Runs the step unless the gate is closed; false when it did not run.
    template<typename Step>
    bool pass(Step &&step)
    {
        std::shared_lock lock(m_mutex);
        if (m_closed)
            return false;
        std::forward<Step>(step)();
        return true;
    }

    // Closes the gate once the steps inside have ended, then runs the removal
    // while none can begin.
    template<typename Removal>
    void close(Removal &&removal)
    {
        std::unique_lock lock(m_mutex);
        m_closed = true;
        std::forward<Removal>(removal)();
    }

    bool isClosed() const
    {
        std::shared_lock lock(m_mutex);
        return m_closed;
    }

private:
    mutable std::shared_mutex m_mutex;
    bool m_closed = false;
};
