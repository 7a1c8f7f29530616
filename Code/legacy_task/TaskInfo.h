#pragma once

#include "TaskParam.h"
#include "TaskStats.h"

#include <QList>

#include <optional>

// A legacy task's parameters, statistics and per-block done flags.
struct TaskInfo
{
    TaskStats taskStat;
    TaskParam taskParam;
    // Nothing until the task's blocks are laid out.
    std::optional<QList<bool>> fileBits;
    // Set once any upload block was not already on the server.
    bool isNoSecTransfer = false;

    // The flag of instant blocks belongs to the running task, not to a copy.
    TaskInfo copy() const
    {
        TaskInfo other = *this;
        other.isNoSecTransfer = false;
        return other;
    }
};
