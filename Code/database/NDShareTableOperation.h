#pragma once

#include "NDDBOperationBase.h"

// A table operation of the task database that keeps no rows yet: every write
// succeeds without effect and every query finds nothing.
class NDShareTableOperation : public NDDBOperationBase
{
public:
    static NDShareTableOperation &shardShareTable();

    bool insertData(const QVariantMap &) override { return true; }
    bool updateData(const QVariantMap &) override { return true; }
    bool deleteData(const QVariantMap &) override { return true; }

private:
    NDShareTableOperation() = default;
};
