#pragma once

#include "TaskParam.h"
#include "TaskStats.h"

struct TaskInfo
{
    TaskStats taskStat;
    TaskParam taskParam;
};
