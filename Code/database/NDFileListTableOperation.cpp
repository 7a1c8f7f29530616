#include "NDFileListTableOperation.h"

#include "NDUtilText.h"

NDFileListTableOperation &NDFileListTableOperation::shardFilelistTable()
{
    static NDFileListTableOperation *table = [] {
        auto *operation = new NDFileListTableOperation;
        // Makes sure the task database exists; the table has no statement.
        operation->createTableFromDBPath(NDUtil::getDatabaseFilePath(), QString());
        return operation;
    }();
    return *table;
}
