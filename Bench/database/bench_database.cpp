// Cost of one task update and one task lookup in the transfer-task table at
// 1,000 and at 100,000 rows, and the rows per second of the sync batch insert
// for 100,000 files (the documented pauses between pages left out).
#include "BoxSystemDatabase.h"
#include "Clock.h"
#include "NDDownloadTableOperation.h"
#include "NDUserSession.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <random>

namespace {

// Each round runs this many updates and then as many lookups, and its time is divided by the same
// number, so the figures are microseconds per operation.
constexpr int kOperations = 2000;
constexpr int kRounds = 3;

// The type of `params` has to fit the method: a list of records goes with Multi, while Single
// takes one record for an update and a bare task id for a query.
QVariantMap request(const QString &method, const QVariant &params)
{
    return {{DBOperationMethodKey, method}, {DBOperationParamsKey, params}};
}

// Every field follows from the index, so both table sizes hold rows of the same shape. Index 250
// gives the id TASK-250 in "/Team/folder 50"; ids are unique, remote folders repeat every 100
// rows.
NDTaskInfo record(int index)
{
    NDTaskInfo task;
    task.setTaskId(QStringLiteral("TASK-%1").arg(index));
    task.setDirection(2);
    task.setPath(QStringLiteral("/Team/folder %1/file.bin").arg(index % 100));
    task.setDownloadPath(QStringLiteral("/home/u/Downloads/file-%1.bin").arg(index));
    task.setFileSize(1 << 30);
    task.setFileBits(QList<bool>(256, false));
    return task;
}

struct TableCost
{
    double updateMicros;
    double lookupMicros;
};

// Fills the shared table with `rows` records in one batch, which is not timed, then times updates
// and lookups on ids picked at random.
TableCost measureTable(int rows)
{
    NDDownloadTableOperation &table = NDDownloadTableOperation::shardDownloadTable();
    // The table is shared by both calls in main, so rows left by the first would be counted in the
    // second.
    table.deleteData({{DBOperationMethodKey, DBOperationMethodValue_All}});
    QList<NDTaskInfo> records;
    records.reserve(rows);
    for (int i = 0; i < rows; ++i)
        records << record(i);
    table.insertData(request(DBOperationMethodValue_Multi, QVariant::fromValue(records)));

    // A fixed seed picks the same rows on every run of the benchmark. The upper bound is
    // inclusive, hence rows - 1.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pick(0, rows - 1);

    // The best of a few rounds, so that other work on the machine counts less.
    double update = 1e9;
    double lookup = 1e9;
    QElapsedTimer timer;
    for (int round = 0; round < kRounds; ++round) {
        timer.start();
        for (int i = 0; i < kOperations; ++i) {
            // A copy is changed, so the records the later rounds start from stay as they were
            // inserted.
            NDTaskInfo task = records.at(pick(random));
            task.setTask_state(1);
            task.setTotal_transferred_bytes(i);
            table.updateData(request(DBOperationMethodValue_Single, QVariant::fromValue(task)));
        }
        // A query queues behind every update: its return means they are written.
        table.doQuery(request(DBOperationMethodValue_Single, records.first().taskId()), std::nullopt);
        // Nanoseconds to microseconds, then per operation: a round of 100 ms is 100,000 us, over
        // 2,000 updates 50 us each. The one closing query is part of that time.
        update = std::min(update, double(timer.nsecsElapsed()) / 1000.0 / kOperations);

        timer.restart();
        for (int i = 0; i < kOperations; ++i) {
            const QList<NDTaskInfo> found =
                table.doQuery(request(DBOperationMethodValue_Single, records.at(pick(random)).taskId()), std::nullopt);
            // Ids are unique and no row is deleted meanwhile, so exactly one row is expected.
            // Another count is reported and the round goes on.
            if (found.size() != 1)
                std::fprintf(stderr, "lookup found %lld rows\n", static_cast<long long>(found.size()));
        }
        lookup = std::min(lookup, double(timer.nsecsElapsed()) / 1000.0 / kOperations);
    }
    return {update, lookup};
}

// Creates empty files on disk, 1,000 to a folder, so 100,000 files fill d0 to d99. Only the batch
// insert itself is timed.
double measureBatchInsert(int files)
{
    QTemporaryDir dir;
    QStringList paths;
    paths.reserve(files);
    for (int i = 0; i < files; ++i) {
        const QString folder = dir.filePath(QStringLiteral("d%1").arg(i / 1000));
        // The first file of each thousand makes the folder that the next 999 rely on.
        if (i % 1000 == 0)
            QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/f%1.txt").arg(i);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        paths << path;
    }
    SyncDisk disk;
    disk.diskId = QStringLiteral("BENCHFOLDER");
    BoxSystemDatabase &db = BoxSystemDatabase::sharedBoxSystemDatabase();
    // The file table belongs to this disk id and is created before the clock starts.
    db.executeData(BoxSystemDatabase::createSyncDiskFileTableSql(disk.diskId));

    QElapsedTimer timer;
    timer.start();
    db.batchInsertSynsDiskFileExecute(paths, disk);
    // The pauses after each page are documented throttles, not work.
    const int pages = (files + BoxSystemDatabase::kBatchPageSize - 1) / BoxSystemDatabase::kBatchPageSize;
    // A single page counts no pause; with more, every page counts one, and the interval in
    // milliseconds becomes seconds.
    const double pauses = pages > 1 ? pages * Clock::interval(BoxSystemDatabase::kBatchPagePause).count() / 1e3 : 0;
    // With 2.1 s elapsed and 0.1 s of pauses, 100,000 files give 50,000 rows/s.
    return files / (double(timer.nsecsElapsed()) / 1e9 - pauses);
}

const char *verdict(bool met)
{
    return met ? "met" : "short";
}

} // namespace

int main(int argc, char **argv)
{
    TestEnvironment environment;
    QCoreApplication app(argc, argv);
    // The documented pauses (0.5 s between pages) are shortened and then
    // taken out of the figure.
    Clock::setScale(0.001);
    NDUserInfo user;
    user.userName = QStringLiteral("bench");
    user.uid = QStringLiteral("1");
    NDUserSession::shareUserSession()->setLoginUserinfo(user);

    const TableCost small = measureTable(1000);
    const TableCost large = measureTable(100000);
    const double rowsPerSecond = measureBatchInsert(100000);

    std::printf("%-34s %14s %14s\n", "transfer-task table", "1,000 rows", "100,000 rows");
    std::printf("%-34s %11.1f us %11.1f us\n", "one task update (queued, written)", small.updateMicros, large.updateMicros);
    std::printf("%-34s %11.1f us %11.1f us\n", "one task lookup by id", small.lookupMicros, large.lookupMicros);
    std::printf("%-34s %14.0f\n", "sync batch insert, rows/s", rowsPerSecond);

    // Cost at 100 times the rows over cost at 1,000: 40 us against 30 us is 1.33x and within the
    // target. Dividing the two cancels much of the machine's own speed.
    const double updateRatio = large.updateMicros / small.updateMicros;
    const double lookupRatio = large.lookupMicros / small.lookupMicros;
    std::printf("goal update-scaling: %.2fx (target <= 1.50x) %s\n", updateRatio, verdict(updateRatio <= 1.5));
    std::printf("goal lookup-scaling: %.2fx (target <= 1.50x) %s\n", lookupRatio, verdict(lookupRatio <= 1.5));
    std::printf("goal batch-insert: %.0f rows/s (target >= 50000) %s\n", rowsPerSecond, verdict(rowsPerSecond >= 50000));
    return 0;
}
