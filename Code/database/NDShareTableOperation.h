/*
 * Reaches one shared task-table object through a static accessor; outside code cannot construct
 * another.
 */
#pragma once

#include "NDDBOperationBase.h"

class NDShareTableOperation : public NDRowlessTableOperation
{
public:
    static NDShareTableOperation &shardShareTable() { return sharedTaskTable<NDShareTableOperation>(QString()); }

private:
    friend class NDDBOperationBase;
    NDShareTableOperation() = default;
};
