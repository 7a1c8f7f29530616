#pragma once

#include "NDTaskInfo.h"

#include <QList>

// The files of a folder transfer, for the detail window. A folder download's
// children are tasks of the direction-4 manager; a folder upload's are tasks
// of the direction-5 manager while they are held, and rows of the sub-task
// store otherwise (after a restart the manager holds none of them). A child
// held live is taken as the engine holds it, so its state and error are the
// current ones; a stored one reads as finished or stopped.
namespace TransferSubTasks {

// Sorted by remote path; empty for a file task or a task of another direction.
QList<NDTaskInfo> childrenOf(const NDTaskInfo &folder);

} // namespace TransferSubTasks
