#include "TaskParam.h"

namespace {

TaskParam makeTaskParam(bool isDir, const QString &srcPath, const QString &dstPath, qint32 direction,
                        qint64 blockSize)
{
    TaskParam param;
    param.is_dir = isDir;
    param.src_path = srcPath;
    param.dst_path = dstPath;
    param.direction = direction;
    param.block_size = blockSize;
    return param;
}

} // namespace

TaskParam TaskParam::initWithUploadTaskParam(bool isDir, const QString &srcPath, const QString &dstPath)
{
    return makeTaskParam(isDir, srcPath, dstPath, 0, 4 * 1024 * 1024);
}

TaskParam TaskParam::initWithDownloadTaskParam(bool isDir, const QString &srcPath, const QString &dstPath)
{
    return makeTaskParam(isDir, srcPath, dstPath, 1, 128 * 1024);
}
