/*
 * Gives callers one access point to a shared task-table object; the private constructor and the
 * friend declaration leave its creation to the base class.
 */
#pragma once

#include "NDDBOperationBase.h"

#include <optional>

class NDFileListTableOperation : public NDRowlessTableOperation
{
public:
    static NDFileListTableOperation &shardFilelistTable()
    {
        return sharedTaskTable<NDFileListTableOperation>(QString());
    }
    // The table has no creation statement.
    static std::optional<QString> getCreateSql() { return std::nullopt; }

private:
    friend class NDDBOperationBase;
    NDFileListTableOperation() = default;
};
