// Writes the fixture's task records into the transfer-task table ("write") or
// prints what the table holds ("read"), so that a test can check that rows
// survive the end of the process. HOME comes from the caller.
#include "../TransferRecordFixture.h"

#include "NDDownloadTableOperation.h"
#include "NDUtilJson.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 2)
        return 2;

    TransferRecordFixture::signIn(TransferRecordFixture::kUserWithQuote);
    NDDownloadTableOperation &table = NDDownloadTableOperation::shardDownloadTable();

    if (arguments.at(1) == QLatin1String("write")) {
        QList<NDTaskInfo> records = TransferRecordFixture::restartRecords();
        table.insertData({{DBOperationMethodKey, DBOperationMethodValue_Multi},
                          {DBOperationParamsKey, QVariant::fromValue(records)}});
        // The stored form is the one of the last update.
        for (NDTaskInfo &record : records)
            record.setTotal_transferred_bytes(record.total_transferred_bytes() + 1);
        table.updateData({{DBOperationMethodKey, DBOperationMethodValue_Multi},
                          {DBOperationParamsKey, QVariant::fromValue(records)}});
        return 0;
    }
    if (arguments.at(1) == QLatin1String("read")) {
        QVariantList rows;
        const QList<NDTaskInfo> records = table.queryData({{DBOperationMethodKey, DBOperationMethodValue_All}});
        for (const NDTaskInfo &record : records) {
            QVariantMap row = record.objectToDictionary();
            row.insert(QStringLiteral("taskId"), record.taskId());
            rows << row;
        }
        QTextStream(stdout) << NDUtil::dictionaryToString(QVariantMap{{QStringLiteral("records"), rows}});
        return 0;
    }
    return 2;
}
