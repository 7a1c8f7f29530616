#pragma once

#include "NDDBDownloadModel.h"
#include "NDTaskInfo.h"

// Between the task record and the older transfer record: only the block
// flags travel, as "1"/"0" texts joined with ",".
class NDDBConvertTool
{
public:
    static NDDBDownloadModel toNDDBDownloadModel(const NDTaskInfo &task);
    // The flags are set only when the text is not empty.
    static NDTaskInfo toNDTaskInfo(const NDDBDownloadModel &model);
};
