/*
 * Looks up the task database path on each call and asks NDDatabaseQueue for the queue belonging to
 * it.
 */
#include "MyFMDatabaseQueue.h"

#include "NDUtilText.h"

std::shared_ptr<NDDatabaseQueue> MyFMDatabaseQueue::getSharedInstance()
{
    return NDDatabaseQueue::queueForPath(NDUtil::getDatabaseFilePath());
}
