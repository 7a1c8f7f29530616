// The per-folder file tables, the finished history and the batch insert.
#include "BoxSystemDatabase.h"

#include "Clock.h"
#include "MainThread.h"
#include "NBLog.h"
#include "NDDatabaseQueue.h"
#include "NDDatabaseUser.h"
#include "NDUtilFile.h"
#include "NDUtilHash.h"
#include "NDUtilJson.h"
#include "NotificationCenter.h"
#include "NotificationNames.h"
#include "SyncDiskRules.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <array>
#include <condition_variable>

using namespace std::chrono_literals;

namespace {

// The name already carries its double quotes, so the history statements put it into their text as
// it stands. They do not go through fileTableStatement, which serves the folders' own tables.
const QString kFinishedTable = QStringLiteral("\"SyncDiskFileFinishedTable\"");

// What a row update writes, before the clause that finds the row. A row that
// keeps its path leaves the path out: assigning it again would rewrite the
// row's entry in the index by path, a page more in each commit.
NDSqlStatement rowUpdate(const QString &entryText, const SyncDiskFile &file, bool assignPath)
{
    // The %1 stays in the text: each caller adds its where clause and passes the whole to
    // fileTableStatement, which names the folder's table.
    QString sql = QStringLiteral("update %1 set otherParam = ?, ");
    // The values stand in the order of the question marks, so a column added to the text needs its
    // value at the same place here. The callers append the values of their where clause behind
    // these.
    QVariantList values{entryText};
    if (assignPath) {
        sql += QStringLiteral("filePath = ?, ");
        values << file.filePath;
    }
    sql += QStringLiteral("parentFileId = ?, createTime = ?, modifiedTime = ?, syncDiskFileType = ?, "
                          "syncFileTaskType = ?, localMTime = ?, localStamp = ? ");
    values << file.parentFileId << file.createTime << file.modifiedTime << QString::number(file.syncDiskFileType)
           << QString::number(file.syncFileTaskType) << file.localMTime << file.localStamp;
    return {sql, values};
}

// Paths strictly below the parent are the texts in [parent + "/", parent + "0"):
// "0" follows "/" in byte order, so the range holds exactly the texts that
// begin with parent + "/", compared case-sensitively on whole components.
QVariantList belowRange(const QString &parentPath)
{
    // For the parent "/a/b" the range is "/a/b/" up to but not including "/a/b0". "/a/b/c" lies
    // inside; "/a/bc" lies outside because "c" sorts after "0", and "/a/b" itself is shorter than
    // the lower end. A parent that already ends in a slash, such as "/", gets no second one: its
    // range is "/" to "0".
    QString lower = parentPath;
    if (!lower.endsWith(u'/'))
        lower += u'/';
    QString upper = lower;
    upper.back() = u'0';
    return {lower, upper};
}

// The local date text of the sync rows: the UTC time to the second with its
// offset, as the skip rules parse it.
QString dateDescription(const QDateTime &date)
{
    // The fixed "+0000" is true only because the date is turned into UTC first. Fractions of a
    // second are dropped, so two changes within one second give the same text.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

// "/a/b" gives "/a", "/a" gives "/", and a text without a slash gives an empty parent.
QString parentFolder(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash <= 0)
        return slash == 0 ? QStringLiteral("/") : QString();
    return path.left(slash);
}

} // namespace

// Builds one text of several statements joined by semicolons: the table, then its indexes. It has
// to be run by a call that goes through all of them, since a single prepared SQLite statement
// takes just the first. An unsafe name gives an empty statement.
NDSqlStatement BoxSystemDatabase::createSyncDiskFileTableSql(const QString &tableName)
{
    // A table name cannot be bound as a value and becomes part of the SQL text, so it is checked
    // before any text is built.
    if (!NDSqlStatement::isSafeTableName(tableName))
        return {};
    // The two kinds of table differ in their key. In a folder's table filePath is the primary key:
    // a path has at most one row, the look-up by path has its index, and the batch insert can
    // ignore paths already there. The history has no key, so the same file can appear once for
    // each thing that happened to it, and it has no localStamp column.
    const bool finished = tableName == finishedTableName();
    QString sql = QStringLiteral(
                      "create table if not exists '%1' (fileId text not null,filePath text %2,userId text not null,"
                      "modifiedTime text,localMTime text,createTime text,fileSize text,otherParam text,"
                      "diskId text not null,taskId text not null,parentFileId text not null,"
                      "syncDiskFileType text not null,syncFileTaskType test not null%3)")
                      .arg(tableName, finished ? QString() : QStringLiteral("primary key not null"),
                           finished ? QString() : QStringLiteral(",localStamp text"));
    const QString table = NDSqlStatement::quotedIdentifier(tableName);
    // Index names share one namespace in an SQLite database, so each starts with its table's name:
    // table "t1" gets "t1_taskId" and "t1_fileId". Without the prefix, "if not exists" would skip
    // the index of every table after the first.
    auto indexName = [&](const QString &suffix) { return NDSqlStatement::quotedIdentifier(tableName + u'_' + suffix); };
    auto index = [&](const QString &suffix, const QString &columns) {
        return QStringLiteral(";CREATE INDEX IF NOT EXISTS %1 ON %2(%3)").arg(indexName(suffix), table, columns);
    };
    if (finished) {
        // The history is read and trimmed per folder in time order, never
        // looked up by id. An index by id costs each row of a commit a page
        // of its own, since ids are hashes: files made with those indexes
        // lose them here.
        sql += index(QStringLiteral("disk_time"), QStringLiteral("diskId, createTime"));
        for (const QString &suffix : {QStringLiteral("taskId"), QStringLiteral("fileId")})
            sql += QStringLiteral(";DROP INDEX IF EXISTS %1").arg(indexName(suffix));
        return NDSqlStatement(sql);
    }
    // A folder's rows are looked up by task id and by file id.
    sql += index(QStringLiteral("taskId"), QStringLiteral("taskId"));
    sql += index(QStringLiteral("fileId"), QStringLiteral("fileId"));
    return NDSqlStatement(sql);
}

NDSqlStatement BoxSystemDatabase::createSyncDiskFileFinishedTableSql()
{
    return createSyncDiskFileTableSql(finishedTableName());
}

NDSqlStatement BoxSystemDatabase::insertSyncDikFileTable(const QString &tableName, const SyncDisk &disk,
                                                         const Entry &entry, const SyncDiskFile &file,
                                                         const QString &taskId) const
{
    return insertRowSql(tableName, disk, storedEntryText(entry), file, taskId);
}

// The shared end of the single-row inserts, for a folder's table and the history alike. It takes
// the entry as finished text, so a caller that writes both converts the entry once. The table name
// and the folder id are both checked, and either one failing gives an empty statement.
NDSqlStatement BoxSystemDatabase::insertRowSql(const QString &tableName, const SyncDisk &disk,
                                               const QString &entryText, const SyncDiskFile &file,
                                               const QString &taskId) const
{
    if (!NDSqlStatement::isSafeTableName(tableName) || !NDSqlStatement::isSafeTableName(disk.diskId))
        return {};
    QVariantList values{taskId, NDDatabaseUser::loginUserId(), entryText, disk.diskId, file.fileId,
                        file.parentFileId, file.filePath, QString::number(file.syncDiskFileType),
                        QString::number(file.syncFileTaskType), file.createTime, file.localMTime};
    // The history tells what happened, not whether a file changed since.
    if (tableName == finishedTableName()) {
        return {QStringLiteral("insert into %1 (fileId,userId,otherParam,diskId,taskId,parentFileId,filePath,"
                               "syncDiskFileType,syncFileTaskType,createTime,localMTime) "
                               "values (?,?,?,?,?,?,?,?,?,?,?)")
                    .arg(NDSqlStatement::quotedIdentifier(tableName)),
                values};
    }
    // The stamp comes last, to match the twelfth column of the list below. The insert leaves out
    // modifiedTime, which stays null until a rowUpdate writes it.
    values << file.localStamp;
    return {QStringLiteral("insert into %1 (fileId,userId,otherParam,diskId,taskId,parentFileId,filePath,"
                           "syncDiskFileType,syncFileTaskType,createTime,localMTime,localStamp) "
                           "values (?,?,?,?,?,?,?,?,?,?,?,?)")
                .arg(NDSqlStatement::quotedIdentifier(tableName)),
            values};
}

// A folder's own table is named by its diskId, which is why the id serves here both as the table
// and, through the disk, as a column value.
NDSqlStatement BoxSystemDatabase::insertSyncDiskFileSql(const SyncDisk &disk, const Entry &entry,
                                                        const SyncDiskFile &file, const QString &taskId) const
{
    return insertSyncDikFileTable(disk.diskId, disk, entry, file, taskId);
}

NDSqlStatement BoxSystemDatabase::insertSyncDiskFinishedTable(const SyncDiskFile &file, const SyncDisk &disk) const
{
    return historyRowSql(disk, storedEntryText(file.entry), file);
}

NDSqlStatement BoxSystemDatabase::historyRowSql(const SyncDisk &disk, const QString &entryText,
                                                const SyncDiskFile &file) const
{
    return insertRowSql(finishedTableName(), disk, entryText, file, file.fileId);
}

// Finds the row at this exact path whatever its type, unlike selectFileSql, which leaves out rows
// of type 3.
NDSqlStatement BoxSystemDatabase::exsitSyncDiskFileSql(const SyncDisk &disk, const QString &filePath) const
{
    return fileTableStatement(disk, QStringLiteral("select * from %1 where userId = ? and filePath = ?"),
                              {NDDatabaseUser::loginUserId(), filePath});
}

// Finds the row by its file id and writes the path every time, so it can move a row to a new path.
// The path is the table's key: if another row already holds the new one, SQLite refuses the
// update.
NDSqlStatement BoxSystemDatabase::updateSyncDiskFileSql(const SyncDisk &disk, const Entry &entry,
                                                        const SyncDiskFile &file) const
{
    const NDSqlStatement update = rowUpdate(storedEntryText(entry), file, true);
    return fileTableStatement(disk, update.sql + QStringLiteral("where userId = ? and diskId = ? and fileId = ?"),
                              update.values + QVariantList{NDDatabaseUser::loginUserId(), disk.diskId, file.fileId});
}

NDSqlStatement BoxSystemDatabase::updateSyncDiskFileAtPathSql(const SyncDisk &disk, const SyncDiskFile &file,
                                                              const QString &path) const
{
    return updateRowAtPathSql(disk, storedEntryText(file.entry), file, path);
}

// The argument path is where the row stands now, and file.filePath is where it will stand
// afterwards. With a row at "/a/x" and file.filePath "/a/y" the update sets filePath and so
// renames the row; when both are "/a/x" the path is left out of the assignments.
NDSqlStatement BoxSystemDatabase::updateRowAtPathSql(const SyncDisk &disk, const QString &entryText,
                                                     const SyncDiskFile &file, const QString &path) const
{
    const NDSqlStatement update = rowUpdate(entryText, file, file.filePath != path);
    return fileTableStatement(disk, update.sql + QStringLiteral("where userId = ? and filePath = ?"),
                              update.values + QVariantList{NDDatabaseUser::loginUserId(), path});
}

// Empties the folder's table for all users and keeps the table and its indexes.
NDSqlStatement BoxSystemDatabase::deleteSyncDiskFileSql(const SyncDisk &disk) const
{
    return fileTableStatement(disk, QStringLiteral("delete from %1"), {});
}

NDSqlStatement BoxSystemDatabase::deleteSyncDiskFileSqlWithTaskId(const SyncDisk &disk, const QString &taskId) const
{
    return fileTableStatement(disk, QStringLiteral("delete from %1 where diskId = ? and taskId = ?"),
                              {disk.diskId, taskId});
}

// Removes the one row at exactly this path. For a folder, the rows of its contents stay;
// deleteSyncDiskFilesByParentPath takes those and in turn leaves the folder's own row.
NDSqlStatement BoxSystemDatabase::deleteSyncDiskFileSqlWithPath(const SyncDisk &disk, const QString &path) const
{
    return fileTableStatement(disk, QStringLiteral("delete from %1 where diskId = ? and filePath = ?"),
                              {disk.diskId, path});
}

NDSqlStatement BoxSystemDatabase::seleteFileSql(const SyncDisk &disk, const QString &taskId) const
{
    return fileTableStatement(disk, QStringLiteral("select * from %1 where taskId = ?"), {taskId});
}

// The look-up behind every change of a row and behind getSycnDiskFileByFilePath. It yields at most
// one row, as the path is the key. A row of type 3 is left out, so callers see such a path as
// having no row.
NDSqlStatement BoxSystemDatabase::selectFileSql(const SyncDisk &disk, const QString &localPath) const
{
    return fileTableStatement(disk,
                              QStringLiteral("select * from %1 where userId = ? and filePath = ? and syncDiskFileType != ?"),
                              {NDDatabaseUser::loginUserId(), localPath, QStringLiteral("3")});
}

// Yields the row at the path itself together with everything below it, where the selects by parent
// path leave the parent's own row out. For "/a" that is "/a", "/a/b" and "/a/b/c", but not "/ab".
NDSqlStatement BoxSystemDatabase::selectSubFileSql(const SyncDisk &disk, const QString &localPath) const
{
    const QVariantList range = belowRange(localPath);
    return fileTableStatement(
        disk, QStringLiteral("select * from %1 where userId = ? and (filePath = ? or (filePath >= ? and filePath < ?))"),
        {NDDatabaseUser::loginUserId(), localPath, range.at(0), range.at(1)});
}

// Reads the folder's own table and not the history, whatever the name suggests: the rows of task
// type 2, without those of type 3.
NDSqlStatement BoxSystemDatabase::selectFinishedFilesSq(const SyncDisk &disk) const
{
    return fileTableStatement(disk,
                              QStringLiteral("select * from %1 where userId = ? and syncFileTaskType = 2 "
                                             "and syncDiskFileType != 3"),
                              {NDDatabaseUser::loginUserId()});
}

NDSqlStatement BoxSystemDatabase::selectSubFilePathByParentPath(const QString &parentPath, const SyncDisk &disk) const
{
    const QVariantList range = belowRange(parentPath);
    return fileTableStatement(disk, QStringLiteral("select * from %1 where diskId = ? and filePath >= ? and filePath < ?"),
                              {disk.diskId, range.at(0), range.at(1)});
}

// The same range as the overload above, narrowed to one file type and one task type. Both numbers
// are bound as text, the form in which the inserts and updates bind them.
NDSqlStatement BoxSystemDatabase::selectSubFilePathByParentPath(const QString &parentPath, const SyncDisk &disk,
                                                                qint32 fileType, qint32 taskType) const
{
    const QVariantList range = belowRange(parentPath);
    return fileTableStatement(disk,
                              QStringLiteral("select * from %1 where diskId = ? and filePath >= ? and filePath < ? "
                                             "and syncDiskFileType = ? and syncFileTaskType = ?"),
                              {disk.diskId, range.at(0), range.at(1), QString::number(fileType),
                               QString::number(taskType)});
}

// Deletes the whole depth below the parent, not just its direct children, and leaves the parent's
// own row. Since the range ends at the slash, deleting below "/a" does not touch "/ab" or its
// contents.
NDSqlStatement BoxSystemDatabase::deleteSyncDiskFilesByParentPath(const QString &parentPath, const SyncDisk &disk) const
{
    const QVariantList range = belowRange(parentPath);
    return fileTableStatement(disk, QStringLiteral("delete from %1 where diskId = ? and filePath >= ? and filePath < ?"),
                              {disk.diskId, range.at(0), range.at(1)});
}

NDSqlStatement BoxSystemDatabase::deleteSyncDiskFileByParentPathSql(const QString &parentPath,
                                                                    const SyncDisk &disk) const
{
    return deleteSyncDiskFilesByParentPath(parentPath, disk);
}

NDSqlStatement BoxSystemDatabase::selectFilesSql(const SyncDisk &disk) const
{
    return fileTableStatement(disk, QStringLiteral("select * from %1"), {});
}

// A null disk clears the history of all folders, a given one just its own entries. The folder id
// is bound as a value here, so it needs no check as a table name.
NDSqlStatement BoxSystemDatabase::deleteAllSyncDiskFileFinishedItemsSql(const SyncDisk *disk) const
{
    if (!disk)
        return NDSqlStatement(QStringLiteral("delete from %1").arg(kFinishedTable));
    return {QStringLiteral("delete from %1 where diskId = ?").arg(kFinishedTable), {disk->diskId}};
}

// A null disk reads all folders together, and the limit of 1500 then covers them jointly instead
// of applying per folder. createTime is a text column, so newest first holds as long as the texts
// sort in the order of their times.
NDSqlStatement BoxSystemDatabase::selectSyncDiskFilesFromFinishedTableSql(const SyncDisk *disk) const
{
    if (!disk) {
        return NDSqlStatement(QStringLiteral("select * from %1 where syncFileTaskType = 2 "
                                             "order by createTime desc limit 1500")
                                  .arg(kFinishedTable));
    }
    return {QStringLiteral("select * from %1 where syncFileTaskType = 2 and diskId = ? "
                           "order by createTime desc limit 1500")
                .arg(kFinishedTable),
            {disk->diskId}};
}

// The inner select takes the ids of the folder's newest 500 entries, and the outer delete removes
// entries whose id is not among them. Rows are matched by fileId, so an older entry of a file that
// is also among the newest 500 stays. The single arg call fills both places of %1. A null id in
// the list would make "not in" match nothing, which the column's "not null" rules out.
NDSqlStatement BoxSystemDatabase::deleteMoreThan500FinishedTableSql(const SyncDisk &disk) const
{
    return {QStringLiteral("delete from %1 where diskId = ? and fileId not in "
                           "(select fileId from %1 where diskId = ? order by createTime desc limit 500)")
                .arg(kFinishedTable),
            {disk.diskId, disk.diskId}};
}

namespace {

// Where a row's fields stand among a statement's columns, found once per
// statement and not per field of every row: the sync reads rows on the
// queue that every row write waits for.
class SyncRowColumns
{
public:
    // The fields are positions in both the names array and m_index, so a new field has to be added
    // here and in names at the same place, before FieldCount.
    enum Field { FileId, ModifiedTime, LocalMTime, CreateTime, ParentFileId, UserId, FilePath, DiskId, FileSize,
                 FileType, TaskType, OtherParam, LocalStamp, FieldCount };

    explicit SyncRowColumns(SQLite::Statement &query) : m_query(query)
    {
        static constexpr const char *names[FieldCount] = {
            "fileId",       "modifiedTime", "localMTime", "createTime",       "parentFileId",     "userId",
            "filePath",     "diskId",       "fileSize",   "syncDiskFileType", "syncFileTaskType", "otherParam",
            "localStamp"};
        // A column the statement does not deliver keeps -1. This lets the same reader serve tables
        // without localStamp: the field then reads as null instead of failing the query.
        m_index.fill(-1);
        for (int column = 0; column < query.getColumnCount(); ++column) {
            const char *const name = query.getColumnName(column);
            for (int field = 0; field < FieldCount; ++field) {
                if (qstricmp(name, names[field]) == 0)
                    m_index[field] = column;
            }
        }
    }

    // The view points into SQLite's own memory and holds only until the statement's next step or
    // reset. What is to outlive the row has to be copied, as text and readStoredRows do.
    QByteArrayView bytes(Field field) const
    {
        if (m_index[field] < 0)
            return {};
        const SQLite::Column column = m_query.getColumn(m_index[field]);
        // The text is fetched before the length: asking for text can convert the stored value, and
        // the byte count has to be that of the converted form.
        const char *const text = column.getText();
        return QByteArrayView(text, column.getBytes());
    }
    // A missing column reads as a null text, an empty one as an empty text.
    QString text(Field field) const { return m_index[field] < 0 ? QString() : QString::fromUtf8(bytes(field)); }
    // A missing column and a stored null both give 0. A number stored as text is converted by
    // SQLite, so "2" reads as 2.
    qint64 integer(Field field) const
    {
        return m_index[field] < 0 ? 0 : qint64(m_query.getColumn(m_index[field]).getInt64());
    }

private:
    SQLite::Statement &m_query;
    std::array<int, FieldCount> m_index;
};

// A row as stored: its entry still the JSON text of its last column.
struct StoredSyncRow
{
    SyncDiskFile file;
    // A copy of the column's bytes and not a view, so the row can leave the database's thread and
    // be parsed after the statement has moved on.
    QByteArray entryText;
};

// Takes the rows' columns only; reading the entries' text is left to
// withEntries, which a reader runs off the database's thread: every other
// thread's reads and writes wait while that thread works.
std::optional<QList<StoredSyncRow>> readStoredRows(SQLite::Database &db, const NDSqlStatement &select)
{
    // An empty list means the query ran and found nothing; nullopt means it failed. writeChange
    // depends on the difference when it chooses between an insert and an update.
    QList<StoredSyncRow> rows;
    try {
        std::vector<std::string> texts;   // outlives the statement's run
        NDCachedStatement statement(db, select.sql.toStdString());
        SQLite::Statement &query = *statement;
        select.bindTo(query, texts);
        const SyncRowColumns row(query);
        using F = SyncRowColumns::Field;
        while (query.executeStep()) {
            StoredSyncRow stored;
            SyncDiskFile &file = stored.file;
            file.fileId = row.text(F::FileId);
            file.modifiedTime = row.text(F::ModifiedTime);
            file.localMTime = row.text(F::LocalMTime);
            file.localStamp = row.text(F::LocalStamp);
            file.createTime = row.text(F::CreateTime);
            file.parentFileId = row.text(F::ParentFileId);
            file.userId = row.text(F::UserId);
            file.filePath = row.text(F::FilePath);
            file.syncDiskId = row.text(F::DiskId);
            file.fileSize = row.integer(F::FileSize);
            file.syncDiskFileType = qint32(row.integer(F::FileType));
            file.syncFileTaskType = qint32(row.integer(F::TaskType));
            stored.entryText = row.bytes(F::OtherParam).toByteArray();
            rows.append(std::move(stored));
        }
    } catch (const std::exception &error) {
        NBLogError(QStringLiteral("query failed: %1 (%2)").arg(QString::fromUtf8(error.what()), select.sql));
        // Rows read before the failure are dropped, so a caller does not take part of a result for
        // the whole.
        return std::nullopt;
    }
    return rows;
}

QList<SyncDiskFile> withEntries(QList<StoredSyncRow> rows)
{
    QList<SyncDiskFile> files;
    files.reserve(rows.size());
    for (StoredSyncRow &stored : rows) {
        SyncDiskFile &file = stored.file;
        // Read straight from the parsed object: every decision about a file
        // reads its row, and a map of variants made first cost as much again.
        const QJsonDocument document = QJsonDocument::fromJson(stored.entryText);
        // Text that is empty or no JSON object leaves the entry at its defaults, and the row is
        // still returned: its other columns are good without the entry.
        if (document.isObject()) {
            const QJsonObject object = document.object();
            // fileHash and isDir are taken from the object afterwards and replace whatever
            // initWithJson gave them, so these two lines have to follow it.
            file.entry = Entry::initWithJson(object).value_or(Entry());
            file.entry.fileHash = NDScalar::fromJson(object.value(QLatin1String("fileHash")));
            file.entry.isDir = NDScalar::fromJson(object.value(QLatin1String("isDir")));
        }
        files.append(std::move(file));
    }
    return files;
}

// The rows with their entries left empty, for a writer that replaces them.
QList<SyncDiskFile> withoutEntries(QList<StoredSyncRow> rows)
{
    QList<SyncDiskFile> files;
    files.reserve(rows.size());
    for (StoredSyncRow &stored : rows)
        files.append(std::move(stored.file));
    return files;
}

} // namespace

QString BoxSystemDatabase::storedEntryText(const Entry &entry)
{
    return SyncDisk::entryText(SyncDisk::entryCopy(entry));
}

// Reads the rows on the database and parses their entries on the caller's thread. It gives nullopt
// when the statement is invalid or there is no database.
std::optional<QList<SyncDiskFile>> BoxSystemDatabase::querySyncDiskFiles(const NDSqlStatement &select)
{
    if (!select.isValid())
        return std::nullopt;
    std::optional<QList<StoredSyncRow>> rows;
    // Not behind the queue's writes: a handler deciding about a file waited
    // there for every row written meanwhile.
    m_queue->read([&](SQLite::Database *db) {
        // A query that fails counts as one without rows here, and readStoredRows has logged it. A
        // caller therefore cannot tell the two apart from the result.
        if (db)
            rows = readStoredRows(*db, select).value_or(QList<StoredSyncRow>());
    });
    // A short breath between reads of a busy sync loop, taken by the reader
    // and not on the queue, which other threads wait for; like the other
    // documented pauses, benchmarks can turn it off.
    Clock::pause(1ms);
    if (!rows)
        return std::nullopt;
    return withEntries(std::move(*rows));
}

// One requested change of one row, from the request to its outcome. pendingChange makes it,
// queueChange puts it in line, and writeTurn writes it and reports back. It is shared between the
// line and a waiting caller, so it lives until both have let go of it.
struct BoxSystemDatabase::PendingChange
{
    NDSqlStatement select;
    SyncDisk disk;
    // Where the row is looked up and updated. The file that the change returns may carry another
    // path, which makes the change a rename.
    QString path;
    SyncDiskFileChange change;
    ChangeWritten then;   // a change that nobody blocks on
    LaterWrite how;
    // Set after the commit has succeeded. It stays false when the change chose to write nothing,
    // when the row could not be stored and when the transaction failed.
    bool written = false;
    // Set for every change of a turn, written or not, so that a waiter wakes after a failure too.
    // It is set and read under m_changesMutex.
    bool done = false;
    // Its own waiter's wake-up: one shared by all would wake every waiting
    // writer at the end of each turn, most of them only to wait again.
    std::condition_variable doneChanged;
};

std::shared_ptr<BoxSystemDatabase::PendingChange>
BoxSystemDatabase::pendingChange(const SyncDisk &disk, const QString &path, SyncDiskFileChange change) const
{
    auto pending = std::make_shared<PendingChange>();
    pending->select = selectFileSql(disk, path);
    // A folder id that cannot name a table is caught here, before anything is queued, so the
    // callers can answer at once.
    if (!pending->select.isValid())
        return nullptr;
    pending->disk = disk;
    pending->path = path;
    pending->change = std::move(change);
    return pending;
}

// Blocks until the turn that holds this change has committed or failed, and tells whether the row
// was stored. False also covers a change that decided there was nothing to write.
bool BoxSystemDatabase::changeSyncDiskFile(const SyncDisk &disk, const QString &path, const SyncDiskFileChange &change)
{
    const std::shared_ptr<PendingChange> mine = pendingChange(disk, path, change);
    if (!mine)
        return false;
    // A change made from the queue's own work cannot wait for the queue.
    if (m_queue->isCurrent()) {
        // This runs at once in its own transaction, ahead of changes still waiting in line. SQLite
        // does not nest plain transactions, so the calling work must not have one open: the begin
        // would throw and nothing would be written.
        runChanges({mine});
        return mine->written;
    }
    std::unique_lock lock(m_changesMutex);
    queueChange(mine);
    // The wait releases the mutex, which the turn needs to take the change and to mark it done.
    // The test of done also covers wake-ups without cause.
    mine->doneChanged.wait(lock, [&mine] { return mine->done; });
    return mine->written;
}

// Returns without waiting for the write. The outcome reaches then later, from the turn on the
// queue; for a refused folder id it comes at once, on the calling thread. then has to hold a
// function, as queueChange takes a change without one for a change somebody blocks on.
void BoxSystemDatabase::changeSyncDiskFileLater(const SyncDisk &disk, const QString &path, SyncDiskFileChange change,
                                                ChangeWritten then, LaterWrite how)
{
    std::shared_ptr<PendingChange> mine = pendingChange(disk, path, std::move(change));
    if (!mine) {
        then(false);
        return;
    }
    mine->then = std::move(then);
    mine->how = how;
    std::lock_guard lock(m_changesMutex);
    queueChange(std::move(mine));
}

// The caller holds m_changesMutex. Queues a turn if none is under way; otherwise the change joins
// the one that is.
void BoxSystemDatabase::queueChange(std::shared_ptr<PendingChange> change)
{
    const auto now = std::chrono::steady_clock::now();
    m_gathering.rowCame(now);
    // Once set, the mark stays until the turn's last look clears it: one row waited for is enough
    // to end the gathering for all rows in line.
    m_changeWaitedFor = m_changeWaitedFor || !change->then || change->how.awaited;
    m_pendingChanges.push_back(std::move(change));
    if (m_changesQueued) {
        // A gathering turn looks for new rows when its quiet time is up:
        // woken for every row, it cost a switch of threads per row. Only a
        // row waited for ends the gathering at once.
        if (m_changeWaitedFor)
            m_gatherWake.notify_all();
        return;
    }
    // One turn of the queue writes every change waiting by then, and those
    // that come while it gathers. Queued now, it stays ahead of any work
    // handed to the queue afterwards.
    m_changesQueued = true;
    m_gathering.turnQueued(now);
    m_queue->async([this](SQLite::Database *) { writeTurn(); });
}

// Called with m_changesMutex held. The turn goes on gathering only while nobody waits for one of
// its rows, no other database work stands behind it, and m_gathering allows it for the number of
// rows taken so far.
bool BoxSystemDatabase::mayGather(size_t taken) const
{
    return !m_changeWaitedFor && m_otherWork == 0 && m_gathering.mayWait(taken);
}

// Writes the waiting changes in one transaction and commits once at the end. It alternates between
// taking what has come, under the mutex, and writing it without the mutex, until mayGather ends
// the turn. Outcomes are reported after the commit, so nobody hears of a row that could still roll
// back.
void BoxSystemDatabase::writeTurn()
{
    std::vector<std::shared_ptr<PendingChange>> changes;
    m_queue->inDatabase([&](SQLite::Database *db) {
        // Left empty when there is no database or the begin throws. The turn then counts as failed
        // but still takes the pending changes, because their waiters have to be woken.
        std::optional<SQLite::Transaction> transaction;
        try {
            if (db)
                transaction.emplace(*db);
        } catch (const std::exception &error) {
            NBLogError(QStringLiteral("storing sync rows failed: %1").arg(QString::fromUtf8(error.what())));
        }
        // These point to the changes themselves and not into the vector, so they stay valid when a
        // later look makes changes grow.
        std::vector<PendingChange *> written;
        bool failed = !transaction;
        std::unique_lock lock(m_changesMutex);
        for (;;) {
            // The first change not yet written. If the first look takes three changes and the
            // second takes two, the second starts at 3 and writes those at 3 and 4.
            const size_t from = changes.size();
            std::move(m_pendingChanges.begin(), m_pendingChanges.end(), std::back_inserter(changes));
            m_pendingChanges.clear();
            const bool last = failed || !mayGather(changes.size());
            if (last) {
                // Cleared under the same lock that took the last changes. One that comes
                // afterwards finds no turn queued and queues its own; cleared later, it could be
                // left in line with no turn to write it.
                m_changesQueued = false;
                m_changeWaitedFor = false;
            }
            // The mutex is free while rows are written, so other threads can queue changes without
            // waiting for the disk. Those are picked up by the next look or the next turn.
            lock.unlock();
            // The rows go in as they come; the commit waits for the end of the turn.
            for (size_t i = from; i < changes.size() && !failed; ++i) {
                try {
                    if (writeChange(*db, *changes[i]))
                        written.push_back(changes[i].get());
                } catch (const std::exception &error) {
                    NBLogError(QStringLiteral("storing sync rows failed: %1").arg(QString::fromUtf8(error.what())));
                    // An exception fails the whole turn, whereas a false from writeChange drops
                    // just that one change and the others go on to the commit.
                    failed = true;
                }
            }
            lock.lock();
            if (last)
                break;
            // The condition is tested before sleeping, so rows that came during the writing are
            // taken without a wait. After a failure it holds at once too, and the next pass
            // becomes the last. Otherwise the sleep ends at the time m_gathering gives.
            m_gatherWake.wait_until(lock, m_gathering.nextLook(), [&] {
                return failed || !m_pendingChanges.empty() || m_changeWaitedFor || m_otherWork > 0;
            });
        }
        lock.unlock();
        if (failed)
            return;   // the transaction rolls back: nothing of the turn was written
        try {
            transaction->commit();
            // If the commit throws, this is not reached and every change of the turn reports
            // false.
            for (PendingChange *pending : written)
                pending->written = true;
        } catch (const std::exception &error) {
            NBLogError(QStringLiteral("storing sync rows failed: %1").arg(QString::fromUtf8(error.what())));
        }
    });
    {
        // Set under the mutex so that a waiter cannot test done, find it false and then miss the
        // wake-up sent before it sleeps.
        std::lock_guard lock(m_changesMutex);
        for (const std::shared_ptr<PendingChange> &change : changes)
            change->done = true;
    }
    // The waiter may return and drop its hold on the change as soon as done is set; the pointers
    // in changes keep it alive for the wake-up. The callbacks run with the mutex released, so they
    // can queue further changes.
    for (const std::shared_ptr<PendingChange> &change : changes) {
        change->doneChanged.notify_one();
        if (change->then)
            change->then(change->written);
    }
}

// readRows is not called when the statement is invalid or there is no database. Callers that must
// know this keep an optional and set it inside readRows: left unset, it means nothing was read.
void BoxSystemDatabase::readQuery(const NDSqlStatement &select,
                                  const std::function<void(SQLite::Statement &)> &readRows)
{
    if (!select.isValid())
        return;
    inDatabase([&](SQLite::Database *db) {
        if (db)
            NDSql::read(*db, select, readRows);
    });
}

// The way other database work of this class enters the queue. It announces itself first, so a turn
// that is still gathering commits and makes room instead of holding this work up until its quiet
// time is over.
void BoxSystemDatabase::inDatabase(const NDDatabaseQueue::Block &block)
{
    // Work already running on the queue has no gathering turn ahead of it, so it is not counted
    // and goes straight in.
    if (m_queue->isCurrent()) {
        m_queue->inDatabase(block);
        return;
    }
    {
        std::lock_guard lock(m_changesMutex);
        ++m_otherWork;
    }
    m_gatherWake.notify_all();
    m_queue->inDatabase([&](SQLite::Database *db) {
        {
            std::lock_guard lock(m_changesMutex);
            // The count covers work still waiting for its turn, so it drops as the block starts
            // and not when it ends. A count left standing would keep later turns from gathering.
            --m_otherWork;
        }
        block(db);
    });
}

// Reads the row, lets the change decide and stores the result, all within the caller's transaction
// on the queue, so no other write on the queue comes between the reading and the storing. False
// means this change stored no row.
bool BoxSystemDatabase::writeChange(SQLite::Database &db, PendingChange &pending)
{
    // A failed read must not pass for a path without a row: the change would then decide on false
    // grounds and an existing row would be met with an insert.
    std::optional<QList<StoredSyncRow>> stored = readStoredRows(db, pending.select);
    if (!stored)
        return false;
    // Reading an entry's text is most of a row's read: a change that sets
    // the entry anyway leaves it unread on the thread every writer waits for.
    const QList<SyncDiskFile> rows =
        pending.how.replacesEntry ? withoutEntries(std::move(*stored)) : withEntries(std::move(*stored));
    std::optional<SyncDiskFile> row;
    if (!rows.isEmpty())
        row = rows.first();
    const bool existed = row.has_value();
    // The change gets nullopt for a path without a row, and a row with an empty entry if it
    // announced that it replaces the entry. It runs inside the open transaction, so it should be
    // quick. Returning nullopt leaves the row as it is.
    const std::optional<SyncDiskFileWrite> write = pending.change(std::move(row));
    if (!write)
        return false;
    const SyncDisk &disk = pending.disk;
    // One text of the entry for the row and its history entry.
    const QString entryText = write->entryText.isEmpty() ? storedEntryText(write->file.entry) : write->entryText;
    // An existing row is found by the path it was read at. If that is "/a/x" and the change
    // returned filePath "/a/y", the row is moved. A new row goes in under the returned path, with
    // its file id also as its task id.
    const NDSqlStatement store = existed ? updateRowAtPathSql(disk, entryText, write->file, pending.path)
                                         : insertRowSql(disk.diskId, disk, entryText, write->file, write->file.fileId);
    if (!NDSql::execute(db, store))
        return false;
    // The history entry shares the row's transaction and rolls back with it. If it alone is
    // refused, that is logged and the row still counts as written.
    if (write->history && !NDSql::execute(db, historyRowSql(disk, entryText, write->file)))
        NBLogError(QStringLiteral("no history entry for %1").arg(pending.path));
    return true;
}

// The direct way for a caller already on the queue: one transaction for the list, and an exception
// rolls all of it back. It neither sets done nor calls then, as its caller reads written when it
// returns.
void BoxSystemDatabase::runChanges(const std::vector<std::shared_ptr<PendingChange>> &changes)
{
    m_queue->inDatabase([&](SQLite::Database *db) {
        if (!db)
            return;
        try {
            SQLite::Transaction transaction(*db);
            std::vector<PendingChange *> written;
            for (const std::shared_ptr<PendingChange> &change : changes) {
                if (writeChange(*db, *change))
                    written.push_back(change.get());
            }
            transaction.commit();
            for (PendingChange *pending : written)
                pending->written = true;
        } catch (const std::exception &error) {
            NBLogError(QStringLiteral("storing sync rows failed: %1").arg(QString::fromUtf8(error.what())));
        }
    });
}

// nullopt covers a path without a row as well as a read that failed.
std::optional<SyncDiskFile> BoxSystemDatabase::getSycnDiskFileByFilePath(const QString &path, const SyncDisk &disk)
{
    const auto files = querySyncDiskFiles(selectFileSql(disk, path));
    if (!files || files->isEmpty())
        return std::nullopt;
    return files->first();
}

// A task id is indexed but not unique. If several rows carry it, the first that SQLite delivers is
// returned, and the select sets no order.
std::optional<SyncDiskFile> BoxSystemDatabase::getSyncDiskFileByTaskId(const QString &taskId, const SyncDisk &disk)
{
    const auto files = querySyncDiskFiles(seleteFileSql(disk, taskId));
    if (!files || files->isEmpty())
        return std::nullopt;
    return files->first();
}

// The select has to deliver a column named filePath. The list is empty when nothing matched and
// also when the statement was invalid.
QStringList BoxSystemDatabase::querySyncDiskFilePath(const NDSqlStatement &select)
{
    QStringList paths;
    readQuery(select, [&](SQLite::Statement &query) {
        while (query.executeStep())
            paths << QString::fromStdString(query.getColumn("filePath").getString());
    });
    return paths;
}

namespace {

// The items of a JSON array as SQLite writes it, each as its raw token
// (strings keep their quotes and escapes).
QList<QByteArrayView> arrayTokens(QByteArrayView array)
{
    // The array ["1","/a,b",null] gives the three tokens "1", "/a,b" with its quotes, and null.
    // The tokens are views into the array's bytes and hold no longer than those. Items are
    // expected to be plain values: the commas of a nested array or object would split it.
    QList<QByteArrayView> tokens;
    if (array.size() < 2 || array.front() != '[' || array.back() != ']')
        return tokens;
    qsizetype start = 1;
    bool inString = false;
    for (qsizetype i = 1; i < array.size() - 1; ++i) {
        const char c = array.at(i);
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and let a later comma split it.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == ',') {
            tokens << array.sliced(start, i - start).trimmed();
            start = i + 1;
        }
    }
    // The last item has no comma after it and is added here. An array without items therefore
    // gives one empty token.
    tokens << array.sliced(start, array.size() - 1 - start).trimmed();
    return tokens;
}

// An entry field as NDScalar reads it: a string token's text, or the bare token.
NDScalar scalarOf(QByteArrayView token)
{
    if (token.isEmpty() || token == "null")
        return {};
    if (token.size() >= 2 && token.front() == '"' && token.back() == '"') {
        if (!token.contains('\\'))
            return NDScalar(QString::fromUtf8(token.sliced(1, token.size() - 2)));
        // Strings with escapes are left to Qt's parser. QJsonDocument takes an array or an object
        // at the top, so the lone string is wrapped in brackets first.
        const QJsonDocument document = QJsonDocument::fromJson("[" + token.toByteArray() + "]");
        return NDScalar(document.array().at(0).toString());
    }
    if (token == "true" || token == "false")
        return NDScalar::boolean(token == "true");
    return NDScalar(token.toByteArray().toLongLong());
}

QByteArrayView columnBytes(SQLite::Statement &query, int index)
{
    // The bytes are SQLite's own and hold until the next step or reset. A null column gives an
    // empty view.
    const SQLite::Column column = query.getColumn(index);
    return QByteArrayView(static_cast<const char *>(column.getBlob()), column.getBytes());
}

// The common tokens are decided without building a value.
bool isEmptyToken(QByteArrayView token)
{
    if (token == "\"\"" || token == "null" || token.isEmpty())
        return true;
    // A quoted text of at least one character counts as filled, unless it begins with "(" or "<":
    // NDScalar decides about those, as it does about numbers and booleans. So "/a" in quotes is
    // settled here without building a value.
    if (token.size() > 2 && token.front() == '"' && token.at(1) != '(' && token.at(1) != '<')
        return false;
    return scalarOf(token).isEmpty();
}

bool isTrueToken(QByteArrayView token)
{
    // 0 and 1 are decided here both quoted and bare, and other tokens go through NDScalar.
    if (token == "\"0\"" || token == "0" || token == "null")
        return false;
    if (token == "\"1\"" || token == "1")
        return true;
    return scalarOf(token).toBool();
}

} // namespace

// Reads the columns a scan compares, for all rows of the folder except type 3, keyed by path. An
// unset result means the rows could not be read, which differs from a folder without rows.
std::optional<QHash<QString, SyncScanRow>> BoxSystemDatabase::selectSyncScanRows(const SyncDisk &disk)
{
    const NDSqlStatement select = fileTableStatement(
        disk,
        QStringLiteral("select filePath, localMTime, syncFileTaskType, localStamp from %1 "
                       "where userId = ? and syncDiskFileType != 3"),
        {NDDatabaseUser::loginUserId()});
    // Counts every row of the table, including those the select leaves out. The number just
    // reserves room in the hash, so too high is harmless and saves rehashing while rows are read.
    const NDSqlStatement count = fileTableStatement(disk, QStringLiteral("select count(*) from %1"), {});
    std::optional<QHash<QString, SyncScanRow>> rows;
    if (!select.isValid())
        return rows;
    inDatabase([&](SQLite::Database *db) {
        if (!db)
            return;
        NDSql::read(*db, select, [&](SQLite::Statement &query) {
            QHash<QString, SyncScanRow> found;
            SQLite::Statement counting(*db, count.sql.toStdString());
            if (counting.executeStep())
                found.reserve(qsizetype(counting.getColumn(0).getInt64()));
            // Rows written together share their time text.
            QByteArray lastTime;
            // The remembered time starts as an empty text with no time, so a row with an empty
            // time text matches it without being parsed.
            qint64 lastSeconds = SyncStoredStamp::kNoTime;
            while (query.executeStep()) {
                SyncScanRow row;
                const QByteArrayView stamp = columnBytes(query, 3);
                // The time text is parsed only for rows without a stamp, and only when it differs
                // from the last one parsed. Three such rows with the times T, T and U cost two
                // parses.
                if (stamp.isEmpty()) {
                    const QByteArrayView timeText = columnBytes(query, 1);
                    if (timeText != lastTime) {
                        // A copy, because the view into the row is gone after the next step, while
                        // the text is compared with later rows.
                        lastTime = timeText.toByteArray();
                        lastSeconds = SyncDiskRules::instantSeconds(QString::fromLatin1(timeText))
                                          .value_or(SyncStoredStamp::kNoTime);
                    }
                }
                row.stored = SyncStoredStamp::read(stamp, lastSeconds);
                row.inStep = query.getColumn(2).getInt() == SyncFileTaskTypeInStep;
                found.insert(QString::fromUtf8(columnBytes(query, 0)), row);
            }
            // Handed over after the last row, so a read that breaks off leaves the result unset
            // instead of half filled.
            rows = std::move(found);
        });
    });
    return rows;
}

std::optional<QHash<QString, SyncRowStamp>> BoxSystemDatabase::selectSyncRowStamps(const SyncDisk &disk,
                                                                                const QStringList &localPaths)
{
    const NDSqlStatement select = fileTableStatement(
        disk,
        QStringLiteral("select localMTime, syncFileTaskType, localStamp from %1 where userId = ? and filePath = ? "
                       "and syncDiskFileType != ?"),
        {NDDatabaseUser::loginUserId(), QString(), QStringLiteral("3")});
    if (!select.isValid())
        return std::nullopt;
    QHash<QString, SyncRowStamp> stamps;
    // A trip holds the database's thread for a bounded number of rows, so the
    // writes queued behind a large batch of events are not held up by it.
    for (qsizetype first = 0; first < localPaths.size(); first += kStampsPerTrip) {
        // mid stops at the end of the list, so the last trip may be shorter.
        const QStringList paths = localPaths.mid(first, kStampsPerTrip);
        bool read = false;
        inDatabase([&](SQLite::Database *db) {
            if (!db)
                return;
            try {
                NDCachedStatement query(*db, select.sql.toStdString());
                NDSqlStatement one = select;
                for (const QString &path : paths) {
                    // The select was built and checked once with an empty path. This puts the real
                    // one at the second question mark, and the user and the type stay as they are.
                    one.values[1] = path;
                    // SQLite refuses to bind values while a statement stands on a row, which is
                    // where the previous path left it.
                    query->reset();
                    one.bindTo(*query);
                    // A path without a row is simply absent from the result.
                    if (!query->executeStep())
                        continue;
                    const qint64 seconds = SyncDiskRules::instantSeconds(QString::fromUtf8(columnBytes(*query, 0)))
                                               .value_or(SyncStoredStamp::kNoTime);
                    stamps.insert(path, SyncRowStamp{SyncStoredStamp::read(columnBytes(*query, 2), seconds),
                                                     query->getColumn(1).getInt() == SyncFileTaskTypeInStep});
                }
                read = true;
            } catch (const std::exception &error) {
                NBLogError(QStringLiteral("query failed: %1 (%2)").arg(QString::fromUtf8(error.what()), select.sql));
            }
        });
        // One failed trip discards the whole result. Otherwise the caller would take the unread
        // paths for paths without a row.
        if (!read)
            return std::nullopt;
    }
    return stamps;
}

std::optional<SyncScanMarks> BoxSystemDatabase::selectSyncScanMarks(const SyncDisk &disk)
{
    // SQLite parses each entry once for the three fields.
    const NDSqlStatement select = fileTableStatement(
        disk,
        QStringLiteral("select filePath, json_extract(otherParam, '$.isDir', '$.path', '$.path_type') from %1 "
                       "where userId = ? and syncDiskFileType != 3 and syncFileTaskType = 2"),
        {NDDatabaseUser::loginUserId()});
    std::optional<SyncScanMarks> marks;
    readQuery(select, [&](SQLite::Statement &query) {
        SyncScanMarks found;
        while (query.executeStep()) {
            // json_extract with several paths gives one JSON array, with null for a field the
            // entry lacks. A row without entry text gives a null column instead, and so no tokens
            // at all.
            const QList<QByteArrayView> tokens = arrayTokens(columnBytes(query, 1));
            const bool isDir = tokens.size() == 3 && isTrueToken(tokens.at(0));
            // A row counts as never matched when its entry has neither a path nor a path_type, or
            // when there is no entry to read. The entry array ["1","",null] marks its row both as
            // a folder and as never matched.
            const bool neverMatched =
                tokens.size() != 3 || (isEmptyToken(tokens.at(1)) && isEmptyToken(tokens.at(2)));
            if (isDir)
                found.folders.insert(QString::fromUtf8(columnBytes(query, 0)));
            if (neverMatched)
                found.neverMatched.insert(QString::fromUtf8(columnBytes(query, 0)));
        }
        marks = std::move(found);
    });
    return marks;
}

void BoxSystemDatabase::batchInsertSynsDiskFileExecute(const QStringList &paths, const SyncDisk &disk)
{
    const qsizetype count = paths.size();
    // Up to one page goes in directly, without the pause and without the notice that follows each
    // page below.
    if (count <= kBatchPageSize) {
        insertSyncFile(paths, disk);
        return;
    }
    // Rounds up. With a page size of 100, 250 paths give (250 + 99) / 100 = 3 pages: rows 0 to 99,
    // 100 to 199 and 200 to 249.
    const qsizetype pages = (count + kBatchPageSize - 1) / kBatchPageSize;
    for (qsizetype page = 1; page <= pages; ++page) {
        const qsizetype first = (page - 1) * kBatchPageSize;
        const qsizetype end = std::min(page * kBatchPageSize, count);
        NBLogInfo(QStringLiteral("page %1: rows %2 to %3, %4 in all").arg(page).arg(first).arg(end - 1).arg(end - first));
        // Each page is a transaction of its own, so a page that fails leaves the earlier ones
        // stored and the later ones are still tried.
        insertSyncFile(paths.mid(first, end - first), disk);
        // Leaves the queue and the main thread room between large pages.
        Clock::sleep(kBatchPagePause);
        // The disk is captured by value, because the block can run after this method has returned.
        runOnMain([disk] {
            NotificationCenter::defaultCenter().post(Notice::syncDiskStateChanged(),
                                                     QVariant::fromValue(disk));
        });
    }
}

// Adds rows for local paths that have none yet. It works in two steps: file attributes, ids and
// times are gathered on the calling thread, then one transaction binds and inserts them. Failures
// are logged and not returned.
void BoxSystemDatabase::insertSyncFile(const QStringList &paths, const SyncDisk &disk)
{
    if (!NDSqlStatement::isSafeTableName(disk.diskId)) {
        NBLogError(QStringLiteral("refused the sync folder id %1 as a table name").arg(disk.diskId));
        return;
    }
    // The path is the table's key, so "or ignore" leaves a path that already has a row untouched,
    // with its state and stamp. Passing the same path again does no harm.
    const std::string sql =
        QStringLiteral("insert or ignore into %1 (fileId,userId,otherParam,diskId,taskId,parentFileId,filePath,"
                       "syncDiskFileType,syncFileTaskType,createTime,localMTime,localStamp) "
                       "values (?,?,?,?,?,?,?,?,?,?,?,?)")
            .arg(NDSqlStatement::quotedIdentifier(disk.diskId))
            .toStdString();
    // These strings are bound without a copy and have to stay unchanged until the insert has run
    // for the last row.
    const std::string user = NDDatabaseUser::loginUserId().toStdString();
    const std::string diskId = disk.diskId.toStdString();
    const std::string createTime = NDUtil::currentDateTime().toStdString();

    // The stored entry of a new path differs only in isDir and modified, and
    // a date text needs no JSON escaping: its text is made once per call, as
    // the UTF-8 pieces around the date, so that inside the turn a row's text
    // is only put together, not converted.
    const QString marker = QStringLiteral("MODIFIED-DATE-MARKER");
    // Indexed by isDir: the first list is for files, the second for folders. Splitting at the
    // marker leaves the text before and after the date, and the row's date goes back in between.
    std::vector<std::string> entryPieces[2];
    for (int isDir = 0; isDir < 2; ++isDir) {
        Entry entry;
        entry.isDir = NDScalar(QString::number(isDir));
        entry.modified = NDScalar(marker);
        for (const QString &piece : SyncDisk::entryText(entry).split(marker))
            entryPieces[isDir].push_back(piece.toStdString());
    }

    // Each row's values are worked out before the turn: reading a file's
    // attributes and hashing its identity inside it kept every other writer
    // of the folder's rows (an upload's end among them) waiting meanwhile.
    struct NewRow
    {
        std::string path;
        bool isDir = false;
        std::string fileId;
        std::string parentId;
        std::string localMTime;
        // Unset when the attributes could not be read; the column then becomes null, and
        // storeMissingStamps can fill it later.
        std::optional<std::string> stamp;
    };
    std::vector<NewRow> rows;
    rows.reserve(paths.size());
    // Paths of one folder mostly share their parent.
    QString lastParent;
    std::string lastParentId;
    for (const QString &path : paths) {
        // A path whose attributes cannot be read still gets a row, with an empty file id and time
        // and no stamp.
        const std::optional<NDUtil::FileAttributes> attributes = NDUtil::fileAttributes(path);
        const bool isDir = attributes && attributes->type == NDUtil::FileAttributes::Directory;
        const QString localMTime = attributes ? dateDescription(attributes->modificationDate) : QString();
        // The local identity from the attributes just read (the same
        // text as NDUtil::fileId, without reading them again).
        QString fileId;
        // A folder's id depends on its path alone and so survives changes of its content. A file's
        // id also takes in its time and size, so an edited file gets another id.
        if (isDir)
            fileId = NDUtil::createMD5(path);
        else if (attributes)
            fileId = NDUtil::createMD5(path + localMTime + QString::number(attributes->size));
        const QString parent = parentFolder(path);
        // The parent's id is worked out again only when the parent changes: "/a/1", "/a/2", "/b/3"
        // need two look-ups. A list in mixed order gives the same ids with more of them.
        if (parent != lastParent) {
            lastParent = parent;
            lastParentId = NDUtil::fileId(parent).toStdString();
        }
        NewRow &row = rows.emplace_back();
        row.path = path.toStdString();
        row.isDir = isDir;
        row.fileId = fileId.toStdString();
        row.parentId = lastParentId;
        row.localMTime = localMTime.toStdString();
        if (attributes)
            row.stamp = SyncFileStamp::of(*attributes).bytes();
    }

    inDatabase([&](SQLite::Database *db) {
        if (!db)
            return;
        try {
            // One commit for all rows of the call instead of one per row, which would cost a write
            // to disk each time.
            SQLite::Transaction transaction(*db);
            SQLite::Statement insert(*db, sql);
            // Every text is bound without a copy: the rows, and the one
            // entry text being put together, outlive each row's run.
            std::string entryJson;
            for (const NewRow &row : rows) {
                const std::vector<std::string> &pieces = entryPieces[row.isDir ? 1 : 0];
                entryJson.clear();
                for (size_t piece = 0; piece < pieces.size(); ++piece) {
                    // The date goes between the pieces and not before the first: with two pieces
                    // the text is first piece, date, second piece.
                    if (piece > 0)
                        entryJson += row.localMTime;
                    entryJson += pieces[piece];
                }
                // The file id is bound twice, here as fileId and below as taskId, so a new row can
                // be found by either.
                insert.bindNoCopy(1, row.fileId);
                insert.bindNoCopy(2, user);
                insert.bindNoCopy(3, entryJson);
                insert.bindNoCopy(4, diskId);
                insert.bindNoCopy(5, row.fileId);
                insert.bindNoCopy(6, row.parentId);
                insert.bindNoCopy(7, row.path);
                // New rows start with file type 2 and task type 1. The scans, which leave out type
                // 3, therefore see them, while the selects for task type 2 do not until a later
                // change sets it.
                insert.bind(8, "2");
                insert.bind(9, "1");
                insert.bindNoCopy(10, createTime);
                insert.bindNoCopy(11, row.localMTime);
                // Bound values survive a reset. Without the explicit null, a row without a stamp
                // would store the stamp of the row before it.
                if (row.stamp)
                    insert.bindNoCopy(12, *row.stamp);
                else
                    insert.bind(12);
                // A row that cannot be inserted is logged and the loop goes on, so one bad path
                // does not cost the rest of the page.
                try {
                    insert.exec();
                } catch (const std::exception &error) {
                    NBLogError(QStringLiteral("sync row of %1 not inserted: %2")
                                   .arg(QString::fromStdString(row.path), QString::fromUtf8(error.what())));
                }
                insert.reset();
            }
            transaction.commit();
        } catch (const std::exception &error) {
            NBLogError(QStringLiteral("batch insert failed: %1").arg(QString::fromUtf8(error.what())));
        }
    });
}

// Fills in stamps for rows that have none. The where clause tests this again at the moment of
// writing, so a stamp stored since the caller looked is kept.
bool BoxSystemDatabase::storeMissingStamps(const SyncDisk &disk, const QList<QPair<QString, QString>> &stamps)
{
    const NDSqlStatement update = fileTableStatement(
        disk,
        QStringLiteral("update %1 set localStamp = ? where userId = ? and filePath = ? "
                       "and (localStamp is null or localStamp = '')"),
        {QString(), NDDatabaseUser::loginUserId(), QString()});
    if (!update.isValid())
        return false;
    // Nothing to store counts as success and does not trouble the queue, but an unusable folder id
    // is reported as a failure even then.
    if (stamps.isEmpty())
        return true;
    bool stored = false;
    inDatabase([&](SQLite::Database *db) {
        if (!db)
            return;
        try {
            SQLite::Transaction transaction(*db);
            NDCachedStatement query(*db, update.sql.toStdString());
            NDSqlStatement one = update;
            for (const auto &[path, stamp] : stamps) {
                // The positions follow the question marks: the stamp is first, the user stays
                // second, and the path is third.
                one.values[0] = stamp;
                one.values[2] = path;
                query->reset();
                one.bindTo(*query);
                query->exec();
            }
            transaction.commit();
            // True means the commit went through. It does not tell that each path had a row to
            // fill.
            stored = true;
        } catch (const std::exception &error) {
            NBLogError(QStringLiteral("storing stamps failed: %1").arg(QString::fromUtf8(error.what())));
        }
    });
    return stored;
}

// Counts the rows of task type 2 below a folder, without the folder's own row, and stops at the
// limit. nullopt means the count could not be read, so it must not be taken for 0.
std::optional<qsizetype> BoxSystemDatabase::countRowsInStepBelow(const SyncDisk &disk, const QString &folder,
                                                                 bool directOnly, qsizetype limit)
{
    const QVariantList range = belowRange(folder);
    QString where = QStringLiteral("userId = ? and filePath >= ? and filePath < ? and syncFileTaskType = 2 "
                                   "and syncDiskFileType != 3");
    QVariantList values{NDDatabaseUser::loginUserId(), range.at(0), range.at(1)};
    // The path is cut behind the folder's prefix, and a slash in the rest means a deeper level.
    // For "/a" the prefix "/a/" has 3 characters and the rest starts at position 4: "/a/b" leaves
    // "b" and counts, "/a/b/c" leaves "b/c" and does not.
    if (directOnly) {
        where += QStringLiteral(" and instr(substr(filePath, ?), '/') = 0");
        // SQLite counts characters, not UTF-16 units.
        values << QVariant(qlonglong(range.at(0).toString().toUcs4().size() + 1));
    }
    // Added last, as the limit's question mark closes the statement, behind the optional one for
    // direct children.
    values << QVariant(qlonglong(limit));
    // The limit sits in the inner select, so SQLite stops looking once it has found enough rows.
    // With 7 matching rows a limit of 5 gives 5, and a limit of 1 just tells whether there is one.
    const NDSqlStatement select =
        fileTableStatement(disk, QStringLiteral("select count(*) from (select 1 from %1 where ") + where
                                     + QStringLiteral(" limit ?)"),
                           values);
    std::optional<qsizetype> count;
    readQuery(select, [&](SQLite::Statement &query) {
        if (query.executeStep())
            count = qsizetype(query.getColumn(0).getInt64());
    });
    return count;
}

// Adds the localStamp column to folder tables made without it. Tables that have it are passed
// over, so it can run at every start. There is no transaction around the loop: after a failure the
// tables already changed stay so, and the next run takes up the rest.
void BoxSystemDatabase::upgradeFileTables()
{
    inDatabase([&](SQLite::Database *db) {
        if (!db)
            return;
        try {
            // The names are gathered before anything is altered, so no table changes while the
            // list of tables is still being read.
            QStringList tables;
            SQLite::Statement names(*db, "select name from sqlite_master where type = 'table'");
            while (names.executeStep())
                tables << QString::fromStdString(names.getColumn(0).getString());
            for (const QString &table : std::as_const(tables)) {
                if (table == finishedTableName() || table == syncDiskTableName()
                    || !NDSqlStatement::isSafeTableName(table))
                    continue;
                // A folder's table is recognised by having a filePath column, as its name is just
                // the folder's id. The history and the table of folders are left out by name
                // above.
                bool isFileTable = false;
                bool hasStamp = false;
                SQLite::Statement columns(
                    *db, QStringLiteral("pragma table_info(%1)").arg(NDSqlStatement::quotedIdentifier(table)).toStdString());
                while (columns.executeStep()) {
                    // Column 1 of a table_info row is the name of the column it describes.
                    const std::string column = columns.getColumn(1).getString();
                    isFileTable = isFileTable || column == "filePath";
                    hasStamp = hasStamp || column == "localStamp";
                }
                // A column added empty: those rows are compared to the second
                // until each is stamped, as they were written to be.
                if (isFileTable && !hasStamp)
                    db->exec(QStringLiteral("alter table %1 add column localStamp text")
                                 .arg(NDSqlStatement::quotedIdentifier(table))
                                 .toStdString());
            }
        } catch (const std::exception &error) {
            NBLogError(QStringLiteral("upgrading the sync file tables failed: %1").arg(QString::fromUtf8(error.what())));
        }
    });
}
