#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

namespace SQLite { class Database; class Statement; }

// One SQL statement with its values. Every value goes to SQLite bound to a
// "?" placeholder, never spliced into the text: a null or invalid QVariant
// binds the empty text (the stored columns never hold NULL), a number binds
// as a number, anything else as its text.
//
// A statement built from an identifier that fails its check (see
// isSafeTableName) is invalid: running it does nothing and answers failure.
struct NDSqlStatement
{
    QString sql;
    QVariantList values;

    NDSqlStatement() = default;
    NDSqlStatement(QString text, QVariantList bound = {}) : sql(std::move(text)), values(std::move(bound)) {}

    bool isValid() const { return !sql.isEmpty(); }
    void bindTo(SQLite::Statement &statement) const;
    // The same with the texts bound without a copy: `texts` holds them and
    // must outlive the statement's run (a kept statement drops its values
    // when it goes back).
    void bindTo(SQLite::Statement &statement, std::vector<std::string> &texts) const;

    // A table name made from an id: one or more of [A-Za-z0-9_-].
    static bool isSafeTableName(const QString &name);
    // The name as a double-quoted SQL identifier (embedded quotes doubled).
    static QString quotedIdentifier(const QString &name);
};

// Running statements on an open database; failures are logged and answered
// as false or no rows, never thrown.
namespace NDSql {

// Executes the statement (several ";"-separated statements when it has no
// values); true on success.
bool execute(SQLite::Database &db, const NDSqlStatement &statement);
// Texts bound to a statement's values in order; the caller keeps them alive.
using Texts = std::initializer_list<std::reference_wrapper<const std::string>>;
// Executes one statement of the queue's kept ones with the texts bound, for
// writes that run once per row; true on success.
bool executeKept(SQLite::Database &db, const std::string &sql, Texts texts);
// The same for a query: true when it yields at least one row.
bool hasRowKept(SQLite::Database &db, const std::string &sql, Texts texts);
// True when the query yields at least one row; false also when it fails.
bool hasRow(SQLite::Database &db, const NDSqlStatement &query);
// Prepares the query with its values bound and hands it to readRows, which
// steps through it; false when preparing or reading threw (logged with the
// query's text).
bool read(SQLite::Database &db, const NDSqlStatement &query,
          const std::function<void(SQLite::Statement &)> &readRows);

} // namespace NDSql
