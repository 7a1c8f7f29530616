#include "NDShareTableOperation.h"

#include "NDUtilText.h"

NDShareTableOperation &NDShareTableOperation::shardShareTable()
{
    static NDShareTableOperation *table = [] {
        auto *operation = new NDShareTableOperation;
        // Makes sure the task database exists; the table has no statement.
        operation->createTableFromDBPath(NDUtil::getDatabaseFilePath(), QString());
        return operation;
    }();
    return *table;
}
