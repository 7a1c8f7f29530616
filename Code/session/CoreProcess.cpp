/*
 * Forwards the two start-up steps to the allocator and to the two database classes.
 */
#include "CoreProcess.h"

#include "NDDatabase.h"
#include "NDEngineAllocator.h"
#include "NDTaskStore.h"

namespace CoreProcess {

void setUpAllocator()
{
    NDEngineAllocator::setUp();
}

void createStores()
{
    NDDatabase().createDatabase();
    NDTaskStore().createDatabase();
}

} // namespace CoreProcess
