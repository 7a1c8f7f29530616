#pragma once

#include "NDTaskInfo.h"

#include <QList>
#include <QString>

// What the transfer windows ask of the engine's upload and download tasks:
// the list of a direction, pausing, resuming and removing one task, and the
// files of a folder transfer. The windows go through here rather than to the
// engine's managers, so that the engine's insides can change under them.
namespace TransferControl {

// The tasks of one direction as the engine and its stores hold them.
QList<NDTaskInfo> tasks(qint32 direction);
// Whether a manager of the engine still holds the task.
bool isHeld(const QString &taskId);
void pause(const QString &taskId);
void resume(const QString &taskId);
// Takes the task out of its manager and its store; a partly received file
// stays where it is.
void remove(const QString &taskId);

// The files of a folder transfer, for the detail window. A folder
// download's children are tasks of the direction-4 manager; a folder
// upload's are tasks of the direction-5 manager while they are held, and
// rows of the sub-task store otherwise (after a restart the manager holds
// none of them). A child held live is taken as the engine holds it, so its
// state and error are the current ones; a stored one reads as finished or
// stopped. Sorted by remote path; empty for a file task or a task of another
// direction.
QList<NDTaskInfo> childrenOf(const NDTaskInfo &folder);

} // namespace TransferControl
