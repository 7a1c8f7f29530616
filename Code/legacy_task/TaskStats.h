#pragma once

#include <QString>

// What has happened to one legacy task.
struct TaskStats
{
    QString task_id;
    qint32 task_state = 0; // 0 waiting, 1 transferring, 3 paused, 4 failed, 5 complete, 6 complete (instant)
    qint32 pause_reason = 0;
    QString sync_id;
    qint32 direction = 0; // 0 upload, any other value download
    QString src_path;
    QString dst_path;
    qint64 precalc_total_bytes = 0;
};
