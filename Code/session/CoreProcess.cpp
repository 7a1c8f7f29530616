#include "CoreProcess.h"

#include "NDDatabase.h"
#include "NDEngineAllocator.h"

namespace CoreProcess {

void setUpAllocator()
{
    NDEngineAllocator::setUp();
}

void createStores()
{
    NDDatabase().createDatabase();
}

} // namespace CoreProcess
