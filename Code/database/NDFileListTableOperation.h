#pragma once

#include "NDDBOperationBase.h"

#include <optional>

// A table operation of the task database that keeps no rows yet: every write
// succeeds without effect and every query finds nothing.
class NDFileListTableOperation : public NDDBOperationBase
{
public:
    static NDFileListTableOperation &shardFilelistTable();
    // The table has no creation statement.
    static std::optional<QString> getCreateSql() { return std::nullopt; }

    bool insertData(const QVariantMap &) override { return true; }
    bool updateData(const QVariantMap &) override { return true; }
    bool deleteData(const QVariantMap &) override { return true; }

private:
    NDFileListTableOperation() = default;
};
