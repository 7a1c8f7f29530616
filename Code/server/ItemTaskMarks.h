#pragma once

#include <QString>
#include <QtGlobal>

// The marks of the transfer task that works on a remote item: an item, a
// change of the feed and a share grant carry them under the same names.
struct ItemTaskMarks
{
    QString task_id;
    qint32 direction = 0;
    qint32 task_state = 0;
};
