#pragma once

#include "NBFileManager.h"

#include <QString>
#include <QtGlobal>

#include <optional>

// How a block operation reports to its scheduler. Calls come from the
// session's thread, the read pool or the main thread; the scheduler moves
// them onto its task's serial context.
class NDOperationDelegate
{
public:
    // The cancellation of a block, as reported in place of a failure.
    static inline const QString URLErrorDomain = QStringLiteral("NSURLErrorDomain");
    static constexpr qint64 CancelledCode = -999;
    static bool isCancellation(const std::optional<NDError> &error)
    {
        return error && error->domain == URLErrorDomain && error->code == CancelledCode;
    }

    virtual ~NDOperationDelegate() = default;
    // Bytes of an upload block that are now on the service (sent, or already held).
    virtual void uploadProgressChanged(qint32 index, qint64 bytes) = 0;
    // The single outcome of a block: no error, a cancellation, or a failure
    // whose code is the task's error code (a transfer error code, or the
    // state a server answer gave) and whose message goes with it.
    virtual void operationCompletionDelegate(const std::optional<NDError> &error, qint32 index,
                                             const QString &hash) = 0;
};
