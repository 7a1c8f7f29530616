#include "NDSqlStatement.h"

#include "NBLog.h"
#include "NDDatabaseQueue.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QRegularExpression>

void NDSqlStatement::bindTo(SQLite::Statement &statement) const
{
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
        case QMetaType::ULong:
        case QMetaType::ULongLong:
            statement.bind(index, static_cast<int64_t>(value.toULongLong()));
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            statement.bind(index, value.toDouble());
            break;
        default:
            statement.bind(index, value.toString().toStdString());
            break;
        }
        ++index;
    }
}

bool NDSqlStatement::isSafeTableName(const QString &name)
{
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_-]+$"));
    return safe.match(name).hasMatch();
}

QString NDSqlStatement::quotedIdentifier(const QString &name)
{
    QString quoted = name;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

namespace NDSql {

bool execute(SQLite::Database &db, const NDSqlStatement &statement)
{
    if (!statement.isValid())
        return false;
    try {
        if (statement.values.isEmpty()) {
            db.exec(statement.sql.toStdString());
            return true;
        }
        NDCachedStatement query(db, statement.sql.toStdString());
        statement.bindTo(*query);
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
    return runKept(db, sql, texts, [](SQLite::Statement &statement) {
        statement.exec();
        return true;
    });
}

bool hasRowKept(SQLite::Database &db, const std::string &sql, Texts texts)
{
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
        readRows(select);
        return true;
    } catch (const std::exception &error) {
        NBLogError(QStringLiteral("query failed: %1 (%2)").arg(QString::fromUtf8(error.what()), query.sql));
        return false;
    }
}

} // namespace NDSql
