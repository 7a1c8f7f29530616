#pragma once

#include "ErrorInfo.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class NDCancelToken;
class NDTask;
struct NDSessionAnswer;

// The manager's start step for one task: 0 runs it, 1 pauses it (by the user).
class NDTaskActionOperation
{
public:
    NDTaskActionOperation(std::shared_ptr<NDTask> task, qint32 action) : m_task(std::move(task)), m_action(action) {}
    void main();

private:
    std::shared_ptr<NDTask> m_task;
    qint32 m_action = 0;
};

// A task's start step, on the task's queue.
class NDTaskRunOperation
{
public:
    explicit NDTaskRunOperation(std::shared_ptr<NDTask> task) : m_task(std::move(task)) {}
    void main(const std::shared_ptr<NDCancelToken> &token);

private:
    std::shared_ptr<NDTask> m_task;
};

// The remote file of one download run, shared by its block operations.
struct NDDownloadFileInfo
{
    QString path;
    QString rev;
    QString from;
    QString path_type;
    QString prefix_neid;
    qint64 fileSize = 0;
    qint64 blockSize = 0;
};

// One block of a task's run: the task, the file of the run and the block's
// index, tried at most Attempts times.
template<typename FileInfo>
class NDTaskBlockOperation
{
public:
    static constexpr int Attempts = 3;

    NDTaskBlockOperation(std::shared_ptr<NDTask> task, FileInfo fileInfo, qint64 index)
        : m_task(std::move(task)), m_fileInfo(std::move(fileInfo)), m_index(index) {}

protected:
    std::shared_ptr<NDTask> m_task;
    FileInfo m_fileInfo;
    qint64 m_index = 0;
};

// One block of a download: asked for at most three times; the last answer is
// handed to the task, unless the run was cancelled meanwhile.
class NDTaskDownloadOperation : public NDTaskBlockOperation<NDDownloadFileInfo>
{
public:
    using NDTaskBlockOperation::NDTaskBlockOperation;
    void main(const std::shared_ptr<NDCancelToken> &token);
};

// The source file of one upload run.
struct NDUploadFileInfo
{
    qint64 fileSize = 0;
    qint64 blockSize = 0;
};

// One block of an upload: read and hashed, then the hash query and, when the
// service wants the bytes, the block itself; the pair is tried at most three
// times. The block counts as instant while the service hands out no upload id
// for it.
class NDTaskUploadOperation : public NDTaskBlockOperation<NDUploadFileInfo>
{
public:
    using NDTaskBlockOperation::NDTaskBlockOperation;
    void main(const std::shared_ptr<NDCancelToken> &token);
    static QString sha256(const QByteArray &bytes);
};

// How the legacy engine reads a raw answer of the service.
namespace NDLegacyAnswer {

// The failure of an answer: a transport failure, an error mark in the body,
// or a failed status; nothing for a usable answer. `json` tells whether the
// body must be a JSON object to be usable.
std::optional<ErrorInfo> errorOf(const NDSessionAnswer &answer, bool json);
bool isNetworkCode(const QString &code);

} // namespace NDLegacyAnswer
