/*
 * Carries the block flags between the two records as text and back; all other fields of the result
 * keep their defaults.
 */
#include "NDDBConvertTool.h"

#include "NDUtilText.h"

#include <QStringList>

NDDBDownloadModel NDDBConvertTool::toNDDBDownloadModel(const NDTaskInfo &task)
{
    NDDBDownloadModel model;
    if (task.fileBits()) {
        QStringList flags;
        for (bool bit : *task.fileBits())
            flags << (bit ? QStringLiteral("1") : QStringLiteral("0"));
        model.fileBitsString = flags.join(u',');
    }
    return model;
}

NDTaskInfo NDDBConvertTool::toNDTaskInfo(const NDDBDownloadModel &model)
{
    NDTaskInfo task;
    if (NDUtil::IsEmpty(model.fileBitsString))
        return task;
    QList<bool> bits;
    // "1,0,1" gives true, false, true; a part that is not a number reads as 0 and so as false,
    // while "2" counts as true.
    for (const QString &part : model.fileBitsString.split(u','))
        bits << (part.trimmed().toLongLong() != 0);
    task.setFileBits(bits);
    return task;
}
