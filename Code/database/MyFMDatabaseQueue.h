#pragma once

#include "NDDatabaseQueue.h"

#include <memory>

// The serial queue of the task database "NDTask.db", shared by the legacy
// task store and the remembered users.
class MyFMDatabaseQueue
{
public:
    static std::shared_ptr<NDDatabaseQueue> getSharedInstance();
};
