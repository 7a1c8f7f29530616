/*
 * Binds a statement's values to SQLite placeholders and runs it, turning a standard exception into
 * a log line and a false result. Both bindTo overloads go through bindValues and differ in whether
 * SQLite copies the texts. The one-row lookups and the writes with values borrow a kept statement
 * through NDCachedStatement, while read prepares a new one for each call.
 */
#include "NDSqlStatement.h"

#include "NBLog.h"
#include "NDDatabaseQueue.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>

namespace {

template<typename BindText>
void bindValues(SQLite::Statement &statement, const QVariantList &values, BindText bindText)
{
    // SQLite numbers placeholders from 1: the values ("u", 7) become text at index 1 and an
    // integer at index 2.
    int index = 1;
    for (const QVariant &value : values) {
        switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::Char:
            statement.bind(index, static_cast<int64_t>(value.toLongLong()));
            break;
        // SQLite integers are signed 64-bit, so a value above 2^63-1 wraps: 2^64-1 is stored as
        // -1.
        case QMetaType::ULong:
        case QMetaType::ULongLong:
            statement.bind(index, static_cast<int64_t>(value.toULongLong()));
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            statement.bind(index, value.toDouble());
            break;
        // A bool also lands here and is bound as the text "true" or "false", not as 1 or 0.
        default:
            bindText(index, value.toString().toStdString());
            break;
        }
        ++index;
    }
}

} // namespace

void NDSqlStatement::bindTo(SQLite::Statement &statement) const
{
    bindValues(statement, values, [&](int index, const std::string &text) { statement.bind(index, text); });
}

void NDSqlStatement::bindTo(SQLite::Statement &statement, std::vector<std::string> &texts) const
{
    // Bound where they lie: the list must not grow into new storage meanwhile.
    texts.clear();
    texts.reserve(size_t(values.size()));
    bindValues(statement, values, [&](int index, std::string &&text) {
        // Within the reserved capacity each string keeps its address. A reallocation would move
        // short strings, whose characters may lie inside the string object, and leave SQLite with
        // dangling pointers.
        statement.bindNoCopy(index, texts.emplace_back(std::move(text)));
    });
}

bool NDSqlStatement::isSafeTableName(const QString &name)
{
    // Asked for every statement a folder's rows take: a plain look, not a pattern.
    const auto safe = [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_'
               || u == u'-';
    };
    // A name such as a-b passes but must still be quoted in SQL, where the bare text reads as a
    // subtraction.
    return !name.isEmpty() && std::all_of(name.begin(), name.end(), safe);
}

QString NDSqlStatement::quotedIdentifier(const QString &name)
{
    QString quoted = name;
    // Inner quotes are doubled before the outer pair is added, so a"b becomes "a""b".
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

namespace NDSql {

bool execute(SQLite::Database &db, const NDSqlStatement &statement)
{
    if (!statement.isValid())
        return false;
    try {
        // A prepared statement covers only the first statement of its text, whereas exec on the
        // database runs them all; createTable relies on this to make two indexes in one call.
        if (statement.values.isEmpty()) {
            db.exec(statement.sql.toStdString());
            return true;
        }
        std::vector<std::string> texts;   // outlives the statement's run
        NDCachedStatement query(db, statement.sql.toStdString());
        statement.bindTo(*query, texts);
        query->exec();
        return true;
    } catch (const std::exception &error) {
        NBLogError(QStringLiteral("SQL failed: %1 (%2)").arg(QString::fromUtf8(error.what()), statement.sql));
        return false;
    }
}

namespace {

// Runs a kept statement with texts bound to its values in order; the texts
// outlive the run: the statement's values are cleared when it goes back to
// the queue.
template<typename Step>
bool runKept(SQLite::Database &db, const std::string &sql, Texts texts, Step step)
{
    try {
        NDCachedStatement statement(db, sql);
        int index = 1;
        for (const std::string &text : texts)
            statement->bindNoCopy(index++, text);
        return step(*statement);
    } catch (const std::exception &error) {
        NBLogError(QStringLiteral("SQL failed: %1 (%2)").arg(QString::fromUtf8(error.what()), QString::fromStdString(sql)));
        return false;
    }
}

} // namespace

bool executeKept(SQLite::Database &db, const std::string &sql, Texts texts)
{
    // True means the statement ran, even if it changed no row. exec throws when a row comes back,
    // so queries belong in hasRowKept.
    return runKept(db, sql, texts, [](SQLite::Statement &statement) {
        statement.exec();
        return true;
    });
}

bool hasRowKept(SQLite::Database &db, const std::string &sql, Texts texts)
{
    // One step settles the answer. False stands for a failure as well as for no row, so insertRow
    // goes on to its insert after a failed lookup.
    return runKept(db, sql, texts, [](SQLite::Statement &statement) { return statement.executeStep(); });
}

bool hasRow(SQLite::Database &db, const NDSqlStatement &query)
{
    if (!query.isValid())
        return false;
    try {
        NDCachedStatement select(db, query.sql.toStdString());
        query.bindTo(*select);
        return select->executeStep();
    } catch (const std::exception &error) {
        NBLogError(QStringLiteral("SQL failed: %1 (%2)").arg(QString::fromUtf8(error.what()), query.sql));
        return false;
    }
}

bool read(SQLite::Database &db, const NDSqlStatement &query, const std::function<void(SQLite::Statement &)> &readRows)
{
    try {
        SQLite::Statement select(db, query.sql.toStdString());
        query.bindTo(select);
        // Rows the callback gathered before an exception stay with the caller, although the result
        // is false.
        readRows(select);
        return true;
    } catch (const std::exception &error) {
        NBLogError(QStringLiteral("query failed: %1 (%2)").arg(QString::fromUtf8(error.what()), query.sql));
        return false;
    }
}

} // namespace NDSql
