/*
 * Adds the transferring tasks of the engine's upload and download managers to the session's own
 * count of running tasks.
 */
#include "RunningTransfers.h"

#include "NDTransferDefines.h"
#include "NDTransferManager.h"
#include "NDTransferOperation.h"
#include "NDUserSession.h"

namespace RunningTransfers {

qint32 count()
{
    qint32 running = NDUserSession::shareUserSession()->getRunningTaskCount();
    // The files of a folder transfer belong to managers of other directions, which are not asked
    // here.
    for (const qint32 direction : {qint32(NDTransferDirectionUpload), qint32(NDTransferDirectionDownload)}) {
        const NDTransferManager *manager = NDTransferManager::manager(direction);
        if (!manager)
            continue;
        for (const NDTransferManager::OperationPtr &operation : manager->allOperation()) {
            if (operation && operation->getTaskInfo().task_state() == NDTaskStateTransferring)
                ++running;
        }
    }
    return running;
}

} // namespace RunningTransfers
