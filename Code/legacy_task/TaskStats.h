#pragma once

#include "LegacyRecordText.h"

#include <QMetaType>
#include <QString>
#include <QVariant>

// What has happened to one legacy task. Copies of it travel with the task's
// notifications.
struct TaskStats : LegacyTransferEnds
{
    // Reads every stored key but "start_transferred_bytes" and "userOperType".
    static TaskStats initWithAttributes(const QVariant &attributes);
    OrderedDictionary objectToDictionary() const;
    // The display counter stays with the task.
    TaskStats copy() const;

    bool is_dir = false;
    bool is_search_finished = false;
    qint32 direction = 0; // 0 upload, 1 download
    qint32 task_state = 0; // 0 waiting, 1 transferring, 3 paused, 4 failed, 5 complete, 6 complete (instant)
    qint32 pause_reason = 0; // 1 by the user, 3 removed or stopped
    qint32 userOperType = 0;
    QString task_id;
    QString parent_task_id;
    QString sync_id;
    QString serverPath;
    QString rev;
    QString fileHash;
    qint64 start_time_ms = 0;
    qint64 total_elapsed_ms = 0;
    qint64 total_delayed_ms = 0;
    qint64 files_complete = 0;
    qint64 files_failed = 0;
    qint64 precalc_total_bytes = 0;
    qint64 precalc_total_files = 0;
    qint64 total_lost_bytes = 0;
    qint64 total_transferred_bytes = 0;
    qint64 start_transferred_bytes = 0;
    quint64 err_code = 0;
    QString server_status_code;
    QString server_error_code;
    QString message;
    qint64 transferredDisplayBlock = 0;

    bool operator==(const TaskStats &) const = default;
};

Q_DECLARE_METATYPE(TaskStats)
